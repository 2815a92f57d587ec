/*
 * A check box that, on Enter, asks OnEnterKeyPress and moves the focus in tab order, whether the
 * key arrives through DoKeyDown or straight as WM_KEYDOWN.
 */
#include "controls/QRXNewCheckBox.h"

namespace qrx {

TQRXNewCheckBox::TQRXNewCheckBox(ui::TControl* parent, std::wstring_view caption)
    : ui::TCheckBox(parent, caption) {}

void TQRXNewCheckBox::DoKeyDown(WORD& key, ui::TShiftState shift) {
  ui::TCheckBox::DoKeyDown(key, shift);
  if (key == VK_RETURN) {
    NavigateOnEnter(this, OnEnterKeyPress);
    key = 0;
  }
}

LRESULT TQRXNewCheckBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = ui::TCheckBox::WndProc(msg, wp, lp);
      // Claiming Enter keeps the dialog manager from handling it, so the key reaches this control.
      if (lp && wp == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      if (wp == VK_RETURN) {
        NavigateOnEnter(this, OnEnterKeyPress);
        return 0;
      }
      break;
    case WM_CHAR:
      // The Enter characters are dropped so the key has no second effect after navigation.
      if (wp == L'\r' || wp == L'\n') return 0;
      break;
    default:
      break;
  }
  return ui::TCheckBox::WndProc(msg, wp, lp);
}

}  // namespace qrx
