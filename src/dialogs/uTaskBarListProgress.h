// TTaskbarListProgress: mirrors a progress bar on the taskbar button of the
// window that holds it (Windows 7 and later; silently off where the taskbar
// object is missing).
#pragma once

#include <cstdint>

#include "dialogs/uTaskBarList.h"

namespace qrx {

namespace ui {
class TProgressBar;
}

enum TTaskBarProgressState { tbpsNormal = 0, tbpsError = 1, tbpsPaused = 2 };

// The taskbar state flag for a bar (TBPF_*): indeterminate for a marquee,
// error / paused for those states, otherwise none at the minimum, paused at
// the maximum and normal in between.
int TaskbarProgressFlags(std::int64_t min, std::int64_t max, std::int64_t position, TTaskBarProgressState state,
                         bool marquee);

class TTaskbarListProgress : public TTaskBarListComponent {
 public:
  TTaskbarListProgress();
  ~TTaskbarListProgress() override;

  std::int64_t Min() const { return FMin; }
  std::int64_t Max() const { return FMax; }
  std::int64_t Position() const { return FPosition; }
  TTaskBarProgressState State() const { return FState; }
  bool Marquee() const { return FMarquee; }
  void SetMin(std::int64_t v);
  void SetMax(std::int64_t v);
  void SetPosition(std::int64_t v);
  void SetState(TTaskBarProgressState v);
  void SetMarquee(bool v);

  HWND ProgressBar() const { return FProgressbar; }
  // The window whose taskbar button shows the progress: TaskBarEntryHandle
  // when set, else the window at the root of the bar's owner chain (a
  // progress window owned by the wizard shows on the wizard's button).
  HWND TaskbarEntry() const;
  // Attaches the bar window to mirror (null detaches).
  void SetProgressBar(HWND bar);

 protected:
  void UpdateTaskbar() override;

 private:
  static LRESULT CALLBACK ProgressBarHookProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

  std::int64_t FMin = 0;
  std::int64_t FMax = 100;
  std::int64_t FPosition = 0;
  HWND FProgressbar = nullptr;
  TTaskBarProgressState FState = tbpsNormal;
  bool FMarquee = false;
};

}  // namespace qrx
