/*
 * Edits with trimmed text, filtered paste, Alt+Up and Alt+Down case changes and Enter navigation,
 * and a combo edit that adds an ellipsis button and word selection on double-click. While
 * PopupOpen is true, Enter and the Alt arrows are left to the base edit. TQRXNewComboEdit owns its
 * TQRXEditButton, relays its clicks to OnButtonClick and lays it out again on every WM_SIZE.
 */
#include "controls/QRXNewEdit.h"

#include "support/Strings.h"

namespace qrx {

namespace {

bool IsWordDelimiter(wchar_t c) {
  switch (c) {
    case L' ': case L',': case L'.': case L'/': case L':': case L';': case L'\\': case L'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The word runs from the caret back and forward to the nearest delimiter; in "a,bc.d" caret 3
// gives start 2, length 2, and caret 1 gives start 0, length 1.
void WordRangeAt(std::wstring_view text, int caret, int& start, int& length) {
  int n = static_cast<int>(text.size());
  if (caret < 0) caret = 0;
  if (caret > n) caret = n;
  int b = caret, e = caret;
  while (b > 0 && !IsWordDelimiter(text[static_cast<size_t>(b - 1)])) --b;
  while (e < n && !IsWordDelimiter(text[static_cast<size_t>(e)])) ++e;
  start = b;
  length = e - b;
}

// --- TQRXNewEdit -----------------------------------------------------------------

TQRXNewEdit::TQRXNewEdit(ui::TControl* parent) : ui::TEdit(parent) {}

std::wstring TQRXNewEdit::Text() const {
  std::wstring t = ui::TEdit::Text();
  // Trimming applies both to the text read here and to the text set, but not to the base Text used
  // elsewhere.
  return TrimText ? Trim(t) : t;
}

void TQRXNewEdit::SetText(std::wstring_view text) {
  ui::TEdit::SetText(TrimText ? Trim(text) : std::wstring(text));
}

void TQRXNewEdit::ChangeCase(bool upper) {
  std::wstring t = ui::TEdit::Text();
  std::wstring changed = upper ? UpperCase(t) : LowerCase(t);
  if (changed != t) {
    SelectAll();
    // Replacing the selection keeps the change undoable and counts as typing.
    SendMessageW(Handle(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(changed.c_str()));
  }
  // The whole text ends selected whether or not the case changed.
  SelectAll();
}

void TQRXNewEdit::Paste() {
  if (ReadOnly() || !AllowPaste) return;
  FilterClipboard(Handle(), OnBeforePaste);
  // The base procedure is called directly, since WM_PASTE through this WndProc would come back to
  // Paste.
  ui::TEdit::WndProc(WM_PASTE, 0, 0);
  // The clipboard keeps the filtered text after the paste.
  if (OnAfterPaste) OnAfterPaste();
}

void TQRXNewEdit::DoKeyDown(WORD& key, ui::TShiftState shift) {
  ui::TEdit::DoKeyDown(key, shift);
  if (key == VK_RETURN && !PopupOpen()) {
    NavigateOnEnter(this, OnEnterKeyPress);
    key = 0;
  } else if ((key == VK_UP || key == VK_DOWN) && (shift & ui::ssAlt) && !PopupOpen()) {
    ChangeCase(key == VK_UP);
    key = 0;
  }
}

LRESULT TQRXNewEdit::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (PaintDisabledEdit(Handle(), msg, wp)) return 0;
  switch (msg) {
    case WM_GETDLGCODE: {
      LRESULT code = ui::TEdit::WndProc(msg, wp, lp);
      if (lp && wp == VK_RETURN && !PopupOpen()) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      // Reached when the key was sent straight to the window.
      if (wp == VK_RETURN && !PopupOpen()) {
        NavigateOnEnter(this, OnEnterKeyPress);
        return 0;
      }
      break;
    case WM_SYSKEYDOWN:
      // Alt combinations reach the window as WM_SYSKEYDOWN, so the case change is handled here
      // too.
      if ((wp == VK_UP || wp == VK_DOWN) && !PopupOpen()) {
        ChangeCase(wp == VK_UP);
        return 0;
      }
      break;
    case WM_CHAR:
      if ((wp == L'\r' || wp == L'\n') && !PopupOpen()) return 0;
      break;
    case WM_PASTE:
      Paste();
      return 0;
    default:
      break;
  }
  return ui::TEdit::WndProc(msg, wp, lp);
}

// --- TQRXNewComboEdit -------------------------------------------------------------

TQRXNewComboEdit::TQRXNewComboEdit(ui::TControl* parent) : TQRXNewEdit(parent) {
  // The button is a child of the edit window and is destroyed together with this object.
  button_ = std::make_unique<TQRXEditButton>(Handle(), TQRXEditButton::gkEllipsis);
  button_->OnClick = [this] { ButtonClick(); };
  button_->SetVisible(true);
}

TQRXNewComboEdit::~TQRXNewComboEdit() = default;

bool TQRXNewComboEdit::ShowButton() const { return button_ && button_->Visible(); }

void TQRXNewComboEdit::SetShowButton(bool v) {
  if (button_) button_->SetVisible(v);
}

void TQRXNewComboEdit::ButtonClick() {
  if (!Enabled()) return;
  if (OnButtonClick) OnButtonClick();
}

void TQRXNewComboEdit::SelectWordAt(int caret) {
  int start = 0, length = 0;
  WordRangeAt(ui::TEdit::Text(), caret, start, length);
  SendMessageW(Handle(), EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(start + length));
}

LRESULT TQRXNewComboEdit::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDBLCLK: {
      // The caret goes where the mouse is; then the word around it is selected
      // instead of the edit's own double-click selection.
      LRESULT hit = SendMessageW(Handle(), EM_CHARFROMPOS, 0, lp);
      int caret = static_cast<int>(LOWORD(hit));
      // When the high word is 0xFFFF the caret is taken as the end of the text.
      if (HIWORD(hit) == 0xFFFF) caret = static_cast<int>(ui::TEdit::Text().size());
      if (OnDblClick) OnDblClick();
      SelectWordAt(caret);
      // Returning 0 skips the edit's own double-click selection.
      return 0;
    }
    case WM_KEYDOWN:
      // ClickKey acts as a button click only while the button is shown; zero disables it.
      if (ClickKey != 0 && wp == ClickKey && ShowButton()) {
        ButtonClick();
        return 0;
      }
      break;
    case WM_SIZE:
      // The message still goes on to the base edit after the button is placed.
      if (button_) button_->Layout();
      break;
    default:
      break;
  }
  return TQRXNewEdit::WndProc(msg, wp, lp);
}

}  // namespace qrx
