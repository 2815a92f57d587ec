// Forms: top-level windows with client size, border style, position, the
// Tahoma 8 pt font, modal show with a modal result, and the close protocol
// (OnCloseQuery, OnClose).
//
// Typical use:
//
//   class TFormAsk : public qrx::ui::TForm {
//    public:
//     TFormAsk() {
//       SetCaption(L"Pergunta");
//       SetClientSize(300, 120);
//       auto* ok = Add<TButton>(L"OK");
//       ok->SetName(L"BtnOk");
//       ok->SetBounds(110, 80, 75, 25);
//       ok->SetModalResult(mrOk);
//       ok->SetDefault(true);
//     }
//   };
//   TFormAsk f; if (f.ShowModal() == mrOk) ...
//
// Forms that start work when they appear call PostStart() from their show
// handler and do the work in DoStart() / OnStart (WM_USER + 1), so the window
// is painted first.
#pragma once

#include "ui/Controls.h"

namespace qrx::ui {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poScreenCenter, poOwnerFormCenter, poMainFormCenter, poDefault };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// The private message that forms post to themselves from their show handler.
inline constexpr UINT WM_FORMSTART = WM_USER + 1;

class TForm : public TControl {
 public:
  // owner: the form this one belongs to (centring, z-order); nullptr = the
  // form active when it is shown.
  explicit TForm(TForm* owner = nullptr);
  ~TForm() override;

  static TForm* FromHandle(HWND hwnd);

  // Client size in 96-DPI pixels (scaled to the window's DPI).
  void SetClientSize(int width, int height);
  void SetClientWidth(int w);
  void SetClientHeight(int h);

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle s);
  // Title bar buttons (system menu is implied by any of them).
  void SetBorderIcons(bool systemMenu, bool minimize, bool maximize);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition p);  // applied when the form is shown
  bool StayOnTop() const;
  void SetStayOnTop(bool v);
  void SetIcon(HICON icon);  // not owned
  TForm* Owner() const { return owner_; }
  void SetOwner(TForm* owner) { owner_ = owner; }

  // Modal show: returns the modal result. Setting ModalResult (directly or
  // with a button that has one) closes the form, after OnCloseQuery/OnClose
  // agree; closing through the frame or Close() gives mrCancel.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  // Ends the modal loop with result without asking OnCloseQuery/OnClose
  // (a modeless form is just hidden).
  void EndModal(int result);
  bool IsModal() const { return modal_; }

  // Modeless show and hide (splash, progress windows).
  void Show();
  void Hide();
  // Closes: a modal form gets mrCancel; a modeless one is hidden after
  // OnCloseQuery/OnClose agree.
  void Close();

  // The control that has (or gets, when the form is shown) the focus.
  TControl* ActiveControl() const;
  void SetActiveControl(TControl* c);
  // Moves the focus to the next (or previous) control in tab order.
  void SelectNext(TControl* from, bool forward = true);
  // Buttons pressed by Enter and Esc (the last button set Default / Cancel).
  TButton* DefaultButton() const;
  TButton* CancelButton() const;

  // Acts on the showing, enabled control whose caption marks ch with "&":
  // a button or check box is clicked, a label focuses its FocusControl (or
  // the next control in tab order). Returns false when none matches.
  bool PressAccelerator(wchar_t ch);

  // With KeyPreview the form's OnKeyDown/OnKeyPress see keys before the
  // focused control.
  bool KeyPreview = false;

  // Posts WM_USER + 1 to the form; DoStart/OnStart run when it arrives.
  void PostStart(WPARAM wp = 0, LPARAM lp = 0);

  std::function<void()> OnShow;
  std::function<void()> OnHide;
  std::function<void(bool& canClose)> OnCloseQuery;
  std::function<void(TCloseAction& action)> OnClose;
  std::function<void()> OnStart;  // WM_USER + 1
  std::function<void()> OnDestroy;
  // After the form moved to a monitor of another scale and its controls and
  // fonts were rescaled (pictures drawn by the form are drawn again here).
  std::function<void()> OnDpiChanged;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Asks OnCloseQuery; true when the form may close.
  virtual bool CloseQuery();

 protected:
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  // Handler of WM_USER + 1 (default runs OnStart).
  virtual void DoStart(WPARAM wp, LPARAM lp);

 private:
  friend class TApplication;
  friend class TControl;
  void ApplyPosition();
  void FocusFirst();
  DWORD StyleFor(DWORD* exStyle) const;
  void CloseModal();
  void CollectTabList(const TControl* c, std::vector<TControl*>& out) const;

  TForm* owner_ = nullptr;
  TFormBorderStyle borderStyle_ = bsSizeable;
  bool sysMenu_ = true, minimize_ = true, maximize_ = true;
  TPosition position_ = poDesigned;
  int modalResult_ = 0;
  bool modal_ = false;
  bool forceClose_ = false;
  bool positioned_ = false;
  TControl* activeControl_ = nullptr;
  int dpi_ = 96;  // the window's DPI; layouts are given at 96
};

}  // namespace qrx::ui
