// The main window of the uninstaller: asks once, removes the product named
// on the command line and shows the outcome.
#pragma once

#include <string>

#include "ui/UI.h"
#include "uninstaller/UninstallEngine.h"

namespace qrx {

// Retries of a file that can't be deleted in an unattended removal, and the
// pause before each; then the file is given up (an error).
struct TUnattendedRetry {
  int Retries = 10;
  unsigned DelayMs = 1000;
  std::wstring Last;
  int Done = 0;
  // 4 (Retry) after the pause, or 2 (Cancel) once the retries are spent.
  int Answer(const std::wstring& text);
};

// Starts `program` elevated ("runas", hidden) with the arguments and waits
// while messages flow; its exit code, or the system error when it could not
// start.
DWORD RunProgramElevated(HWND owner, const std::wstring& program, const std::wstring& arguments);

// The exit code a finished removal gives: 0, or 1603 with errors or a
// program-list entry left behind.
int RemovalExitCode(const TUninstaller& uninstaller);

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
  // /SILENT: no confirmation, no message boxes (they go to the log), a file
  // that can't be deleted is retried for a while and then counted as an
  // error, and the window closes by itself at the end.
  bool Unattended = false;
  // The program's exit code: 0 removed, 1602 declined in the confirmation,
  // 1603 not found, in use or finished with errors.
  int ExitCode = 1602;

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
  TUnattendedRetry FRetry;
};

}  // namespace qrx
