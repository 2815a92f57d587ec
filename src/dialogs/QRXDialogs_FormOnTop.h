// TFormOnTop: a form that acts as a modal window without a modal loop. From
// its creation until it is hidden or destroyed, every other visible and
// enabled top-level window of the thread is disabled.
#pragma once

#include <windows.h>

#include "ui/Forms.h"

namespace qrx {

class TFormOnTop : public ui::TForm {
 public:
  explicit TFormOnTop(ui::TForm* owner = nullptr);
  ~TFormOnTop() override;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  // Windows it disabled, last in first out.
  struct TTaskWindow {
    TTaskWindow* Prior;
    HWND Window;
  };
  void DisableOtherWindows();
  void RestoreOtherWindows();

  bool FCreated = false;
  TTaskWindow* PriorWindow = nullptr;

 private:
  static BOOL CALLBACK DisableProc(HWND hwnd, LPARAM self);
};

}  // namespace qrx
