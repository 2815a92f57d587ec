// TListComboBox: a drop-down list whose items each carry a hidden value.
// F9 shows the values in front of the captions ("value || caption") and hides
// them again; Esc brings back the item selected when the form was loaded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controls/QRXInputCommon.h"
#include "ui/Controls.h"

namespace qrx {

class TListComboBox : public ui::TComboBox {
 public:
  explicit TListComboBox(ui::TControl* parent);

  // One value per item, in item order.
  const std::vector<std::wstring>& ItemsValues() const { return values_; }
  void SetItemsValues(const std::vector<std::wstring>& values) { values_ = values; }
  std::vector<std::wstring>& ItemsValuesRef() { return values_; }
  // Adds an item with its value; returns the index.
  int AddItemValue(std::wstring_view caption, std::wstring_view value);

  bool AutoDropDownWidth = true;

  // The value of the selected item; empty when none is selected or the value
  // list is shorter.
  std::wstring ValueText() const;
  // Takes the current index as the one Esc and RestoreIniValues go back to
  // (the form calls it when it has loaded its values; otherwise the first
  // focus takes it).
  void Loaded();
  int InitialIndex() const { return initialIndex_; }
  void RestoreIniValues();
  // F9: captions become "value || caption", or back.
  void ToggleValueDisplay();
  bool ShowingValues() const { return showingValues_; }
  // Sorts by caption (ordinal, case-sensitive), each value staying with its caption.
  void SortAll();
  // Width the list gets when it opens (0 when the control's width suffices).
  int AutoWidth() const;

  bool CanFocus() const { return InputCanFocus(this); }
  void SetFocus() { InputSetFocus(this); }

  std::function<void(bool& moveToNextControl)> OnEnterKeyPress;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void DoKeyDown(WORD& key, ui::TShiftState shift) override;

 private:
  void SetItemText(int index, const std::wstring& text);
  bool HandleKey(WORD key);

  std::vector<std::wstring> values_;
  int initialIndex_ = -1;
  bool loaded_ = false;
  bool showingValues_ = false;
};

// The quicksort of SortAll on plain lists (captions and values move together).
void SortCaptionsWithValues(std::vector<std::wstring>& captions, std::vector<std::wstring>& values);

}  // namespace qrx
