// TControl: window creation, subclassing, reflection, fonts, colours, layout.
#include "ui/Controls.h"

#include <algorithm>
#include <map>

#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/Strings.h"
#include "ui/Forms.h"

namespace qrx::ui {

namespace {

// Window property mapping a handle back to its TControl; FromHandle reads it, so a window without
// it is not a control of this layer.
constexpr wchar_t kControlProp[] = L"QRX.Control";
// Attach and Detach must pass the same id so they add and remove the same subclass.
constexpr UINT_PTR kSubclassId = 0x51525821;  // any stable id

// Registers the two classes once; both use DefWindowProcW, as behaviour comes from the subclass
// Attach installs, and neither has a class brush, so WndProc erases the background. The static
// flag is unsynchronised, so calls are expected on the GUI thread.
void EnsureClasses() {
  static bool done = false;
  if (done) return;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpszClassName = L"QRXControl";
  RegisterClassExW(&wc);
  wc.lpszClassName = L"QRXForm";
  wc.hbrBackground = nullptr;
  RegisterClassExW(&wc);
  done = true;
}

HFONT MakeFont(const TFont& f, int dpi) {
  LOGFONTW lf{};
  // A negative height asks for the character height in pixels: points times dpi / 72, e.g. 9 pt
  // gives -12 at 96 DPI and -18 at 144 DPI.
  lf.lfHeight = -MulDiv(f.Size, dpi, 72);
  lf.lfWeight = f.Bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = f.Italic;
  lf.lfUnderline = f.Underline;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  // Copying at most LF_FACESIZE - 1 characters keeps the final zero of the zero-initialised
  // LOGFONTW, so a longer name is cut short.
  wcsncpy(lf.lfFaceName, f.Name.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

// Device rectangle of a 96-DPI rectangle: each edge scaled on its own.
RECT ScaleRect(const RECT& r, int dpi) {
  // Scaling edges rather than width and height keeps controls that share an edge touching; e.g. at
  // 144 DPI left 10 and right 21 become 15 and 32, so width 11 becomes 17.
  return RECT{MulDiv(r.left, dpi, 96), MulDiv(r.top, dpi, 96), MulDiv(r.right, dpi, 96),
              MulDiv(r.bottom, dpi, 96)};
}
RECT UnscaleRect(const RECT& r, int dpi) {
  return RECT{MulDiv(r.left, 96, dpi), MulDiv(r.top, 96, dpi), MulDiv(r.right, 96, dpi),
              MulDiv(r.bottom, 96, dpi)};
}

// The window's rectangle in its parent's client coordinates (the screen for
// a top-level window), in device pixels.
RECT DeviceBounds(HWND h) {
  RECT r{};
  if (!h) return r;
  GetWindowRect(h, &r);
  // Only child windows are mapped into the parent's client area; an owned top-level window keeps
  // screen coordinates although GetParent returns its owner.
  if (HWND p = GetParent(h); p && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
    MapWindowPoints(HWND_DESKTOP, p, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

int SystemDpi() {
  // Measured once from the screen DC's LOGPIXELSX, with 96 when it reports nothing.
  static int dpi = [] {
    HDC dc = GetDC(nullptr);
    int d = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return d > 0 ? d : 96;
  }();
  return dpi;
}

int WindowDpi(HWND hwnd) {
  using Fn = UINT WINAPI(HWND);
  // Looked up at run time because user32 may not export GetDpiForWindow; without it, or for a null
  // window, the system DPI applies.
  static Fn* getDpiForWindow = SystemFunction<Fn>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow && hwnd) {
    UINT d = getDpiForWindow(hwnd);
    if (d > 0) return static_cast<int>(d);
  }
  return SystemDpi();
}

TColor SysColor(int index) { return GetSysColor(index); }

// A single & is dropped and && becomes one &, e.g. "&Save && exit" gives "Save & exit"; a lone
// trailing & is dropped.
std::wstring StripAccelChars(std::wstring_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&') {
      if (i + 1 < s.size() && s[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

SIZE MeasureText(HFONT font, std::wstring_view s, int wrapWidth) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  // A zero right edge with DT_CALCRECT measures one line of any width; a positive wrapWidth lets
  // DT_WORDBREAK grow the height instead.
  RECT r{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
  UINT flags = DT_CALCRECT | DT_NOPREFIX | (wrapWidth > 0 ? DT_WORDBREAK : 0);
  // Empty text is measured as a space so the result still has one line's height.
  std::wstring text(s.empty() ? L" " : s);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// ---------------------------------------------------------------------------

TControl::TControl(TControl* parent) : parent_(parent) {
  // This constructor creates no window; the derived class creates or attaches it later.
  EnsureClasses();
  if (parent_) parent_->children_.push_back(this);
}

TControl::TControl(TControl* parent, const wchar_t* className, DWORD style, DWORD exStyle,
                   std::wstring_view text)
    : parent_(parent) {
  EnsureClasses();
  if (!parent_ || !parent_->handle_) throw qrx::Exception(L"A control needs a parent window");
  // Registered as a child before the window exists; if creation throws it is removed again so the
  // parent keeps no pointer to a half-built control.
  parent_->children_.push_back(this);
  try {
    CreateHandle(className, style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, exStyle,
                 parent_->handle_, text, 0, 0, 0, 0);
  } catch (...) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    throw;
  }
  // Starts with the parent's font description and handle, so a new control matches its container
  // until SetFont is called.
  font_ = parent_->font_;
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(parent_->FontHandle()), FALSE);
}

void TControl::CreateHandle(const wchar_t* className, DWORD style, DWORD exStyle, HWND owner,
                            std::wstring_view text, int x, int y, int w, int h) {
  // Without a class name the layer's own class is used, and ownClass_ makes WndProc erase, paint,
  // click and answer WM_GETFONT for it.
  if (!className) {
    className = L"QRXControl";
    ownClass_ = true;
  }
  std::wstring t(text);
  HWND hwnd = CreateWindowExW(exStyle, className, t.c_str(), style, x, y, w, h, owner, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) throw EOSError::FromLastError();
  Attach(hwnd);
}

void TControl::Attach(HWND hwnd) {
  handle_ = hwnd;
  // The property serves lookups by handle; the subclass reference routes the window's messages to
  // this object.
  SetPropW(hwnd, kControlProp, this);
  SetWindowSubclass(hwnd, &TControl::SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void TControl::Detach() {
  if (!handle_) return;
  RemoveWindowSubclass(handle_, &TControl::SubclassProc, kSubclassId);
  RemovePropW(handle_, kControlProp);
  handle_ = nullptr;
}

TControl::~TControl() {
  // Owned children first (each destroys its own window), then this window.
  while (!owned_.empty()) {
    std::unique_ptr<TControl> last = std::move(owned_.back());
    owned_.pop_back();
    last.reset();
  }
  // Children not in owned_ may outlive this object; clearing their parent_ keeps them from
  // reaching it later.
  for (TControl* c : children_) c->parent_ = nullptr;  // member controls outliving us
  children_.clear();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    // Otherwise the form would keep activeControl_ pointing at the destroyed control.
    if (TForm* f = parent_->Form(); f && f->activeControl_ == this) f->activeControl_ = nullptr;
  }
  if (handle_) {
    HWND h = handle_;
    // Detaching first keeps messages sent while the window is destroyed from reaching this object
    // through the subclass.
    Detach();
    DestroyWindow(h);
  }
}

TControl* TControl::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  return static_cast<TControl*>(GetPropW(hwnd, kControlProp));
}

TForm* TControl::Form() const {
  const TControl* c = this;
  while (c) {
    // The first TForm on the way up, this control itself included.
    if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
    c = c->parent_;
  }
  return nullptr;
}

TControl* TControl::FindControl(std::wstring_view name) const {
  // Depth-first: a child's subtree is searched before its next sibling, names compare with
  // SameText, and unnamed controls never match.
  for (TControl* c : children_) {
    if (!c->name_.empty() && SameText(c->name_, name)) return c;
    if (TControl* d = c->FindControl(name)) return d;
  }
  return nullptr;
}

LRESULT CALLBACK TControl::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                        DWORD_PTR ref) {
  auto* c = reinterpret_cast<TControl*>(ref);
  // WM_NCDESTROY is a window's last message: subclass and property are removed and handle_
  // cleared, so the object can outlive its window.
  if (msg == WM_NCDESTROY) {
    c->Detach();
    return DefSubclassProc(hwnd, msg, wp, lp);
  }
  LRESULT r = 0;
  // Guard turns an exception in a handler into the default error handling, and the message then
  // returns 0 instead of unwinding through the system.
  Application().Guard([&] { r = c->WndProc(msg, wp, lp); });
  return r;
}

LRESULT TControl::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) {
  if (!handle_) return 0;
  return DefSubclassProc(handle_, msg, wp, lp);
}

// Parents receive notifications about their children; this forwards them to the child's TControl
// as CN_BASE + msg so each control handles its own.
bool TControl::ReflectToChild(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  HWND child = nullptr;
  switch (msg) {
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
    case WM_HSCROLL:
    case WM_VSCROLL:
      child = reinterpret_cast<HWND>(lp);
      break;
    case WM_NOTIFY:
      child = reinterpret_cast<NMHDR*>(lp)->hwndFrom;
      break;
    case WM_DRAWITEM:
      child = reinterpret_cast<DRAWITEMSTRUCT*>(lp)->hwndItem;
      break;
    default:
      return false;
  }
  // child == handle_ would make the control reflect to itself.
  if (!child || child == handle_) return false;
  TControl* target = FromHandle(child);
  // The list of a combo box reports through the combo box.
  if (!target && msg == WM_CTLCOLORLISTBOX) return false;
  // Inner windows, such as a combo box's edit, map to the TControl of their parent when that
  // parent is not this window.
  if (!target) {
    HWND p = GetParent(child);
    if (p && p != handle_) target = FromHandle(p);
  }
  if (!target) return false;
  result = target->WndProc(CN_BASE + msg, wp, lp);
  // A zero brush for a colour message means the target has no colour of its own; returning false
  // lets the default procedure choose.
  if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC && result == 0) return false;
  return true;
}

LRESULT TControl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  if (ReflectToChild(msg, wp, lp, r)) return r;
  switch (msg) {
    case CN_CTLCOLOREDIT:
    case CN_CTLCOLORSTATIC:
    case CN_CTLCOLORBTN:
    case CN_CTLCOLORLISTBOX:
      // CtlColor receives the original WM_CTLCOLOR code.
      return reinterpret_cast<LRESULT>(CtlColor(reinterpret_cast<HDC>(wp), msg - CN_BASE));
    case WM_SETFOCUS:
      // The form records the focused control as its active control.
      if (TForm* f = Form(); f && f != this) f->activeControl_ = this;
      if (OnEnter) OnEnter();
      break;
    case WM_KILLFOCUS:
      if (OnExit) OnExit();
      break;
    case WM_SIZE:
      // Realign runs on every resize of a control with children; only children with an Align are
      // moved.
      if (!children_.empty()) Realign();
      break;
    case WM_ERASEBKGND:
      // Own-class windows have no class brush, so the background is filled with the control's or
      // inherited colour; returning 1 reports it erased.
      if (ownClass_) {
        RECT rc;
        GetClientRect(handle_, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, BackgroundBrush());
        return 1;
      }
      break;
    case WM_PAINT:
      if (ownClass_) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(handle_, &ps);
        RECT rc;
        GetClientRect(handle_, &rc);
        // Paint draws with the control's font selected; the old font is restored before EndPaint.
        HGDIOBJ old = SelectObject(dc, FontHandle());
        Paint(dc, rc);
        SelectObject(dc, old);
        EndPaint(handle_, &ps);
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // A control without a cursor of its own passes the message on to its
      // parent (the default procedure does), so the nearest one set wins.
      if (cursor_ != nullptr && LOWORD(lp) == HTCLIENT) {
        ::SetCursor(LoadCursorW(nullptr, cursor_));
        return TRUE;
      }
      break;
    case WM_GETFONT:
      // The layer's own class draws with the control's font.
      if (ownClass_) return reinterpret_cast<LRESULT>(FontHandle());
      break;
    case WM_LBUTTONUP:
      // Own-class controls click on button release; forms are left out, so clicking a form's empty
      // area fires nothing.
      if (ownClass_ && !dynamic_cast<TForm*>(this)) Click();
      break;
    case WM_LBUTTONDBLCLK:
      if (ownClass_ && OnDblClick) OnDblClick();
      break;
    default:
      break;
  }
  return DefaultHandler(msg, wp, lp);
}

void TControl::Paint(HDC, const RECT&) {}

HBRUSH TControl::BackgroundBrush() {
  TColor c = color_;
  // clDefault walks up to the first parent with a colour, else the system button-face brush is
  // used. A custom brush is cached and remade only when the resolved colour changes.
  if (c == clDefault) {
    // Inherit the nearest parent colour (forms and panels).
    for (TControl* p = parent_; p; p = p->parent_) {
      if (p->color_ != clDefault) {
        c = p->color_;
        break;
      }
    }
  }
  if (c == clDefault) return GetSysColorBrush(COLOR_BTNFACE);
  if (!brush_ || brushColor_ != c) {
    brush_.reset(CreateSolidBrush(c));
    brushColor_ = c;
  }
  return static_cast<HBRUSH>(brush_.get());
}

HBRUSH TControl::CtlColor(HDC dc, UINT kind) {
  // Edits and list boxes use window colours and do not inherit a parent's colour; the other kinds
  // take it from the nearest coloured parent.
  bool window = kind == WM_CTLCOLOREDIT || kind == WM_CTLCOLORLISTBOX;
  bool hasColor = color_ != clDefault;
  bool inherited = false;
  if (!window && !hasColor) {
    for (TControl* p = parent_; p; p = p->parent_)
      if (p->color_ != clDefault) {
        inherited = true;
        break;
      }
  }
  // nullptr makes ReflectToChild leave the colours to the default procedure.
  if (!hasColor && !inherited && font_.Color == clDefault) return nullptr;
  SetTextColor(dc, font_.Color != clDefault ? font_.Color
                                            : GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
  HBRUSH brush;
  if (hasColor || inherited) {
    brush = BackgroundBrush();
    // BackgroundBrush has just set brushColor_ to the resolved colour.
    SetBkColor(dc, brushColor_ == clDefault ? GetSysColor(COLOR_BTNFACE) : brushColor_);
  } else {
    brush = GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE);
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
  }
  return brush;
}

// --- geometry ---------------------------------------------------------------

int TControl::Dpi() const {
  // All controls of a form use its DPI; outside a form the system DPI applies.
  if (TForm* f = Form()) return f->dpi_;
  return SystemDpi();
}

SIZE TControl::TextSize(std::wstring_view text, int wrapWidth) const {
  int dpi = Dpi();
  // wrapWidth is in 96-DPI units and is converted to device pixels before measuring.
  SIZE device = MeasureText(FontHandle(), text, wrapWidth > 0 ? MulDiv(wrapWidth, dpi, 96) : 0);
  if (dpi == 96) return device;
  // Rounded up, plus one pixel for the rounding of the edges that SetBounds
  // scales one by one: a control of this size always holds the text.
  auto back = [dpi](LONG v) { return static_cast<LONG>((static_cast<long long>(v) * 96 + dpi - 1) / dpi) + 1; };
  return SIZE{back(device.cx), back(device.cy)};
}

// Device bounds are converted back, so values are in 96-DPI units and can differ by one from those
// set.
RECT TControl::BoundsRect() const { return UnscaleRect(DeviceBounds(handle_), Dpi()); }
int TControl::Left() const { return BoundsRect().left; }
int TControl::Top() const { return BoundsRect().top; }
int TControl::Width() const {
  RECT r = BoundsRect();
  return r.right - r.left;
}
int TControl::Height() const {
  RECT r = BoundsRect();
  return r.bottom - r.top;
}
void TControl::SetBounds(int left, int top, int width, int height) {
  RECT d = ScaleRect(RECT{left, top, left + width, top + height}, Dpi());
  SetWindowPos(handle_, nullptr, d.left, d.top, d.right - d.left, d.bottom - d.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // An aligned control makes the parent redo the layout, which keeps only the height (top, bottom)
  // or width (left, right) given here.
  if (parent_ && align_ != alNone) parent_->Realign();
}
void TControl::SetLeft(int v) {
  RECT r = BoundsRect();
  SetBounds(v, r.top, r.right - r.left, r.bottom - r.top);
}
void TControl::SetTop(int v) {
  RECT r = BoundsRect();
  SetBounds(r.left, v, r.right - r.left, r.bottom - r.top);
}
void TControl::SetWidth(int v) {
  RECT r = BoundsRect();
  SetBounds(r.left, r.top, v, r.bottom - r.top);
}
void TControl::SetHeight(int v) {
  RECT r = BoundsRect();
  SetBounds(r.left, r.top, r.right - r.left, v);
}
int TControl::ClientWidth() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return UnscaleValue(r.right);
}
int TControl::ClientHeight() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return UnscaleValue(r.bottom);
}

// Each child's bounds are converted edge by edge from oldDpi to the current DPI, its font is
// re-sent (FontHandle remakes it for the new DPI), and its own children follow before DpiChanged
// and a repaint.
void TControl::RescaleChildren(int oldDpi) {
  int dpi = Dpi();
  for (TControl* c : children_) {
    if (!c->handle_) continue;
    RECT d = ScaleRect(UnscaleRect(DeviceBounds(c->handle_), oldDpi), dpi);
    SetWindowPos(c->handle_, nullptr, d.left, d.top, d.right - d.left, d.bottom - d.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(c->handle_, WM_SETFONT, reinterpret_cast<WPARAM>(c->FontHandle()), TRUE);
    c->RescaleChildren(oldDpi);
    c->DpiChanged();
    c->Invalidate();
  }
}

void TControl::SetAlign(TAlign a) {
  align_ = a;
  if (parent_) parent_->Realign();
}

// Children are placed in passes (all top, then bottom, left, right, client), each in tab order and
// taking space from what remains. Example: 300 high, a top child 20 high and a bottom one 30 high
// leave 20 to 270 for the rest.
void TControl::Realign() {
  RECT rc{};
  GetClientRect(handle_, &rc);
  auto place = [](TControl* c, int x, int y, int w, int h) {
    // Sizes clamp to zero when the remaining rectangle is smaller than the children placed in it.
    SetWindowPos(c->handle_, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : children_) {
      // Hidden controls take no space; SetVisible redoes the layout.
      if (c->align_ != pass || !c->Visible()) continue;
      RECT b = DeviceBounds(c->handle_);
      int w = b.right - b.left, h = b.bottom - b.top;
      switch (pass) {
        case alTop:
          place(c, rc.left, rc.top, rc.right - rc.left, h);
          rc.top += h;
          break;
        case alBottom:
          place(c, rc.left, rc.bottom - h, rc.right - rc.left, h);
          rc.bottom -= h;
          break;
        case alLeft:
          place(c, rc.left, rc.top, w, rc.bottom - rc.top);
          rc.left += w;
          break;
        case alRight:
          place(c, rc.right - w, rc.top, w, rc.bottom - rc.top);
          rc.right -= w;
          break;
        default:
          // Each alClient child gets the whole remaining rectangle, so several of them overlap.
          place(c, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
          break;
      }
    }
  }
}

// --- text and state ---------------------------------------------------------

std::wstring TControl::Caption() const {
  if (!handle_) return {};
  int n = GetWindowTextLengthW(handle_);
  // One extra character for the terminating zero; the string is then cut to the count actually
  // copied.
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(handle_, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

void TControl::SetCaption(std::wstring_view text) {
  std::wstring t(text);
  SetWindowTextW(handle_, t.c_str());
  // Own-class controls draw their caption themselves, so they need a repaint.
  if (ownClass_) Invalidate();
}

bool TControl::Enabled() const { return handle_ && IsWindowEnabled(handle_); }
void TControl::SetEnabled(bool v) { EnableWindow(handle_, v); }
bool TControl::Visible() const { return HasStyle(WS_VISIBLE); }
void TControl::SetVisible(bool v) {
  // Forms show and hide through their own methods.
  if (auto* f = dynamic_cast<TForm*>(this)) {
    v ? f->Show() : f->Hide();
    return;
  }
  // SW_SHOWNA shows the control without activating it.
  ShowWindow(handle_, v ? SW_SHOWNA : SW_HIDE);
  if (parent_ && align_ != alNone) parent_->Realign();
}
bool TControl::Showing() const { return handle_ && IsWindowVisible(handle_); }

void TControl::SetStyleBits(DWORD mask, bool on, bool ex) {
  int idx = ex ? GWL_EXSTYLE : GWL_STYLE;
  DWORD s = static_cast<DWORD>(GetWindowLongW(handle_, idx));
  DWORD n = on ? (s | mask) : (s & ~mask);
  // Nothing happens when the bits already match; otherwise SWP_FRAMECHANGED and a repaint make the
  // new style take effect.
  if (n != s) {
    SetWindowLongW(handle_, idx, static_cast<LONG>(n));
    SetWindowPos(handle_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Invalidate();
  }
}
bool TControl::HasStyle(DWORD bits, bool ex) const {
  if (!handle_) return false;
  // True only when every bit of the mask is set.
  return (static_cast<DWORD>(GetWindowLongW(handle_, ex ? GWL_EXSTYLE : GWL_STYLE)) & bits) == bits;
}

// --- fonts and colours ------------------------------------------------------

HFONT TControl::FontHandle() const {
  // A control with its own font, or without a parent, keeps a cached handle remade when the DPI
  // changes; with parentFont_ it uses the parent's handle.
  if (!parentFont_ || !parent_) {
    int dpi = Dpi();
    if (!fontHandle_ || fontDpi_ != dpi) {
      auto* self = const_cast<TControl*>(this);
      self->fontHandle_.reset(MakeFont(font_, dpi));
      self->fontDpi_ = dpi;
    }
    return static_cast<HFONT>(fontHandle_.get());
  }
  return parent_->FontHandle();
}

void TControl::ApplyFont() {
  if (handle_) {
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), TRUE);
    FontChanged();
  }
  // Children that follow the parent's font copy this one and apply it in turn, so a change spreads
  // down the tree.
  for (TControl* c : children_) c->ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!parentFont_ || !parent_) return;
  font_ = parent_->font_;
  ApplyFont();
}

void TControl::SetFont(const TFont& f) {
  font_ = f;
  // Setting a font stops the control from following its parent's font.
  parentFont_ = false;
  fontDpi_ = Dpi();
  fontHandle_.reset(MakeFont(font_, fontDpi_));
  ApplyFont();
  Invalidate();
}
void TControl::SetFontBold(bool bold) {
  // Each of these helpers changes one field of a copy and goes through SetFont, so it also stops
  // following the parent.
  TFont f = font_;
  f.Bold = bold;
  SetFont(f);
}
void TControl::SetFontSize(int points) {
  TFont f = font_;
  f.Size = points;
  SetFont(f);
}
void TControl::SetFontColor(TColor c) {
  TFont f = font_;
  f.Color = c;
  SetFont(f);
}
void TControl::SetColor(TColor c) {
  color_ = c;
  Invalidate();
  // Children are repainted too, because those with clDefault inherit this colour.
  for (TControl* ch : children_) ch->Invalidate();
}

// --- focus and tab order ----------------------------------------------------

void TControl::SetTabStop(bool v) {
  tabStop_ = v;
  SetStyleBits(WS_TABSTOP, v);
}
int TControl::TabOrder() const {
  if (!parent_) return 0;
  auto& sib = parent_->children_;
  // The tab order is the position in the parent's children_, which also sets the order of
  // FindControl and of each Realign pass.
  return static_cast<int>(std::find(sib.begin(), sib.end(), this) - sib.begin());
}
void TControl::SetTabOrder(int order) {
  if (!parent_) return;
  auto& sib = parent_->children_;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  // Clamped: a negative order puts the control first, one past the end puts it last.
  order = std::clamp(order, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + order, this);
}
bool TControl::CanFocus() const {
  if (!handle_ || !Form()) return false;
  // The control and every ancestor must be visible and enabled.
  for (const TControl* c = this; c; c = c->parent_) {
    if (!c->Visible() || !c->Enabled()) return false;
  }
  return true;
}
bool TControl::Focused() const {
  HWND f = GetFocus();
  return f && (f == handle_ || GetParent(f) == handle_) && handle_;
}
void TControl::SetFocus() {
  TForm* f = Form();
  if (f && f != this) f->activeControl_ = this;
  // Before the form shows, only activeControl_ is set.
  if (f && !f->Showing()) return;  // applied when the form is shown
  ::SetFocus(handle_);
}

// --- hints -----------------------------------------------------------------

void TControl::SetHint(std::wstring hint) {
  hint_ = std::move(hint);
  UpdateToolTip();
}
void TControl::SetShowHint(bool v) {
  showHint_ = v;
  UpdateToolTip();
}

void TControl::UpdateToolTip() {
  TForm* f = Form();
  // One tool-tip window per form, kept in a static map by form handle and recreated once
  // destroyed. Each call removes this control's tool and adds it back only when there is a hint
  // and ShowHint is on.
  if (!f || f == this || !handle_) return;
  static std::map<HWND, HWND> tips;  // form window -> tool-tip window
  HWND& tip = tips[f->handle_];
  if (!tip || !IsWindow(tip)) {
    tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, f->handle_,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!tip) return;
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 400);
  }
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  // TTF_IDISHWND makes uId the control's handle; TTF_SUBCLASS lets the tool-tip watch the
  // control's mouse messages itself.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = f->handle_;
  ti.uId = reinterpret_cast<UINT_PTR>(handle_);
  SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  if (!hint_.empty() && showHint_) {
    ti.lpszText = hint_.data();
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// --- painting ---------------------------------------------------------------

void TControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}
void TControl::Update() {
  if (handle_) UpdateWindow(handle_);
}
void TControl::BringToFront() {
  if (handle_) SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// --- events -----------------------------------------------------------------

void TControl::DoKeyDown(WORD& key, TShiftState shift) {
  // The key is passed by reference; a handler that sets it to 0 consumes it in
  // PreTranslateMessage.
  if (OnKeyDown) OnKeyDown(key, shift);
}
void TControl::DoKeyPress(wchar_t& ch) {
  if (OnKeyPress) OnKeyPress(ch);
}
void TControl::Click() {
  if (OnClick) OnClick();
}

// --- TTimer -----------------------------------------------------------------

namespace {
// A function-local static, so the map exists whenever the first timer is made.
std::map<UINT_PTR, TTimer*>& TimerMap() {
  static std::map<UINT_PTR, TTimer*> m;
  return m;
}
// Ids are never reused; each timer gets a new one.
UINT_PTR g_nextTimerId = 1;

VOID CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto& m = TimerMap();
  auto it = m.find(id);
  // Looking up by id ignores a tick for a timer already stopped or destroyed.
  if (it != m.end()) it->second->Fire();
}
}  // namespace

TTimer::TTimer(UINT intervalMs, bool enabled) : interval_(intervalMs), enabled_(enabled) {
  id_ = g_nextTimerId++;
  Restart();
}

TTimer::~TTimer() {
  // Clearing enabled_ makes Restart kill the system timer and drop the map entry, so TimerProc
  // cannot reach the destroyed object.
  enabled_ = false;
  Restart();
}

void TTimer::SetInterval(UINT ms) {
  interval_ = ms;
  Restart();
}

void TTimer::SetEnabled(bool v) {
  enabled_ = v;
  Restart();
}

void TTimer::Restart() {
  // Timers belong to the hidden main window, so they fire on the GUI thread in any of the layer's
  // loops. Each change kills and restarts the system timer, so the interval counts from zero
  // again; an interval of 0 leaves it stopped.
  HWND w = Application().Handle();
  auto& m = TimerMap();
  if (m.count(id_)) {
    KillTimer(w, id_);
    m.erase(id_);
  }
  if (enabled_ && interval_ > 0) {
    m[id_] = this;
    SetTimer(w, id_, interval_, &TimerProc);
  }
}

void TTimer::Fire() {
  // Skips a tick that arrives after the timer was disabled.
  if (!enabled_) return;
  Application().Guard([&] {
    if (OnTimer) OnTimer();
  });
}

std::vector<TTimer*> TTimer::ActiveTimers() {
  std::vector<TTimer*> v;
  // Only enabled timers with a non-zero interval are in the map.
  for (auto& [id, t] : TimerMap()) v.push_back(t);
  return v;
}

}  // namespace qrx::ui
