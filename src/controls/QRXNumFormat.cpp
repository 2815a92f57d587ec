/*
 * Parses and formats numbers for the entry fields, using locale settings read from Windows and
 * cached behind a mutex. Number text is held as a Decimal, a digit string with a point position,
 * so rounding and digit layout work on decimal digits instead of binary floats. Parsing runs text
 * to Decimal to float. Formatting runs float to its shortest round-trip Decimal, rounds that,
 * splits integer and fraction digits and groups them into text. AcceptsChar holds the per-format
 * typing rules, which FilterText applies character by character. FormatFloatPicture reads pictures
 * of 0, #, '.', ',', E+/E- and quoted literals in up to three ';' sections.
 */
#include "controls/QRXNumFormat.h"

#include <windows.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace qrx {

namespace {

const wchar_t kDigits[] = L"0123456789";
const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Formatted output never shows more than this many fraction or significant digits; larger requests
// are clamped or fall back to 15.
constexpr int kMaxShownDecimals = 18;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsSign(wchar_t c) { return c == L'+' || c == L'-'; }
bool Contains(std::wstring_view s, wchar_t c) { return s.find(c) != std::wstring_view::npos; }
bool HasSign(std::wstring_view s) { return Contains(s, L'+') || Contains(s, L'-'); }

std::wstring Widen(std::string_view s) { return std::wstring(s.begin(), s.end()); }

// GetLocaleInfoEx counts the terminator, so n-1 characters are kept; a failed call or an empty
// value gives an empty string.
std::wstring LocaleText(const wchar_t* name, LCTYPE type) {
  wchar_t buf[64] = {};
  int n = GetLocaleInfoEx(name, type, buf, 64);
  return n > 1 ? std::wstring(buf, static_cast<size_t>(n - 1)) : std::wstring();
}
// LOCALE_RETURN_NUMBER writes a DWORD into the buffer, whose size is given in wchar_t units. def
// is returned when the call fails.
unsigned LocaleNumber(const wchar_t* name, LCTYPE type, unsigned def) {
  DWORD v = 0;
  if (GetLocaleInfoEx(name, type | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&v),
                      sizeof(v) / sizeof(wchar_t)) == 0)
    return def;
  return v;
}

std::mutex& SettingsLock() {
  static std::mutex m;
  return m;
}
// The settings live behind a unique_ptr created once, so references from SystemNumberFormat stay
// valid when SetSystemNumberFormat assigns new contents in place.
std::unique_ptr<TNumberFormatSettings>& SettingsSlot() {
  static std::unique_ptr<TNumberFormatSettings> s;
  return s;
}

// A decimal number as digits and the position of the decimal point in them:
// value = 0.d1d2d3... * 10^point (digits without leading zeros).
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; empty means zero
  // Example: 12.5 is digits "125" with point 2; 0.05 is "5" with point -1.
  int point = 0;
};

// Leading zeros lower point so the value is kept: "0012" with point 4 becomes "12" with point 2.
// Trailing zeros are dropped as they change nothing. Zero loses its sign and point.
void Normalize(Decimal& d) {
  size_t lead = 0;
  while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
  d.digits.erase(0, lead);
  d.point -= static_cast<int>(lead);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) {
    d.point = 0;
    d.negative = false;
  }
}

// Rounds half away from zero to `decimals` places after the point.
void RoundDecimal(Decimal& d, int decimals) {
  // keep counts the digits before the rounding position. Example: 12.345 ("12345", point 2) to 2
  // places has keep 4, and the fifth digit 5 rounds up to 12.35. 9.96 to 1 place carries through
  // both 9s to "100" with point 2, i.e. 10.
  int keep = d.point + decimals;  // digits that stay
  if (keep >= static_cast<int>(d.digits.size())) return;
  // A negative keep means the value is under a tenth of the last kept place, so it rounds to zero.
  if (keep < 0) {
    d.digits.clear();
    Normalize(d);
    return;
  }
  bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') {
      d.digits[static_cast<size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.point += 1;
    } else {
      d.digits[static_cast<size_t>(i)] += 1;
    }
  }
  Normalize(d);
}

// Rebuilds scientific text such as "0.125e2" for 12.5 and lets from_chars do the correctly rounded
// conversion. Underflow gives 0 and overflow the largest finite value.
TExtended DecimalToFloat(const Decimal& d) {
  if (d.digits.empty()) return 0;
  if (d.point > 4940) return d.negative ? -std::numeric_limits<TExtended>::max()
                                        : std::numeric_limits<TExtended>::max();
  std::string text = "0." + d.digits + "e" + std::to_string(d.point);
  TExtended v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    v = d.point > 0 ? std::numeric_limits<TExtended>::max() : 0;
  return d.negative ? -v : v;
}

// The value's shortest round-trip digits (what a person typed to get it).
Decimal FloatToDecimal(TExtended v) {
  Decimal d;
  if (!std::isfinite(v) || v == 0) return d;
  d.negative = v < 0;
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof(buf), std::fabs(v), std::chars_format::scientific);
  std::string text(buf, r.ptr);
  size_t e = text.find('e');
  std::string mant = text.substr(0, e);
  int exp = std::stoi(text.substr(e + 1));
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  d.point = exp + 1;
  Normalize(d);
  return d;
}

// Rounded half away from zero to `sig` significant digits.
Decimal FloatToDecimalSig(TExtended v, int sig) {
  // sig - point turns significant digits into places after the point. For example, 1234.5 to 3
  // significant digits rounds at -1 places, giving 1230.
  Decimal d = FloatToDecimal(v);
  if (!d.digits.empty()) RoundDecimal(d, sig - d.point);
  return d;
}

// Rounded half away from zero to `decimals` places after the point.
Decimal FloatToDecimalFixed(TExtended v, int decimals) {
  Decimal d = FloatToDecimal(v);
  RoundDecimal(d, decimals);
  return d;
}

// Integer digits ("0" when none) and exactly `decimals` fraction digits.
void SplitDecimal(const Decimal& d, int decimals, std::string& intPart, std::string& frac) {
  intPart.clear();
  frac.clear();
  for (int i = 0; i < d.point; ++i)
    intPart.push_back(i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)]
                                                            : '0');
  if (intPart.empty()) intPart.push_back('0');
  for (int i = 0; i < decimals; ++i) {
    int idx = d.point + i;
    frac.push_back(idx >= 0 && idx < static_cast<int>(d.digits.size())
                       ? d.digits[static_cast<size_t>(idx)]
                       : '0');
  }
}

// A separator goes before every digit whose remaining count is a multiple of three, so "1234567"
// becomes "1,234,567". A zero separator groups nothing.
std::wstring Group(const std::string& intPart, wchar_t sep) {
  std::wstring out;
  size_t n = intPart.size();
  for (size_t i = 0; i < n; ++i) {
    if (sep != 0 && i > 0 && (n - i) % 3 == 0) out.push_back(sep);
    out.push_back(static_cast<wchar_t>(intPart[i]));
  }
  return out;
}

int ClampDecimals(int decimals) {
  if (decimals < 0) return 0;
  return decimals > kMaxShownDecimals ? kMaxShownDecimals : decimals;
}

// Accepts surrounding blanks, one sign, digits, the given separator with more digits, and an
// optional E exponent with its own sign. Anything else fails, including a thousands separator or a
// lone sign. Example: "-1.5e2" with '.' gives digits "15" with point 1+2 = 3, i.e. -150.
bool ParseDecimal(std::wstring_view text, wchar_t sep, Decimal& d) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] <= L' ') ++i;
  while (n > i && text[n - 1] <= L' ') --n;
  d = Decimal{};
  if (i < n && IsSign(text[i])) {
    d.negative = text[i] == L'-';
    ++i;
  }
  bool any = false;
  int intDigits = 0;
  while (i < n && IsDigit(text[i])) {
    d.digits.push_back(static_cast<char>(text[i]));
    ++intDigits;
    ++i;
    any = true;
  }
  if (i < n && text[i] == sep) {
    ++i;
    while (i < n && IsDigit(text[i])) {
      d.digits.push_back(static_cast<char>(text[i]));
      ++i;
      any = true;
    }
  }
  if (!any) return false;
  long long exp = 0;
  if (i < n && (text[i] == L'E' || text[i] == L'e')) {
    ++i;
    bool negExp = false;
    if (i < n && IsSign(text[i])) {
      negExp = text[i] == L'-';
      ++i;
    }
    if (i >= n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) {
      // Exponent digits stop accumulating once exp reaches 100000, so very long exponents cannot
      // overflow it.
      if (exp < 100000) exp = exp * 10 + (text[i] - L'0');
      ++i;
    }
    if (negExp) exp = -exp;
  }
  if (i != n) return false;
  d.point = intDigits + static_cast<int>(exp);
  bool neg = d.negative;
  Normalize(d);
  // "-0" parses as unsigned zero.
  if (!d.digits.empty()) d.negative = neg;
  return true;
}

}  // namespace

// A null name means the user default locale. Values the locale does not give keep the
// TNumberFormatSettings defaults, and a missing thousands separator becomes 0, which turns
// grouping off. Negative currency patterns above 15 fall back to 0. The two-digit year window is
// taken only within 99..9999.
TNumberFormatSettings NumberFormatSettingsForLocale(const wchar_t* localeName) {
  const wchar_t* name = localeName ? localeName : LOCALE_NAME_USER_DEFAULT;
  TNumberFormatSettings s;
  std::wstring dec = LocaleText(name, LOCALE_SDECIMAL);
  if (!dec.empty()) s.DecimalSeparator = dec[0];
  std::wstring th = LocaleText(name, LOCALE_STHOUSAND);
  s.ThousandSeparator = th.empty() ? 0 : th[0];
  std::wstring cur = LocaleText(name, LOCALE_SCURRENCY);
  if (!cur.empty()) s.CurrencyString = cur;
  s.CurrencyFormat = LocaleNumber(name, LOCALE_ICURRENCY, 0) & 3;
  s.NegCurrFormat = LocaleNumber(name, LOCALE_INEGCURR, 0);
  if (s.NegCurrFormat > 15) s.NegCurrFormat = 0;
  s.CurrencyDecimals = LocaleNumber(name, LOCALE_ICURRDIGITS, 2);
  DWORD yearMax = 0;
  if (GetCalendarInfoEx(name, CAL_GREGORIAN, nullptr, CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER,
                        nullptr, 0, &yearMax) != 0 &&
      yearMax >= 99 && yearMax <= 9999)
    s.TwoDigitYearMax = static_cast<int>(yearMax);
  return s;
}

// Reads the locale on first use; every later call returns the same object.
const TNumberFormatSettings& SystemNumberFormat() {
  std::lock_guard<std::mutex> lock(SettingsLock());
  auto& slot = SettingsSlot();
  if (!slot) slot = std::make_unique<TNumberFormatSettings>(NumberFormatSettingsForLocale(nullptr));
  return *slot;
}

void SetSystemNumberFormat(const TNumberFormatSettings& settings) {
  std::lock_guard<std::mutex> lock(SettingsLock());
  auto& slot = SettingsSlot();
  if (slot)
    *slot = settings;
  else
    slot = std::make_unique<TNumberFormatSettings>(settings);
}

// Rereads the user default locale into the shared object.
void ResetSystemNumberFormat() { SetSystemNumberFormat(NumberFormatSettingsForLocale(nullptr)); }

bool IsNumericFormat(TDisplayFormat f) {
  switch (f) {
    case dfBinary: case dfCurrency: case dfFloat: case dfFloatGeneral: case dfHex:
    case dfInteger: case dfOctal: case dfPercent: case dfScientific: case dfYear:
    case dfDecimal: case dfFloatFixed:
      return true;
    default:
      return false;
  }
}

bool IsFloatLikeFormat(TDisplayFormat f) {
  return f == dfFloat || f == dfFloatGeneral || f == dfPercent || f == dfDecimal ||
         f == dfFloatFixed;
}

bool IsBaseFormat(TDisplayFormat f) { return f == dfBinary || f == dfHex || f == dfOctal; }

// Non-base formats give 10.
unsigned FormatBase(TDisplayFormat f) {
  return f == dfBinary ? 2 : f == dfHex ? 16 : f == dfOctal ? 8 : 10;
}

bool FormatTakesDecimals(TDisplayFormat f) {
  return f == dfCurrency || f == dfCustom || f == dfFloat || f == dfFloatGeneral ||
         f == dfPercent || f == dfScientific || f == dfFloatFixed;
}

// Formats in which + / - and C / D change the sign instead of being typed.
bool FormatShowsSign(TDisplayFormat f) {
  return f == dfInteger || f == dfCurrency || f == dfCustom || f == dfScientific ||
         IsFloatLikeFormat(f);
}

// Float-like formats take digits plus the locale separator. The formats with a user list, and any
// unlisted format, keep current. dfCustom gets an empty set because its typing goes through
// CustomValidate.
std::wstring CheckCharsForFormat(TDisplayFormat f, const std::wstring& current,
                                 const TNumberFormatSettings& s) {
  std::wstring digitsSep = std::wstring(kDigits) + s.DecimalSeparator;
  switch (f) {
    case dfAlphabetic: return kLetters;
    case dfAlphaNumeric: return std::wstring(kLetters) + kDigits;
    case dfBinary: return L"01";
    case dfCurrency: case dfFloat: case dfFloatGeneral: case dfPercent: case dfDecimal:
    case dfFloatFixed:
      return digitsSep;
    case dfCustom: return L"";
    case dfHex: return L"0123456789ABCDEFabcdef";
    case dfInteger: case dfYear: return kDigits;
    case dfOctal: return L"01234567";
    case dfScientific: return std::wstring(kDigits) + L"Ee" + s.DecimalSeparator;
    case dfIdentifier: return std::wstring(kLetters) + kDigits + L"_";
    case dfCheckChars: case dfNonCheckChars: case dfNone: case dfBcd:
    default:
      return current;
  }
}

// Decides whether ch may be inserted at pos in text, which already has any selection removed.
// hasSelection lets a sign replace a selected one. Example: in dfInteger with "-5", '-' at 0 fails
// because a sign exists, and '7' at 0 fails because it would precede the sign.
bool AcceptsChar(const TCharRules& r, wchar_t ch, size_t pos, std::wstring_view text,
                 bool hasSelection) {
  const TNumberFormatSettings& s = r.Settings ? *r.Settings : SystemNumberFormat();
  const wchar_t sep = s.DecimalSeparator;
  // Nothing but a sign may stand before a leading sign.
  bool beforeSign = pos == 0 && !text.empty() && IsSign(text[0]) && !hasSelection;
  auto integerRule = [&]() {
    // A sign only at the start, and only when none is present yet.
    if (IsSign(ch)) return pos == 0 && (!HasSign(text) || hasSelection);
    return Contains(r.CheckChars, ch) && !beforeSign;
  };
  switch (r.Format) {
    case dfAlphabetic: return IsCharAlphaW(ch) != FALSE;
    case dfAlphaNumeric: return IsCharAlphaNumericW(ch) != FALSE;
    case dfIdentifier: case dfCheckChars: case dfBcd: case dfBinary: case dfHex: case dfOctal:
      return Contains(r.CheckChars, ch);
    // dfYear also caps the text at four characters.
    case dfYear: return Contains(r.CheckChars, ch) && text.size() < 4;
    case dfNonCheckChars: return !Contains(r.CheckChars, ch);
    case dfNone: return true;
    case dfCustom: return r.CustomValidate ? r.CustomValidate(ch, pos, text) : true;
    case dfInteger: return integerRule();
    case dfFloat: case dfFloatGeneral: case dfPercent: case dfDecimal: case dfFloatFixed:
      // At most one decimal separator.
      if (ch == sep) return !Contains(text, sep) && !beforeSign;
      return integerRule();
    case dfScientific: {
      // afterE means the caret is in the exponent, where no separator may go. E needs a digit just
      // before it and appears once. In "1.5E", '-' at 4 is accepted as the exponent's sign.
      size_t e = text.find_first_of(L"Ee");
      bool afterE = e != std::wstring_view::npos && pos > e;
      if (IsSign(ch)) {
        if (pos == 0) return !HasSign(text.substr(0, e == std::wstring_view::npos ? text.size() : e)) || hasSelection;
        // The exponent's own sign, right after the E.
        return e != std::wstring_view::npos && pos == e + 1 &&
               (pos >= text.size() || !IsSign(text[pos]));
      }
      if (ch == L'E' || ch == L'e')
        return e == std::wstring_view::npos && pos > 0 && IsDigit(text[pos - 1]);
      if (ch == sep) return !Contains(text, sep) && !afterE && !beforeSign;
      return Contains(r.CheckChars, ch) && !beforeSign;
    }
    case dfCurrency: {
      // Parentheses are allowed for the patterns FormatCurrency writes in parentheses (0, 4, 14,
      // 15). A minus after the number is allowed for the patterns that put it there (3, 6, 7, 10,
      // 11, 13).
      bool parens = s.NegCurrFormat == 0 || s.NegCurrFormat == 4 || s.NegCurrFormat == 14 ||
                    s.NegCurrFormat == 15;
      bool trailing = s.NegCurrFormat == 3 || s.NegCurrFormat == 6 || s.NegCurrFormat == 7 ||
                      s.NegCurrFormat == 10 || s.NegCurrFormat == 11 || s.NegCurrFormat == 13;
      // A closing parenthesis or a trailing minus ends the amount.
      bool closed = Contains(text, L')') || (text.size() > 1 && text.back() == L'-');
      if (ch == L'(')
        return parens && pos == 0 && !Contains(text, L'(') && !HasSign(text);
      if (ch == L')')
        return parens && !text.empty() && text[0] == L'(' && !Contains(text, L')') &&
               pos == text.size();
      if (IsSign(ch)) {
        if (pos == 0) return (!HasSign(text) && !Contains(text, L'(')) || hasSelection;
        return ch == L'-' && trailing && pos == text.size() && !HasSign(text) &&
               !Contains(text, L'(') && IsDigit(text.back());
      }
      // Once closed by ')' or a trailing '-', nothing more may be appended.
      if (pos > 0 && pos >= text.size() && closed) return false;  // nothing after the end
      // Nothing may be inserted before an opening parenthesis.
      if (!text.empty() && pos == 0 && text[0] == L'(' && !hasSelection) return false;
      if (ch == sep) return !Contains(text, sep) && !beforeSign;
      return Contains(r.CheckChars, ch) && !beforeSign;
    }
    default:
      return false;
  }
}

// Checks each character as if typed at the end of what is kept, so rejected characters vanish and
// the rest keep their order. Example: dfInteger "1-2a3" gives "123"; '-' is not at position 0 and
// 'a' is no digit.
std::wstring FilterText(const TCharRules& r, std::wstring_view text) {
  std::wstring kept;
  for (wchar_t c : text)
    if (AcceptsChar(r, c, kept.size(), kept, false)) kept.push_back(c);
  return kept;
}

// Prefix and suffix are removed once, only on an exact match at the ends. The currency string is
// removed wherever it occurs.
std::wstring StripDecorations(std::wstring_view text, std::wstring_view prefix,
                              std::wstring_view suffix, std::wstring_view currency) {
  std::wstring t(text);
  if (!prefix.empty() && t.size() >= prefix.size() && t.compare(0, prefix.size(), prefix) == 0)
    t.erase(0, prefix.size());
  if (!suffix.empty() && t.size() >= suffix.size() &&
      t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
    t.erase(t.size() - suffix.size());
  if (!currency.empty()) {
    size_t p;
    while ((p = t.find(currency)) != std::wstring::npos) t.erase(p, currency.size());
  }
  return t;
}

// A negative decimals skips rounding. On failure out is 0, which ParseNumber returns as a plain 0.
bool TryParseNumber(std::wstring_view text, const TNumberFormatSettings& s, TExtended& out,
                    int decimals) {
  Decimal d;
  if (!ParseDecimal(text, s.DecimalSeparator, d)) {
    out = 0;
    return false;
  }
  if (decimals >= 0) RoundDecimal(d, decimals);
  out = DecimalToFloat(d);
  return true;
}

TExtended ParseNumber(std::wstring_view text, const TNumberFormatSettings& s, int decimals) {
  TExtended v = 0;
  TryParseNumber(text, s, v, decimals);
  return v;
}

// Blanks around are allowed; a lone sign or any other character fails. The limit is one higher for
// negatives so "-9223372036854775808" parses. The check before each digit rejects overflow instead
// of wrapping.
bool TryParseInt64(std::wstring_view text, long long& out) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] <= L' ') ++i;
  while (n > i && text[n - 1] <= L' ') --n;
  bool neg = false;
  if (i < n && IsSign(text[i])) {
    neg = text[i] == L'-';
    ++i;
  }
  if (i >= n) return false;
  unsigned long long mag = 0;
  const unsigned long long limit = neg ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
    unsigned d = static_cast<unsigned>(text[i] - L'0');
    if (mag > (limit - d) / 10) return false;
    mag = mag * 10 + d;
  }
  out = neg ? static_cast<long long>(0 - mag) : static_cast<long long>(mag);
  return true;
}

// An invalid digit, or a digit too large for the base, makes the whole result 0, and too large a
// value saturates at INT64_MAX. Example: base 16 "ff" gives 255, base 8 "9" gives 0.
long long ParseBase(std::wstring_view text, unsigned base) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] <= L' ') ++i;
  while (n > i && text[n - 1] <= L' ') --n;
  bool neg = false;
  if (i < n && text[i] == L'-') {
    neg = true;
    ++i;
  }
  if (i >= n) return 0;
  unsigned long long mag = 0;
  for (; i < n; ++i) {
    wchar_t c = text[i];
    unsigned d;
    if (IsDigit(c)) d = static_cast<unsigned>(c - L'0');
    else if (c >= L'A' && c <= L'F') d = static_cast<unsigned>(c - L'A' + 10);
    else if (c >= L'a' && c <= L'f') d = static_cast<unsigned>(c - L'a' + 10);
    else return 0;
    if (d >= base) return 0;
    if (mag > (9223372036854775807ull - d) / base) {
      mag = 9223372036854775807ull;  // saturate
      continue;
    }
    mag = mag * base + d;
  }
  long long v = static_cast<long long>(mag);
  return neg ? -v : v;
}

// Inner blanks are dropped, then parentheses or a trailing minus mark a negative. The amount is
// rounded to four places and shifted into 1/10000 units, e.g. "(12.5)" gives -125000. A trailing
// minus counts only when the text does not already start with a sign.
long long ParseCurrency(std::wstring_view text, const TNumberFormatSettings& s) {
  std::wstring t;
  for (wchar_t c : text)
    if (c > L' ') t.push_back(c);
  bool neg = false;
  if (t.size() >= 2 && t.front() == L'(' && t.back() == L')') {
    neg = true;
    t = t.substr(1, t.size() - 2);
  }
  if (!t.empty() && t.back() == L'-' && (t.size() < 2 || !IsSign(t.front()))) {
    neg = !neg;
    t.pop_back();
  }
  Decimal d;
  if (!ParseDecimal(t, s.DecimalSeparator, d)) return 0;
  RoundDecimal(d, 4);
  if (neg && !d.digits.empty()) d.negative = !d.negative;
  d.point += 4;  // units of 1/10000
  // A point above 19 means more integer digits than int64 can hold, so the result saturates;
  // from_chars catches 19-digit values that still overflow.
  if (d.point > 19) return d.negative ? INT64_MIN : INT64_MAX;
  std::string intPart, frac;
  SplitDecimal(d, 0, intPart, frac);
  long long v = 0;
  auto r = std::from_chars(intPart.data(), intPart.data() + intPart.size(), v);
  if (r.ec != std::errc()) return d.negative ? INT64_MIN : INT64_MAX;
  return d.negative ? -v : v;
}

// Non-finite values give 0 and out-of-range values saturate before llroundl, which rounds half
// away from zero (2.5 to 3, -2.5 to -3).
long long RoundToInt64(TExtended v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9223372036854775807.0L) return INT64_MAX;
  if (v <= -9223372036854775808.0L) return INT64_MIN;
  return std::llroundl(v);
}

// Rounds in decimal digits, so 1.005 with 2 decimals gives "1.01" although the stored binary value
// lies slightly below 1.005. Grouping applies to the integer part only.
std::wstring FormatFixed(TExtended v, int decimals, const TNumberFormatSettings& s,
                         bool thousands) {
  decimals = ClampDecimals(decimals);
  Decimal d = FloatToDecimalFixed(v, decimals);
  std::string intPart, frac;
  SplitDecimal(d, decimals, intPart, frac);
  std::wstring out = d.negative ? L"-" : L"";
  out += thousands ? Group(intPart, s.ThousandSeparator) : Widen(intPart);
  if (decimals > 0) {
    out.push_back(s.DecimalSeparator);
    out += Widen(frac);
  }
  return out;
}

// The sign is taken from the rounded value, so -0.001 with 2 decimals shows as positive zero. The
// digits come from |v|, and CurrencyFormat or NegCurrFormat place symbol, blank and minus or
// parentheses; pattern 0 gives "(" + symbol + number + ")".
std::wstring FormatCurrency(TExtended v, int decimals, const TNumberFormatSettings& s) {
  decimals = ClampDecimals(decimals);
  Decimal d = FloatToDecimalFixed(v, decimals);
  std::wstring n = FormatFixed(std::fabs(v), decimals, s, true);
  const std::wstring& c = s.CurrencyString;
  if (!d.negative) {
    switch (s.CurrencyFormat) {
      case 1: return n + c;
      case 2: return c + L" " + n;
      case 3: return n + L" " + c;
      default: return c + n;
    }
  }
  switch (s.NegCurrFormat) {
    case 1: return L"-" + c + n;
    case 2: return c + L"-" + n;
    case 3: return c + n + L"-";
    case 4: return L"(" + n + c + L")";
    case 5: return L"-" + n + c;
    case 6: return n + L"-" + c;
    case 7: return n + c + L"-";
    case 8: return L"-" + n + L" " + c;
    case 9: return L"-" + c + L" " + n;
    case 10: return n + L" " + c + L"-";
    case 11: return c + L" " + n + L"-";
    case 12: return c + L" -" + n;
    case 13: return n + L"- " + c;
    case 14: return L"(" + c + L" " + n + L")";
    case 15: return L"(" + n + L" " + c + L")";
    default: return L"(" + c + n + L")";
  }
}

// Rounds to precision significant digits and switches to E notation when the integer part needs
// more digits than that, or the exponent is below -5. With precision 3, 123456 gives "1.23E5",
// 0.000001234 gives "1.23E-6" and 0.0001234 gives "0.000123".
std::wstring FormatGeneral(TExtended v, int precision, const TNumberFormatSettings& s) {
  if (precision <= 0 || precision > kMaxShownDecimals) precision = 15;
  Decimal d = FloatToDecimalSig(v, precision);
  if (d.digits.empty()) return L"0";
  std::wstring out = d.negative ? L"-" : L"";
  int exp = d.point - 1;
  if (d.point > precision || exp < -5) {
    out.push_back(static_cast<wchar_t>(d.digits[0]));
    if (d.digits.size() > 1) {
      out.push_back(s.DecimalSeparator);
      out += Widen(d.digits.substr(1));
    }
    out += L"E" + std::to_wstring(exp);
    return out;
  }
  std::string intPart, frac;
  int decimals = static_cast<int>(d.digits.size()) - d.point;
  if (decimals < 0) decimals = 0;
  SplitDecimal(d, decimals, intPart, frac);
  out += Widen(intPart);
  if (!frac.empty()) {
    out.push_back(s.DecimalSeparator);
    out += Widen(frac);
  }
  return out;
}

// Always shows exactly digits significant digits, padded with zeros, and a signed exponent of at
// least three digits. Example: 1234.5 with 3 digits gives "1.23E+003", and zero gives "0.00E+000".
std::wstring FormatScientific(TExtended v, int digits, const TNumberFormatSettings& s) {
  if (digits <= 0 || digits > kMaxShownDecimals) digits = 15;
  Decimal d = FloatToDecimalSig(v, digits);
  std::string all = d.digits;
  all.resize(static_cast<size_t>(digits), '0');
  int exp = d.digits.empty() ? 0 : d.point - 1;
  std::wstring out = d.negative ? L"-" : L"";
  out.push_back(static_cast<wchar_t>(all[0]));
  if (digits > 1) {
    out.push_back(s.DecimalSeparator);
    out += Widen(all.substr(1));
  }
  std::wstring e = std::to_wstring(exp < 0 ? -exp : exp);
  while (e.size() < 3) e.insert(e.begin(), L'0');
  out += (exp < 0 ? L"E-" : L"E+") + e;
  return out;
}

namespace {

// Splits a picture into its ';' sections, quotes respected.
std::vector<std::wstring> SplitSections(std::wstring_view p) {
  // Quote characters stay in the sections so ApplyPicture still sees literals, and a ';' inside
  // quotes does not split.
  std::vector<std::wstring> out(1);
  wchar_t quote = 0;
  for (wchar_t c : p) {
    if (quote) {
      if (c == quote) quote = 0;
      out.back().push_back(c);
    } else if (c == L'\'' || c == L'"') {
      quote = c;
      out.back().push_back(c);
    } else if (c == L';') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// The first pass counts placeholders (0 mandatory, # optional) before and after the point and
// notes grouping and an E+/E- exponent. The second copies literals in place, writing the whole
// integer part at the first integer placeholder and the whole fraction at the first fraction
// placeholder. Example: "#,##0.00" with 1234.5 gives "1,234.50", and "0.##" with 3 gives "3".
std::wstring ApplyPicture(std::wstring_view pic, TExtended v, bool withSign,
                          const TNumberFormatSettings& s) {
  // First pass: what the picture asks for.
  int intPlaces = 0, firstIntZero = -1, decPlaces = 0, lastDecZero = 0;
  bool seenPoint = false, thousands = false, scientific = false;
  int expDigits = 0;
  bool expPlus = false;
  wchar_t quote = 0;
  for (size_t i = 0; i < pic.size(); ++i) {
    wchar_t c = pic[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == L'\'' || c == L'"') {
      quote = c;
      continue;
    }
    if (scientific) continue;
    if ((c == L'E' || c == L'e') && i + 1 < pic.size() && IsSign(pic[i + 1])) {
      scientific = true;
      expPlus = pic[i + 1] == L'+';
      size_t j = i + 2;
      while (j < pic.size() && pic[j] == L'0' && expDigits < 4) {
        ++expDigits;
        ++j;
      }
      continue;
    }
    if (c == L'0' || c == L'#') {
      if (seenPoint) {
        ++decPlaces;
        if (c == L'0') lastDecZero = decPlaces;
      } else {
        if (c == L'0' && firstIntZero < 0) firstIntZero = intPlaces;
        ++intPlaces;
      }
    } else if (c == L'.') {
      seenPoint = true;
    } else if (c == L',') {
      thousands = true;
    }
  }
  // minInt counts integer places from the first 0 on, so "#00" needs two digits and 5 shows as
  // "05".
  int minInt = firstIntZero < 0 ? 0 : intPlaces - firstIntZero;

  // The number itself.
  bool negative = false;
  std::string intPart, frac;
  int exponent = 0;
  if (scientific) {
    // The value is scaled so the integer placeholders hold the leading digits: "0.00E+00" with
    // 12345 gives "1.23E+04".
    int lead = intPlaces > 0 ? intPlaces : 1;
    Decimal d = FloatToDecimalSig(v, lead + decPlaces);
    negative = d.negative;
    if (!d.digits.empty()) {
      exponent = d.point - lead;
      d.point = lead;
    }
    SplitDecimal(d, decPlaces, intPart, frac);
  } else {
    Decimal d = FloatToDecimalFixed(v, decPlaces);
    negative = d.negative;
    SplitDecimal(d, decPlaces, intPart, frac);
  }
  // Drop optional fraction digits and optional leading zeros.
  while (static_cast<int>(frac.size()) > lastDecZero && !frac.empty() && frac.back() == '0')
    frac.pop_back();
  while (intPart.size() > 1 && intPart[0] == '0') intPart.erase(0, 1);
  // Fraction zeros past the last mandatory 0 are dropped just above. A lone integer 0 vanishes
  // when the picture has no mandatory integer digit, so ".00" shows 0.5 as ".50".
  if (intPart == "0" && minInt == 0) intPart.clear();
  while (static_cast<int>(intPart.size()) < minInt) intPart.insert(intPart.begin(), '0');
  std::wstring intText = thousands ? Group(intPart, s.ThousandSeparator) : Widen(intPart);

  // Second pass: literals where they stand, the number at its placeholders.
  std::wstring out;
  bool intDone = false, fracDone = false, inFrac = false;
  auto emitInt = [&]() {
    if (intDone) return;
    intDone = true;
    // The minus is written only with withSign; other sections get |v| and show the sign through
    // their literals.
    if (withSign && negative) out.push_back(L'-');
    out += intText;
  };
  quote = 0;
  for (size_t i = 0; i < pic.size(); ++i) {
    wchar_t c = pic[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out.push_back(c);
      continue;
    }
    if (c == L'\'' || c == L'"') {
      quote = c;
      continue;
    }
    if ((c == L'E' || c == L'e') && i + 1 < pic.size() && IsSign(pic[i + 1])) {
      emitInt();
      if (inFrac && !fracDone) {
        out += Widen(frac);
        fracDone = true;
      }
      out.push_back(c);
      if (exponent < 0) out.push_back(L'-');
      else if (expPlus) out.push_back(L'+');
      std::wstring e = std::to_wstring(exponent < 0 ? -exponent : exponent);
      while (static_cast<int>(e.size()) < expDigits) e.insert(e.begin(), L'0');
      out += e;
      // Skips the exponent sign and the exponent's 0 placeholders, which the first pass already
      // counted.
      i += 1;
      while (i + 1 < pic.size() && pic[i + 1] == L'0') ++i;
      continue;
    }
    if (c == L'0' || c == L'#') {
      if (!inFrac) emitInt();
      else if (!fracDone) {
        out += Widen(frac);
        fracDone = true;
      }
      continue;
    }
    // Grouping is taken from the first pass, so the comma itself is not copied.
    if (c == L',') continue;
    if (c == L'.') {
      if (!inFrac) {
        emitInt();
        inFrac = true;
        // The separator is written only when fraction digits remain, so an all-optional fraction
        // leaves no bare point.
        if (!frac.empty()) out.push_back(s.DecimalSeparator);
      }
      continue;
    }
    out.push_back(c);
  }
  if (!intDone && !inFrac && intPlaces == 0 && decPlaces == 0) {
    // A picture without placeholders shows only its literals.
  }
  return out;
}

}  // namespace

// The first section's rendering decides the case: if it shows no nonzero digit the value counts as
// zero, so 0.004 under "0.00" uses the zero section. Negative values use the second section with
// |v| and no minus. Missing or empty sections fall back to the first, where a zero value is shown
// unsigned. An empty picture gives the general format with 15 digits.
std::wstring FormatFloatPicture(std::wstring_view picture, TExtended v,
                                const TNumberFormatSettings& s) {
  if (picture.empty()) return FormatGeneral(v, 15, s);
  std::vector<std::wstring> sec = SplitSections(picture);
  // Which section: positive; negative; zero (an empty section falls back to the first).
  std::wstring probe = ApplyPicture(sec[0], v, true, s);
  bool isZero = true;
  for (wchar_t c : probe)
    if (c >= L'1' && c <= L'9') isZero = false;
  if (isZero && sec.size() >= 3 && !sec[2].empty()) return ApplyPicture(sec[2], 0, false, s);
  if (v < 0 && sec.size() >= 2 && !sec[1].empty() && !isZero)
    return ApplyPicture(sec[1], std::fabs(v), false, s);
  if (isZero) return ApplyPicture(sec[0], 0, false, s);
  return probe;
}

// Digits come from the unsigned magnitude, so the most negative value converts without overflow,
// and bases outside 2..16 fall back to 10. Example: 255 in base 16 is "FF", and -5 in base 2 is
// "-101".
std::wstring IntToBase(long long v, unsigned base) {
  if (base < 2 || base > 16) base = 10;
  unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
  std::wstring out;
  do {
    out.insert(out.begin(), L"0123456789ABCDEF"[mag % base]);
    mag /= base;
  } while (mag != 0);
  if (v < 0) out.insert(out.begin(), L'-');
  return out;
}

// Fifteen significant digits hide binary noise. There is no grouping or exponent, so 1e20 is
// written in full as "100000000000000000000".
std::wstring FloatToEditText(TExtended v, const TNumberFormatSettings& s) {
  Decimal d = FloatToDecimalSig(v, 15);
  if (d.digits.empty()) return L"0";
  int decimals = static_cast<int>(d.digits.size()) - d.point;
  if (decimals < 0) decimals = 0;
  std::string intPart, frac;
  SplitDecimal(d, decimals, intPart, frac);
  std::wstring out = d.negative ? L"-" : L"";
  out += Widen(intPart);
  if (!frac.empty()) {
    out.push_back(s.DecimalSeparator);
    out += Widen(frac);
  }
  return out;
}

// Only the digit run right after the first separator is trimmed, so a following "%" or exponent
// stays. "12.500%" gives "12.5%", and "3.000" gives "3" because the separator goes too.
std::wstring TrimDecimalZeros(std::wstring_view shown, const TNumberFormatSettings& s) {
  std::wstring t(shown);
  size_t p = t.find(s.DecimalSeparator);
  if (p == std::wstring::npos) return t;
  size_t q = p + 1;
  while (q < t.size() && IsDigit(t[q])) ++q;
  size_t keep = q;
  while (keep > p + 1 && t[keep - 1] == L'0') --keep;
  if (keep == p + 1) keep = p;  // nothing left after the separator
  t.erase(keep, q - keep);
  return t;
}

// Picks the century so the year does not exceed twoDigitYearMax. With max 2049, 30 gives 2030 and
// 75 gives 1975.
int ExpandTwoDigitYear(int yy, int twoDigitYearMax) {
  int year = twoDigitYearMax / 100 * 100 + yy;
  if (year > twoDigitYearMax) year -= 100;
  return year;
}

}  // namespace qrx
