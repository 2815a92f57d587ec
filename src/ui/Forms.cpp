/*
 * Implements top-level forms over Win32 windows: the constructor creates the window with a style
 * built from the border style and title-bar icons, and later border or client-size changes rebuild
 * that style and the outer rectangle. Show runs ApplyPosition, then the OnShow handler, then makes
 * the window visible and sets the focus. ShowModal disables the thread's other visible, enabled
 * windows and pumps messages until modalResult_ becomes non-zero and CloseModal lets it stand;
 * Close, EndModal and WM_CLOSE drive that loop through modalResult_ and forceClose_. Tab order,
 * accelerators and default or cancel buttons come from recursive walks of the child controls.
 */
#include "ui/Forms.h"

#include <algorithm>
#include <functional>

#include "support/Exceptions.h"
#include "support/LateBinding.h"

namespace qrx::ui {

// Passes no parent to TControl, so the window is created top-level at the CW_USEDEFAULT position
// with a 320 by 240 starting size.
TForm::TForm(TForm* owner) : TControl(nullptr), owner_(owner) {
  parentFont_ = false;
  DWORD ex = 0;
  // StyleFor runs before a handle exists, so it skips the carry-over of visible, disabled and
  // topmost state and yields the member defaults: bsSizeable with all three icons.
  DWORD style = StyleFor(&ex);
  CreateHandle(L"QRXForm", style, ex, nullptr, L"", CW_USEDEFAULT, CW_USEDEFAULT, 320, 240);
  // dpi_ is read only once the window exists because it is the window's own DPI; WM_DPICHANGED
  // keeps it current afterwards.
  dpi_ = WindowDpi(handle_);
  // FALSE asks for no repaint, since the window is not visible yet.
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), FALSE);
}

namespace {
// Windows destroys owned windows with their owner; forms owned by a form that
// goes away are released first so their objects keep valid windows.
BOOL CALLBACK ReleaseOwnedProc(HWND h, LPARAM lp) {
  // Only windows that this handle owns and that are themselves forms are detached; other owned
  // windows are left for Windows to destroy.
  if (GetWindow(h, GW_OWNER) == reinterpret_cast<HWND>(lp) && TForm::FromHandle(h))
    SetWindowLongPtrW(h, GWLP_HWNDPARENT, 0);
  return TRUE;
}
void ReleaseOwnedForms(HWND owner) {
  // Only the current thread's top-level windows are visited; the owner handle travels in the
  // LPARAM.
  EnumThreadWindows(GetCurrentThreadId(), &ReleaseOwnedProc, reinterpret_cast<LPARAM>(owner));
}
}  // namespace

TForm::~TForm() {
  // Owned forms are detached first, so their windows survive this window's destruction.
  if (handle_) ReleaseOwnedForms(handle_);
  if (handle_ && IsWindowVisible(handle_)) ShowWindow(handle_, SW_HIDE);
  // OnDestroy runs inside Application().Guard, the same wrapper that the show, hide and close
  // handlers go through.
  if (OnDestroy) Application().Guard([&] { OnDestroy(); });
}

// Returns null both for windows without a TControl and for controls that are not forms.
TForm* TForm::FromHandle(HWND hwnd) { return dynamic_cast<TForm*>(TControl::FromHandle(hwnd)); }

DWORD TForm::StyleFor(DWORD* exStyle) const {
  // WS_CLIPCHILDREN keeps the form's background erase from painting over child controls, and
  // WS_EX_CONTROLPARENT lets dialog-style navigation descend into the form.
  DWORD s = WS_CLIPCHILDREN;
  DWORD ex = WS_EX_CONTROLPARENT;
  // Only bsSingle and bsSizeable use the minimize and maximize boxes; the dialog and tool-window
  // styles keep at most the system menu.
  DWORD icons = (sysMenu_ ? WS_SYSMENU : 0) | (minimize_ ? WS_MINIMIZEBOX : 0) |
                (maximize_ ? WS_MAXIMIZEBOX : 0);
  switch (borderStyle_) {
    case bsNone:
      s |= WS_POPUP;
      break;
    case bsSingle:
      s |= WS_POPUP | WS_CAPTION | icons;
      break;
    case bsSizeable:
      // Only bsSizeable is WS_OVERLAPPED (value zero) rather than WS_POPUP; WS_CAPTION still gives
      // it a title bar.
      s |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | icons;
      break;
    case bsDialog:
      s |= WS_POPUP | WS_CAPTION | (sysMenu_ ? WS_SYSMENU : 0);
      ex |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
    case bsToolWindow:
      s |= WS_POPUP | WS_CAPTION | (sysMenu_ ? WS_SYSMENU : 0);
      ex |= WS_EX_TOOLWINDOW;
      break;
    case bsSizeToolWin:
      s |= WS_POPUP | WS_CAPTION | WS_THICKFRAME | (sysMenu_ ? WS_SYSMENU : 0);
      ex |= WS_EX_TOOLWINDOW;
      break;
  }
  // When an existing window is restyled, its visible, disabled and topmost state are carried over
  // so that SetWindowLong does not drop them.
  if (handle_) {
    if (IsWindowVisible(handle_)) s |= WS_VISIBLE;
    if (!IsWindowEnabled(handle_)) s |= WS_DISABLED;
    // WS_EX_TOPMOST is the only bit kept from the old extended style; every other extended bit
    // comes from the border style.
    ex |= static_cast<DWORD>(GetWindowLongW(handle_, GWL_EXSTYLE)) & WS_EX_TOPMOST;
  }
  *exStyle = ex;
  return s;
}

void TForm::SetClientSize(int width, int height) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(handle_, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongW(handle_, GWL_EXSTYLE));
  // Sizes are given at 96 DPI, so at 144 DPI a 300 by 120 client becomes 450 by 180 before the
  // frame is added.
  RECT r{0, 0, ScaleValue(width), ScaleValue(height)};
  // The frame at the window's DPI where Windows can tell it (10 1607 and
  // later); before that the system's metrics are the window's.
  using AdjustForDpi = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);
  // The lookup happens once (function-local static); a null result, when user32 has no such
  // export, falls back to AdjustWindowRectEx.
  static AdjustForDpi* adjustForDpi = SystemFunction<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  // The code also falls back when the DPI-aware call itself fails.
  if (!adjustForDpi || !adjustForDpi(&r, style, FALSE, ex, static_cast<UINT>(dpi_)))
    AdjustWindowRectEx(&r, style, FALSE, ex);
  // After adjustment the rectangle starts at negative offsets, so its extent, not right and
  // bottom, is the outer size; position and z-order are untouched.
  SetWindowPos(handle_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
void TForm::SetClientWidth(int w) { SetClientSize(w, ClientHeight()); }
void TForm::SetClientHeight(int h) { SetClientSize(ClientWidth(), h); }

void TForm::SetBorderStyle(TFormBorderStyle s) {
  // The client size is captured before restyling because the new frame would change it;
  // SetClientSize restores it at the end.
  int cw = ClientWidth(), ch = ClientHeight();
  borderStyle_ = s;
  DWORD ex = 0;
  DWORD style = StyleFor(&ex);
  SetWindowLongW(handle_, GWL_STYLE, static_cast<LONG>(style));
  SetWindowLongW(handle_, GWL_EXSTYLE, static_cast<LONG>(ex));
  // SWP_FRAMECHANGED makes Windows recompute the non-client area for the new style without moving
  // or sizing the window.
  SetWindowPos(handle_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SetClientSize(cw, ch);
}

void TForm::SetBorderIcons(bool systemMenu, bool minimize, bool maximize) {
  // Any title-bar button forces the system menu, because Windows shows the minimize and maximize
  // boxes only with WS_SYSMENU.
  sysMenu_ = systemMenu || minimize || maximize;
  minimize_ = minimize;
  maximize_ = maximize;
  // Reapplying the current border style rebuilds the window style with the new icon flags and
  // keeps the client size.
  SetBorderStyle(borderStyle_);
}

// The value is only stored; ApplyPosition reads it on each Show.
void TForm::SetPosition(TPosition p) { position_ = p; }

bool TForm::StayOnTop() const { return HasStyle(WS_EX_TOPMOST, true); }
void TForm::SetStayOnTop(bool v) {
  // SetWindowPos moves the window between the topmost and normal bands, and StyleFor later
  // preserves the resulting bit.
  SetWindowPos(handle_, v ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::SetIcon(HICON icon) {
  SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void TForm::ApplyPosition() {
  // poDesigned and poDefault leave the window where it is, so poDefault keeps the CW_USEDEFAULT
  // spot it got at creation.
  if (position_ == poDesigned || position_ == poDefault) return;
  RECT work{};
  // This is the primary monitor's work area, which excludes the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT area = work;
  // poMainFormCenter is handled exactly like poOwnerFormCenter: both centre on the owner form, or
  // else on the owner window.
  if (position_ == poOwnerFormCenter || position_ == poMainFormCenter) {
    HWND o = owner_ ? owner_->Handle() : GetWindow(handle_, GW_OWNER);
    // A missing, hidden or minimized owner gives no useful rectangle, so the form centres on the
    // work area instead.
    if (o && IsWindowVisible(o) && !IsIconic(o)) GetWindowRect(o, &area);
  }
  RECT self{};
  GetWindowRect(handle_, &self);
  int w = self.right - self.left, h = self.bottom - self.top;
  // Centres within area; for example, a 1920-wide area at left 0 and a 400-wide form give x = 760.
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  // Clamps the result into the work area, with left and top winning when the form is larger; for
  // example, with work.right 1920 and w 400, x is at most 1520.
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  SetWindowPos(handle_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::DoShow() {
  if (OnShow) OnShow();
}
void TForm::DoHide() {
  if (OnHide) OnHide();
}
void TForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(action);
}
void TForm::DoStart(WPARAM, LPARAM) {
  if (OnStart) OnStart();
}
// can starts at true, so a form without OnCloseQuery may always close; the handler can only veto
// by setting it to false.
bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(can);
  return can;
}

void TForm::Show() {
  // An already-visible form is only brought forward; positioning and OnShow run once per hide/show
  // cycle.
  if (Showing()) {
    SetForegroundWindow(handle_);
    return;
  }
  // A modeless form without an owner form becomes owned by the active visible window (never
  // itself), so it stays above that window; a null value leaves it unowned.
  if (!modal_ && !owner_) {
    HWND active = GetActiveWindow();
    if (active == handle_) active = nullptr;
    if (active && !IsWindowVisible(active)) active = nullptr;
    SetWindowLongPtrW(handle_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(active));
  }
  // Order matters: the window is positioned before OnShow and before it appears, and OnShow runs
  // while the window is still hidden.
  ApplyPosition();
  Application().Guard([&] { DoShow(); });
  ShowWindow(handle_, SW_SHOW);
  SetForegroundWindow(handle_);
  FocusFirst();
  // UpdateWindow paints at once instead of waiting for WM_PAINT.
  UpdateWindow(handle_);
}

void TForm::Hide() {
  // A hidden form does not get OnHide again.
  if (!Showing()) return;
  Application().Guard([&] { DoHide(); });
  ShowWindow(handle_, SW_HIDE);
}

void TForm::Close() {
  // Inside ShowModal, Close only requests a cancel; the modal loop then asks OnCloseQuery and
  // OnClose through CloseModal.
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // caHide is the default, so a handler that leaves action alone hides the form; caFree takes the
  // same Hide path as caHide.
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  if (action == caMinimize)
    ShowWindow(handle_, SW_MINIMIZE);
  else
    Hide();
}

void TForm::EndModal(int result) {
  // A modeless form has no loop to end, so it is just hidden: OnHide runs, but OnCloseQuery and
  // OnClose do not.
  if (!modal_) {
    Hide();
    return;
  }
  // forceClose_ makes CloseModal return at once, so the result stands without asking OnCloseQuery
  // or OnClose.
  forceClose_ = true;
  // mrNone would not end the loop, so it is turned into mrCancel.
  modalResult_ = result == mrNone ? mrCancel : result;
}

void TForm::CloseModal() {
  if (forceClose_) return;
  // action starts at caNone, so a vetoing OnCloseQuery, which leaves DoClose unrun, keeps the form
  // open.
  TCloseAction action = caNone;
  bool ok = Application().Guard([&] {
    if (CloseQuery()) {
      action = caHide;
      DoClose(action);
    }
  });
  // Resetting modalResult_ to mrNone keeps the modal loop running; a handler that fails inside
  // Guard counts as a refusal.
  if (!ok || action == caNone) modalResult_ = mrNone;
}

namespace {
// Records the windows that ShowModal disables, so that exactly those are enabled again afterwards.
struct DisableState {
  HWND self;
  std::vector<HWND> disabled;
};
BOOL CALLBACK DisableProc(HWND h, LPARAM lp) {
  auto* st = reinterpret_cast<DisableState*>(lp);
  // The modal form itself and windows that are already hidden or disabled are skipped, so windows
  // disabled for other reasons are not enabled afterwards.
  if (h != st->self && IsWindowVisible(h) && IsWindowEnabled(h)) {
    st->disabled.push_back(h);
  }
  return TRUE;
}
}  // namespace

int TForm::ShowModal() {
  // A visible form cannot become modal, and a nested ShowModal on the same form is refused.
  if (Showing() || modal_) throw qrx::Exception(L"Cannot make a visible window modal");
  HWND prevActive = GetActiveWindow();
  HWND ownerWnd = owner_ ? owner_->Handle() : nullptr;
  // Without an owner form, the window that was active before the call becomes the owner, if it is
  // visible and is not this form, so the dialog stays above it.
  if (!ownerWnd && prevActive && prevActive != handle_ && IsWindowVisible(prevActive))
    ownerWnd = prevActive;
  SetWindowLongPtrW(handle_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerWnd));

  DisableState st{handle_, {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableProc, reinterpret_cast<LPARAM>(&st));
  // Every visible, enabled top-level window of this thread except the form is disabled, which
  // makes the form modal within the thread.
  for (HWND h : st.disabled) EnableWindow(h, FALSE);

  modal_ = true;
  forceClose_ = false;
  // The result is reset before Show, so a result left from an earlier run does not end the loop at
  // once.
  modalResult_ = mrNone;
  // Both the normal and the exception exit run this: it enables only windows that still exist,
  // hides the form if its window remains, clears the modal state and gives activation back.
  auto finish = [&] {
    for (HWND h : st.disabled)
      if (IsWindow(h)) EnableWindow(h, TRUE);
    if (handle_) Hide();
    modal_ = false;
    forceClose_ = false;
    // Reactivation comes after re-enabling, because a disabled window cannot be activated.
    if (prevActive && IsWindow(prevActive) && IsWindowVisible(prevActive))
      SetActiveWindow(prevActive);
  };
  try {
    Show();
    TApplication& app = Application();
    for (;;) {
      if (!handle_) {  // destroyed from a handler
        modalResult_ = mrCancel;
        break;
      }
      // A non-zero result is a close request; CloseModal can veto it by setting mrNone back, and
      // only a result that survives ends the loop.
      if (modalResult_ != mrNone) {
        CloseModal();
        if (modalResult_ != mrNone) break;
      }
      // When the application terminates, the dialog ends with mrCancel.
      if (app.Terminated()) {
        modalResult_ = mrCancel;
        break;
      }
      app.HandleMessage();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return modalResult_;
}

void TForm::CollectTabList(const TControl* c, std::vector<TControl*>& out) const {
  // Walks depth-first in children_ order, so a parent comes before its children; an invisible or
  // disabled control is skipped together with all its descendants.
  for (TControl* ch : c->children_) {
    if (!ch->Visible() || !ch->Enabled()) continue;
    if (ch->tabStop_) out.push_back(ch);
    CollectTabList(ch, out);
  }
}

TControl* TForm::ActiveControl() const {
  // The real Win32 focus takes precedence over the remembered activeControl_; a focused window
  // without a TControl is mapped to its parent's control.
  HWND f = GetFocus();
  if (f) {
    TControl* c = TControl::FromHandle(f);
    if (!c) c = TControl::FromHandle(GetParent(f));
    // Only controls on this form count; focus elsewhere or on the form window itself falls back to
    // activeControl_.
    if (c && c != this && c->Form() == this) return c;
  }
  return activeControl_;
}

void TForm::SetActiveControl(TControl* c) {
  activeControl_ = c;
  // Before the form is shown, the control is only remembered, and FocusFirst focuses it at Show.
  if (c && Showing() && c->CanFocus()) ::SetFocus(c->Handle());
}

void TForm::SelectNext(TControl* from, bool forward) {
  std::vector<TControl*> list;
  CollectTabList(this, list);
  // With no tab stop, the focus is left where it is.
  if (list.empty()) return;
  auto it = std::find(list.begin(), list.end(), from);
  size_t n = list.size();
  size_t idx;
  if (it == list.end() && from) {
    // A control outside the tab list (a label): continue from its place in
    // the order of all controls.
    std::vector<const TControl*> all;
    std::function<void(const TControl*)> walk = [&](const TControl* p) {
      for (TControl* ch : p->children_) {
        all.push_back(ch);
        walk(ch);
      }
    };
    walk(this);
    auto pos = std::find(all.begin(), all.end(), from);
    // When from is not found in the walk, forward picks the first tab stop and backward the last.
    idx = forward ? 0 : n - 1;
    if (pos != all.end()) {
      // Picks the first tab stop after from in the walk order going forward, or the last one
      // before it going back; for example, with all = [edit1, label, edit2] and from = label,
      // forward gives edit2 and backward gives edit1.
      auto rank = [&](const TControl* c) { return std::find(all.begin(), all.end(), c) - all.begin(); };
      auto fromRank = pos - all.begin();
      if (forward) {
        for (size_t i = 0; i < n; ++i)
          if (rank(list[i]) > fromRank) {
            idx = i;
            break;
          }
      } else {
        for (size_t i = n; i-- > 0;)
          if (rank(list[i]) < fromRank) {
            idx = i;
            break;
          }
      }
    }
  } else if (it == list.end()) {
    idx = forward ? 0 : n - 1;
  } else {
    size_t pos = static_cast<size_t>(it - list.begin());
    // Wraps around; for example, n = 3 and pos = 0 going backward give (0 + 3 - 1) % 3 = 2, the
    // last control.
    idx = forward ? (pos + 1) % n : (pos + n - 1) % n;
  }
  TControl* target = list[idx];
  // Remembered so that WM_ACTIVATE can focus it again when the form is reactivated.
  activeControl_ = target;
  ::SetFocus(target->Handle());
  LRESULT code = SendMessageW(target->Handle(), WM_GETDLGCODE, 0, 0);
  // Controls that report DLGC_HASSETSEL, such as edits, get all their text selected.
  if (code & DLGC_HASSETSEL) SendMessageW(target->Handle(), EM_SETSEL, 0, -1);
}

void TForm::FocusFirst() {
  // A remembered control that can still take the focus comes first; otherwise the first tab stop
  // becomes the active control, and a form without any focuses its own window.
  if (activeControl_ && activeControl_->CanFocus()) {
    ::SetFocus(activeControl_->Handle());
    return;
  }
  std::vector<TControl*> list;
  CollectTabList(this, list);
  if (!list.empty()) {
    activeControl_ = list.front();
    ::SetFocus(list.front()->Handle());
  } else {
    ::SetFocus(handle_);
  }
}

namespace {
template <typename Pred>
TButton* FindButton(const TControl* c, Pred pred) {
  // Searches depth-first and returns the first match in child order.
  for (TControl* ch : c->Controls()) {
    if (auto* b = dynamic_cast<TButton*>(ch); b && pred(b)) return b;
    if (TButton* d = FindButton(ch, pred)) return d;
  }
  return nullptr;
}
}  // namespace

TButton* TForm::DefaultButton() const {
  return FindButton(this, [](TButton* b) { return b->Default(); });
}
TButton* TForm::CancelButton() const {
  return FindButton(this, [](TButton* b) { return b->Cancel(); });
}

namespace {
// Returns the character after the first single '&', skipping '&&' as a literal ampersand: "Save &&
// &Quit" gives 'Q', and "A&&B" gives 0; a trailing '&' gives 0 because the loop stops one
// character short.
wchar_t AccelOf(const std::wstring& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != L'&') continue;
    if (caption[i + 1] == L'&') {
      ++i;
      continue;
    }
    return caption[i + 1];
  }
  return 0;
}

TControl* FindAccel(const TControl* parent, wchar_t ch) {
  for (TControl* c : parent->Controls()) {
    if (!c->Showing() || !c->Enabled()) continue;
    // Only buttons, check boxes and labels that show accelerator characters can match; a label
    // with ShowAccelChar off shows '&' literally.
    bool labelled = dynamic_cast<TButton*>(c) || dynamic_cast<TCheckBox*>(c) ||
                    (dynamic_cast<TLabel*>(c) && static_cast<TLabel*>(c)->ShowAccelChar());
    if (labelled) {
      wchar_t a = AccelOf(c->Caption());
      // Passing the character in CharUpperW's pointer argument converts that one character, which
      // makes the match case-insensitive.
      if (a && CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(a))) ==
                   CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(ch))))
        return c;
    }
    // Children are searched even when the control itself is not labelled, but the continue above
    // skips the whole subtree of a hidden or disabled control.
    if (TControl* d = FindAccel(c, ch)) return d;
  }
  return nullptr;
}
}  // namespace

bool TForm::PressAccelerator(wchar_t ch) {
  TControl* c = FindAccel(this, ch);
  if (!c) return false;
  // A label does not act itself: it focuses its FocusControl, or the next tab stop after the label
  // when that control is missing or cannot take focus.
  if (auto* label = dynamic_cast<TLabel*>(c)) {
    TControl* target = label->FocusControl;
    if (target && target->CanFocus())
      SetActiveControl(target);
    else
      SelectNext(label, true);
    return true;
  }
  if (c->CanFocus()) ::SetFocus(c->Handle());
  // BM_CLICK lets the check box toggle itself, and its notification then reaches TCheckBox::Click;
  // other controls are clicked directly.
  if (dynamic_cast<TCheckBox*>(c))
    SendMessageW(c->Handle(), BM_CLICK, 0, 0);
  else
    c->Click();
  return true;
}

// The message is posted, so DoStart runs from the message loop only after the current handler
// returns and Show has finished, including its UpdateWindow paint.
void TForm::PostStart(WPARAM wp, LPARAM lp) { PostMessageW(handle_, WM_FORMSTART, wp, lp); }

LRESULT TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // WM_CLOSE never reaches the default procedure, so the frame's close button never destroys
      // the window; Close hides the form or sets mrCancel instead.
      Close();
      return 0;
    case WM_FORMSTART:
      DoStart(wp, lp);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the layout, the fonts and the
      // pictures follow, and the window takes the rectangle Windows suggests.
      int newDpi = HIWORD(wp);
      // HIWORD(wp) is the new DPI; when it equals the current one, rescaling is skipped but the
      // suggested rectangle is still applied.
      if (newDpi > 0 && newDpi != dpi_) {
        int old = dpi_;
        dpi_ = newDpi;
        SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), FALSE);
        // dpi_ is already updated at this point, and RescaleChildren gets the old value to scale
        // from.
        RescaleChildren(old);
        if (OnDpiChanged) OnDpiChanged();
      }
      if (const RECT* r = reinterpret_cast<const RECT*>(lp))
        SetWindowPos(handle_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(handle_, nullptr, TRUE);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(handle_, &rc);
      // Fills the client area with the form's background brush; returning 1 tells Windows the
      // background is erased.
      FillRect(reinterpret_cast<HDC>(wp), &rc, BackgroundBrush());
      return 1;
    }
    case WM_ACTIVATE: {
      LRESULT r = TControl::WndProc(msg, wp, lp);
      // On activation by a window that is not minimized (HIWORD is the minimized flag), the focus
      // returns to the remembered control, after the base handler has run.
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) {
        if (activeControl_ && activeControl_->CanFocus())
          ::SetFocus(activeControl_->Handle());
      }
      return r;
    }
    default:
      return TControl::WndProc(msg, wp, lp);
  }
}

}  // namespace qrx::ui
