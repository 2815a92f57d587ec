/*
 * Implements a drop-down list whose items carry a parallel vector of values, kept index for index
 * with the combo's items by AddItemValue and SortAll. Keys reach HandleKey both through DoKeyDown
 * and through WndProc's WM_KEYDOWN. Enter navigates, Esc goes back to the index recorded by
 * Loaded, and F9 rewrites every caption to show or hide its value. Loaded runs on the first focus
 * if the form has not called it. When the list opens, WndProc can widen it to fit its longest
 * caption.
 */
#include "controls/ListComboBox.h"

#include <utility>

namespace qrx {

namespace {

const wchar_t kValueMark[] = L" || ";

// A plain code-unit comparison, so "B" sorts before "a".
int Ordinal(const std::wstring& a, const std::wstring& b) { return a.compare(b); }

// Hoare-style partition on the captions; every swap is repeated in the values so each value stays
// with its caption. Equal captions may change their order.
void QuickSort(std::vector<std::wstring>& c, std::vector<std::wstring>& v, int lo, int hi) {
  while (lo < hi) {
    int i = lo, j = hi;
    // The pivot is copied, because swaps move strings through its index.
    std::wstring pivot = c[static_cast<size_t>((lo + hi) / 2)];
    while (i <= j) {
      while (Ordinal(c[static_cast<size_t>(i)], pivot) < 0) ++i;
      while (Ordinal(c[static_cast<size_t>(j)], pivot) > 0) --j;
      if (i <= j) {
        if (i != j) {
          std::swap(c[static_cast<size_t>(i)], c[static_cast<size_t>(j)]);
          std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(j)]);
        }
        ++i;
        --j;
      }
    }
    // Recurse on the smaller part, loop on the larger.
    if (j - lo < hi - i) {
      QuickSort(c, v, lo, j);
      lo = i;
    } else {
      QuickSort(c, v, i, hi);
      hi = j;
    }
  }
}

}  // namespace

void SortCaptionsWithValues(std::vector<std::wstring>& captions, std::vector<std::wstring>& values) {
  // Lists of different lengths are left unsorted rather than paired wrongly.
  if (captions.empty() || values.size() != captions.size()) return;
  QuickSort(captions, values, 0, static_cast<int>(captions.size()) - 1);
}

TListComboBox::TListComboBox(ui::TControl* parent) : ui::TComboBox(parent, ui::csDropDownList) {}

int TListComboBox::AddItemValue(std::wstring_view caption, std::wstring_view value) {
  int i = AddItem(caption);
  if (i >= 0) {
    // When the value list is shorter than the new index, it is padded with empty values so the
    // value lands at index i. An index inside the list shifts the later values along, just as the
    // item insertion shifts the items.
    if (values_.size() < static_cast<size_t>(i)) values_.resize(static_cast<size_t>(i));
    values_.insert(values_.begin() + i, std::wstring(value));
  }
  return i;
}

std::wstring TListComboBox::ValueText() const {
  int i = ItemIndex();
  if (i < 0 || static_cast<size_t>(i) >= values_.size()) return {};
  return values_[static_cast<size_t>(i)];
}

void TListComboBox::Loaded() {
  initialIndex_ = ItemIndex();
  loaded_ = true;
}

void TListComboBox::RestoreIniValues() { SetItemIndex(initialIndex_); }

void TListComboBox::SetItemText(int index, const std::wstring& text) {
  // A combo box cannot change an item's text in place, so the item is deleted and inserted again
  // at the same index, with its item data carried over.
  LRESULT data = SendMessageW(Handle(), CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  SendMessageW(Handle(), CB_DELETESTRING, static_cast<WPARAM>(index), 0);
  SendMessageW(Handle(), CB_INSERTSTRING, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(Handle(), CB_SETITEMDATA, static_cast<WPARAM>(index), data);
}

void TListComboBox::ToggleValueDisplay() {
  int selected = ItemIndex();
  int count = Count();
  // Redraw stays off while the items are replaced one by one.
  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < count; ++i) {
    try {
      if (static_cast<size_t>(i) >= values_.size()) continue;  // no value: left as it is
      std::wstring caption = Item(i);
      // Example: value "01" with caption "Ativo" becomes "01 || Ativo", and back again.
      std::wstring prefix = values_[static_cast<size_t>(i)] + kValueMark;
      if (!showingValues_) {
        SetItemText(i, prefix + caption);
      } else if (caption.compare(0, prefix.size(), prefix) == 0) {
        SetItemText(i, caption.substr(prefix.size()));
      }
    } catch (...) {
      // A single item that cannot be changed is left unchanged.
    }
  }
  // Deleting and reinserting items can lose the selection, so the earlier index is set again.
  SetItemIndex(selected);
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Handle(), nullptr, TRUE);
  // The flag flips even when some items were skipped or failed.
  showingValues_ = !showingValues_;
}

void TListComboBox::SortAll() {
  int count = Count();
  // Sorting runs only when every item has a value, so no caption can be paired with the wrong
  // value.
  if (count <= 0 || values_.size() != static_cast<size_t>(count)) return;
  std::vector<std::wstring> captions = Items();
  int selected = ItemIndex();
  // Follow the selected item through the sort.
  std::wstring selectedCaption = selected >= 0 ? captions[static_cast<size_t>(selected)] : L"";
  std::wstring selectedValue = selected >= 0 ? values_[static_cast<size_t>(selected)] : L"";
  SortCaptionsWithValues(captions, values_);
  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  SetItems(captions);
  int newIndex = -1;
  if (selected >= 0) {
    // The selected item is found again by caption and value together; among exact duplicates the
    // first is taken, which is the same pair.
    for (int i = 0; i < count; ++i)
      if (captions[static_cast<size_t>(i)] == selectedCaption &&
          values_[static_cast<size_t>(i)] == selectedValue) {
        newIndex = i;
        break;
      }
  }
  SetItemIndex(newIndex);
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Handle(), nullptr, TRUE);
}

int TListComboBox::AutoWidth() const {
  int count = Count();
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, FontHandle());
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    std::wstring t = Item(i);
    SIZE sz{};
    GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &sz);
    if (sz.cx > widest) widest = sz.cx;
  }
  int dpi = Dpi();
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  // Eight 96-DPI pixels of margin are added, scaled to the current DPI. A scroll bar's width is
  // added when there are more items than the list shows, taken as 30 when the control reports
  // none.
  int width = widest + MulDiv(8, dpi, 96);
  int visible = static_cast<int>(SendMessageW(Handle(), CB_GETMINVISIBLE, 0, 0));
  if (visible <= 0) visible = 30;
  if (count > visible) width += GetSystemMetrics(SM_CXVSCROLL);
  RECT r{};
  GetWindowRect(Handle(), &r);
  HMONITOR mon = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{sizeof(mi)};
  GetMonitorInfoW(mon, &mi);
  int room = mi.rcMonitor.right - r.left;
  if (width > room) width = room;
  // In 96-DPI pixels, as the control's sizes are given (rounded up).
  width = (width * 96 + dpi - 1) / dpi;
  return width > Width() ? width : 0;
}

bool TListComboBox::HandleKey(WORD key) {
  switch (key) {
    case VK_RETURN:
      if (DroppedDown()) return false;  // the list closes on its own
      NavigateOnEnter(this, OnEnterKeyPress);
      return true;
    case VK_ESCAPE:
      if (DroppedDown()) return false;
      RestoreIniValues();
      return true;
    case VK_F9:
      ToggleValueDisplay();
      return true;
    default:
      return false;
  }
}

void TListComboBox::DoKeyDown(WORD& key, ui::TShiftState shift) {
  ui::TComboBox::DoKeyDown(key, shift);
  // Alt and Ctrl combinations pass through; setting key to 0 stops any further handling of a key
  // that was acted on.
  if (key != 0 && !(shift & (ui::ssAlt | ui::ssCtrl)) && HandleKey(key)) key = 0;
}

LRESULT TListComboBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = ui::TComboBox::WndProc(msg, wp, lp);
      // While the list is closed, asks the dialog manager to hand Enter and Esc to the control
      // instead of using them for the default or cancel button; lp is the message being checked.
      if (lp && (wp == VK_RETURN || wp == VK_ESCAPE) && !DroppedDown()) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      if (HandleKey(static_cast<WORD>(wp))) return 0;
      break;
    case WM_CHAR:
      // The characters that follow Enter and Esc (27) are swallowed, as HandleKey has already
      // acted on the key.
      if ((wp == L'\r' || wp == L'\n' || wp == 27) && !DroppedDown()) return 0;
      break;
    case WM_SETFOCUS:
      if (!loaded_) Loaded();
      break;
    case ui::CN_COMMAND:
      if (HIWORD(wp) == CBN_DROPDOWN && AutoDropDownWidth) {
        int w = AutoWidth();
        if (w > 0) SetDroppedWidth(w);
      }
      break;
    default:
      break;
  }
  return ui::TComboBox::WndProc(msg, wp, lp);
}

}  // namespace qrx
