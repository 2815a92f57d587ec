/*
 * Shared helpers for the input controls: Enter navigation through the form's tab order, a focus
 * test and a focus call that tolerates a refused focus, painting of a disabled edit, a clipboard
 * filter applied before pasting, and the small button window placed inside an edit. TQRXEditButton
 * is a child window of the edit; its static window procedure finds the object through
 * GWLP_USERDATA and forwards to WndProc, which paints it and turns a press and release inside it
 * into Click and OnClick. Layout must run after the edit is resized so the button and the edit's
 * right margin follow the new client height.
 */
#include "controls/QRXInputCommon.h"

#include <windowsx.h>

#include <cstring>

#include "support/Exceptions.h"

namespace qrx {

void NavigateOnEnter(ui::TControl* control,
                     const std::function<void(bool& moveToNextControl)>& onEnterKeyPress) {
  bool move = true;
  if (onEnterKeyPress) onEnterKeyPress(move);
  // The handler can veto the move by setting the flag to false; a control without a form, or one
  // that is its own form, never moves the focus.
  if (!move || !control) return;
  ui::TForm* form = control->Form();
  if (!form || form == control) return;
  // Clearing UISF_HIDEFOCUS makes the form draw focus rectangles, as keyboard navigation does.
  SendMessageW(form->Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  // The high bit of GetKeyState is set while Shift is held, so Shift+Enter walks the tab order
  // backwards.
  bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  form->SelectNext(control, !back);
}

bool InputCanFocus(const ui::TControl* control) {
  if (!control || !control->Handle()) return false;
  ui::TForm* form = control->Form();
  if (!form || form == control) return false;
  for (const ui::TControl* c = control; c && c != form; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  if (!form->Enabled()) return false;
  // An invisible form that is not the active one still counts as focusable; only an active form
  // that is hidden is refused.
  return form->Visible() || ui::Application().ActiveForm() != form;
}

void InputSetFocus(ui::TControl* control) {
  if (!InputCanFocus(control)) return;
  try {
    control->SetFocus();
  } catch (const Exception& e) {
    // Only this one message is swallowed; any other exception from SetFocus is rethrown unchanged.
    if (e.Message() != L"Cannot focus a disabled or invisible window") throw;
  }
}

// --- TQRXEditButton -----------------------------------------------------------

namespace {
const wchar_t kButtonClass[] = L"QRXEditButton";
}

TQRXEditButton::TQRXEditButton(HWND edit, TGlyphKind glyph) : edit_(edit), kind_(glyph) {
  // The window class is registered once per process, on the first button made.
  static bool registered = false;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  if (!registered) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = &TQRXEditButton::WndProcStatic;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kButtonClass;
    RegisterClassExW(&wc);
    registered = true;
  }
  // The button starts with zero size and is hidden until SetVisible or Layout places it; `this`
  // travels as the create parameter and WndProcStatic stores it.
  hwnd_ = CreateWindowExW(0, kButtonClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, edit,
                          nullptr, inst, this);
}

TQRXEditButton::~TQRXEditButton() {
  if (glyph_) DeleteObject(glyph_);
  if (hwnd_ && IsWindow(hwnd_)) {
    // Clearing the user data first sends any message raised during DestroyWindow to DefWindowProcW
    // instead of this object.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

int TQRXEditButton::Width() const {
  RECT r{};
  GetClientRect(edit_, &r);
  int h = r.bottom - r.top;
  // The button is square, as wide as the edit's client height; when that height is zero the system
  // scroll bar width is used.
  return h > 0 ? h : GetSystemMetrics(SM_CXVSCROLL);
}

void TQRXEditButton::Layout() {
  RECT r{};
  GetClientRect(edit_, &r);
  int w = Width();
  bool show = Visible();
  SetWindowPos(hwnd_, HWND_TOP, r.right - w, 0, w, r.bottom - r.top,
               SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : 0));
  // The right margin is two pixels wider than the button when shown and zero when hidden; for a
  // client of 100 x 20 the button sits at x 80, 20 wide, with a margin of 22.
  SendMessageW(edit_, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, show ? w + 2 : 0));
}

void TQRXEditButton::SetVisible(bool v) {
  ShowWindow(hwnd_, v ? SW_SHOWNA : SW_HIDE);
  Layout();
  InvalidateRect(edit_, nullptr, TRUE);
}

void TQRXEditButton::SetGlyph(HBITMAP bmp) {
  // The button owns its glyph: the previous bitmap is deleted, and passing nullptr returns to the
  // drawn ellipsis or calculator.
  if (glyph_) DeleteObject(glyph_);
  glyph_ = bmp;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TQRXEditButton::Click() {
  if (!IsWindowEnabled(edit_)) return;
  if (OnClick) OnClick();
}

void TQRXEditButton::Paint(HDC dc) {
  RECT r;
  GetClientRect(hwnd_, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (pressed_) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  // While pressed the face is sunken and its centre moves one pixel right and down.
  int cx = (r.left + r.right) / 2 + (pressed_ ? 1 : 0);
  int cy = (r.top + r.bottom) / 2 + (pressed_ ? 1 : 0);
  COLORREF ink = GetSysColor(IsWindowEnabled(edit_) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  if (glyph_) {
    BITMAP bm{};
    GetObjectW(glyph_, sizeof(bm), &bm);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, glyph_);
    // The bitmap is centred, and its pixels of RGB(255, 0, 255) are not copied, so they show the
    // face behind.
    TransparentBlt(dc, cx - bm.bmWidth / 2, cy - bm.bmHeight / 2, bm.bmWidth, bm.bmHeight, mem, 0,
                   0, bm.bmWidth, bm.bmHeight, RGB(255, 0, 255));
    SelectObject(mem, old);
    DeleteDC(mem);
    return;
  }
  HBRUSH brush = CreateSolidBrush(ink);
  if (kind_ == gkEllipsis) {
    for (int i = -1; i <= 1; ++i) {
      // Three 2 x 2 dots at cx-4, cx and cx+4, two pixels below the centre.
      RECT dot{cx + i * 4 - 1, cy + 2, cx + i * 4 + 1, cy + 4};
      FillRect(dc, &dot, brush);
    }
  } else {
    // A small calculator: body, display and keys.
    RECT body{cx - 5, cy - 6, cx + 5, cy + 7};
    FrameRect(dc, &body, brush);
    RECT disp{cx - 3, cy - 4, cx + 3, cy - 2};
    FillRect(dc, &disp, brush);
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 3; ++col) {
        // Keys are one pixel each, three pixels apart: columns at cx-3, cx and cx+3, rows at cy
        // and cy+3.
        RECT key{cx - 3 + col * 2 + col, cy + row * 3, cx - 2 + col * 2 + col, cy + row * 3 + 1};
        FillRect(dc, &key, brush);
      }
  }
  DeleteObject(brush);
}

LRESULT CALLBACK TQRXEditButton::WndProcStatic(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TQRXEditButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before CreateWindowExW returns set hwnd_ here; a stored object whose
  // hwnd_ names another window is ignored.
  if (self && (self->hwnd_ == hwnd || self->hwnd_ == nullptr)) {
    if (!self->hwnd_) self->hwnd_ = hwnd;
    return self->WndProc(msg, wp, lp);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TQRXEditButton::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MOUSEACTIVATE:
      // Clicking the button never activates its window, so the edit's window stays active.
      return MA_NOACTIVATE;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      Paint(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK:
      if (!IsWindowEnabled(edit_)) return 0;
      // The edit keeps (or gets) the focus; the button only reacts.
      if (GetFocus() != edit_) ::SetFocus(edit_);
      pressed_ = true;
      // Capturing the mouse delivers the button-up even when it happens outside the button.
      SetCapture(hwnd_);
      InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      bool was = pressed_;
      pressed_ = false;
      if (GetCapture() == hwnd_) ReleaseCapture();
      InvalidateRect(hwnd_, nullptr, TRUE);
      RECT r;
      GetClientRect(hwnd_, &r);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // A click counts only when the press began on this button and the release is inside it.
      if (was && PtInRect(&r, p)) Click();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

bool PaintDisabledEdit(HWND edit, UINT msg, WPARAM wp) {
  if (msg == WM_ENABLE) {
    InvalidateRect(edit, nullptr, TRUE);
    // Returning false lets the edit handle WM_ENABLE itself; the repaint picks up the new state.
    return false;
  }
  if ((msg != WM_PAINT && msg != WM_PRINTCLIENT) || IsWindowEnabled(edit)) return false;
  PAINTSTRUCT ps{};
  // For WM_PRINTCLIENT the caller supplies the device context in wp, so no BeginPaint or EndPaint
  // is done.
  HDC dc = msg == WM_PAINT ? BeginPaint(edit, &ps) : reinterpret_cast<HDC>(wp);
  RECT client{};
  GetClientRect(edit, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  int length = GetWindowTextLengthW(edit);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The buffer has room for the terminator and is then cut to the count GetWindowTextW reports.
  text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), length + 1)));
  if (wchar_t mask = static_cast<wchar_t>(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0)); mask != 0)
    text.assign(text.size(), mask);
  // The edit's own formatting rectangle keeps the text where the enabled
  // control draws it (margins, room for a button).
  RECT format = client;
  SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  LONG style = GetWindowLongW(edit, GWL_STYLE);
  UINT align = (style & ES_RIGHT) ? DT_RIGHT : (style & ES_CENTER) ? DT_CENTER : DT_LEFT;
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &format,
            align | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(dc, oldFont);
  if (msg == WM_PAINT) EndPaint(edit, &ps);
  return true;
}

void FilterClipboard(HWND owner, const std::function<void(std::wstring&)>& fn) {
  // The clipboard is closed while fn runs, and the filtered text is written back even if fn left
  // it unchanged; without text in the clipboard fn is never called.
  if (!fn || !IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(owner)) return;
  std::wstring text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  fn(text);
  // If the clipboard cannot be reopened, the old content stays.
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(g)) {
      memcpy(p, text.c_str(), bytes);
      GlobalUnlock(g);
      // After a successful SetClipboardData the system owns the memory; it is freed here only when
      // the call fails.
      if (!SetClipboardData(CF_UNICODETEXT, g)) GlobalFree(g);
    } else {
      GlobalFree(g);
    }
  }
  CloseClipboard();
}

}  // namespace qrx
