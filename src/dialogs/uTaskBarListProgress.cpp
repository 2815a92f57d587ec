/*
 * Mirrors a progress bar control on a taskbar button through ITaskbarList3. The setters and a
 * subclass hook on the attached bar post an update message; UpdateTaskbar then reads the range,
 * position, state and marquee style back from the bar when one is attached, overriding the stored
 * values, and sends value and state to the entry window. A static list of live components lets the
 * hook check that its component still exists. The last component destroyed clears the button's
 * progress.
 */
#include "dialogs/uTaskBarListProgress.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "support/QRXUtil.h"

namespace qrx {

namespace {
// Subclass id passed both when installing and when removing the hook, so removal matches this
// hook.
constexpr UINT_PTR kHookId = 0x51525854;
// Every live component (GUI thread only).
std::vector<TTaskbarListProgress*>& ProgressComponents() {
  static std::vector<TTaskbarListProgress*> list;
  return list;
}
}  // namespace

// Order decides: marquee wins, then error, then paused. With min 0 and max 100, position 0 gives
// no progress, 100 gives paused and 40 gives normal; when min equals max the position-equals-min
// test is reached first, giving no progress.
int TaskbarProgressFlags(std::int64_t min, std::int64_t max, std::int64_t position, TTaskBarProgressState state,
                         bool marquee) {
  if (marquee) return TBPF_INDETERMINATE;
  if (state == tbpsError) return TBPF_ERROR;
  if (state == tbpsPaused) return TBPF_PAUSED;
  if (position == min) return TBPF_NOPROGRESS;
  if (position == max) return TBPF_PAUSED;
  return TBPF_NORMAL;
}

TTaskbarListProgress::TTaskbarListProgress() {
  ProgressComponents().push_back(this);
  // Set at once rather than on the posted initialise message, so setter updates are posted from
  // the start.
  FInitialized = true;
}

TTaskbarListProgress::~TTaskbarListProgress() {
  auto& list = ProgressComponents();
  // Removed from the list before detaching, so the hook no longer treats this object as live.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // The bar is saved because SetProgressBar(nullptr) clears FProgressbar, and the saved bar's root
  // owner is still needed to find the entry window.
  HWND bar = FProgressbar;
  SetProgressBar(nullptr);
  // Only the last live component resets the entry window's progress state.
  if (FTaskbarList3 && GetWindowsVersionCode() >= wv7 && list.empty()) {
    HWND entry = EntryWindow(bar ? GetAncestor(bar, GA_ROOTOWNER) : nullptr);
    if (entry && IsWindow(entry)) FTaskbarList3->SetProgressState(entry, TBPF_NOPROGRESS);
  }
}

HWND TTaskbarListProgress::TaskbarEntry() const {
  // Only an unowned top-level window has a taskbar button; owned ones (a
  // modal form over the wizard) show on their root owner's.
  return EntryWindow(FProgressbar ? GetAncestor(FProgressbar, GA_ROOTOWNER) : nullptr);
}

void TTaskbarListProgress::SetMin(std::int64_t v) {
  FMin = v;
  PostUpdateMessage();
}
void TTaskbarListProgress::SetMax(std::int64_t v) {
  FMax = v;
  PostUpdateMessage();
}
void TTaskbarListProgress::SetPosition(std::int64_t v) {
  FPosition = v;
  PostUpdateMessage();
}
void TTaskbarListProgress::SetState(TTaskBarProgressState v) {
  FState = v;
  if (FProgressbar) {
    // The bar control itself is given the matching state, so the value read back in UpdateTaskbar
    // agrees.
    int pbst = v == tbpsError ? PBST_ERROR : v == tbpsPaused ? PBST_PAUSED : PBST_NORMAL;
    SendMessageW(FProgressbar, PBM_SETSTATE, pbst, 0);
  }
  PostUpdateMessage();
}
void TTaskbarListProgress::SetMarquee(bool v) {
  FMarquee = v;
  PostUpdateMessage();
}

void TTaskbarListProgress::SetProgressBar(HWND bar) {
  // Unhooks the previous bar, so at most one bar per component is hooked.
  if (FProgressbar) RemoveWindowSubclass(FProgressbar, &TTaskbarListProgress::ProgressBarHookProc, kHookId);
  FProgressbar = bar;
  if (FProgressbar)
    SetWindowSubclass(FProgressbar, &TTaskbarListProgress::ProgressBarHookProc, kHookId,
                      reinterpret_cast<DWORD_PTR>(this));
  PostUpdateMessage();
}

LRESULT CALLBACK TTaskbarListProgress::ProgressBarHookProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                                           DWORD_PTR ref) {
  auto* me = reinterpret_cast<TTaskbarListProgress*>(ref);
  // Default processing runs first, so the bar already holds the new range or position when the
  // update is posted.
  LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
  // WM_NCDESTROY is the window's last message: the hook is removed and the bar is forgotten, but
  // only if its component is still in the live list.
  if (msg == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &TTaskbarListProgress::ProgressBarHookProc, kHookId);
    for (auto* c : ProgressComponents())
      if (c == me) me->FProgressbar = nullptr;
    return r;
  }
  // PBM_SETRANGE through PBM_SETRANGE32 covers the range, position, delta and step messages.
  if ((msg >= PBM_SETRANGE && msg <= PBM_SETRANGE32) || msg == PBM_SETMARQUEE || msg == PBM_SETSTATE) {
    for (auto* c : ProgressComponents())
      if (c == me && c->FProgressbar == hwnd) c->PostUpdateMessage();
  }
  return r;
}

// Values read from an attached bar replace those given to the setters.
void TTaskbarListProgress::UpdateTaskbar() {
  if (FProgressbar && IsWindow(FProgressbar)) {
    PBRANGE range{};
    SendMessageW(FProgressbar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    FMin = range.iLow;
    FMax = range.iHigh;
    FPosition = static_cast<int>(SendMessageW(FProgressbar, PBM_GETPOS, 0, 0));
    LRESULT st = SendMessageW(FProgressbar, PBM_GETSTATE, 0, 0);
    FState = st == PBST_ERROR ? tbpsError : st == PBST_PAUSED ? tbpsPaused : tbpsNormal;
    FMarquee = (GetWindowLongW(FProgressbar, GWL_STYLE) & PBS_MARQUEE) != 0;
  }
  // Nothing reaches the taskbar without ITaskbarList3 or before Windows 7.
  if (!FTaskbarList3 || GetWindowsVersionCode() < wv7) return;
  HWND entry = TaskbarEntry();
  if (!entry) return;
  int flags = TaskbarProgressFlags(FMin, FMax, FPosition, FState, FMarquee);
  // The value is sent only for a non-empty range outside marquee mode: min 10, max 60, position 35
  // sends 25 of 50, with the normal flag.
  if (flags != TBPF_INDETERMINATE && FMax > FMin)
    FTaskbarList3->SetProgressValue(entry, static_cast<ULONGLONG>(FPosition - FMin),
                                    static_cast<ULONGLONG>(FMax - FMin));
  FTaskbarList3->SetProgressState(entry, static_cast<TBPFLAG>(flags));
}

}  // namespace qrx
