/*
 * Implements a pop-up calculator in two parts. TCalcEngine holds the arithmetic state of a
 * four-function calculator driven by single key characters. TQRXCalculator is a non-activating
 * pop-up window that draws a display, a grid of keys and a history list, and feeds clicks and
 * typed keys to the engine. Characters are the common language: the key table maps each caption to
 * a character Key accepts, and CalcHistoryLine turns an operation key and the result into a
 * history line. The window is created on the first Popup and may be destroyed with its owner and
 * created again; the fonts and history persist in between.
 */
#include "controls/QRXCalculator.h"

#include <windowsx.h>
#include <commctrl.h>

#include <cmath>

namespace qrx {

namespace {

const wchar_t kClassName[] = L"QRXCalculatorPopup";
constexpr int kWidth = 247;
constexpr int kHeight = 127;
constexpr int kCols = 6;
constexpr int kRows = 4;
const RECT kDisplayRect = {6, 6, 130, 26};
const RECT kKeysRect = {6, 31, 130, 121};

struct KeyDef {
  const wchar_t* caption;
  wchar_t key;
};
// Row by row, six keys a row.
const KeyDef kKeys[kRows * kCols] = {
    {L"7", L'7'}, {L"8", L'8'}, {L"9", L'9'}, {L"/", L'/'}, {L"\u2190", L'\b'}, {L"C", L'C'},
    {L"4", L'4'}, {L"5", L'5'}, {L"6", L'6'}, {L"*", L'*'}, {L"\u221A", L'Q'}, {L"%", L'%'},
    {L"1", L'1'}, {L"2", L'2'}, {L"3", L'3'}, {L"-", L'-'}, {L"1/x", L'R'}, {L"=", L'='},
    {L"0", L'0'}, {L"\u00B1", L'_'}, {L",", L'.'}, {L"+", L'+'}, {L"", 0}, {L"", 0},
};
// The "=" key spans the last two cells of the last row as well.
constexpr int kEqualsIndex = 17;

}  // namespace

// --- TCalcEngine --------------------------------------------------------------

void TCalcEngine::Clear() {
  // cur_ is the shown result and acc_ the left operand waiting for op_ (0 when there is none).
  // While typing_ is set, entry_ holds the digits typed, with '.' as the decimal point.
  acc_ = cur_ = 0;
  op_ = 0;
  typing_ = false;
  entry_.clear();
  error_ = false;
}

void TCalcEngine::SetValue(TExtended v) {
  Clear();
  // A value that is not finite starts the calculator at 0.
  cur_ = std::isfinite(v) ? v : 0;
}

TExtended TCalcEngine::Value() const {
  if (error_) return 0;
  if (typing_) {
    TNumberFormatSettings dot;
    dot.DecimalSeparator = L'.';
    // entry_ always uses '.', so it is parsed with that separator whatever the system uses.
    return ParseNumber(entry_, dot);
  }
  return cur_;
}

void TCalcEngine::Apply() {
  // Computes acc_ op_ Value(); with no operator pending it only takes the typed value.
  TExtended b = Value();
  switch (op_) {
    case L'+': cur_ = acc_ + b; break;
    case L'-': cur_ = acc_ - b; break;
    case L'*': cur_ = acc_ * b; break;
    case L'/':
      // Division by zero sets the error flag and leaves cur_ as it was.
      if (b == 0) error_ = true;
      else cur_ = acc_ / b;
      break;
    default: cur_ = b; break;
  }
  // An overflow to infinity is shown as an error too.
  if (!std::isfinite(cur_)) error_ = true;
  typing_ = false;
  entry_.clear();
  op_ = 0;
}

bool TCalcEngine::Key(wchar_t key) {
  if (key >= L'a' && key <= L'z') key = static_cast<wchar_t>(key - L'a' + L'A');
  if (key == L'C') {
    Clear();
    return true;
  }
  if (error_) {
    // In error, only a digit or a decimal point starts a new number; other keys are accepted and
    // ignored until C.
    if (!((key >= L'0' && key <= L'9') || key == L'.' || key == L',')) return true;
    Clear();
  }
  if (key >= L'0' && key <= L'9') {
    if (!typing_) {
      typing_ = true;
      entry_.clear();
    }
    // A lone "0" is replaced, so typing 0 then 5 gives "5". Entries stop at 18 characters.
    if (entry_ == L"0") entry_.clear();
    if (entry_.size() < 18) entry_.push_back(key);
    return true;
  }
  if (key == L'.' || key == L',') {
    if (!typing_) {
      typing_ = true;
      // A decimal point typed first starts the entry as "0.".
      entry_ = L"0";
    }
    if (entry_.find(L'.') == std::wstring::npos) entry_.push_back(L'.');
    return true;
  }
  if (key == L'\b') {
    if (typing_ && !entry_.empty()) entry_.pop_back();
    // Backspacing the last digit leaves "0" while typing continues.
    if (typing_ && entry_.empty()) entry_ = L"0";
    return true;
  }
  switch (key) {
    case L'+': case L'-': case L'*': case L'/': {
      // With an operator pending and a new number typed, the pending operation is applied first,
      // so 2 + 3 * shows 5 and waits to multiply it. Two operators in a row only replace the
      // operator.
      if (op_ != 0 && typing_) {
        Apply();
      } else if (op_ == 0) {
        cur_ = Value();
      }
      if (error_) return true;
      acc_ = cur_;
      op_ = key;
      typing_ = false;
      entry_.clear();
      return true;
    }
    case L'=':
      if (op_ != 0) Apply();
      else {
        cur_ = Value();
        typing_ = false;
        entry_.clear();
      }
      return true;
    case L'%': {
      TExtended b = Value();
      // With + or - pending, the percentage is taken of the accumulator: 200 + 10 % shows 20, and
      // = then gives 220. Otherwise the value is divided by 100.
      cur_ = (op_ == L'+' || op_ == L'-') ? acc_ * b / 100 : b / 100;
      typing_ = false;
      entry_.clear();
      return true;
    }
    case L'Q': {
      TExtended b = Value();
      if (b < 0) error_ = true;
      else cur_ = std::sqrt(b);
      typing_ = false;
      entry_.clear();
      return true;
    }
    case L'R': {
      TExtended b = Value();
      if (b == 0) error_ = true;
      else cur_ = 1 / b;
      typing_ = false;
      entry_.clear();
      return true;
    }
    case L'_':
      if (typing_) {
        // Toggling the sign of a typed "0" does nothing; a shown result is negated directly.
        if (!entry_.empty() && entry_[0] == L'-') entry_.erase(0, 1);
        else if (entry_ != L"0") entry_.insert(entry_.begin(), L'-');
      } else {
        cur_ = -cur_;
      }
      return true;
    default:
      // Any other key is not the calculator's, and the caller can pass it on.
      return false;
  }
}

std::wstring TCalcEngine::DisplayText(const TNumberFormatSettings& s) const {
  if (error_) return L"Erro";
  if (typing_) {
    std::wstring t = entry_;
    // The typed '.' is shown with the given decimal separator.
    for (auto& c : t)
      if (c == L'.') c = s.DecimalSeparator;
    return t;
  }
  return FormatGeneral(cur_, 15, s);
}

std::wstring CalcHistoryLine(wchar_t key, TExtended value, const TNumberFormatSettings& s) {
  if (key >= L'a' && key <= L'z') key = static_cast<wchar_t>(key - L'a' + L'A');
  const wchar_t* sign = nullptr;
  switch (key) {
    case L'=': sign = L"="; break;
    case L'_': sign = L"_"; break;
    case L'/': sign = L"/"; break;
    case L'*': sign = L"*"; break;
    case L'-': sign = L"-"; break;
    case L'+': sign = L"+"; break;
    case L'Q': sign = L"q"; break;
    case L'%': sign = L"%"; break;
    case L'R': sign = L"r"; break;
    // Digits and any other keys give no history line.
    default: return {};
  }
  // The value is written with grouping and two decimals in the given separators, followed by the
  // key's mark; the square root and the reciprocal are marked "q" and "r".
  return FormatFloatPicture(L"#,##0.00", value, s) + L" " + sign;
}

// --- TQRXCalculator -------------------------------------------------------------

TQRXCalculator::TQRXCalculator() = default;

TQRXCalculator::~TQRXCalculator() {
  if (hwnd_ && IsWindow(hwnd_)) {
    // The user data is cleared before the window is destroyed, so messages sent during destruction
    // reach DefWindowProc and not this object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (keyFont_) DeleteObject(keyFont_);
  if (listFont_) DeleteObject(listFont_);
}

void TQRXCalculator::Create(HWND owner) {
  // The window class is registered once per process; later windows reuse it.
  static bool registered = false;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!registered) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.style = CS_DBLCLKS | CS_DROPSHADOW;
    wc.lpfnWndProc = &TQRXCalculator::WndProcStatic;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    registered = true;
  }
  // this travels in lpCreateParams and is stored by WndProcStatic on WM_NCCREATE. WS_EX_NOACTIVATE
  // leaves the focus in the owner's window.
  hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"", WS_POPUP, 0, 0,
                          kWidth, kHeight, owner, nullptr, inst, this);
  HDC dc = GetDC(hwnd_);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(hwnd_, dc);
  // A negative height asks for character height: 8 points at 96 DPI is MulDiv(8, 96, 72) = 11
  // pixels. The fonts are kept when the window is created again.
  if (!keyFont_)
    keyFont_ = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                         0, 0, L"Tahoma");
  if (!listFont_)
    listFont_ = CreateFontW(-MulDiv(7, dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                          0, FIXED_PITCH, L"Courier New");
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                          WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT |
                              LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOSEL,
                          135, 6, 113, 104, hwnd_, nullptr, inst, nullptr);
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(listFont_), FALSE);
  // The subclass keeps clicks from giving the list the focus.
  SetWindowSubclass(list_, &TQRXCalculator::ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
  // A window created again after its owner was destroyed gets back the lines kept in history_.
  for (const auto& line : history_)
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void TQRXCalculator::Popup(HWND owner, const RECT& anchor, TExtended value) {
  if (!hwnd_) Create(owner);
  // The owner can differ from one Popup to the next, so it is set each time.
  SetWindowLongPtrW(hwnd_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  engine_.SetValue(value);
  HMONITOR mon = MonitorFromRect(&anchor, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{sizeof(mi)};
  GetMonitorInfoW(mon, &mi);
  // The pop-up's right edge is aligned with the anchor's, below it: an anchor right of 500 gives x
  // = 253. It moves to the anchor's left edge if it would leave the work area on the left, is
  // pulled in on the right, and goes above the anchor when there is no room below.
  int x = anchor.right - kWidth;
  if (x < mi.rcWork.left) x = anchor.left;
  if (x + kWidth > mi.rcWork.right) x = mi.rcWork.right - kWidth;
  int y = anchor.bottom;
  if (y + kHeight > mi.rcWork.bottom) y = anchor.top - kHeight;
  SetWindowPos(hwnd_, HWND_TOP, x, y, kWidth, kHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TQRXCalculator::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
  // A press in progress is forgotten, so a later button-up cannot fire a key.
  pressed_ = -1;
}

bool TQRXCalculator::Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }

std::wstring TQRXCalculator::DisplayText() const {
  return engine_.DisplayText(SystemNumberFormat());
}

bool TQRXCalculator::Key(wchar_t key) {
  const TNumberFormatSettings& s = SystemNumberFormat();
  // The system decimal separator becomes the engine's '.', and Enter becomes '='.
  if (key == s.DecimalSeparator) key = L'.';
  if (key == L'\r') key = L'=';
  wchar_t upper = (key >= L'a' && key <= L'z') ? static_cast<wchar_t>(key - L'a' + L'A') : key;
  if (!engine_.Key(upper)) return false;
  // C clears the history along with the calculator; other accepted keys may add a line.
  if (upper == L'C') {
    ClearHistory();
  } else {
    std::wstring line = CalcHistoryLine(upper, engine_.Value(), s);
    if (!line.empty()) AddHistory(line);
  }
  // Only the display area is redrawn.
  if (hwnd_) InvalidateRect(hwnd_, &kDisplayRect, TRUE);
  return true;
}

void TQRXCalculator::AddHistory(const std::wstring& line) {
  history_.push_back(line);
  if (list_) {
    // The list is scrolled so the newest line shows.
    int i = static_cast<int>(SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str())));
    SendMessageW(list_, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
  }
}

void TQRXCalculator::ClearHistory() {
  history_.clear();
  if (list_) SendMessageW(list_, LB_RESETCONTENT, 0, 0);
}

RECT TQRXCalculator::KeyRect(int index) const {
  // With the rectangles shown, cells are 20 by 22 pixels, each with a one-pixel gap on its right
  // and bottom. The "=" key (index 17) is lengthened down to 118, the grid's bottom, covering the
  // empty cell below it.
  int w = (kKeysRect.right - kKeysRect.left) / kCols;
  int h = (kKeysRect.bottom - kKeysRect.top) / kRows;
  int row = index / kCols, col = index % kCols;
  RECT r{kKeysRect.left + col * w, kKeysRect.top + row * h, kKeysRect.left + (col + 1) * w - 1,
         kKeysRect.top + (row + 1) * h - 1};
  if (index == kEqualsIndex) r.bottom = kKeysRect.top + kRows * h - 1;
  return r;
}

int TQRXCalculator::KeyAt(POINT p) const {
  for (int i = 0; i < kRows * kCols; ++i) {
    // Empty cells are skipped, so clicks there hit nothing, and the tall "=" is found by its own
    // rectangle.
    if (kKeys[i].key == 0) continue;
    RECT r = KeyRect(i);
    if (PtInRect(&r, p)) return i;
  }
  return -1;
}

void TQRXCalculator::Paint(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  DrawEdge(dc, &client, EDGE_RAISED, BF_RECT);
  HFONT old = static_cast<HFONT>(SelectObject(dc, keyFont_));
  SetBkMode(dc, TRANSPARENT);
  RECT disp = kDisplayRect;
  FillRect(dc, &disp, GetSysColorBrush(COLOR_WINDOW));
  DrawEdge(dc, &disp, EDGE_SUNKEN, BF_RECT);
  RECT text = disp;
  InflateRect(&text, -4, 0);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  std::wstring shown = DisplayText();
  DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &text,
            DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  std::wstring sep(1, SystemNumberFormat().DecimalSeparator);
  for (int i = 0; i < kRows * kCols; ++i) {
    if (kKeys[i].key == 0) continue;
    RECT r = KeyRect(i);
    DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (i == pressed_ ? DFCS_PUSHED : 0));
    // The decimal key shows the system separator rather than its table caption.
    std::wstring cap = kKeys[i].key == L'.' ? sep : kKeys[i].caption;
    DrawTextW(dc, cap.c_str(), static_cast<int>(cap.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  SelectObject(dc, old);
}

LRESULT CALLBACK TQRXCalculator::WndProcStatic(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TQRXCalculator*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Until CreateWindowExW returns, hwnd_ is not yet set, so the creation messages go to
  // DefWindowProc; after WM_NCDESTROY the cleared user data does the same.
  if (self && self->hwnd_ == hwnd) return self->WndProc(msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TQRXCalculator::ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                          DWORD_PTR) {
  // The history list scrolls but never takes the focus from the edit.
  switch (msg) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_SETFOCUS:
      return 0;
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

LRESULT TQRXCalculator::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MOUSEACTIVATE:
      // Clicks do not activate the pop-up, so the focus stays where it was.
      return MA_NOACTIVATE;
    case WM_NCDESTROY: {
      // Destroyed with its owner form: forget the window.
      HWND h = hwnd_;
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
      // The child list is destroyed with the window, so both handles are forgotten and the next
      // Popup creates them again.
      hwnd_ = nullptr;
      list_ = nullptr;
      return DefWindowProcW(h, msg, wp, lp);
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      Paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      pressed_ = KeyAt(p);
      if (pressed_ >= 0) {
        // Capture makes the button-up arrive here even when the button is released outside the
        // window.
        SetCapture(hwnd_);
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      int was = pressed_;
      pressed_ = -1;
      if (GetCapture() == hwnd_) ReleaseCapture();
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // A key fires only when it is released over the same key that was pressed. OnKeyClick, when
      // set, takes the place of Key.
      if (was >= 0 && KeyAt(p) == was) {
        wchar_t key = kKeys[was].key;
        if (OnKeyClick) OnKeyClick(key);
        else Key(key);
      }
      // hwnd_ is checked again because the handler runs in between and WM_NCDESTROY would have
      // cleared it.
      if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    }
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      HDC dc = GetDC(hwnd_);
      HFONT old = static_cast<HFONT>(SelectObject(dc, listFont_));
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      SelectObject(dc, old);
      ReleaseDC(hwnd_, dc);
      // Sent while the list is being created, after the fonts exist, so the fixed item height
      // follows the list font; 10 pixels is used if the metric is not positive.
      mi->itemHeight = static_cast<UINT>(tm.tmHeight > 0 ? tm.tmHeight : 10);
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      FillRect(di->hDC, &di->rcItem, GetSysColorBrush(COLOR_WINDOW));
      // itemID is -1 when there is no item to draw; then only the background is filled.
      if (di->itemID != static_cast<UINT>(-1)) {
        int len = static_cast<int>(SendMessageW(di->hwndItem, LB_GETTEXTLEN, di->itemID, 0));
        // One extra unit is left for the terminator that LB_GETTEXT writes.
        std::wstring t(static_cast<size_t>(len > 0 ? len : 0) + 1, L'\0');
        SendMessageW(di->hwndItem, LB_GETTEXT, di->itemID, reinterpret_cast<LPARAM>(t.data()));
        t.resize(static_cast<size_t>(len > 0 ? len : 0));
        RECT r = di->rcItem;
        // The text is right-aligned with a two-pixel margin, so numbers line up on the right.
        r.right -= 2;
        SetBkMode(di->hDC, TRANSPARENT);
        SetTextColor(di->hDC, GetSysColor(COLOR_WINDOWTEXT));
        DrawTextW(di->hDC, t.c_str(), static_cast<int>(t.size()), &r,
                  DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      return TRUE;
    }
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

}  // namespace qrx
