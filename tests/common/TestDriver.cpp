/*
 * Drives modal UI from inside the message loop. Tests queue Steps on a UiDriver, and each Step
 * matches a top-level window by its text, then runs its recorded actions on a WindowView of that
 * window. A message-only driver window gets two kinds of trigger. One is a posted scan message,
 * sent when a step is added or when the CBT hook sees a window activate. The other is a 50 ms
 * timer that feeds the watchdog and rescans. Scan takes only the first unfinished step and marks
 * it done before acting. It keeps the matched window in busy_ so that nested loops opened by the
 * step's actions skip it. The static callbacks reach the single live driver through g_driver.
 */
#include "ui/TestDriver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/Strings.h"

namespace qrx::ui::testing {

namespace {

// Private message posted to the driver window to ask for one Scan; scanPosted_ keeps at most one
// of these in the queue at a time.
constexpr UINT WM_DRIVER_SCAN = WM_APP + 0x51;
constexpr UINT_PTR kTickTimer = 1;
// Timer period in ms; Watchdog also caps each counted gap at four periods, that is 200 ms.
constexpr UINT kTickMs = 50;
constexpr wchar_t kDriverClass[] = L"QRXTestDriver";

// The live driver, read by the static window procedure and the CBT hook, which receive no object
// pointer; the constructor sets it and the destructor clears it.
UiDriver* g_driver = nullptr;

// Sizes the buffer from the reported length plus the terminator, then trims to the count actually
// copied, so a call that copies nothing yields an empty string.
std::wstring WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[128] = {};
  // The zeroed buffer and the 127 limit keep the last character a terminator; longer class names
  // are cut.
  GetClassNameW(h, buf, 127);
  return buf;
}

// Shared by EnumWindows and EnumChildWindows: lp carries the target vector, and returning TRUE
// keeps the enumeration going.
BOOL CALLBACK CollectProc(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

// Returns every descendant, not only direct children, because EnumChildWindows recurses.
std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> v;
  EnumChildWindows(parent, &CollectProc, reinterpret_cast<LPARAM>(&v));
  return v;
}

// Visible top-level windows of this process that a step may act on.
std::vector<HWND> CandidateWindows(HWND driverWnd) {
  std::vector<HWND> all, v;
  EnumWindows(&CollectProc, reinterpret_cast<LPARAM>(&all));
  for (HWND h : all) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // Skips windows of other processes, the driver's own window and the application's main handle.
    if (pid != GetCurrentProcessId() || h == driverWnd || h == Application().Handle()) continue;
    if (!IsWindowVisible(h)) continue;
    std::wstring cls = ClassOf(h);
    // Tooltips and the IME helper windows are dropped so they are neither matched by a step nor
    // reported by the watchdog as left open.
    if (SameText(cls, TOOLTIPS_CLASSW) || cls == L"IME" || cls == L"MSCTFIME UI") continue;
    v.push_back(h);
  }
  return v;
}

// A modal form whose ModalResult is already set is leaving its loop, so Scan passes over it;
// windows that are not forms of this layer never count as closing.
bool IsClosing(HWND h) {
  if (TForm* f = TForm::FromHandle(h)) return f->IsModal() && f->ModalResult() != mrNone;
  return false;
}

// Tries the raw text first, then the text with accelerator marks removed.
bool Contains(const std::wstring& hay, const std::wstring& needle) {
  return hay.find(needle) != std::wstring::npos ||
         StripAccelChars(hay).find(needle) != std::wstring::npos;
}

std::string Narrow(const std::wstring& s) { return WideToUtf8(s); }

// Builds the quoted AllText of each window, comma separated, for failure messages; returns
// "(none)" for an empty list.
std::string Describe(const std::vector<HWND>& wins) {
  std::string out;
  for (HWND h : wins) {
    if (!out.empty()) out += ", ";
    out.append(1, '"').append(Narrow(WindowView(h).AllText())).append(1, '"');
  }
  return out.empty() ? "(none)" : out;
}

}  // namespace

// --- keyboard ---------------------------------------------------------------

namespace {
// Sets the thread's keyboard state so that Shift, Ctrl and Alt read as held (high bit 0x80) while
// the posted key messages are handled, and restores the saved state when destroyed. Both the
// generic and the left-hand virtual keys are set, so code that checks either one sees the
// modifier; all other keys keep their saved state.
class HeldModifiers {
 public:
  explicit HeldModifiers(TShiftState shift) {
    GetKeyboardState(saved_);
    BYTE ks[256];
    memcpy(ks, saved_, sizeof(ks));
    auto set = [&](int vk, bool on) { ks[vk] = on ? 0x80 : 0; };
    set(VK_SHIFT, shift & ssShift);
    set(VK_LSHIFT, shift & ssShift);
    set(VK_CONTROL, shift & ssCtrl);
    set(VK_LCONTROL, shift & ssCtrl);
    set(VK_MENU, shift & ssAlt);
    set(VK_LMENU, shift & ssAlt);
    SetKeyboardState(ks);
  }
  ~HeldModifiers() { SetKeyboardState(saved_); }

 private:
  // The full 256-entry keyboard state as read on construction.
  BYTE saved_[256];
};
}  // namespace

// The key-down is posted and pumped before the key-up is posted, so handlers see the down on its
// own. The up is posted only if the target survived the first dispatch.
void SendKeyTo(HWND target, WORD vk, TShiftState shift) {
  if (!target) {
    ADD_FAILURE() << "SendKey: no window has the focus";
    return;
  }
  HeldModifiers held(shift);
  bool alt = (shift & ssAlt) != 0;
  UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  // Key lParam layout: repeat count 1, scan code in bits 16-23, and bit 29 when Alt is held. The
  // up message adds bit 30 (previous state down) and bit 31 (transition).
  LPARAM down = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16) | (alt ? (1 << 29) : 0);
  LPARAM up = down | (1 << 30) | (static_cast<LPARAM>(1) << 31);
  // With Alt held the system variants are used, as a real Alt chord produces.
  PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, down);
  Application().ProcessMessages();
  if (IsWindow(target)) PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, up);
  Application().ProcessMessages();
}

// When no window has the focus, the null target reaches SendKeyTo, which reports a failure.
void SendKey(WORD vk, TShiftState shift) { SendKeyTo(GetFocus(), vk, shift); }

void TypeTextTo(HWND target, std::wstring_view text) {
  if (!target) {
    ADD_FAILURE() << "TypeText: no window has the focus";
    return;
  }
  // Posts one WM_CHAR per UTF-16 unit and dispatches it before the next one, so filters that
  // refuse or rewrite a character see the text as it stands. Stops early if a character closed the
  // window.
  for (wchar_t ch : text) {
    if (!IsWindow(target)) break;
    PostMessageW(target, WM_CHAR, ch, 1);
    Application().ProcessMessages();
  }
}

void TypeText(std::wstring_view text) { TypeTextTo(GetFocus(), text); }

// Walks the control tree depth-first. A label counts as clipped when its text extent exceeds its
// height or its width; a 100-pixel-wide label whose text needs 130 pixels is listed.
std::vector<std::wstring> ClippedLabels(const TControl& root) {
  std::vector<std::wstring> out;
  for (TControl* c : root.Controls()) {
    if (auto* label = dynamic_cast<TLabel*>(c)) {
      SIZE need = label->TextExtent();
      if (need.cy > label->Height() || need.cx > label->Width())
        out.push_back(label->Name() + L": " + label->Caption());
    }
    for (std::wstring& inner : ClippedLabels(*c)) out.push_back(std::move(inner));
  }
  return out;
}

void TickTimers() {
  for (TTimer* t : TTimer::ActiveTimers()) {
    // A tick may free timers; fire only those still registered.
    auto live = TTimer::ActiveTimers();
    if (std::find(live.begin(), live.end(), t) != live.end()) t->Fire();
  }
}

// --- WindowView ---------------------------------------------------------------

std::wstring WindowView::Caption() const { return WindowText(hwnd_); }
TForm* WindowView::Form() const { return TForm::FromHandle(hwnd_); }
bool WindowView::Visible() const { return IsWindowVisible(hwnd_) != FALSE; }

// First asks the form for a component with that name or caption. Failing that, it returns the
// first descendant, in enumeration order, whose caption without accelerator marks matches
// case-insensitively; it returns null when nothing matches.
HWND WindowView::FindWindow(std::wstring_view nameOrCaption) const {
  if (TForm* f = Form()) {
    if (TControl* c = f->FindControl(nameOrCaption)) return c->Handle();
  }
  std::wstring want = StripAccelChars(nameOrCaption);
  for (HWND h : ChildWindows(hwnd_)) {
    if (SameText(StripAccelChars(WindowText(h)), want)) return h;
  }
  return nullptr;
}

TControl* WindowView::Control(std::wstring_view nameOrCaption) const {
  return TControl::FromHandle(FindWindow(nameOrCaption));
}

// A missing control is recorded as a non-fatal failure and reads as an empty string, so the test
// carries on.
std::wstring WindowView::Text(std::wstring_view nameOrCaption) const {
  HWND h = FindWindow(nameOrCaption);
  if (!h) {
    ADD_FAILURE() << "no control \"" << Narrow(std::wstring(nameOrCaption)) << "\" on \""
                  << Narrow(Caption()) << "\"";
    return {};
  }
  return WindowText(h);
}

bool WindowView::Enabled(std::wstring_view nameOrCaption) const {
  HWND h = FindWindow(nameOrCaption);
  if (!h) {
    ADD_FAILURE() << "no control \"" << Narrow(std::wstring(nameOrCaption)) << "\"";
    return false;
  }
  return IsWindowEnabled(h) != FALSE;
}

// Leaves out hidden children and empty texts; the order is the child enumeration order.
std::vector<std::wstring> WindowView::Texts() const {
  std::vector<std::wstring> v;
  for (HWND h : ChildWindows(hwnd_)) {
    if (!IsWindowVisible(h)) continue;
    std::wstring t = WindowText(h);
    if (!t.empty()) v.push_back(t);
  }
  return v;
}

// Puts the caption first, then each text on its own line; this is the text that When() searches.
std::wstring WindowView::AllText() const {
  std::wstring s = Caption();
  for (auto& t : Texts()) s += L"\n" + t;
  return s;
}

// Keeps only visible Button-class windows with a push or default-push style, which excludes check
// boxes and radio buttons of the same class. Sorts by the left edge in screen coordinates;
// stable_sort keeps the enumeration order for buttons at the same x.
std::vector<std::wstring> WindowView::Buttons() const {
  std::vector<std::pair<int, std::wstring>> v;
  for (HWND h : ChildWindows(hwnd_)) {
    if (!IsWindowVisible(h) || !SameText(ClassOf(h), L"Button")) continue;
    LONG style = GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
    if (style != BS_PUSHBUTTON && style != BS_DEFPUSHBUTTON) continue;
    RECT r;
    GetWindowRect(h, &r);
    v.emplace_back(r.left, WindowText(h));
  }
  std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<std::wstring> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

// Returns the thread's focus window only when it is this window or one of its descendants, and
// null otherwise.
HWND WindowView::Focused() const {
  HWND f = GetFocus();
  return f && (f == hwnd_ || IsChild(hwnd_, f)) ? f : nullptr;
}

// If the focused window has no control of its own, the parent's control is tried. Without a named
// control, the caption with accelerator marks removed is returned.
std::wstring WindowView::FocusedName() const {
  HWND f = Focused();
  if (!f) return {};
  TControl* c = TControl::FromHandle(f);
  if (!c) c = TControl::FromHandle(GetParent(f));
  if (c && !c->Name().empty()) return c->Name();
  return StripAccelChars(WindowText(f));
}

void WindowView::Press(std::wstring_view nameOrCaption) const {
  HWND h = FindWindow(nameOrCaption);
  std::string what = Narrow(std::wstring(nameOrCaption));
  if (!h) {
    std::string names;
    // The failure lists the visible push buttons, so the output shows what the window offered.
    for (auto& b : Buttons()) names.append(" \"").append(Narrow(b)).append(1, '"');
    ADD_FAILURE() << "no button \"" << what << "\" on \"" << Narrow(Caption())
                  << "\"; buttons:" << names;
    return;
  }
  if (!IsWindowVisible(h) || !IsWindowEnabled(h)) {
    ADD_FAILURE() << "button \"" << what << "\" is " << (IsWindowVisible(h) ? "disabled" : "hidden");
    return;
  }
  // BM_CLICK is sent rather than posted, so the click handler, and any modal loop it opens, runs
  // before Press returns.
  SendMessageW(h, BM_CLICK, 0, 0);
}

void WindowView::SetText(std::wstring_view nameOrCaption, std::wstring_view text) const {
  HWND h = FindWindow(nameOrCaption);
  if (!h) {
    ADD_FAILURE() << "no control \"" << Narrow(std::wstring(nameOrCaption)) << "\"";
    return;
  }
  // The owned copy gives WM_SETTEXT a terminated buffer, which a string_view need not have.
  std::wstring t(text);
  SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
}

void WindowView::SetFocus(std::wstring_view nameOrCaption) const {
  HWND h = FindWindow(nameOrCaption);
  if (!h) {
    ADD_FAILURE() << "no control \"" << Narrow(std::wstring(nameOrCaption)) << "\"";
    return;
  }
  ::SetFocus(h);
  // Pumps so the focus-change messages are handled before the next action.
  Application().ProcessMessages();
}

void WindowView::Type(std::wstring_view nameOrCaption, std::wstring_view text) const {
  HWND h = FindWindow(nameOrCaption);
  if (!h) {
    ADD_FAILURE() << "no control \"" << Narrow(std::wstring(nameOrCaption)) << "\"";
    return;
  }
  ::SetFocus(h);
  HWND f = GetFocus();
  // If focus landed on a child of the control, the characters go to that child; otherwise they go
  // to the control itself.
  TypeTextTo(f && IsChild(h, f) ? f : h, text);
}

void WindowView::Key(WORD vk, TShiftState shift) const {
  HWND f = Focused();
  // With nothing focused inside this window, the key goes to the top-level window itself.
  SendKeyTo(f ? f : hwnd_, vk, shift);
}

void WindowView::Close() const { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

// --- Step -------------------------------------------------------------------

Step& Step::Press(std::wstring nameOrCaption) {
  // Each builder appends a closure that captures its arguments by value, so the strings outlive
  // the call; nothing runs until Scan matches a window.
  actions_.push_back([n = std::move(nameOrCaption)](WindowView& w) { w.Press(n); });
  return *this;
}
Step& Step::SetText(std::wstring nameOrCaption, std::wstring text) {
  actions_.push_back([n = std::move(nameOrCaption), t = std::move(text)](WindowView& w) { w.SetText(n, t); });
  return *this;
}
Step& Step::Type(std::wstring nameOrCaption, std::wstring text) {
  actions_.push_back([n = std::move(nameOrCaption), t = std::move(text)](WindowView& w) { w.Type(n, t); });
  return *this;
}
Step& Step::Key(WORD vk, TShiftState shift) {
  actions_.push_back([vk, shift](WindowView& w) { w.Key(vk, shift); });
  return *this;
}
Step& Step::Close() {
  actions_.push_back([](WindowView& w) { w.Close(); });
  return *this;
}
Step& Step::Do(std::function<void(WindowView&)> fn) {
  actions_.push_back(std::move(fn));
  return *this;
}
Step& Step::Read(std::wstring* out) {
  // out must still point to live storage when the step runs, which can be long after Read returns.
  actions_.push_back([out](WindowView& w) { *out = w.AllText(); });
  return *this;
}
Step& Step::Within(std::chrono::milliseconds timeout) {
  // Zero, the default, means Watchdog uses the driver's own time instead.
  timeout_ = timeout;
  return *this;
}

// --- UiDriver ---------------------------------------------------------------

UiDriver::UiDriver(std::chrono::milliseconds watchdog) : watchdog_(watchdog) {
  // The failure is reported, but the new driver still takes over g_driver.
  if (g_driver) ADD_FAILURE() << "only one UiDriver may exist at a time";
  Application();
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = &UiDriver::DriverWndProc;
  wc.hInstance = inst;
  wc.lpszClassName = kDriverClass;
  // A later driver's registration returns 0 because the class already exists; CreateWindowExW
  // still finds the class by name.
  RegisterClassExW(&wc);
  // HWND_MESSAGE makes this a message-only window: it receives the scan message and the timer, but
  // EnumWindows never lists it.
  wnd_ = CreateWindowExW(0, kDriverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
  g_driver = this;
  // A thread-local CBT hook: each activation on this thread posts a scan, so a modal window is
  // matched from inside its own loop soon after it appears.
  hook_ = SetWindowsHookExW(WH_CBT, &UiDriver::CbtProc, nullptr, GetCurrentThreadId());
  SetTimer(wnd_, kTickTimer, kTickMs, nullptr);
  lastTick_ = GetTickCount64();
}

UiDriver::~UiDriver() {
  // Verify runs first, so unused steps fail the test before the hook and window go away.
  Verify();
  if (hook_) UnhookWindowsHookEx(hook_);
  if (wnd_) {
    KillTimer(wnd_, kTickTimer);
    DestroyWindow(wnd_);
  }
  if (g_driver == this) g_driver = nullptr;
}

Step& UiDriver::When(std::wstring text) {
  // A step queued while none is pending starts a fresh wait, so idle time before it does not count
  // toward its timeout.
  if (!Current()) waited_ = 0;
  auto s = std::make_unique<Step>();
  s->match_ = std::move(text);
  steps_.push_back(std::move(s));
  // Posts one scan so that a window already open can match without waiting for an activation or a
  // tick.
  if (wnd_ && !scanPosted_) {
    scanPosted_ = true;
    PostMessageW(wnd_, WM_DRIVER_SCAN, 0, 0);
  }
  // Steps live behind unique_ptr, so the returned reference stays valid while steps_ grows.
  return *steps_.back();
}

Step& UiDriver::WhenCaption(std::wstring caption) {
  Step& s = When(std::move(caption));
  s.exactCaption_ = true;
  return s;
}

// Returns the first step not yet done. Steps are strictly sequential: a later step is never
// matched before this one.
Step* UiDriver::Current() {
  for (auto& s : steps_)
    if (!s->done_) return s.get();
  return nullptr;
}

size_t UiDriver::Pending() const {
  return static_cast<size_t>(std::count_if(steps_.begin(), steps_.end(), [](auto& s) { return !s->done_; }));
}

void UiDriver::Verify() {
  for (auto& s : steps_) {
    if (!s->done_)
      ADD_FAILURE() << "expected window \"" << Narrow(s->match_) << "\" never appeared";
  }
  // Clearing the steps makes the destructor's second Verify report nothing twice.
  steps_.clear();
}

LRESULT CALLBACK UiDriver::DriverWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  UiDriver* d = g_driver;
  // Messages for any other window, or arriving after the driver is gone, get default handling.
  if (d && h == d->wnd_) {
    if (msg == WM_DRIVER_SCAN) {
      // Cleared before scanning, so a nested loop inside this scan can post a new request.
      d->scanPosted_ = false;
      d->Scan();
      return 0;
    }
    if (msg == WM_TIMER && wp == kTickTimer) {
      d->Watchdog();
      // After a timeout, Watchdog has already closed the windows, so no scan is needed.
      if (!d->timedOut_) d->Scan();
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK UiDriver::CbtProc(int code, WPARAM wp, LPARAM lp) {
  UiDriver* d = g_driver;
  // Reacts only to HCBT_ACTIVATE and always passes the call on down the hook chain.
  if (d && code == HCBT_ACTIVATE && !d->scanPosted_) {
    d->scanPosted_ = true;
    PostMessageW(d->wnd_, WM_DRIVER_SCAN, 0, 0);
  }
  return CallNextHookEx(d ? d->hook_ : nullptr, code, wp, lp);
}

void UiDriver::Scan() {
  if (timedOut_) {
    CloseAll();
    return;
  }
  // Loops so that a single pump can satisfy several steps in a row when their windows are already
  // open. Each pass matches the current step against candidates that are enabled, not closing and
  // not busy. WhenCaption steps need an exact caption; other steps need a substring of AllText.
  // The loop returns when no step is left or no window matches.
  for (;;) {
    Step* s = Current();
    if (!s) return;
    HWND found = nullptr;
    for (HWND h : CandidateWindows(wnd_)) {
      if (!IsWindowEnabled(h) || IsClosing(h)) continue;
      // Skips windows whose step is still running in an outer frame, so a nested loop's scan
      // cannot hand them to the next step.
      if (std::find(busy_.begin(), busy_.end(), h) != busy_.end()) continue;
      WindowView v(h);
      bool match = s->exactCaption_ ? v.Caption() == s->match_ : Contains(v.AllText(), s->match_);
      if (match) {
        found = h;
        break;
      }
    }
    if (!found) return;
    // Mark first: an action may open nested modal loops that scan again.
    s->done_ = true;
    waited_ = 0;
    WindowView view(found);
    busy_.push_back(found);
    for (auto& a : s->actions_) {
      // If an earlier action destroyed the window, the remaining actions are dropped.
      if (!view.Exists()) break;
      try {
        a(view);
      } catch (const std::exception& e) {
        // The exception ends this step's actions and becomes a test failure instead of unwinding
        // through the window procedure.
        ADD_FAILURE() << "step \"" << Narrow(s->match_) << "\" threw: " << e.what();
        break;
      }
    }
    // Removes only this frame's entry; nested scans push and pop their own.
    busy_.erase(std::find(busy_.begin(), busy_.end(), found));
  }
}

void UiDriver::Watchdog() {
  // Ticks 50 ms apart add 50 each; a 3 s gap during which no loop dispatched adds only 200.
  ULONGLONG now = GetTickCount64();
  // Only time spent dispatching messages counts (the tick runs only then).
  waited_ += std::min<ULONGLONG>(now - lastTick_, 4 * kTickMs);
  lastTick_ = now;
  if (timedOut_) {
    CloseAll();
    return;
  }
  Step* s = Current();
  // A positive Within() time overrides the driver's time; with no current step, the driver's time
  // applies to windows left open.
  auto limit = static_cast<ULONGLONG>((s && s->timeout_.count() > 0 ? s->timeout_ : watchdog_).count());
  std::vector<HWND> open = CandidateWindows(wnd_);
  // With nothing awaited and nothing open the driver is idle, so the counter resets and a later
  // window gets a full period.
  if (!s && open.empty()) {
    waited_ = 0;
    return;
  }
  if (waited_ < limit) return;
  if (s) {
    ADD_FAILURE() << "expected window \"" << Narrow(s->match_) << "\" did not appear within "
                  << limit << " ms; open windows: " << Describe(open);
    for (auto& st : steps_) st->done_ = true;  // reported once, here
  }
  else
    ADD_FAILURE() << "window left open with no step for it for " << limit
                  << " ms: " << Describe(open);
  // From here on, every scan and every tick closes whatever opens.
  timedOut_ = true;
  CloseAll();
}

// Modal forms end with mrCancel, standard dialog-class windows (#32770) through EndDialog, and
// anything else gets a posted WM_CLOSE.
void UiDriver::CloseAll() {
  for (HWND h : CandidateWindows(wnd_)) {
    if (TForm* f = TForm::FromHandle(h)) {
      f->EndModal(mrCancel);
    } else if (ClassOf(h) == L"#32770") {
      EndDialog(h, IDCANCEL);
    } else {
      PostMessageW(h, WM_CLOSE, 0, 0);
    }
  }
}

// Pumps messages itself for windows the test shows without a modal loop.
// MsgWaitForMultipleObjectsEx sleeps until input arrives or the remaining time runs out, and each
// wake dispatches and then scans. Returns false when the time runs out with steps still pending.
bool UiDriver::RunPending(std::chrono::milliseconds timeout) {
  ULONGLONG start = GetTickCount64();
  auto limit = static_cast<ULONGLONG>(timeout.count());
  Scan();
  while (Pending() > 0 && !timedOut_) {
    ULONGLONG el = GetTickCount64() - start;
    if (el >= limit) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(limit - el), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    Application().ProcessMessages();
    Scan();
  }
  return Pending() == 0;
}

}  // namespace qrx::ui::testing
