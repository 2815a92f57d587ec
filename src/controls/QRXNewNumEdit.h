// TQRXNewNumEdit: the entry field for numbers. It keeps the edit text (the
// bare number) apart from the shown text (the number in its display format,
// with prefix and suffix), filters what is typed or pasted by the format,
// keeps the value inside its bounds and can open a pocket calculator.
//
//   auto* port = form->Add<qrx::TQRXNewNumEdit>();   // dfInteger, no decimals
//   port->SetName(L"EditPorta");
//   port->SetAsInteger(8080);
//   long long p = port->AsInteger();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/QRXCalculator.h"
#include "controls/QRXInputCommon.h"
#include "controls/QRXNumFormat.h"
#include "ui/Controls.h"

namespace qrx {

// A currency amount in units of 1/10000 (four decimal places).
using TCurrency = std::int64_t;

enum TCriticalPointsCheck { cpNone, cpMinValue, cpMaxValue, cpBoth };

struct TCriticalPoints {
  TCriticalPointsCheck CheckPoints = cpNone;
  TExtended MinValue = 0;
  TExtended MaxValue = 0;
  bool MinValueIncluded = true;  // the minimum itself is in range
  bool MaxValueIncluded = true;
  ui::TColor ColorBelow = ui::clRed;
  ui::TColor ColorAbove = ui::clBlue;
};

class TQRXNewNumEdit : public ui::TEdit {
 public:
  explicit TQRXNewNumEdit(ui::TControl* parent);
  ~TQRXNewNumEdit() override;

  // --- format -------------------------------------------------------------
  TDisplayFormat DisplayFormat() const { return format_; }
  void SetDisplayFormat(TDisplayFormat f);
  unsigned DecimalPlaces() const { return decimals_; }
  // Taken only by the formats with decimals (currency, custom, float, general,
  // percent, scientific, fixed).
  void SetDecimalPlaces(unsigned n);
  const std::wstring& CheckChars() const { return checkChars_; }
  // Settable for dfCheckChars, dfNonCheckChars and dfNone (and dfBcd).
  void SetCheckChars(const std::wstring& chars);
  void RecalcCheckChars();
  const std::wstring& CustomFormat() const { return customFormat_; }
  void SetCustomFormat(const std::wstring& picture);
  bool ZeroEmpty() const { return zeroEmpty_; }
  void SetZeroEmpty(bool v);
  bool AllowEmpty() const { return allowEmpty_; }
  void SetAllowEmpty(bool v);
  bool TrimDecimals() const { return trimDecimals_; }
  void SetTrimDecimals(bool v);
  const std::wstring& DisplayPrefix() const { return prefix_; }
  void SetDisplayPrefix(const std::wstring& v);
  const std::wstring& DisplaySuffix() const { return suffix_; }
  void SetDisplaySuffix(const std::wstring& v);
  bool AutoAlignment() const { return autoAlignment_; }
  void SetAutoAlignment(bool v);
  // True when the keypad's decimal key does not give the system's separator.
  bool ForceDecimalSeparatorInput = false;
  // Ctrl+V / WM_PASTE are honoured.
  bool AllowPaste = true;

  // --- bounds -------------------------------------------------------------
  bool HasMinValue() const { return hasMin_; }
  void SetHasMinValue(bool v);
  TExtended MinValue() const { return min_; }
  void SetMinValue(TExtended v);  // raises MaxValue when above it
  bool HasMaxValue() const { return hasMax_; }
  void SetHasMaxValue(bool v);
  TExtended MaxValue() const { return max_; }
  void SetMaxValue(TExtended v);  // lowers MinValue when below it
  const TCriticalPoints& CriticalPoints() const { return critical_; }
  void SetCriticalPoints(const TCriticalPoints& cp);
  // The critical-point test, then OnIsValid.
  bool IsValid();

  // --- texts and value ----------------------------------------------------
  const std::wstring& EditText() const { return editText_; }
  // Stripped of prefix, suffix and currency sign, filtered, clamped, shown.
  void SetEditText(std::wstring_view text);
  // The shown text (what the window shows).
  std::wstring Text() const { return ui::TEdit::Text(); }
  // Sets the edit text (as SetEditText).
  void SetText(std::wstring_view text) { SetEditText(text); }
  TExtended Value() const;
  void SetValue(TExtended v);
  long long AsInteger() const;
  void SetAsInteger(long long v);
  TCurrency AsCurrency() const;
  void SetAsCurrency(TCurrency v);
  // Integer formats get 0, float formats the value 0, the others an empty
  // text; the calculator history is emptied.
  void Clear();

  // --- focus and calculator -----------------------------------------------
  bool CanFocus() const { return InputCanFocus(this); }
  void SetFocus() { InputSetFocus(this); }
  bool ShowButton() const;
  void SetShowButton(bool v);
  bool ButtonFlat = true;
  WORD CalculatorKey = VK_F3;  // key code 114
  bool CalculatorOpen() const;
  void OpenCalculator();
  // Closes the pop-up; accept writes the calculator's value into the field.
  void CloseCalculator(bool accept);
  void ClearHistory();
  std::vector<std::wstring> History() const;
  TQRXCalculator& Calculator() { return calc_; }

  // --- events -------------------------------------------------------------
  std::function<void()> OnValueChanged;
  // dfCustom: may the character stand at the position of the text?
  std::function<bool(wchar_t ch, size_t pos, std::wstring_view text)> OnCustomValidate;
  // dfCustom: the value for the edit text.
  std::function<void(const std::wstring& editText, TExtended& value)> OnCustomGetValue;
  std::function<void(bool& valid)> OnIsValid;
  // dfCustom: rounds the value before CustomFormat is applied.
  std::function<void(TExtended& value, unsigned decimals)> OnDecimalRounding;
  std::function<void(std::wstring& text)> OnBeforePaste;
  std::function<void()> OnAfterPaste;
  std::function<void(bool& moveToNextControl)> OnEnterKeyPress;
  // Runs instead of the calculator when set.
  std::function<void()> OnButtonClick;
  // The calculator picture on the button (the program's QRXNEWNUMEDITGLYPH).
  HBITMAP ButtonGlyph() const { return button_ ? button_->Glyph() : nullptr; }

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void DoKeyDown(WORD& key, ui::TShiftState shift) override;

 private:
  TCharRules Rules() const;
  const TNumberFormatSettings& Settings() const { return SystemNumberFormat(); }
  void ShowDisplayText();
  void ApplyShownText(std::wstring shown);
  void UpdateCriticalColour();
  void NotifyValueChanged();
  void ClampToBounds();
  void CommitTyped();  // the typed text becomes the edit text
  std::wstring FormattedValue() const;
  void SetWindowTextInternal(const std::wstring& text);
  bool HandleChar(wchar_t& ch);
  void StepValue(wchar_t ch);
  void MakeSigned(bool negative);
  void Paste();
  bool HasPendingTyping() const;
  void ButtonClicked();
  void UpdateAlignment();

  TDisplayFormat format_ = dfInteger;
  unsigned decimals_ = 0;
  std::wstring checkChars_ = L"01234567890";
  std::wstring customFormat_;
  bool zeroEmpty_ = false;
  bool allowEmpty_ = false;
  bool trimDecimals_ = false;
  std::wstring prefix_, suffix_;
  bool autoAlignment_ = true;
  bool hasMin_ = false, hasMax_ = false;
  TExtended min_ = 0, max_ = 0;
  TCriticalPoints critical_;
  bool criticalActive_ = false;
  ui::TColor fontColorBefore_ = ui::clDefault;

  std::wstring editText_;
  std::wstring entryText_;
  std::wstring shownText_;
  bool clamping_ = false;
  bool settingText_ = false;
  WORD lastKey_ = 0;
  bool loading_ = true;

  std::unique_ptr<TQRXEditButton> button_;
  TQRXCalculator calc_;
};

}  // namespace qrx
