// Pocket calculator of the numeric edit: the arithmetic as a plain class and
// the pop-up window that shows it with its keys and a history list.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/QRXNumFormat.h"

namespace qrx {

// Keys: '0'..'9', '.' or ',' (decimal point), '+', '-', '*', '/', '=',
// '%', 'Q' (square root), 'R' (1/x), '_' (change sign), 'C' (clear), '\b'.
class TCalcEngine {
 public:
  // Processes one key; false when the key is not a calculator key.
  bool Key(wchar_t key);
  void Clear();
  void SetValue(TExtended v);
  TExtended Value() const;
  bool Error() const { return error_; }
  // The display: the number being typed, or the last result.
  std::wstring DisplayText(const TNumberFormatSettings& s) const;

 private:
  void Apply();
  TExtended acc_ = 0;
  TExtended cur_ = 0;
  wchar_t op_ = 0;       // pending operation
  bool typing_ = false;  // digits are being entered into entry_
  std::wstring entry_;   // typed digits with '.' as the point
  bool error_ = false;
};

// The history line of a key: the value as "#,##0.00", a blank and the key's
// sign; empty for digits, the decimal point and Backspace.
std::wstring CalcHistoryLine(wchar_t key, TExtended value, const TNumberFormatSettings& s);

// The pop-up: 247 x 127 pixels, keys on the left, history list at 135,6 of
// 113 x 104. It never takes the focus: the edit that owns it keeps the
// keyboard and feeds keys through Key().
class TQRXCalculator {
 public:
  TQRXCalculator();
  ~TQRXCalculator();
  TQRXCalculator(const TQRXCalculator&) = delete;
  TQRXCalculator& operator=(const TQRXCalculator&) = delete;

  // Shows the pop-up below (or above) the rectangle, owned by `owner`.
  void Popup(HWND owner, const RECT& anchorScreen, TExtended value);
  void Hide();
  bool Visible() const;
  HWND Handle() const { return hwnd_; }

  // One key press from the keyboard or a click: arithmetic, history, display.
  bool Key(wchar_t key);
  TExtended Value() const { return engine_.Value(); }
  const std::vector<std::wstring>& History() const { return history_; }
  void ClearHistory();
  std::wstring DisplayText() const;
  HWND HistoryList() const { return list_; }

  // A key clicked with the mouse ('=' also comes from Enter).
  std::function<void(wchar_t key)> OnKeyClick;

 private:
  static LRESULT CALLBACK WndProcStatic(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK ListProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  void Create(HWND owner);
  void Paint(HDC dc);
  int KeyAt(POINT p) const;
  RECT KeyRect(int index) const;
  void AddHistory(const std::wstring& line);

  HWND hwnd_ = nullptr;
  HWND list_ = nullptr;
  HFONT keyFont_ = nullptr;
  HFONT listFont_ = nullptr;
  TCalcEngine engine_;
  std::vector<std::wstring> history_;
  int pressed_ = -1;
};

}  // namespace qrx
