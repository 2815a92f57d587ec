/*
 * Runs the progress window. SetProgressCount splits the total into bar steps of DetailEtapaRecs
 * items each. DoProgress adds counts and moves the bar one step per full group, and UpdateDisplay
 * writes all the controls. A partial update calls ProcessMessages, which does a full update
 * (servicing the message queue) only after more than 500 ms on Clock, or when none has happened
 * yet. Cancelling is first offered to OnCancelProc, then shown on the button and message.
 */
#include "dialogs/QRXDialogs_FormMessageProgress.h"

#include <cmath>

#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

TCustomFormMessageProgress::TCustomFormMessageProgress(ui::TForm* owner) : TFormOnTop(owner) {
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons(false, false, false);
  SetClientSize(305, 164);
  SetCursorShape(IDC_WAIT);
  SetPosition(ui::poOwnerFormCenter);

  GroupBox1 = ui::Place(Add<ui::TGroupBox>(), L"GroupBox1", 8, 6, 289, 103);

  Label2 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Progresso:"), L"Label2", 16, 20, 120, 13);
  Label2->SetShowAccelChar(false);

  LabelProgress = ui::Place(GroupBox1->Add<ui::TLabel>(L"00000/00000"), L"LabelProgress", 144, 20, 129, 13);
  LabelProgress->SetAlignment(ui::taRightJustify);
  LabelProgress->SetShowAccelChar(false);

  ProgressBar = ui::Place(GroupBox1->Add<ui::TProgressBar>(), L"ProgressBar", 16, 40, 257, 17);
  ProgressBar->Step = 1;

  Message = ui::Place(GroupBox1->Add<ui::TLabel>(), L"Message", 16, 64, 257, 28);
  Message->SetAlignment(ui::taCenter);
  Message->SetWordWrap(true);
  Message->SetShowAccelChar(false);

  BtnCancel = ui::Place(Add<ui::TButton>(L"Cancelar"), L"BtnCancel", 108, 124, 89, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->SetEnabled(false);
  BtnCancel->OnClick = [this] { BtnCancelClick(); };

  TaskbarListProgress1 = std::make_unique<TTaskbarListProgress>();
  TaskbarListProgress1->SetProgressBar(ProgressBar->Handle());
}

TCustomFormMessageProgress::~TCustomFormMessageProgress() { TaskbarListProgress1.reset(); }

void TCustomFormMessageProgress::ComputeSteps() {
  // A count of 0 (or less) has no steps; the bar stays empty.
  if (Total <= 0) {
    DetailEtapaRecs = 0;
    DetailEtapas = 0;
  } else {
    // Items per step: Total 2500 gives ceil(2.5) = 3, then ceil(2500 / 3) = 834 steps. Any Total
    // up to 1000 gives 1 item per step.
    DetailEtapaRecs = static_cast<int>(std::ceil(Total / 1000.0));
    DetailEtapas = static_cast<int>(std::ceil(static_cast<double>(Total) / DetailEtapaRecs));
  }
  UpdateDisplay(false);
}

void TCustomFormMessageProgress::UpdateDisplay(bool full) {
  ProgressBar->SetMax(DetailEtapas);
  ProgressBar->SetPosition(Position);
  // "%.5d" pads to five digits, so 42 of 2500 reads "00042/02500".
  LabelProgress->SetCaption(Format(L"%.5d/%.5d", InternalCount, Total));
  Message->SetCaption(FMensagem);
  if (!full) {
    // A partial update leaves queue servicing to the 500 ms throttle.
    ProcessMessages();
    return;
  }
  // Restarts the 500 ms window from now.
  FLastTickCount = Clock();
  ++fullUpdates_;
  ui::Application().ProcessMessages();
}

void TCustomFormMessageProgress::ProcessMessages() {
  // Servicing the queue can run code that calls back into this window. The flag stops those calls
  // from nesting another update.
  if (FProcessing) return;
  FProcessing = true;
  // The guard clears the flag on every exit, an exception included.
  struct Clear {
    bool& f;
    ~Clear() { f = false; }
  } clear{FProcessing};
  // DWORD subtraction stays right across a tick-count wrap. fullUpdates_ == 0 makes the very first
  // call repaint at once.
  if (Clock() - FLastTickCount > 500 || fullUpdates_ == 0) UpdateDisplay(true);
}

void TCustomFormMessageProgress::DoProgress(int Value) {
  InternalCount += Value;
  InternalLoop += Value;
  // With DetailEtapaRecs 3, the first two calls of 1 return here, and the third moves Position by
  // 1 and leaves 0. When Total is 0, DetailEtapaRecs is 0, so each call repaints without moving
  // the bar.
  if (InternalLoop < DetailEtapaRecs) return;
  if (DetailEtapaRecs > 0) {
    Position += InternalLoop / DetailEtapaRecs;
    InternalLoop = InternalLoop % DetailEtapaRecs;
  }
  UpdateDisplay(false);
}

void TCustomFormMessageProgress::ProgressReset() {
  Position = Total = InternalCount = InternalLoop = 0;
  UpdateDisplay(true);
}

void TCustomFormMessageProgress::ForceUpdate() { UpdateDisplay(true); }

void TCustomFormMessageProgress::HideCounting() {
  LabelProgress->SetVisible(false);
  ui::Application().ProcessMessages();
}

void TCustomFormMessageProgress::SetMensagem(const std::wstring& text) {
  // The same text again costs no repaint.
  if (text == FMensagem) return;
  FMensagem = text;
  UpdateDisplay(true);
}

void TCustomFormMessageProgress::SetCanCancelProcess(bool v) {
  if (v == FCanCancelProc) return;
  FCanCancelProc = v;
  BtnCancel->SetEnabled(v);
  // Services the queue so the button's new state shows at once.
  ui::Application().ProcessMessages();
}

void TCustomFormMessageProgress::SetProcessCanceled(bool v) {
  if (v == FProcessCanceled) return;
  FProcessCanceled = v;
  // Setting false only clears the flag. Caption, button state and message stay as the cancel left
  // them.
  if (v) {
    BtnCancel->SetEnabled(false);
    BtnCancel->SetCaption(L"Cancelando");
    SetMensagem(L"Cancelando...");
  }
}

void TCustomFormMessageProgress::SetProgressCount(int count) {
  Total = count;
  ComputeSteps();
}

void TCustomFormMessageProgress::BtnCancelClick() {
  if (OnCancelProc) {
    // With no handler, or a handler that leaves the flag true, the cancel goes ahead.
    bool canCancel = true;
    OnCancelProc(*this, canCancel);
    if (!canCancel) return;
  }
  SetProcessCanceled(true);
}

std::unique_ptr<TFormMessageProgress> CreateMessageProgress(const std::wstring& Caption, const std::wstring& Mensagem,
                                                            bool CanCancel, bool Show) {
  // Created without owner, so the returned unique_ptr is its only owner.
  auto win = std::make_unique<TFormMessageProgress>(nullptr);
  win->SetCaption(Caption);
  win->SetMensagem(Mensagem);
  win->SetCanCancelProcess(CanCancel);
  if (Show) win->Show();
  ui::Application().ProcessMessages();
  return win;
}

}  // namespace qrx
