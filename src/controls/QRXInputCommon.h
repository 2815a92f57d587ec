// Keyboard and focus behaviour shared by the input controls: Enter moves to
// the next field (Shift+Enter to the previous one), focusing a control that
// cannot take the focus is quietly ignored, and the button of the button edits.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ui/Forms.h"

namespace qrx {

// Asks onEnterKeyPress (MoveToNextControl starts true); when it stays true and
// the control sits on a form, the form shows focus rectangles and the focus
// moves to the next control in tab order (the previous one with Shift).
void NavigateOnEnter(ui::TControl* control,
                     const std::function<void(bool& moveToNextControl)>& onEnterKeyPress);

// True when the control has a parent form, it and every parent up to that form
// are visible and enabled, and the form is visible or is not the active form.
bool InputCanFocus(const ui::TControl* control);
// Focuses the control when InputCanFocus; a refusal because the window is
// disabled or invisible is swallowed.
void InputSetFocus(ui::TControl* control);

// A disabled edit shows its text in the normal text colour on the button-face
// colour (the system control would grey it). Call from the edit's WndProc:
// true when it painted (WM_PAINT, WM_PRINTCLIENT of a disabled edit).
bool PaintDisabledEdit(HWND edit, UINT msg, WPARAM wp);

// Hands the clipboard's text to fn, which may change it, and puts the result
// back on the clipboard. Nothing happens when fn is empty or the clipboard
// holds no text.
void FilterClipboard(HWND owner, const std::function<void(std::wstring&)>& fn);

// The flat button inside a button edit. It never takes the focus from the
// edit; a click runs OnClick.
class TQRXEditButton {
 public:
  enum TGlyphKind { gkEllipsis, gkCalculator };
  TQRXEditButton(HWND edit, TGlyphKind glyph);
  ~TQRXEditButton();
  TQRXEditButton(const TQRXEditButton&) = delete;
  TQRXEditButton& operator=(const TQRXEditButton&) = delete;

  HWND Handle() const { return hwnd_; }
  bool Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }
  void SetVisible(bool v);
  // Places the button at the right edge of the edit and keeps the text clear of it.
  void Layout();
  int Width() const;
  // A bitmap for the face (the bottom-left... fuchsia pixels are transparent); owned.
  void SetGlyph(HBITMAP bmp);
  HBITMAP Glyph() const { return glyph_; }
  void Click();
  std::function<void()> OnClick;

 private:
  static LRESULT CALLBACK WndProcStatic(HWND, UINT, WPARAM, LPARAM);
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  void Paint(HDC dc);

  HWND edit_;
  HWND hwnd_ = nullptr;
  TGlyphKind kind_;
  HBITMAP glyph_ = nullptr;
  bool pressed_ = false;
};

}  // namespace qrx
