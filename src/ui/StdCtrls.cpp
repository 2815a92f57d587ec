// The concrete controls over the Win32 and common-control classes.
#include <algorithm>

#include "support/Exceptions.h"
#include "ui/Controls.h"
#include "ui/Forms.h"

namespace qrx::ui {

namespace {
// Reads item i with a length message and then a text message; a negative length, as for a bad
// index, gives an empty string. The buffer holds one extra character for the terminator and is cut
// to the count the text message returns, clamped at zero.
std::wstring GetListText(HWND h, UINT lenMsg, UINT textMsg, int i) {
  LRESULT n = SendMessageW(h, lenMsg, static_cast<WPARAM>(i), 0);
  if (n < 0) return {};
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(h, textMsg, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(std::max<LRESULT>(n, 0)));
  return s;
}
}  // namespace

// --- TLabel -------------------------------------------------------------------

TLabel::TLabel(TControl* parent, std::wstring_view caption)
    : TControl(parent, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOTIFY, 0, caption) {
  // Starts at 65 by 13; AutoSize or callers replace this.
  SetBounds(0, 0, 65, 13);
}

void TLabel::UpdateStyle() {
  // Rebuilds the static's type bits on the live window style: SS_LEFTNOWORDWRAP only for unwrapped
  // left-aligned text, otherwise SS_LEFT, SS_CENTER or SS_RIGHT, all of which wrap.
  DWORD s = static_cast<DWORD>(GetWindowLongW(handle_, GWL_STYLE));
  // The SS_TYPEMASK values are not independent bits, so they are cleared before a new type is set.
  s &= ~(SS_TYPEMASK | SS_NOPREFIX);
  if (!wordWrap_ && alignment_ == taLeftJustify)
    s |= SS_LEFTNOWORDWRAP;
  else
    s |= alignment_ == taCenter ? SS_CENTER : alignment_ == taRightJustify ? SS_RIGHT : SS_LEFT;
  // SS_NOPREFIX makes '&' display literally when accelerator characters are off.
  if (!showAccelChar_) s |= SS_NOPREFIX;
  SetWindowLongW(handle_, GWL_STYLE, static_cast<LONG>(s));
  // Invalidate repaints the control so that the changed style shows.
  Invalidate();
}

void TLabel::SetWordWrap(bool v) {
  wordWrap_ = v;
  UpdateStyle();
  // When wrapping changes, an auto-sized label is measured again; SetAlignment does not resize.
  if (autoSize_) AdjustSize();
}
void TLabel::SetAlignment(TAlignment a) {
  alignment_ = a;
  UpdateStyle();
}
void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  // A transparent look needs both this extended bit and the null brush that CtlColor returns.
  SetStyleBits(WS_EX_TRANSPARENT, v, true);
  Invalidate();
}
void TLabel::SetShowAccelChar(bool v) {
  showAccelChar_ = v;
  UpdateStyle();
}
void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  // Turning AutoSize off keeps the current size.
  if (v) AdjustSize();
}
void TLabel::AdjustSize() {
  std::wstring text = Caption();
  // The '&' markers are removed before measuring, because they are not drawn.
  if (showAccelChar_) text = StripAccelChars(text);
  // A wrapped label is measured against its current width and changes only its height; an
  // unwrapped one takes the text's width and height and keeps its position.
  SIZE sz = TextSize(text, wordWrap_ ? Width() : 0);
  if (wordWrap_)
    SetHeight(sz.cy);
  else
    SetBounds(Left(), Top(), sz.cx, sz.cy);
}
SIZE TLabel::TextExtent() const {
  std::wstring text = Caption();
  if (showAccelChar_) text = StripAccelChars(text);
  // A static control wraps words in every style but left without wrap.
  bool wraps = wordWrap_ || alignment_ != taLeftJustify;
  if (!wraps) return TextSize(text);
  // Wrapped where the static control wraps: at its width in device pixels.
  RECT client{};
  // The client width is in device pixels, so measuring happens in device units; a zero width is
  // raised to 1.
  GetClientRect(handle_, &client);
  SIZE device = MeasureText(FontHandle(), text, std::max<LONG>(client.right, 1));
  // Back to 96-DPI pixels, rounded up as TextSize does.
  int dpi = Dpi();
  if (dpi == 96) return device;
  // Uses ceiling division plus one pixel; for example, at 144 DPI a device height of 30 gives
  // (30*96 + 143)/144 = 20, then 21.
  auto back = [dpi](LONG v) { return static_cast<LONG>((static_cast<long long>(v) * 96 + dpi - 1) / dpi) + 1; };
  return SIZE{back(device.cx), back(device.cy)};
}

int TLabel::GrowToText() {
  // Only grows the label: it returns the added height, or 0 when the text already fits, which
  // suits MoveDown for the controls below it.
  int need = TextExtent().cy - Height();
  if (need <= 0) return 0;
  SetHeight(Height() + need);
  return need;
}

void MoveDown(std::initializer_list<TControl*> controls, int dy) {
  if (dy == 0) return;
  for (TControl* c : controls) c->SetTop(c->Top() + dy);
}

void TLabel::FontChanged() {
  // A font change measures an auto-sized label again.
  if (autoSize_) AdjustSize();
}

HBRUSH TLabel::CtlColor(HDC dc, UINT kind) {
  // A transparent label paints no background: the TRANSPARENT mode and the null brush leave what
  // the parent drew, and the text colour falls back to the system button-text colour.
  if (transparent_) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, font_.Color != clDefault ? font_.Color : GetSysColor(COLOR_BTNTEXT));
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  }
  return TControl::CtlColor(dc, kind);
}

LRESULT TLabel::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case CN_COMMAND:
      // The SS_NOTIFY style set in the constructor is what makes the static send these STN
      // notifications.
      if (HIWORD(wp) == STN_CLICKED) Click();
      if (HIWORD(wp) == STN_DBLCLK && OnDblClick) OnDblClick();
      return 0;
    case WM_SETTEXT: {
      LRESULT r = TControl::WndProc(msg, wp, lp);
      // Auto-size follows every text change, including those made through SetText.
      if (autoSize_) AdjustSize();
      if (transparent_ && parent_) {
        // The parent paints the background a transparent label leaves.
        RECT rc{};
        // The window rectangle is mapped from the screen to the parent's client coordinates;
        // passing 2 maps both corners of the RECT.
        GetWindowRect(handle_, &rc);
        MapWindowPoints(HWND_DESKTOP, parent_->Handle(), reinterpret_cast<POINT*>(&rc), 2);
        InvalidateRect(parent_->Handle(), &rc, TRUE);
      }
      return r;
    }
    default:
      return TControl::WndProc(msg, wp, lp);
  }
}

// --- TButton ------------------------------------------------------------------

TButton::TButton(TControl* parent, std::wstring_view caption)
    : TControl(parent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, caption) {
  // tabStop_ is what CollectTabList checks; WS_TABSTOP serves Windows' own navigation.
  tabStop_ = true;
  SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool v) {
  default_ = v;
  // BM_SETSTYLE with TRUE redraws the button with or without the default border; default_ is what
  // DefaultButton searches for.
  SendMessageW(handle_, BM_SETSTYLE, v ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
  // A disabled button ignores programmatic clicks as well.
  if (!Enabled()) return;
  if (modalResult_ != mrNone) {
    // A button with a modal result stores it on its form before the base Click runs, so the modal
    // loop sees it on its next pass; on a modeless form the value is only stored.
    if (TForm* f = Form()) f->SetModalResult(modalResult_);
  }
  TControl::Click();
}

LRESULT TButton::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CN_COMMAND) {
    if (HIWORD(wp) == BN_CLICKED) Click();
    return 0;
  }
  // The area around the button is painted with the control's background brush.
  if (msg == CN_CTLCOLORBTN) return reinterpret_cast<LRESULT>(BackgroundBrush());
  return TControl::WndProc(msg, wp, lp);
}

// --- TEdit --------------------------------------------------------------------

TEdit::TEdit(TControl* parent, DWORD extraStyle, DWORD extraExStyle)
    : TEdit(parent, ES_AUTOHSCROLL | WS_TABSTOP | extraStyle, WS_EX_CLIENTEDGE | extraExStyle, true) {
  // Only this constructor sets a default size; the four-argument one, which TMemo also uses,
  // leaves sizing to its caller.
  SetBounds(0, 0, 121, 21);
}

// The unnamed bool only selects this overload, which passes the styles through unchanged.
TEdit::TEdit(TControl* parent, DWORD style, DWORD exStyle, bool)
    : TControl(parent, L"EDIT", style, exStyle) {
  tabStop_ = true;
}

void TEdit::SetMaxLength(int n) {
  maxLength_ = n;
  // EM_LIMITTEXT with 0 lets the edit hold its maximum length.
  SendMessageW(handle_, EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
}
// Read back from the style bit that EM_SETREADONLY sets.
bool TEdit::ReadOnly() const { return HasStyle(ES_READONLY); }
void TEdit::SetReadOnly(bool v) { SendMessageW(handle_, EM_SETREADONLY, v, 0); }
void TEdit::SetPasswordChar(wchar_t c) {
  passwordChar_ = c;
  // A zero character turns masking off.
  SendMessageW(handle_, EM_SETPASSWORDCHAR, c, 0);
  Invalidate();
}
TAlignment TEdit::Alignment() const {
  if (HasStyle(ES_RIGHT)) return taRightJustify;
  if (HasStyle(ES_CENTER)) return taCenter;
  return taLeftJustify;
}
void TEdit::SetAlignment(TAlignment a) {
  // Both alignment bits are cleared first, so right and centre never combine; left alignment means
  // neither bit is set.
  SetStyleBits(ES_RIGHT | ES_CENTER, false);
  if (a == taRightJustify) SetStyleBits(ES_RIGHT, true);
  if (a == taCenter) SetStyleBits(ES_CENTER, true);
}
int TEdit::SelStart() const {
  DWORD s = 0, e = 0;
  // EM_GETSEL gives the start and end in characters, and SelLength is end minus start.
  SendMessageW(handle_, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  return static_cast<int>(s);
}
int TEdit::SelLength() const {
  DWORD s = 0, e = 0;
  SendMessageW(handle_, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  return static_cast<int>(e - s);
}
void TEdit::SetSelStart(int pos) { SendMessageW(handle_, EM_SETSEL, pos, pos); }
void TEdit::SetSelLength(int len) {
  int s = SelStart();
  // Keeps the current start and moves only the end.
  SendMessageW(handle_, EM_SETSEL, s, s + len);
}
void TEdit::SelectAll() { SendMessageW(handle_, EM_SETSEL, 0, -1); }
std::wstring TEdit::SelText() const {
  std::wstring t = Text();
  // Both values are clamped to the text, so a stale selection cannot make substr throw; for
  // example, text of 5, start 3 and length 9 give 2 characters.
  int s = std::clamp(SelStart(), 0, static_cast<int>(t.size()));
  int n = std::clamp(SelLength(), 0, static_cast<int>(t.size()) - s);
  return t.substr(static_cast<size_t>(s), static_cast<size_t>(n));
}
void TEdit::SetSelText(std::wstring_view text) {
  std::wstring t(text);
  // TRUE makes the replacement undoable.
  SendMessageW(handle_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(t.c_str()));
}
bool TEdit::Modified() const { return SendMessageW(handle_, EM_GETMODIFY, 0, 0) != 0; }
void TEdit::SetModified(bool v) { SendMessageW(handle_, EM_SETMODIFY, v, 0); }

HBRUSH TEdit::CtlColor(HDC dc, UINT kind) {
  // With neither colour customised, nothing is set on the DC and null is returned.
  if (color_ == clDefault && font_.Color == clDefault) return nullptr;
  // Edits that are read-only or disabled send WM_CTLCOLORSTATIC, so they get the button-face
  // colour instead of the window colour.
  bool ro = kind == WM_CTLCOLORSTATIC;
  SetTextColor(dc, font_.Color != clDefault ? font_.Color : GetSysColor(COLOR_WINDOWTEXT));
  if (color_ != clDefault) {
    HBRUSH b = BackgroundBrush();
    SetBkColor(dc, color_);
    return b;
  }
  SetBkColor(dc, GetSysColor(ro ? COLOR_BTNFACE : COLOR_WINDOW));
  return GetSysColorBrush(ro ? COLOR_BTNFACE : COLOR_WINDOW);
}

LRESULT TEdit::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CN_COMMAND) {
    if (HIWORD(wp) == EN_CHANGE && OnChange) OnChange();
    return 0;
  }
  return TControl::WndProc(msg, wp, lp);
}

// --- TMemo --------------------------------------------------------------------

TMemo::TMemo(TControl* parent, TScrollStyle scroll, bool wordWrap)
    : TEdit(parent,
            ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP | ES_AUTOVSCROLL |
                (wordWrap ? 0 : ES_AUTOHSCROLL) |
                (scroll == ssVertical || scroll == ssBoth ? WS_VSCROLL : 0) |
                (scroll == ssHorizontal || scroll == ssBoth ? WS_HSCROLL : 0),
            WS_EX_CLIENTEDGE, true) {
  SetBounds(0, 0, 185, 89);
}

std::vector<std::wstring> TMemo::Lines() const {
  std::vector<std::wstring> out;
  std::wstring t = Text();
  size_t start = 0;
  // Splits on CRLF only; a trailing CRLF adds no empty last line, and empty text gives no lines:
  // "a\r\n\r\nb\r\n" gives ["a", "", "b"].
  while (start <= t.size()) {
    size_t p = t.find(L"\r\n", start);
    if (p == std::wstring::npos) {
      if (start < t.size()) out.push_back(t.substr(start));
      break;
    }
    out.push_back(t.substr(start, p - start));
    start = p + 2;
  }
  return out;
}

void TMemo::SetLines(const std::vector<std::wstring>& lines) {
  std::wstring t;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are joined with CRLF between them and none after, so Lines reads the same list back
    // unless its last line is empty.
    if (i) t += L"\r\n";
    t += lines[i];
  }
  SetText(t);
}

void TMemo::AddLine(std::wstring_view line) {
  // The whole text is read and written again for each appended line.
  std::wstring t = Text();
  if (!t.empty()) t += L"\r\n";
  t += line;
  SetText(t);
}

// Counts by splitting the text, so it matches Lines rather than EM_GETLINECOUNT.
int TMemo::LineCount() const { return static_cast<int>(Lines().size()); }

LRESULT TMemo::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_GETDLGCODE) {
    // Starts from the edit's own answer for the key in question (lp is the MSG and may be null)
    // and withdraws its claims: on Tab unless WantTabs, on Enter unless WantReturns, and on Escape
    // always, leaving those keys to the form's dialog handling.
    LRESULT code = TEdit::WndProc(msg, wp, lp);
    auto* m = reinterpret_cast<MSG*>(lp);
    if (m && m->message == WM_KEYDOWN) {
      if (m->wParam == VK_TAB && !WantTabs) code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
      if (m->wParam == VK_RETURN && !WantReturns) code &= ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
      if (m->wParam == VK_ESCAPE) code &= ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
    }
    return code;
  }
  return TEdit::WndProc(msg, wp, lp);
}

// --- TCheckBox ----------------------------------------------------------------

TCheckBox::TCheckBox(TControl* parent, std::wstring_view caption)
    : TControl(parent, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, caption) {
  tabStop_ = true;
  SetBounds(0, 0, 97, 17);
}
bool TCheckBox::Checked() const { return SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void TCheckBox::SetChecked(bool v) {
  // An unchanged state sends nothing and runs no Click; a real change also runs Click, as a user
  // click would.
  if (v == Checked()) return;
  SendMessageW(handle_, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
  Click();
}
HBRUSH TCheckBox::CtlColor(HDC dc, UINT kind) {
  HBRUSH b = TControl::CtlColor(dc, kind);
  // Never returns null: when the base has no brush, the control's own background brush is used.
  return b ? b : BackgroundBrush();
}
LRESULT TCheckBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CN_COMMAND) {
    if (HIWORD(wp) == BN_CLICKED) Click();
    return 0;
  }
  return TControl::WndProc(msg, wp, lp);
}

// --- TListBox -----------------------------------------------------------------

TListBox::TListBox(TControl* parent, DWORD extraStyle)
    : TControl(parent, L"LISTBOX",
               LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | extraStyle,
               WS_EX_CLIENTEDGE) {
  tabStop_ = true;
  SetBounds(0, 0, 121, 97);
}
std::vector<std::wstring> TListBox::Items() const {
  std::vector<std::wstring> v;
  for (int i = 0, n = Count(); i < n; ++i) v.push_back(Item(i));
  return v;
}
void TListBox::SetItems(const std::vector<std::wstring>& items) {
  // Replaces the whole list; with a sorted style, AddItem places each item by sort order, so
  // indexes can differ from the vector's.
  ClearItems();
  for (auto& s : items) AddItem(s);
}
int TListBox::AddItem(std::wstring_view text) {
  std::wstring t(text);
  // Returns the new index, or a negative error value on failure.
  return static_cast<int>(SendMessageW(handle_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str())));
}
void TListBox::InsertItem(int index, std::wstring_view text) {
  std::wstring t(text);
  SendMessageW(handle_, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(t.c_str()));
}
void TListBox::DeleteItem(int index) { SendMessageW(handle_, LB_DELETESTRING, static_cast<WPARAM>(index), 0); }
void TListBox::ClearItems() { SendMessageW(handle_, LB_RESETCONTENT, 0, 0); }
int TListBox::Count() const { return static_cast<int>(SendMessageW(handle_, LB_GETCOUNT, 0, 0)); }
std::wstring TListBox::Item(int index) const {
  return GetListText(handle_, LB_GETTEXTLEN, LB_GETTEXT, index);
}
// Returns -1 when nothing is selected.
int TListBox::ItemIndex() const { return static_cast<int>(SendMessageW(handle_, LB_GETCURSEL, 0, 0)); }
// An index of -1 clears the selection.
void TListBox::SetItemIndex(int index) { SendMessageW(handle_, LB_SETCURSEL, static_cast<WPARAM>(index), 0); }
LRESULT TListBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CN_COMMAND) {
    // A selection change counts as a click.
    if (HIWORD(wp) == LBN_SELCHANGE) Click();
    if (HIWORD(wp) == LBN_DBLCLK && OnDblClick) OnDblClick();
    return 0;
  }
  return TControl::WndProc(msg, wp, lp);
}

// --- TComboBox ----------------------------------------------------------------

TComboBox::TComboBox(TControl* parent, TComboBoxStyle style)
    : TControl(parent, L"COMBOBOX",
               WS_TABSTOP | WS_VSCROLL | CBS_AUTOHSCROLL |
                   (style == csDropDownList ? CBS_DROPDOWNLIST
                                            : style == csSimple ? CBS_SIMPLE : CBS_DROPDOWN),
               0),
      style_(style) {
  tabStop_ = true;
  // For the drop-down styles the height includes the opened list, hence 200; a simple combo always
  // shows its list and is 100 tall.
  SetBounds(0, 0, 145, style == csSimple ? 100 : 200);
}
std::vector<std::wstring> TComboBox::Items() const {
  std::vector<std::wstring> v;
  for (int i = 0, n = Count(); i < n; ++i) v.push_back(Item(i));
  return v;
}
void TComboBox::SetItems(const std::vector<std::wstring>& items) {
  ClearItems();
  for (auto& s : items) AddItem(s);
}
int TComboBox::AddItem(std::wstring_view text) {
  std::wstring t(text);
  return static_cast<int>(SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str())));
}
void TComboBox::ClearItems() { SendMessageW(handle_, CB_RESETCONTENT, 0, 0); }
int TComboBox::Count() const { return static_cast<int>(SendMessageW(handle_, CB_GETCOUNT, 0, 0)); }
std::wstring TComboBox::Item(int index) const {
  return GetListText(handle_, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}
int TComboBox::ItemIndex() const { return static_cast<int>(SendMessageW(handle_, CB_GETCURSEL, 0, 0)); }
void TComboBox::SetItemIndex(int index) {
  SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}
int TComboBox::DroppedWidth() const {
  // Converted between device pixels and 96-DPI units in both directions, so callers work in layout
  // units.
  return UnscaleValue(static_cast<int>(SendMessageW(handle_, CB_GETDROPPEDWIDTH, 0, 0)));
}
void TComboBox::SetDroppedWidth(int w) {
  SendMessageW(handle_, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(ScaleValue(w)), 0);
}
bool TComboBox::DroppedDown() const { return SendMessageW(handle_, CB_GETDROPPEDSTATE, 0, 0) != 0; }
void TComboBox::SetDroppedDown(bool v) { SendMessageW(handle_, CB_SHOWDROPDOWN, v, 0); }
void TComboBox::SetMaxLength(int n) { SendMessageW(handle_, CB_LIMITTEXT, static_cast<WPARAM>(n), 0); }
HBRUSH TComboBox::CtlColor(HDC dc, UINT kind) {
  // Static-colour requests are passed on as edit-colour ones, so the combo is coloured the same
  // whichever message it sends.
  return TControl::CtlColor(dc, kind == WM_CTLCOLORSTATIC ? WM_CTLCOLOREDIT : kind);
}
LRESULT TComboBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CN_COMMAND) {
    switch (HIWORD(wp)) {
      // A list selection fires OnSelect, then OnChange, then Click, in that order; typing fires
      // only OnChange.
      case CBN_SELCHANGE:
        if (OnSelect) OnSelect();
        if (OnChange) OnChange();
        Click();
        break;
      case CBN_EDITCHANGE:
        if (OnChange) OnChange();
        break;
      case CBN_DROPDOWN:
        if (OnDropDown) OnDropDown();
        break;
      case CBN_CLOSEUP:
        if (OnCloseUp) OnCloseUp();
        break;
      default:
        break;
    }
    return 0;
  }
  return TControl::WndProc(msg, wp, lp);
}

// --- TProgressBar -------------------------------------------------------------

TProgressBar::TProgressBar(TControl* parent, bool smooth)
    : TControl(parent, PROGRESS_CLASSW, smooth ? PBS_SMOOTH : 0, 0) {
  SetBounds(0, 0, 150, 17);
  // The range is set explicitly so that min_ and max_ match the control from the start.
  SetRange(0, 100);
}
int TProgressBar::Position() const { return static_cast<int>(SendMessageW(handle_, PBM_GETPOS, 0, 0)); }
void TProgressBar::SetMin(int v) { SetRange(v, max_); }
void TProgressBar::SetMax(int v) { SetRange(min_, v); }
void TProgressBar::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  // PBM_SETRANGE32 takes full 32-bit bounds.
  SendMessageW(handle_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
}
void TProgressBar::SetPosition(int v) {
  // Clamps to the range; an inverted range clamps every value to min_, so range 50..10 gives 50
  // for any v, and std::clamp never sees a high bound below its low one.
  SendMessageW(handle_, PBM_SETPOS, static_cast<WPARAM>(std::clamp(v, min_, std::max(min_, max_))), 0);
}
void TProgressBar::StepIt() { StepBy(Step); }
// Steps from the control's current position, then SetPosition clamps the result.
void TProgressBar::StepBy(int delta) { SetPosition(Position() + delta); }
void TProgressBar::SetMarquee(bool on) {
  SetStyleBits(PBS_MARQUEE, on);
  // The style bit must be on for PBM_SETMARQUEE to animate; 30 is the update interval in
  // milliseconds.
  SendMessageW(handle_, PBM_SETMARQUEE, on, 30);
}

// --- TListView ----------------------------------------------------------------

TListView::TListView(TControl* parent, TViewStyle style, DWORD extraStyle)
    : TControl(parent, WC_LISTVIEWW,
               WS_TABSTOP | LVS_SHOWSELALWAYS | LVS_SINGLESEL | extraStyle |
                   (style == vsReport ? LVS_REPORT
                                      : style == vsList ? LVS_LIST
                                                        : style == vsSmallIcon ? LVS_SMALLICON : LVS_ICON),
               WS_EX_CLIENTEDGE) {
  tabStop_ = true;
  SetBounds(0, 0, 250, 150);
  // Full-row selection is on by default, and SetRowSelect can turn it off.
  ListView_SetExtendedListViewStyleEx(handle_, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}
void TListView::AddColumn(std::wstring_view caption, int width, TAlignment align) {
  std::wstring t(caption);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  col.fmt = align == taRightJustify ? LVCFMT_RIGHT : align == taCenter ? LVCFMT_CENTER : LVCFMT_LEFT;
  // The width is given in 96-DPI units and scaled to the control's DPI.
  col.cx = ScaleValue(width);
  col.pszText = t.data();
  // Inserting at the current column count appends the column.
  int n = ColumnCount();
  SendMessageW(handle_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&col));
}
int TListView::ColumnCount() const {
  HWND header = ListView_GetHeader(handle_);
  return header ? Header_GetItemCount(header) : 0;
}
int TListView::AddItem(std::wstring_view caption, const std::vector<std::wstring>& subItems, LPARAM data) {
  std::wstring t(caption);
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_PARAM;
  // Inserting at the current count appends the item unless a sorted style places it elsewhere; the
  // returned index is the real one, and the sub-items use it.
  it.iItem = ItemCount();
  it.pszText = t.data();
  it.lParam = data;
  int idx = static_cast<int>(SendMessageW(handle_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  if (idx < 0) throw qrx::Exception(L"List view item could not be added");
  // Sub-item i goes into column i + 1, because column 0 holds the caption.
  for (size_t i = 0; i < subItems.size(); ++i) SetItemText(idx, static_cast<int>(i) + 1, subItems[i]);
  return idx;
}
void TListView::DeleteItem(int index) { ListView_DeleteItem(handle_, index); }
void TListView::ClearItems() { ListView_DeleteAllItems(handle_); }
int TListView::ItemCount() const { return ListView_GetItemCount(handle_); }
std::wstring TListView::ItemText(int index, int column) const {
  // The buffer starts at 1024 and doubles while the copied length fills it; a length of at most
  // size - 2 proves the text is complete. For example, a 1500-character text returns 1023 in the
  // first pass and then fits in 2048.
  std::wstring buf(1024, L'\0');
  for (;;) {
    LVITEMW it{};
    it.iSubItem = column;
    it.pszText = buf.data();
    it.cchTextMax = static_cast<int>(buf.size());
    LRESULT n = SendMessageW(handle_, LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&it));
    if (static_cast<size_t>(n) + 1 < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}
void TListView::SetItemText(int index, int column, std::wstring_view text) {
  std::wstring t(text);
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = t.data();
  // LVM_SETITEMTEXT reads only iSubItem and pszText, so no mask is needed.
  SendMessageW(handle_, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&it));
}
LPARAM TListView::ItemData(int index) const {
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = index;
  SendMessageW(handle_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  return it.lParam;
}
// Returns the first selected item, or -1 when none is selected.
int TListView::ItemIndex() const { return ListView_GetNextItem(handle_, -1, LVNI_SELECTED); }
void TListView::SetItemIndex(int index) {
  // Index -1 applies the change to every item, so selection and focus are cleared everywhere
  // before only the new index gets them; a negative index only clears.
  ListView_SetItemState(handle_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  if (index >= 0) {
    ListView_SetItemState(handle_, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(handle_, index, FALSE);
  }
}
bool TListView::IsSelected(int index) const {
  return (ListView_GetItemState(handle_, index, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}
std::vector<int> TListView::SelectedIndexes() const {
  std::vector<int> v;
  // Walks the selected items in index order, starting from -1 and stopping when -1 comes back.
  for (int i = ListView_GetNextItem(handle_, -1, LVNI_SELECTED); i >= 0;
       i = ListView_GetNextItem(handle_, i, LVNI_SELECTED))
    v.push_back(i);
  return v;
}
bool TListView::MultiSelect() const { return !HasStyle(LVS_SINGLESEL); }
// Multi-select means LVS_SINGLESEL is not set.
void TListView::SetMultiSelect(bool v) { SetStyleBits(LVS_SINGLESEL, !v); }
void TListView::SetRowSelect(bool v) {
  ListView_SetExtendedListViewStyleEx(handle_, LVS_EX_FULLROWSELECT, v ? LVS_EX_FULLROWSELECT : 0);
}
void TListView::SetGridLines(bool v) {
  ListView_SetExtendedListViewStyleEx(handle_, LVS_EX_GRIDLINES, v ? LVS_EX_GRIDLINES : 0);
}
void TListView::SetCheckboxes(bool v) {
  ListView_SetExtendedListViewStyleEx(handle_, LVS_EX_CHECKBOXES, v ? LVS_EX_CHECKBOXES : 0);
}
bool TListView::Checked(int index) const { return ListView_GetCheckState(handle_, index) != 0; }
void TListView::SetChecked(int index, bool v) { ListView_SetCheckState(handle_, index, v); }
void TListView::SetShowColumnHeaders(bool v) { SetStyleBits(LVS_NOCOLUMNHEADER, !v); }
void TListView::ScrollIntoView(int index) { ListView_EnsureVisible(handle_, index, FALSE); }

LRESULT TListView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == CN_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    switch (h->code) {
      case LVN_ITEMCHANGED: {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
        // Reports only state changes that flip LVIS_SELECTED, each with the item's new selection;
        // changes that touch only the focus are ignored.
        if ((nm->uChanged & LVIF_STATE) &&
            ((nm->uOldState ^ nm->uNewState) & LVIS_SELECTED) && OnSelectItem)
          OnSelectItem(nm->iItem, (nm->uNewState & LVIS_SELECTED) != 0);
        break;
      }
      // NM_CLICK counts as Click; the selection itself is reported through OnSelectItem.
      case NM_CLICK:
        Click();
        break;
      case NM_DBLCLK:
        if (OnDblClick) OnDblClick();
        break;
      default:
        break;
    }
    return 0;
  }
  return TControl::WndProc(msg, wp, lp);
}

// --- TGroupBox ----------------------------------------------------------------

TGroupBox::TGroupBox(TControl* parent, std::wstring_view caption)
    : TControl(parent, L"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, caption) {
  SetBounds(0, 0, 185, 105);
}
HBRUSH TGroupBox::CtlColor(HDC dc, UINT kind) {
  HBRUSH b = TControl::CtlColor(dc, kind);
  return b ? b : BackgroundBrush();
}
LRESULT TGroupBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) {
    RECT rc;
    GetClientRect(handle_, &rc);
    // Erases with the control's own background brush instead of the class background.
    FillRect(reinterpret_cast<HDC>(wp), &rc, BackgroundBrush());
    return 1;
  }
  if (msg == WM_NCHITTEST) return HTCLIENT;  // children and clicks work inside the box
  return TControl::WndProc(msg, wp, lp);
}

// --- TPanel -------------------------------------------------------------------

TPanel::TPanel(TControl* parent, std::wstring_view caption)
    : TControl(parent, nullptr, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, caption) {
  SetBounds(0, 0, 185, 41);
}
// Each of these setters only stores the value and invalidates; Paint reads it.
void TPanel::SetBevelOuter(TBevelCut b) {
  bevelOuter_ = b;
  Invalidate();
}
void TPanel::SetBevelInner(TBevelCut b) {
  bevelInner_ = b;
  Invalidate();
}
void TPanel::SetBevelWidth(int w) {
  bevelWidth_ = w;
  Invalidate();
}
void TPanel::SetBorderSingle(bool v) {
  border_ = v;
  Invalidate();
}
void TPanel::SetAlignment(TAlignment a) {
  alignment_ = a;
  Invalidate();
}

namespace {
void DrawBevel(HDC dc, RECT& r, TBevelCut cut, int width) {
  // Each of the width steps draws a one-pixel edge, and BF_ADJUST shrinks r past it, so r ends
  // inset by width pixels for the next bevel and the caption; bvSpace insets without drawing.
  if (cut == bvNone) return;
  for (int i = 0; i < width; ++i) {
    if (cut == bvSpace) {
      InflateRect(&r, -1, -1);
      continue;
    }
    DrawEdge(dc, &r, cut == bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  }
}
}  // namespace

void TPanel::Paint(HDC dc, const RECT& client) {
  RECT r = client;
  // Drawing order: border, outer bevel, inner bevel, each shrinking r, then the caption in what
  // remains, then OnPaint with the full client rectangle.
  if (border_) {
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&r, -1, -1);
  }
  DrawBevel(dc, r, bevelOuter_, bevelWidth_);
  DrawBevel(dc, r, bevelInner_, bevelWidth_);
  std::wstring cap = Caption();
  if (ShowCaption && !cap.empty()) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, font_.Color != clDefault ? font_.Color : GetSysColor(COLOR_BTNTEXT));
    // The caption is drawn on a single line, centred vertically, so line breaks do not wrap it.
    UINT fmt = DT_VCENTER | DT_SINGLELINE |
               (alignment_ == taCenter ? DT_CENTER : alignment_ == taRightJustify ? DT_RIGHT : DT_LEFT);
    DrawTextW(dc, cap.c_str(), static_cast<int>(cap.size()), &r, fmt);
  }
  if (OnPaint) OnPaint(dc, client);
}

// --- TBevel -------------------------------------------------------------------

TBevel::TBevel(TControl* parent, TBevelShape shape, TBevelStyle style)
    : TControl(parent, nullptr, 0, WS_EX_TRANSPARENT), shape_(shape), style_(style) {
  SetBounds(0, 0, 50, 50);
}
void TBevel::SetShape(TBevelShape s) {
  shape_ = s;
  Invalidate();
}
void TBevel::SetStyle(TBevelStyle s) {
  style_ = s;
  Invalidate();
}
void TBevel::Paint(HDC dc, const RECT& client) {
  RECT r = client;
  // The lowered style draws etched edges and the raised style bump edges for frames and lines;
  // boxes use a single sunken or raised border instead.
  UINT edge = style_ == bsLowered ? EDGE_ETCHED : EDGE_BUMP;
  switch (shape_) {
    case bsBox:
      DrawEdge(dc, &r, style_ == bsLowered ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
      break;
    case bsFrame:
      DrawEdge(dc, &r, edge, BF_RECT);
      break;
    case bsTopLine:
      // Lines use a 2-pixel strip along one edge of the client rectangle.
      r.bottom = r.top + 2;
      DrawEdge(dc, &r, edge, BF_TOP);
      break;
    case bsBottomLine:
      r.top = r.bottom - 2;
      DrawEdge(dc, &r, edge, BF_BOTTOM);
      break;
    case bsLeftLine:
      r.right = r.left + 2;
      DrawEdge(dc, &r, edge, BF_LEFT);
      break;
    case bsRightLine:
      r.left = r.right - 2;
      DrawEdge(dc, &r, edge, BF_RIGHT);
      break;
    // bsSpacer draws nothing and only takes up space.
    case bsSpacer:
      break;
  }
}

// --- TImage -------------------------------------------------------------------

TImage::TImage(TControl* parent) : TControl(parent, nullptr, 0, 0) { SetBounds(0, 0, 105, 105); }

void TImage::SetBitmap(HBITMAP bmp) {
  // Switching to a bitmap drops any icon, the system-icon id and the scaled-resource record;
  // bitmapDpi_ 0 means the bitmap is drawn at its pixel size.
  icon_.reset();
  sharedIcon_ = nullptr;
  systemIcon_ = nullptr;
  scaledName_.clear();
  bitmapDpi_ = 0;
  bitmap_.reset(bmp);
  Invalidate();
}
void TImage::SetIcon(HICON icon) {
  // scaledName_ is left set but the bitmap is cleared, so DpiChanged, which needs bitmap_, does
  // not reload the bitmap over the icon.
  bitmap_.reset();
  sharedIcon_ = nullptr;
  systemIcon_ = nullptr;
  icon_.reset(icon);
  Invalidate();
}
bool TImage::LoadScaledBitmapResource(const std::wstring& name, HINSTANCE module) {
  HINSTANCE inst = module ? module : GetModuleHandleW(nullptr);
  int dpi = Dpi();
  struct Version {
    const wchar_t* suffix;
    int dpi;
  };
  // The resources named name, name_150 and name_200 are made for 96, 144 and 192 DPI.
  static const Version versions[] = {{L"", 96}, {L"_150", 144}, {L"_200", 192}};
  // The smallest version at or above this DPI, else the largest there is.
  HBITMAP h = nullptr;
  int madeFor = 0;
  // Tries the versions in rising DPI order, keeping the latest one found and deleting the previous
  // one, and stops at the first at or above the window DPI. For example, at 120 DPI with all three
  // present, the 96 version loads, the _150 version replaces it and the loop stops, so madeFor is
  // 144.
  for (const Version& v : versions) {
    auto* b = static_cast<HBITMAP>(
        LoadImageW(inst, (name + v.suffix).c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!b) continue;
    if (h) DeleteObject(h);
    h = b;
    madeFor = v.dpi;
    if (v.dpi >= dpi) break;
  }
  if (!h) return false;
  // SetBitmap clears the scaling fields, so they are set after it.
  SetBitmap(h);
  bitmapDpi_ = madeFor;
  scaledName_ = name;
  // The module is kept as given, possibly null, so a reload uses the executable again.
  scaledModule_ = module;
  return true;
}

bool TImage::LoadBitmapResource(const wchar_t* name, HINSTANCE module) {
  auto* h = static_cast<HBITMAP>(LoadImageW(module ? module : GetModuleHandleW(nullptr), name,
                                            IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!h) return false;
  SetBitmap(h);
  return true;
}
bool TImage::LoadIconResource(const wchar_t* name, HINSTANCE module, int size) {
  // A size is given in 96-DPI pixels: the icon of that size at this DPI.
  int device = size ? ScaleValue(size) : 0;
  auto* h = static_cast<HICON>(LoadImageW(module ? module : GetModuleHandleW(nullptr), name,
                                          IMAGE_ICON, device, device, size ? 0 : LR_DEFAULTSIZE));
  if (!h) return false;
  SetIcon(h);
  return true;
}
void TImage::SetSystemIcon(const wchar_t* id) {
  bitmap_.reset();
  icon_.reset();
  sharedIcon_ = nullptr;
  systemIcon_ = id;
  // Drawn at its own size for this DPI (32 pixels at 96 DPI, 48 at 144...),
  // never stretched from the 32-pixel one.
  int size = ScaleValue(32);
  // At 96 DPI, or when the sized load fails, LoadIconW's shared icon is used; it is kept in
  // sharedIcon_ rather than in the owning icon_.
  if (size != 32)
    icon_.reset(static_cast<HICON>(LoadImageW(nullptr, id, IMAGE_ICON, size, size, 0)));
  if (!icon_) sharedIcon_ = LoadIconW(nullptr, id);
  Invalidate();
}
void TImage::DpiChanged() {
  // Reloads only what is still current: the system icon unless a bitmap replaced it, and the
  // scaled bitmap while it is still the one loaded. The name is copied because the reload clears
  // scaledName_ through SetBitmap.
  if (systemIcon_ && !bitmap_) SetSystemIcon(systemIcon_);
  if (!scaledName_.empty() && bitmap_) LoadScaledBitmapResource(std::wstring(scaledName_), scaledModule_);
}
bool TImage::Empty() const { return !bitmap_ && !icon_ && !sharedIcon_; }

void TImage::Paint(HDC dc, const RECT& client) {
  int cw = client.right - client.left, ch = client.bottom - client.top;
  // place gives the target rectangle for a w by h picture: natural size at the top-left, the whole
  // client with Stretch, or the largest fitting size with Stretch and Proportional, then centred
  // with Center. For example, a 200x100 picture in a 100x100 client, drawn proportionally, gets s
  // = 0.5 and becomes 100x50 at y 25.
  auto place = [&](int w, int h) {
    RECT d{0, 0, w, h};
    if (Stretch) {
      if (Proportional && w > 0 && h > 0) {
        double s = std::min(static_cast<double>(cw) / w, static_cast<double>(ch) / h);
        d.right = static_cast<int>(w * s);
        d.bottom = static_cast<int>(h * s);
      } else {
        d.right = cw;
        d.bottom = ch;
      }
    }
    if (Center) OffsetRect(&d, (cw - (d.right - d.left)) / 2, (ch - (d.bottom - d.top)) / 2);
    return d;
  };
  // An owned icon takes precedence over the shared one, and any icon takes precedence over the
  // bitmap.
  HICON icon = icon_ ? icon_.get() : sharedIcon_;
  if (icon) {
    ICONINFO ii{};
    int w = 32, h = 32;
    // The icon's size comes from its colour bitmap, or from a monochrome mask, which stacks two
    // halves and so is twice the height; it stays 32x32 when neither can be read.
    if (GetIconInfo(icon, &ii)) {
      BITMAP bm{};
      if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof(bm), &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight;
      } else if (ii.hbmMask && GetObjectW(ii.hbmMask, sizeof(bm), &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight / 2;
      }
      // GetIconInfo creates copies of both bitmaps, and the caller must delete them.
      if (ii.hbmColor) DeleteObject(ii.hbmColor);
      if (ii.hbmMask) DeleteObject(ii.hbmMask);
    }
    RECT d = place(w, h);
    // Passing the target size to DrawIconEx scales the icon to the placed rectangle.
    DrawIconEx(dc, d.left, d.top, icon, d.right - d.left, d.bottom - d.top, 0, nullptr, DI_NORMAL);
    return;
  }
  if (!bitmap_) return;
  BITMAP bm{};
  GetObjectW(bitmap_.get(), sizeof(bm), &bm);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bitmap_.get());
  // A picture drawn for another DPI takes the size it has at this one.
  int dpi = Dpi();
  // A bitmap made for another DPI is sized by the DPI ratio; for example, a 48-pixel picture made
  // for 144 DPI is placed as 32 pixels at 96 DPI.
  bool scaled = bitmapDpi_ > 0 && bitmapDpi_ != dpi;
  RECT d = place(scaled ? MulDiv(bm.bmWidth, dpi, bitmapDpi_) : bm.bmWidth,
                 scaled ? MulDiv(bm.bmHeight, dpi, bitmapDpi_) : bm.bmHeight);
  // HALFTONE smooths the scaling in StretchBlt and TransparentBlt.
  SetStretchBltMode(dc, HALFTONE);
  if (Transparent) {
    // The colour of the bottom-left pixel is the transparent key.
    COLORREF key = GetPixel(mem, 0, bm.bmHeight - 1);
    TransparentBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, mem, 0, 0, bm.bmWidth,
                   bm.bmHeight, key);
  } else {
    StretchBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, mem, 0, 0, bm.bmWidth,
               bm.bmHeight, SRCCOPY);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
}

// --- TShape -------------------------------------------------------------------

TShape::TShape(TControl* parent, TShapeType shape) : TControl(parent, nullptr, 0, 0), shape_(shape) {
  SetBounds(0, 0, 65, 65);
}
void TShape::SetShape(TShapeType s) {
  shape_ = s;
  Invalidate();
}
void TShape::SetBrushColor(TColor c) {
  brushColor_ = c;
  Invalidate();
}
void TShape::SetPenColor(TColor c) {
  penColor_ = c;
  Invalidate();
}
void TShape::SetPenWidth(int w) {
  penWidth_ = w;
  Invalidate();
}
void TShape::Paint(HDC dc, const RECT& client) {
  // PS_INSIDEFRAME keeps thick pens inside the bounding rectangle; a clDefault brush colour gives
  // a hollow shape through NULL_BRUSH.
  unique_gdiobj pen(CreatePen(PS_INSIDEFRAME, penWidth_, penColor_));
  unique_gdiobj brush(brushColor_ == clDefault ? nullptr : CreateSolidBrush(brushColor_));
  HGDIOBJ oldPen = SelectObject(dc, pen.get());
  HGDIOBJ oldBrush = SelectObject(dc, brush ? brush.get() : GetStockObject(NULL_BRUSH));
  RECT r = client;
  int w = r.right - r.left, h = r.bottom - r.top;
  // The square, rounded square and circle use the largest centred square; in a 100x60 client that
  // is 60x60 starting at x 20.
  if (shape_ == stSquare || shape_ == stRoundSquare || shape_ == stCircle) {
    int s = std::min(w, h);
    r.left += (w - s) / 2;
    r.top += (h - s) / 2;
    r.right = r.left + s;
    r.bottom = r.top + s;
  }
  switch (shape_) {
    case stRectangle:
    case stSquare:
      Rectangle(dc, r.left, r.top, r.right, r.bottom);
      break;
    case stRoundRect:
    case stRoundSquare: {
      // The corner ellipse is a quarter of the shorter side.
      int rr = std::min(r.right - r.left, r.bottom - r.top) / 4;
      RoundRect(dc, r.left, r.top, r.right, r.bottom, rr, rr);
      break;
    }
    default:
      // stEllipse, stCircle and any other value draw an ellipse.
      Ellipse(dc, r.left, r.top, r.right, r.bottom);
      break;
  }
  // The old objects are selected back before the pen and brush are destroyed at the end of the
  // scope.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}

}  // namespace qrx::ui
