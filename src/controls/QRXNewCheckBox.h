// TQRXNewCheckBox: a check box that moves the focus on Enter like the other
// input controls.
#pragma once

#include <functional>

#include "controls/QRXInputCommon.h"
#include "ui/Controls.h"

namespace qrx {

class TQRXNewCheckBox : public ui::TCheckBox {
 public:
  explicit TQRXNewCheckBox(ui::TControl* parent, std::wstring_view caption = {});

  bool CanFocus() const { return InputCanFocus(this); }
  void SetFocus() { InputSetFocus(this); }

  std::function<void(bool& moveToNextControl)> OnEnterKeyPress;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void DoKeyDown(WORD& key, ui::TShiftState shift) override;
};

}  // namespace qrx
