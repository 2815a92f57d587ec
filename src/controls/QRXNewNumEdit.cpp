/*
 * Implements the numeric entry field. Every route that changes the number ends in SetEditText:
 * typing, paste, WM_SETTEXT, the value setters, format changes and the calculator all take it.
 * SetEditText strips prefix, suffix and currency sign, filters by the format's character rules,
 * clamps to the bounds, shows the formatted text and raises OnValueChanged. editText_ holds the
 * bare number, shownText_ the text last written into the window, and entryText_ the edit text at
 * the last notification. While the window text differs from shownText_ the user is still typing,
 * and CommitTyped turns that typing into edit text before steps, calculator use or focus loss. The
 * control's own writes go through SetWindowTextInternal, so its WM_SETTEXT handler does not
 * re-enter SetEditText.
 */
#include "controls/QRXNewNumEdit.h"

#include <cmath>

#include "support/Strings.h"

namespace qrx {

namespace {

// Characters an open calculator takes as keys: digits, the listed operators and letters in either
// case, Backspace, Enter, underscore and the locale's decimal separator. HandleChar forwards them
// to calc_.Key instead of inserting them.
bool IsCalculatorChar(wchar_t ch, wchar_t sep) {
  if (ch >= L'0' && ch <= L'9') return true;
  switch (ch) {
    case L'\b': case L'\r': case L'%': case L'*': case L'+': case L',': case L'-': case L'.':
    case L'/': case L'=': case L'C': case L'c': case L'Q': case L'q': case L'R': case L'r':
    case L'_':
      return true;
    default:
      return ch == sep;
  }
}

// Formats whose value is a whole number; SetAsCurrency and Clear send these through the integer or
// value setters rather than writing a decimal text.
bool IsIntegerFormat(TDisplayFormat f) { return f == dfInteger || f == dfYear || IsBaseFormat(f); }

// Writes an amount in 1/10000 units as bare edit text with no trailing fraction zeros. Example:
// -12345 has integer part 1 and fraction "2345", giving "-1.2345" with a '.' separator; 50000
// gives "5". The magnitude is negated in unsigned arithmetic, so the most negative amount does not
// overflow.
std::wstring CurrencyToEditText(TCurrency c, const TNumberFormatSettings& s) {
  unsigned long long mag = c < 0 ? 0ull - static_cast<unsigned long long>(c)
                                 : static_cast<unsigned long long>(c);
  // The remainder is padded to four digits before trimming, so 50 (0.0050) becomes "0050" and then
  // "005".
  std::wstring frac = std::to_wstring(mag % 10000);
  while (frac.size() < 4) frac.insert(frac.begin(), L'0');
  while (!frac.empty() && frac.back() == L'0') frac.pop_back();
  std::wstring t = (c < 0 ? L"-" : L"") + std::to_wstring(mag / 10000);
  if (!frac.empty()) t += s.DecimalSeparator + frac;
  return t;
}

// The glyph drawn for the window's scale: 16 pixels at 100 %, 24 up to
// 150 %, 32 above.
HBITMAP LoadGlyph(int dpi) {
  const wchar_t* name = dpi > 144 ? L"QRXNEWNUMEDITGLYPH_200"
                        : dpi > 96 ? L"QRXNEWNUMEDITGLYPH_150"
                                   : L"QRXNEWNUMEDITGLYPH";
  return static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}

}  // namespace

// ES_RIGHT gives right alignment from creation, which matches the starting format dfInteger.
TQRXNewNumEdit::TQRXNewNumEdit(ui::TControl* parent) : ui::TEdit(parent, ES_RIGHT) {
  SetWidth(97);
  // MapVirtualKeyW gives the character the keypad decimal key produces in the current layout. When
  // that differs from the locale separator, HandleChar replaces what that key types with the
  // separator.
  wchar_t keypad = static_cast<wchar_t>(MapVirtualKeyW(VK_DECIMAL, MAPVK_VK_TO_CHAR));
  ForceDecimalSeparatorInput = keypad != Settings().DecimalSeparator;
  button_ = std::make_unique<TQRXEditButton>(Handle(), TQRXEditButton::gkCalculator);
  // A missing bitmap resource leaves the button without a glyph instead of setting a null one.
  if (HBITMAP glyph = LoadGlyph(Dpi())) button_->SetGlyph(glyph);
  button_->OnClick = [this] { ButtonClicked(); };
  // Clicked calculator keys are sent back as WM_CHAR, so they pass through WndProc and HandleChar,
  // which routes them to calc_.Key while the calculator is open.
  calc_.OnKeyClick = [this](wchar_t key) {
    // Clicked keys take the same way as typed ones.
    if (key == L'=') key = L'=';
    Perform(WM_CHAR, key, 0);
  };
  // The character set must be derived before the first SetEditText so the initial "0" is filtered
  // correctly. loading_ stays true until afterwards, so that "0" raises no OnValueChanged and
  // SetDecimalPlaces accepts values during construction.
  RecalcCheckChars();
  SetEditText(L"0");
  loading_ = false;
}

TQRXNewNumEdit::~TQRXNewNumEdit() = default;

// --- format ---------------------------------------------------------------------

TCharRules TQRXNewNumEdit::Rules() const {
  TCharRules r;
  r.Format = format_;
  r.CheckChars = checkChars_;
  r.Settings = &Settings();
  r.CustomValidate = OnCustomValidate;
  return r;
}

// Passing the current set keeps a user-given list for dfCheckChars, dfNonCheckChars, dfNone and
// dfBcd; every other format replaces it with its own set.
void TQRXNewNumEdit::RecalcCheckChars() {
  checkChars_ = CheckCharsForFormat(format_, checkChars_, Settings());
}

void TQRXNewNumEdit::SetCheckChars(const std::wstring& chars) {
  // The other formats derive their set from the format, so a set given for them is dropped. An
  // accepted set refilters the existing edit text.
  if (format_ != dfCheckChars && format_ != dfNonCheckChars && format_ != dfNone &&
      format_ != dfBcd)
    return;
  checkChars_ = chars;
  SetEditText(editText_);
}

void TQRXNewNumEdit::UpdateAlignment() {
  if (!autoAlignment_) return;
  SetAlignment(IsNumericFormat(format_) ? ui::taRightJustify : ui::taLeftJustify);
}

// The value is carried across the change where refiltering the text would lose its meaning.
// Base-format text is parsed in its old radix, so hex "FF" becomes 255 and is rewritten in the new
// format. Float or integer text moving into a base format is parsed first. Other changes simply
// refilter the existing edit text.
void TQRXNewNumEdit::SetDisplayFormat(TDisplayFormat f) {
  if (f == format_) return;
  const TNumberFormatSettings& s = Settings();
  TDisplayFormat old = format_;
  bool carryInt = false, carryFloat = false;
  long long n = 0;
  TExtended v = 0;
  if (IsBaseFormat(old)) {
    n = ParseBase(editText_, FormatBase(old));
    carryInt = true;
  } else if (IsFloatLikeFormat(old) && IsBaseFormat(f)) {
    v = ParseNumber(editText_, s);
    carryFloat = true;
  } else if ((old == dfInteger || old == dfYear) && IsBaseFormat(f)) {
    if (!TryParseInt64(editText_, n)) n = 0;
    carryInt = true;
  }
  // dfYear's four-character limit is lifted on leaving the format and set on entering it, before
  // the carried value is written.
  if (old == dfYear) SetMaxLength(0);
  format_ = f;
  RecalcCheckChars();
  if (f == dfYear) SetMaxLength(4);
  // Switching to currency with no decimal places takes the locale's currency digit count.
  if (f == dfCurrency && decimals_ == 0) decimals_ = s.CurrencyDecimals;
  UpdateAlignment();
  // format_ is already updated here, so the setters format and filter for the new format.
  if (carryInt)
    SetAsInteger(n);
  else if (carryFloat)
    SetValue(v);
  else
    SetEditText(editText_);
}

void TQRXNewNumEdit::SetDecimalPlaces(unsigned n) {
  // Ignored for formats without decimals except during construction. The edit text is refiltered
  // because Value rounds by decimals_ when parsing.
  if (!FormatTakesDecimals(format_) && !loading_) return;
  decimals_ = n;
  SetEditText(editText_);
}

void TQRXNewNumEdit::SetCustomFormat(const std::wstring& picture) {
  // Display-only settings like this re-render the shown text without touching the edit text.
  customFormat_ = picture;
  ShowDisplayText();
}
void TQRXNewNumEdit::SetZeroEmpty(bool v) {
  zeroEmpty_ = v;
  ShowDisplayText();
}
void TQRXNewNumEdit::SetAllowEmpty(bool v) {
  allowEmpty_ = v;
  ShowDisplayText();
}
void TQRXNewNumEdit::SetTrimDecimals(bool v) {
  trimDecimals_ = v;
  ShowDisplayText();
}
void TQRXNewNumEdit::SetDisplayPrefix(const std::wstring& v) {
  prefix_ = v;
  ShowDisplayText();
}
void TQRXNewNumEdit::SetDisplaySuffix(const std::wstring& v) {
  suffix_ = v;
  ShowDisplayText();
}
void TQRXNewNumEdit::SetAutoAlignment(bool v) {
  autoAlignment_ = v;
  UpdateAlignment();
}

// --- bounds ----------------------------------------------------------------------

void TQRXNewNumEdit::SetHasMinValue(bool v) {
  hasMin_ = v;
  SetEditText(editText_);
}
void TQRXNewNumEdit::SetMinValue(TExtended v) {
  // Keeps min_ no greater than max_ by moving the other bound, e.g. with max 10, setting min 15
  // also sets max to 15. The bounds are stored whether or not HasMinValue or HasMaxValue is on.
  min_ = v;
  if (min_ > max_) max_ = min_;
  SetEditText(editText_);
}
void TQRXNewNumEdit::SetHasMaxValue(bool v) {
  hasMax_ = v;
  SetEditText(editText_);
}
void TQRXNewNumEdit::SetMaxValue(TExtended v) {
  max_ = v;
  if (max_ < min_) min_ = max_;
  SetEditText(editText_);
}

void TQRXNewNumEdit::SetCriticalPoints(const TCriticalPoints& cp) {
  critical_ = cp;
  UpdateCriticalColour();
}

// A value equal to a bound is valid only when that bound is marked included, e.g. MinValue 0 with
// MinValueIncluded false rejects 0. Non-numeric formats pass the test, and OnIsValid can change
// the result either way.
bool TQRXNewNumEdit::IsValid() {
  bool valid = true;
  if (critical_.CheckPoints != cpNone && IsNumericFormat(format_)) {
    TExtended v = Value();
    bool checkMin = critical_.CheckPoints == cpMinValue || critical_.CheckPoints == cpBoth;
    bool checkMax = critical_.CheckPoints == cpMaxValue || critical_.CheckPoints == cpBoth;
    if (checkMin && (v < critical_.MinValue ||
                     (v == critical_.MinValue && !critical_.MinValueIncluded)))
      valid = false;
    if (checkMax && (v > critical_.MaxValue ||
                     (v == critical_.MaxValue && !critical_.MaxValueIncluded)))
      valid = false;
  }
  if (OnIsValid) OnIsValid(valid);
  return valid;
}

// Colours the font by the same tests as IsValid, with below taking precedence over above. The
// colour in force when the value first leaves the range is saved, and repeated out-of-range
// updates keep that saved colour until the value returns.
void TQRXNewNumEdit::UpdateCriticalColour() {
  bool below = false, above = false;
  if (critical_.CheckPoints != cpNone && IsNumericFormat(format_)) {
    TExtended v = Value();
    bool checkMin = critical_.CheckPoints == cpMinValue || critical_.CheckPoints == cpBoth;
    bool checkMax = critical_.CheckPoints == cpMaxValue || critical_.CheckPoints == cpBoth;
    below = checkMin && (v < critical_.MinValue ||
                         (v == critical_.MinValue && !critical_.MinValueIncluded));
    above = !below && checkMax &&
            (v > critical_.MaxValue || (v == critical_.MaxValue && !critical_.MaxValueIncluded));
  }
  if (below || above) {
    if (!criticalActive_) fontColorBefore_ = Font().Color;
    criticalActive_ = true;
    ui::TColor c = below ? critical_.ColorBelow : critical_.ColorAbove;
    if (Font().Color != c) SetFontColor(c);
  } else if (criticalActive_) {
    criticalActive_ = false;
    SetFontColor(fontColorBefore_);
  }
}

// --- texts and value -------------------------------------------------------------

void TQRXNewNumEdit::SetEditText(std::wstring_view text) {
  // The currency string is stripped only in numeric and custom formats; text formats keep it as
  // characters.
  const TNumberFormatSettings& s = Settings();
  bool numeric = IsNumericFormat(format_);
  std::wstring t = StripDecorations(text, prefix_, suffix_,
                                    numeric || format_ == dfCustom ? s.CurrencyString
                                                                   : std::wstring());
  t = FilterText(Rules(), t);
  // A two-digit year is widened using the locale window, e.g. with TwoDigitYearMax 2049, "49"
  // becomes 2049 and "50" becomes 1950. This is skipped when MaxLength allows at most three
  // characters, or when an active maximum is at or below TwoDigitYearMax.
  if (format_ == dfYear && (MaxLength() == 0 || MaxLength() > 3) &&
      !(hasMax_ && max_ <= s.TwoDigitYearMax) && t.size() == 2)
    t = std::to_wstring(ExpandTwoDigitYear((t[0] - L'0') * 10 + (t[1] - L'0'), s.TwoDigitYearMax));
  editText_ = t;
  // Clamping runs after editText_ is stored because it reads Value() from it.
  if (numeric) ClampToBounds();
  ShowDisplayText();
  NotifyValueChanged();
}

void TQRXNewNumEdit::ClampToBounds() {
  // Out-of-range values go through SetValue, which re-enters SetEditText and this method.
  // clamping_ stops that nested call and is reset even if SetValue throws. An empty text under
  // AllowEmpty stays empty instead of becoming the minimum. Example: max 100 and text "250" become
  // "100".
  if (clamping_ || (allowEmpty_ && editText_.empty())) return;
  TExtended v = Value();
  TExtended target = v;
  if (hasMax_ && v > max_) target = max_;
  if (hasMin_ && v < min_) target = min_;
  if (target == v) return;
  clamping_ = true;
  try {
    SetValue(target);
  } catch (...) {
    clamping_ = false;
    throw;
  }
  clamping_ = false;
}

// Parses the edit text by format; text formats fall to the default branch and give 0 when the text
// is not a number. Currency is the 1/10000 integer divided back, so "1.23456" gives 1.2346.
TExtended TQRXNewNumEdit::Value() const {
  const TNumberFormatSettings& s = Settings();
  switch (format_) {
    case dfBinary: case dfHex: case dfOctal:
      return static_cast<TExtended>(ParseBase(editText_, FormatBase(format_)));
    case dfCurrency:
      return static_cast<TExtended>(ParseCurrency(editText_, s)) / 10000;
    case dfScientific:
      return ParseNumber(editText_, s);
    case dfCustom:
      if (OnCustomGetValue) {
        TExtended v = 0;
        OnCustomGetValue(editText_, v);
        return v;
      }
      return ParseNumber(editText_, s, static_cast<int>(decimals_));
    case dfFloatGeneral:
      // Its decimal places count significant digits; 0 means the full precision.
      return ParseNumber(editText_, s, decimals_ > 0 ? static_cast<int>(decimals_) : -1);
    default:
      return ParseNumber(editText_, s, FormatTakesDecimals(format_) ? static_cast<int>(decimals_) : -1);
  }
}

void TQRXNewNumEdit::SetValue(TExtended v) {
  // Non-finite values become 0, and the enabled bounds apply before formatting. Base formats
  // cannot show negatives, so negatives become 0 there. Float formats keep 15 significant digits,
  // so 0.1+0.2 is written as "0.3".
  if (!std::isfinite(v)) v = 0;
  if (hasMax_ && v > max_) v = max_;
  if (hasMin_ && v < min_) v = min_;
  const TNumberFormatSettings& s = Settings();
  std::wstring t;
  switch (format_) {
    case dfBinary: case dfHex: case dfOctal: {
      long long n = RoundToInt64(v);
      t = IntToBase(n < 0 ? 0 : n, FormatBase(format_));
      break;
    }
    case dfInteger: case dfYear:
      t = std::to_wstring(RoundToInt64(v));
      break;
    case dfScientific:
      t = TrimDecimalZeros(FormatScientific(v, 15, s), s);
      break;
    default:
      t = FloatToEditText(v, s);
      break;
  }
  SetEditText(t);
}

long long TQRXNewNumEdit::AsInteger() const {
  // Plain integer text is parsed exactly, avoiding a float round trip that loses precision on
  // large values. Any other text is rounded from Value, e.g. "2.5" with a '.' separator gives 3.
  if (IsBaseFormat(format_)) return ParseBase(editText_, FormatBase(format_));
  long long n = 0;
  if (TryParseInt64(editText_, n)) return n;
  return RoundToInt64(Value());
}

void TQRXNewNumEdit::SetAsInteger(long long v) {
  TExtended x = static_cast<TExtended>(v);
  // The bounds are compared in floating point and replaced by the rounded bound.
  if (hasMax_ && x > max_) v = RoundToInt64(max_);
  if (hasMin_ && x < min_) v = RoundToInt64(min_);
  if (IsBaseFormat(format_))
    SetEditText(IntToBase(v < 0 ? 0 : v, FormatBase(format_)));
  else
    SetEditText(std::to_wstring(v));
}

TCurrency TQRXNewNumEdit::AsCurrency() const {
  // Base formats hold whole numbers, so they are scaled by 10000, saturating at INT64_MAX.
  if (IsBaseFormat(format_)) {
    long long n = ParseBase(editText_, FormatBase(format_));
    if (n > INT64_MAX / 10000) return INT64_MAX;
    return n * 10000;
  }
  return ParseCurrency(editText_, Settings());
}

void TQRXNewNumEdit::SetAsCurrency(TCurrency v) {
  TExtended x = static_cast<TExtended>(v) / 10000;
  // An out-of-range amount goes through SetValue, which clamps it. Integer formats also go through
  // SetValue so the amount is rounded to a whole number. Otherwise the exact four-decimal text is
  // written, with no float rounding of large amounts.
  if ((hasMax_ && x > max_) || (hasMin_ && x < min_)) {
    SetValue(x);  // clamps
    return;
  }
  if (IsIntegerFormat(format_)) {
    SetValue(x);
    return;
  }
  SetEditText(CurrencyToEditText(v, Settings()));
}

void TQRXNewNumEdit::Clear() {
  if (IsIntegerFormat(format_))
    SetAsInteger(0);
  else if (IsNumericFormat(format_) || format_ == dfCustom)
    SetValue(0);
  else
    SetEditText(L"");
  ClearHistory();
}

// Builds the shown number without prefix and suffix from the parsed value, so the shown text may
// differ from the edit text. dfYear, dfDecimal and text formats show the edit text unchanged.
// Example: dfFloat with 2 decimals shows 1234.5 as "1,234.50" under '.' and ',' separators.
std::wstring TQRXNewNumEdit::FormattedValue() const {
  const TNumberFormatSettings& s = Settings();
  int d = static_cast<int>(decimals_);
  switch (format_) {
    case dfBinary: case dfHex: case dfOctal:
      return IntToBase(AsInteger(), FormatBase(format_));
    case dfCurrency: return FormatCurrency(Value(), d, s);
    case dfCustom: {
      TExtended v = Value();
      if (OnDecimalRounding) OnDecimalRounding(v, decimals_);
      return FormatFloatPicture(customFormat_, v, s);
    }
    case dfFloat: return FormatFixed(Value(), d, s, true);
    case dfFloatGeneral: return FormatGeneral(Value(), d, s);
    case dfPercent: return FormatFixed(Value(), d, s, true) + L"%";
    case dfScientific: return FormatScientific(Value(), d, s);
    case dfFloatFixed: return FormatFixed(Value(), d, s, false);
    case dfInteger: return std::to_wstring(AsInteger());
    default: return editText_;
  }
}

void TQRXNewNumEdit::ShowDisplayText() {
  // The field shows empty when AllowEmpty meets an empty edit text, or when ZeroEmpty meets a
  // numeric value of 0. The window is written only when its text actually differs.
  bool empty = (allowEmpty_ && editText_.empty()) ||
               (IsNumericFormat(format_) && zeroEmpty_ && Value() == 0);
  if (empty) {
    shownText_.clear();
    if (!ui::TEdit::Text().empty()) SetWindowTextInternal(L"");
  } else {
    ApplyShownText(FormattedValue());
  }
  UpdateCriticalColour();
}

void TQRXNewNumEdit::ApplyShownText(std::wstring shown) {
  // Trimming acts on the number before prefix and suffix are added, so a suffix is never trimmed.
  // shownText_ is what HasPendingTyping compares the window against.
  if (trimDecimals_ && (IsNumericFormat(format_) || format_ == dfCustom))
    shown = TrimDecimalZeros(shown, Settings());
  shown = prefix_ + shown + suffix_;
  shownText_ = shown;
  if (ui::TEdit::Text() != shown) SetWindowTextInternal(shown);
}

void TQRXNewNumEdit::SetWindowTextInternal(const std::wstring& text) {
  // The previous flag is restored rather than cleared, so nested calls keep it set.
  // SetModified(false) marks the control's own write as no user edit.
  bool was = settingText_;
  settingText_ = true;
  SetWindowTextW(Handle(), text.c_str());
  settingText_ = was;
  SetModified(false);
}

void TQRXNewNumEdit::NotifyValueChanged() {
  // OnValueChanged fires only when the edit text differs from the last notified one, so refilters
  // that leave it unchanged stay silent. entryText_ is updated even while loading.
  bool changed = editText_ != entryText_;
  entryText_ = editText_;
  if (changed && OnValueChanged && !loading_) OnValueChanged();
}

// Any difference between the window text and the last written shown text counts as unfinished
// typing.
bool TQRXNewNumEdit::HasPendingTyping() const { return ui::TEdit::Text() != shownText_; }

void TQRXNewNumEdit::CommitTyped() {
  // SetEditText strips the prefix, suffix and currency sign that the window text still carries.
  if (HasPendingTyping()) SetEditText(ui::TEdit::Text());
}

// --- calculator ----------------------------------------------------------------

bool TQRXNewNumEdit::ShowButton() const { return button_ && button_->Visible(); }

void TQRXNewNumEdit::SetShowButton(bool v) {
  if (button_) button_->SetVisible(v);
}

bool TQRXNewNumEdit::CalculatorOpen() const { return calc_.Visible(); }

void TQRXNewNumEdit::OpenCalculator() {
  // Typing is committed first so the calculator starts from the current value. The pop-up is
  // placed by the field's screen rectangle and owned by the form, or by the top-level window when
  // there is no form.
  if (CalculatorOpen() || ReadOnly()) return;
  CommitTyped();
  RECT r{};
  GetWindowRect(Handle(), &r);
  ui::TForm* form = Form();
  HWND owner = form ? form->Handle() : GetAncestor(Handle(), GA_ROOT);
  calc_.Popup(owner, r, Value());
}

void TQRXNewNumEdit::CloseCalculator(bool accept) {
  if (!CalculatorOpen()) return;
  calc_.Hide();
  // Accepting writes through SetValue, so the result is clamped to the bounds and filtered by the
  // format.
  if (accept && !ReadOnly()) {
    SetValue(calc_.Value());
    if (Focused()) SelectAll();
  }
}

void TQRXNewNumEdit::ClearHistory() { calc_.ClearHistory(); }

std::vector<std::wstring> TQRXNewNumEdit::History() const { return calc_.History(); }

void TQRXNewNumEdit::ButtonClicked() {
  // A set OnButtonClick replaces the calculator entirely. Otherwise the button toggles the
  // calculator and accepts its value on closing.
  if (OnButtonClick) {
    OnButtonClick();
    return;
  }
  if (CalculatorOpen())
    CloseCalculator(true);
  else
    OpenCalculator();
}

// --- keys ------------------------------------------------------------------------

void TQRXNewNumEdit::StepValue(wchar_t ch) {
  CommitTyped();
  // '+' and '-' step dfInteger by one. Other sign-showing formats take them as a sign change, and
  // the result is selected either way.
  if (format_ == dfInteger) {
    long long v = AsInteger();
    if (ch == L'+') {
      // The step up uses max_ as its ceiling, or 2147483647 when max_ is 0, and the step down
      // compares with min_. Both check the int64 range before adding or subtracting.
      TExtended limit = max_ != 0 ? max_ : 2147483647.0L;
      if (v < INT64_MAX && static_cast<TExtended>(v) + 1 <= limit) SetAsInteger(v + 1);
    } else {
      if (v > INT64_MIN && static_cast<TExtended>(v) - 1 >= min_) SetAsInteger(v - 1);
    }
  } else if (FormatShowsSign(format_)) {
    MakeSigned(ch == L'-');
  }
  SelectAll();
}

void TQRXNewNumEdit::MakeSigned(bool negative) {
  TExtended v = Value();
  // Forces the sign: '-' or D gives -|v|, '+' or C gives |v|. A nonzero min_ or max_ limits the
  // result here, and SetValue then applies the enabled bounds.
  TExtended t = negative ? -std::fabs(v) : std::fabs(v);
  if (min_ != 0 && t < min_) t = min_;
  if (max_ != 0 && t > max_) t = max_;
  if (t != v) SetValue(t);
}

// Typed characters in their order; false drops the character.
bool TQRXNewNumEdit::HandleChar(wchar_t& ch) {
  const TNumberFormatSettings& s = Settings();
  const wchar_t sep = s.DecimalSeparator;
  bool calcOpen = CalculatorOpen();
  // While the keypad decimal key is down, whatever it types becomes the locale separator.
  if (ForceDecimalSeparatorInput && lastKey_ == VK_DECIMAL) ch = sep;
  // 1. Enter was handled on its key-down.
  if (ch == L'\r' || ch == L'\n') {
    // Enter and line-feed characters are always dropped; an open calculator receives '=' instead.
    if (calcOpen) calc_.Key(L'=');
    return false;
  }
  // 2. Steps and signs (text formats take them as characters).
  if ((ch == L'+' || ch == L'-') && !ReadOnly() && !calcOpen &&
      (IsNumericFormat(format_) || format_ == dfCustom)) {
    StepValue(ch);
    return false;
  }
  // 3. Either separator key gives the system's decimal separator.
  if ((ch == L',' || ch == L'.') && (IsNumericFormat(format_) || format_ == dfCustom)) ch = sep;
  // 4. Credit and debit.
  bool letterSign = ch == L'C' || ch == L'c' || ch == L'D' || ch == L'd';
  // C and D set the sign, D making it negative. Hex is excluded because C and D are hex digits,
  // and custom formats keep them as characters.
  if (letterSign && !calcOpen && format_ != dfHex && format_ != dfCustom &&
      FormatShowsSign(format_) && !ReadOnly()) {
    CommitTyped();
    MakeSigned(ch == L'D' || ch == L'd');
    SelectAll();
    return false;
  }
  // 5. The calculator's keys.
  if (calcOpen && IsCalculatorChar(ch, sep)) {
    calc_.Key(ch);
    return false;
  }
  // 6. Printable characters by the format's rule at the caret.
  if (ch >= L' ') {
    // Read-only fields skip the format check here.
    if (ReadOnly()) return true;
    // The rule is tested against the text as it would be after the selection is deleted, with the
    // caret at the selection start. EM_GETSEL results are clamped to the text length and ordered
    // first.
    std::wstring text = ui::TEdit::Text();
    DWORD selStart = 0, selEnd = 0;
    SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                 reinterpret_cast<LPARAM>(&selEnd));
    if (selStart > text.size()) selStart = static_cast<DWORD>(text.size());
    if (selEnd > text.size()) selEnd = static_cast<DWORD>(text.size());
    if (selEnd < selStart) std::swap(selStart, selEnd);
    std::wstring less = text.substr(0, selStart) + text.substr(selEnd);
    size_t pos = selStart;
    // The prefix, suffix and currency sign are removed and the caret shifted, so AcceptsChar sees
    // only the bare number. Example: with prefix "$ " and window text "$ 12", caret 4 becomes
    // position 2 in "12". The suffix is removed only when the caret is not inside it.
    if (!prefix_.empty() && less.compare(0, prefix_.size(), prefix_) == 0 && pos >= prefix_.size()) {
      less.erase(0, prefix_.size());
      pos -= prefix_.size();
    }
    if (!suffix_.empty() && less.size() >= suffix_.size() &&
        less.compare(less.size() - suffix_.size(), suffix_.size(), suffix_) == 0 &&
        pos <= less.size() - suffix_.size())
      less.erase(less.size() - suffix_.size());
    const std::wstring& cur = s.CurrencyString;
    if ((IsNumericFormat(format_) || format_ == dfCustom) && !cur.empty()) {
      size_t p;
      while ((p = less.find(cur)) != std::wstring::npos) {
        less.erase(p, cur.size());
        // A caret inside a removed currency sign moves to its start; a caret after the sign moves
        // back by its length.
        if (pos > p) pos = pos >= p + cur.size() ? pos - cur.size() : p;
      }
    }
    return AcceptsChar(Rules(), ch, pos, less, selEnd > selStart);
  }
  // 7. Control characters: copy, cut, paste and Backspace only.
  if (calcOpen) return true;
  // Ctrl+C (3), Backspace (8), Ctrl+V (22) and Ctrl+X (24) pass, and other control characters are
  // dropped. With the calculator open, every remaining control character passes.
  return ch == 3 || ch == 8 || ch == 22 || ch == 24;
}

void TQRXNewNumEdit::Paste() {
  if (ReadOnly() || !AllowPaste) return;
  // FilterClipboard is given OnBeforePaste before the paste. The standard paste then runs on the
  // base window procedure, which skips this control's WM_PASTE handler. The whole window text is
  // reparsed by SetEditText, so rejected characters are filtered out.
  FilterClipboard(Handle(), OnBeforePaste);
  ui::TEdit::WndProc(WM_PASTE, 0, 0);
  SetEditText(ui::TEdit::Text());
  SelectAll();
  if (OnAfterPaste) OnAfterPaste();
}

void TQRXNewNumEdit::DoKeyDown(WORD& key, ui::TShiftState shift) {
  ui::TEdit::DoKeyDown(key, shift);
  // Escape is claimed only when there is a calculator or typing to cancel; otherwise it is left
  // for the form.
  if (key == VK_RETURN ||
      (key == VK_ESCAPE && (CalculatorOpen() || HasPendingTyping()))) {
    // Handled here so the form's default or cancel button never sees it.
    Perform(WM_KEYDOWN, key, 0);
    key = 0;
  }
}

LRESULT TQRXNewNumEdit::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Disabled painting is handled first; a true result consumes the message.
  if (PaintDisabledEdit(Handle(), msg, wp)) return 0;
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = ui::TEdit::WndProc(msg, wp, lp);
      // lp points to the MSG being considered by dialog navigation. Wanting the same keys that
      // DoKeyDown claims keeps the dialog manager from acting on Enter and Escape itself.
      if (lp && (wp == VK_RETURN ||
                 (wp == VK_ESCAPE && (CalculatorOpen() || HasPendingTyping()))))
        code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      // Remembered for HandleChar's keypad-decimal mapping and cleared on key-up.
      lastKey_ = static_cast<WORD>(wp);
      if (wp == VK_RETURN) {
        if (CalculatorOpen())
          calc_.Key(L'=');
        else
          NavigateOnEnter(this, OnEnterKeyPress);
        return 0;
      }
      if (wp == VK_ESCAPE) {
        if (CalculatorOpen()) {
          CloseCalculator(false);
        } else {
          // entryText_ equals the edit text after every SetEditText, so this discards uncommitted
          // typing and restores the shown value.
          SetEditText(entryText_);
          SelectAll();
        }
        return 0;
      }
      // The calculator key works only while the button is visible.
      if (wp == CalculatorKey && ShowButton()) {
        ButtonClicked();
        return 0;
      }
      break;
    case WM_KEYUP:
      lastKey_ = 0;
      break;
    case WM_CHAR: {
      wchar_t ch = static_cast<wchar_t>(wp);
      // HandleChar may rewrite the character, e.g. to the locale separator, before the base edit
      // inserts it.
      if (!HandleChar(ch)) return 0;
      wp = ch;
      break;
    }
    case WM_PASTE:
      Paste();
      return 0;
    case WM_SETTEXT:
      // Text set from outside is treated as edit text and reformatted. TRUE reports success
      // without the base procedure, because SetEditText writes the window itself.
      if (!settingText_) {
        SetEditText(lp ? reinterpret_cast<const wchar_t*>(lp) : L"");
        return TRUE;
      }
      break;
    case WM_SETFOCUS: {
      LRESULT r = ui::TEdit::WndProc(msg, wp, lp);
      // The base handler runs first; the formatted text is rewritten on focus unless typing is
      // pending.
      if (!HasPendingTyping()) ShowDisplayText();
      return r;
    }
    case WM_KILLFOCUS:
      // Losing focus accepts an open calculator and commits typing, so the value is final once
      // focus leaves.
      CloseCalculator(true);
      CommitTyped();
      break;
    case WM_SIZE:
      if (button_) button_->Layout();
      break;
    case WM_ENABLE:
      // The button is repainted when the enabled state changes.
      if (button_) InvalidateRect(button_->Handle(), nullptr, TRUE);
      break;
    default:
      break;
  }
  return ui::TEdit::WndProc(msg, wp, lp);
}

}  // namespace qrx
