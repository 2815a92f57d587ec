// The installation wizard: one form with six stacked pages (welcome, read-me
// and terms, folders, confirmation, progress, completion). The elevated copy
// shows it from page 1 and runs the install on page 5; the launcher shows it
// at page 6, where the registration runs before the window appears.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/QRXNewEdit.h"
#include "definition/InstallConsts.h"
#include "support/CommandLine.h"
#include "ui/Forms.h"
#include "wizard/InstallEngine.h"

namespace qrx {

class TPackageSource;

class TWizardLinkLabel;
class TUnattendedInstallUI;

class TFormInstallInfo : public ui::TForm, public IInstallUI {
 public:
  // tempFolder: the package folder (TempFolder). previousFolder: the earlier
  // install folder; set to the program files folder + Pasta when empty.
  TFormInstallInfo(std::wstring tempFolder, std::wstring& previousFolder,
                   TInstallServices* services = nullptr);
  ~TFormInstallInfo() override;

  std::unique_ptr<TInstallIni> InstallInf;
  std::uint8_t Step = 1;
  std::uint8_t OldStep = 1;
  // The elevated copy's exit code: 1 when the install run completed, 1603
  // when it failed, 1602 when it was cancelled or never started.
  int ExitCode = kExitCancelled;

  bool CopyCancelled() const { return FEngine->CopyCancelled; }
  TInstallEngine& Engine() { return *FEngine; }

  // Controls (names as on the form).
  ui::TImage* Image1 = nullptr;
  ui::TShape* Shape1 = nullptr;
  TWizardLinkLabel* Label2 = nullptr;
  ui::TBevel* Bevel1 = nullptr;
  ui::TButton* BtnPrior = nullptr;
  ui::TButton* BtnNext = nullptr;
  ui::TButton* BtnCancel = nullptr;
  ui::TPanel* Panels[6] = {};
  ui::TLabel* Label1 = nullptr;
  ui::TLabel* Label3 = nullptr;
  ui::TMemo* MemoInfo = nullptr;
  ui::TCheckBox* CheckOk = nullptr;
  ui::TLabel* Label6 = nullptr;
  ui::TLabel* Label4 = nullptr;
  TQRXNewComboEdit* EditPastaDestino = nullptr;  // "..." opens the folder dialog
  ui::TLabel* Label5 = nullptr;
  ui::TEdit* EditFolder = nullptr;
  ui::TListBox* ListFolders = nullptr;
  ui::TLabel* Label9 = nullptr;
  ui::TLabel* Label7 = nullptr;
  ui::TMemo* MemoStartCopy = nullptr;
  ui::TLabel* Label11 = nullptr;
  ui::TProgressBar* ProgressBar1 = nullptr;
  ui::TProgressBar* ProgressBar2 = nullptr;
  ui::TLabel* LabelProgress = nullptr;
  ui::TLabel* Label10 = nullptr;
  ui::TLabel* Label8 = nullptr;
  ui::TCheckBox* CheckRun = nullptr;
  ui::TCheckBox* CheckRestart = nullptr;

  void ShowStep();
  bool ValidateStep();
  // The package was found damaged while the pages were up: the message, then
  // the wizard closes (1603). Once the install run has begun, the run's own
  // wait for the package reports it instead, and this does nothing.
  void PackageDamaged();
  // Unattended run of the elevated copy: the switches' folders, the pages'
  // checks with their default answers, then the install run with the
  // progress page shown (showProgress) or no window at all. Gives ExitCode.
  int RunUnattended(bool showProgress);
  // Unattended completion in the launcher: registration without a window,
  // no program started, a restart only when the definition asks for it and
  // /NORESTART is absent. Gives 0 or 3010.
  int RunUnattendedCompletion();
  void BtnNextClick();
  void BtnPriorClick();
  void BtnCancelClick();
  void EditPastaDestinoButtonClick();
  void ListFoldersClick();
  void CheckRunClick();
  void CheckRestartClick();
  void FormCloseQuery(bool& canClose);
  void Label2Click();
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Providers for the path macros.
  std::wstring GetInstallPath() const;
  std::wstring GetProgramMenuPath() const;

  // IInstallUI
  void SetStatus(const std::wstring& text) override;
  void SetOverallMax(int max) override;
  void SetOverallPos(int pos) override;
  void StepOverall() override;
  void SetCurrentPos(int percent) override;
  int Ask(TAskKind kind, const std::wstring& text, std::initializer_list<TAskButton> buttons) override;
  void Inform(const std::wstring& text) override;
  void ProcessMessages() override;
  void SetCancelEnabled(bool enabled) override;
  void DestinationRead(const std::wstring& destination, const std::wstring& menuFolder) override;
  ui::TLabel* ProgressLabel() override { return LabelProgress; }
  ui::TProgressBar* FileProgressBar() override { return ProgressBar2; }
  void PlacingFiles(bool placing) override;
  // True while files are placed (a shutdown or logoff is then held).
  bool Placing() const { return FPlacing; }

 private:
  void CreateControls();
  void FormCreate();
  void LoadInstallIni();
  void SetupPages();
  void ShowOnlyPanel(int number);
  void RunInstallPage();
  void RunRegistrationPage();
  void InstallCloseQuery(bool on);
  void ProgressPageCloseRequest();
  static std::wstring WebAddressCaption();

  std::wstring FTempFolder;
  bool FPlacing = false;
  std::wstring& FPreviousFolder;
  std::unique_ptr<TInstallServices> FOwnServices;
  TInstallServices* FServices;
  std::unique_ptr<TInstallEngine> FEngine;
  // The engine's answers in an unattended run (null otherwise).
  std::unique_ptr<TUnattendedInstallUI> FUnattended;
  HICON FIcon = nullptr;
};

// The one wizard of the process (set while a wizard form exists).
extern TFormInstallInfo* FormInstallInfo;

// Start-menu folders of both programs menus: names only, each once (any
// case), sorted.
std::vector<std::wstring> ListProgramMenuFolders();
// Text of a read-me file: a byte-order mark picks the encoding, otherwise
// the ANSI code page.
std::wstring LoadReadMeText(const std::wstring& file);

// Elevated copy: the wizard from page 1. Returns the process exit code: 1
// when the install run completed, else 0. `packageFolder` is where the
// package's files are read from; the completed run writes caminho.ini there
// and gives its path to `handOver` (when set), which passes it on to the
// launcher and gives true once the launcher has registered the product;
// `completed` (when set) is called once the run's end is in its journal.
// The install run first calls `waitForPackage` (when set), which returns once
// the package folder is complete.
int ShowInstallWizard(const std::wstring& packageFolder, std::wstring& previousFolder,
                      std::function<bool(const std::wstring& caminhoIni)> handOver = nullptr,
                      std::function<void()> waitForPackage = nullptr, TPackageSource* source = nullptr,
                      std::function<void(const std::wstring& caminhoIni)> completed = nullptr);
// Launcher, after the elevated copy ended with 1: registration, then the
// completion page. Gives the launcher's exit code: 0, or 3010 when the
// definition asks for a restart that was not made (declined, or /NORESTART).
int ShowInstallCompletion(const std::wstring& tempFolder, std::wstring& previousFolder);
// The same in two parts: the form is built (hidden) first, so the launcher
// can build it while the elevated copy runs, and run later.
std::unique_ptr<TFormInstallInfo> CreateInstallCompletion(const std::wstring& tempFolder,
                                                          std::wstring& previousFolder);
int RunInstallCompletion(TFormInstallInfo& form);

}  // namespace qrx
