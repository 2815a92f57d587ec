// Progress window: a message, a counter, a bar and an optional Cancel button
// on TFormOnTop. Screen updates and message processing are throttled to one
// every 500 ms, and the bar never has more than 1000 steps, so a count in the
// hundreds of thousands costs no more repainting than a small one.
//
//   auto win = CreateMessageProgress(L"Cópia", L"Copiando...", true, true);
//   win->SetProgressCount(n);
//   for (...) { ...; win->DoProgress(1); if (win->ProcessCanceled()) break; }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/QRXDialogs_FormOnTop.h"
#include "dialogs/uTaskBarListProgress.h"
#include "ui/Controls.h"

namespace qrx {

class TCustomFormMessageProgress;
// Asked before a cancel; setting CanCancel to false refuses it.
using TCanCancelProc = std::function<void(TCustomFormMessageProgress& Sender, bool& CanCancel)>;

class TCustomFormMessageProgress : public TFormOnTop {
 public:
  explicit TCustomFormMessageProgress(ui::TForm* owner = nullptr);
  ~TCustomFormMessageProgress() override;

  void ProgressReset();
  void DoProgress(int Value);
  void ProcessMessages();
  void ForceUpdate();
  void HideCounting();

  bool CanCancelProcess() const { return FCanCancelProc; }
  void SetCanCancelProcess(bool v);
  const std::wstring& Mensagem() const { return FMensagem; }
  void SetMensagem(const std::wstring& text);
  // Read and written without a screen update (shown at the next one).
  const std::wstring& NextMensagem() const { return FMensagem; }
  void SetNextMensagem(const std::wstring& text) { FMensagem = text; }
  bool ProcessCanceled() const { return FProcessCanceled; }
  void SetProcessCanceled(bool v);
  int ProgressCount() const { return Total; }
  void SetProgressCount(int count);
  TCanCancelProc OnCancelProc;

  // Controls.
  ui::TGroupBox* GroupBox1 = nullptr;
  ui::TLabel* Label2 = nullptr;
  ui::TLabel* LabelProgress = nullptr;
  ui::TProgressBar* ProgressBar = nullptr;
  ui::TLabel* Message = nullptr;
  ui::TButton* BtnCancel = nullptr;
  std::unique_ptr<TTaskbarListProgress> TaskbarListProgress1;

  // Counters (read by tests and callers that show their own figures).
  int Position = 0;
  int Total = 0;
  int InternalCount = 0;
  int InternalLoop = 0;
  int DetailEtapas = 0;
  int DetailEtapaRecs = 0;
  // Number of full updates so far (each one serviced the message queue).
  int FullUpdates() const { return fullUpdates_; }

  // Source of the tick count that paces the updates (GetTickCount).
  std::function<DWORD()> Clock = GetTickCount;

 protected:
  void BtnCancelClick();
  void ComputeSteps();
  void UpdateDisplay(bool full);

  std::wstring FMensagem;
  DWORD FLastTickCount = 0;
  bool FProcessing = false;
  bool FCanCancelProc = false;
  bool FProcessCanceled = false;

 private:
  int fullUpdates_ = 0;
};

class TFormMessageProgress : public TCustomFormMessageProgress {
 public:
  using TCustomFormMessageProgress::TCustomFormMessageProgress;
};

// Creates a progress window without owner, sets its caption, message and
// cancel offer, shows it (not modally) when Show is true, processes pending
// messages and returns it; the caller destroys it.
std::unique_ptr<TFormMessageProgress> CreateMessageProgress(const std::wstring& Caption, const std::wstring& Mensagem,
                                                            bool CanCancel, bool Show);

}  // namespace qrx
