// The main window of the uninstaller: asks once, removes the product named
// on the command line and shows the outcome.
#pragma once

#include <string>

#include "ui/UI.h"
#include "uninstaller/UninstallEngine.h"

namespace qrx {

class TFormMain : public ui::TForm, private TUninstallView {
 public:
  explicit TFormMain(std::wstring productName);

  ui::TImage* QRXImage;
  ui::TImage* Image1;
  ui::TLabel* LabelPrograma;
  ui::TProgressBar* ProgressBar;
  ui::TLabel* LabelStatus;
  ui::TBevel* Bevel1;
  ui::TButton* BtnDetalhes;
  ui::TButton* BtnOk;

  const TUninstaller& Uninstaller() const { return FUninstaller; }
  TUninstaller& Uninstaller() { return FUninstaller; }
  // The program started elevated for the program-list entry: this program's
  // own file.
  std::wstring ElevatedProgram;
  bool CloseAllowed() const { return FCloseAllowed; }

 private:
  void FormShow();
  void FormStart();
  void RunRemoval();
  void CloseNow();

  // TUninstallView
  void SetStatus(const std::wstring& text) override;
  void SetProgressMax(int max) override;
  void StepProgress() override;
  void ProcessMessages() override;
  int AskRetryDelete(const std::wstring& text) override;
  DWORD RunElevated(const std::wstring& arguments) override;
  void RefreshProgress(bool now);

  TUninstaller FUninstaller;
  bool FCloseAllowed = false;
  std::wstring FPendingStatus;
  bool FStatusPending = false;
  int FSteps = 0;
  ULONGLONG FLastRefresh = 0;
};

}  // namespace qrx
