// TQRXNewEdit: one-line text field with trimmed text, Alt+Up / Alt+Down case
// keys, paste events and Enter navigation. TQRXNewComboEdit adds a flat button
// at its right edge and selects one word (a folder or file name) on a
// double-click.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controls/QRXInputCommon.h"
#include "ui/Controls.h"

namespace qrx {

class TQRXNewEdit : public ui::TEdit {
 public:
  explicit TQRXNewEdit(ui::TControl* parent);

  // With TrimText, Text() gives the text without leading and trailing blanks
  // and control characters, and SetText stores it trimmed.
  bool TrimText = true;
  // Kept for data binding, which this system does not use.
  bool EmptyAsNull = false;
  // Ctrl+V / WM_PASTE are honoured.
  bool AllowPaste = true;

  std::wstring Text() const;
  void SetText(std::wstring_view text);

  bool CanFocus() const { return InputCanFocus(this); }
  void SetFocus() { InputSetFocus(this); }

  // Receives the clipboard text before a paste and may change it.
  std::function<void(std::wstring& text)> OnBeforePaste;
  std::function<void()> OnAfterPaste;
  std::function<void(bool& moveToNextControl)> OnEnterKeyPress;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void DoKeyDown(WORD& key, ui::TShiftState shift) override;

 protected:
  // True while a pop-up of the control is open (keys then belong to it).
  virtual bool PopupOpen() const { return false; }
  void Paste();
  void ChangeCase(bool upper);
};

class TQRXNewComboEdit : public TQRXNewEdit {
 public:
  explicit TQRXNewComboEdit(ui::TControl* parent);
  ~TQRXNewComboEdit() override;

  bool ShowButton() const;
  void SetShowButton(bool v);
  bool ButtonFlat = true;
  // Presses the button (as a click or its key would).
  void ButtonClick();
  // Key that presses the button (Ctrl is not needed); 0 for none.
  WORD ClickKey = 0;
  // Selects the run of non-delimiter characters around the caret.
  void SelectWordAt(int caret);

  std::function<void()> OnButtonClick;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  std::unique_ptr<TQRXEditButton> button_;
};

// The word around position `caret` of `text` (delimiters: blank , . / : ; \ |):
// start and length of the run.
void WordRangeAt(std::wstring_view text, int caret, int& start, int& length);

}  // namespace qrx
