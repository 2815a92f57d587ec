/*
 * The constructor disables each visible, enabled window of the calling thread except this form and
 * the application window. It stacks them in a linked list of TTaskWindow nodes. The list is walked
 * to re-enable them when the form is hidden after construction, or when it is destroyed.
 */
#include "dialogs/QRXDialogs_FormOnTop.h"

#include "ui/Application.h"

namespace qrx {

TFormOnTop::TFormOnTop(ui::TForm* owner) : ui::TForm(owner) {
  FCreated = false;
  PriorWindow = nullptr;
  try {
    DisableOtherWindows();
  } catch (...) {
    // The destructor does not run after a throwing constructor, so whatever was disabled is
    // re-enabled here.
    RestoreOtherWindows();
    throw;
  }
  FCreated = true;
}

TFormOnTop::~TFormOnTop() { RestoreOtherWindows(); }

BOOL CALLBACK TFormOnTop::DisableProc(HWND hwnd, LPARAM self) {
  auto* me = reinterpret_cast<TFormOnTop*>(self);
  if (hwnd == me->Handle() || hwnd == ui::Application().Handle()) return TRUE;
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    // Each node is pushed on top, so restoring goes last disabled, first enabled.
    me->PriorWindow = new TTaskWindow{me->PriorWindow, hwnd};
    EnableWindow(hwnd, FALSE);
  }
  return TRUE;
}

void TFormOnTop::DisableOtherWindows() {
  EnumThreadWindows(GetCurrentThreadId(), &TFormOnTop::DisableProc, reinterpret_cast<LPARAM>(this));
}

void TFormOnTop::RestoreOtherWindows() {
  while (PriorWindow) {
    TTaskWindow* node = PriorWindow;
    PriorWindow = node->Prior;
    // A window destroyed meanwhile is skipped, but its node is still freed.
    if (IsWindow(node->Window)) EnableWindow(node->Window, TRUE);
    delete node;
  }
}

LRESULT TFormOnTop::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // FCreated stops a hide during construction from restoring early. A later hide or the destructor
  // finds the list empty.
  if (msg == WM_SHOWWINDOW && !wp && FCreated) RestoreOtherWindows();
  return ui::TForm::WndProc(msg, wp, lp);
}

}  // namespace qrx
