// Current bodies of the hand-overs declared in Seams.h.
//
// The start-up sequence's links to the other subsystems
// (RunStartupExtraction -> TFormInstallInit of bootstrap/UnitInstallRead).
#include "bootstrap/Seams.h"

#include <commctrl.h>
#include <objbase.h>

#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "bootstrap/Launcher.h"
#include "bootstrap/ProtectedPackage.h"
#include "bootstrap/TestHooks.h"
#include "bootstrap/UnitInstallRead.h"
#include "definition/InstallConsts.h"
#include "definition/QRXTypes.h"
#include "dialogs/QRXError.h"
#include "support/CommandLine.h"
#include "support/Exceptions.h"
#include "support/HandOver.h"
#include "support/InstallLog.h"
#include "support/RunRecord.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "wizard/UnitInstallInfo.h"

namespace qrx::seams {

void InitApplication() {
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  ui::Application().SetTitle(settings::AppTitle);
}

HWND ApplicationWindow() { return ui::Application().Handle(); }

void ShowErrorBox(const std::wstring& message) {
  ui::Application().HandleException(Exception(message));
}

void ShowError(const std::wstring& message) { MsgError(message); }

void ShowHelp(const std::wstring& text) { MsgInformation(text); }

bool RunStartupExtraction(bool unattended) {
  // The launcher's 7z.dll: its carried copy, from a folder of its own.
  try {
    ArchiveEnvironment().OwnFolder = PrivateArchiveLibraryFolder();
  } catch (const Exception&) {
  }
  return unattended ? qrx::RunInstallReadUnattended(TempFolder) : qrx::RunInstallRead(TempFolder);
}

std::wstring ReadProductName(const std::wstring& installIni) {
  TInstallIni ini(installIni);
  return ini.Nome();
}

namespace {
std::unique_ptr<TFormInstallInfo>& PreparedCompletion() {
  static std::unique_ptr<TFormInstallInfo> form;
  return form;
}
}  // namespace

void PrepareInstallWizard() {
  try {
    PreparedCompletion() = qrx::CreateInstallCompletion(TempFolder, PreviousFolder);
  } catch (...) {
    PreparedCompletion().reset();
  }
}

void DiscardPreparedWizard() { PreparedCompletion().reset(); }

int ShowInstallWizard(int step) {
  if (step == 6) {
    std::unique_ptr<TFormInstallInfo> form = std::move(PreparedCompletion());
    if (form) return qrx::RunInstallCompletion(*form);
    return qrx::ShowInstallCompletion(TempFolder, PreviousFolder);
  }
  // The elevated copy works from its own copy of the package, in a folder
  // the launching user can't write; caminho.ini is written there too and
  // reaches the launcher through the hand-over channel, never through a
  // file in TempFolder.
  TProtectedPackage package;
  // The package's files are checked while the first pages show; damage
  // found then ends the wizard at once.
  package.SetOnDamaged([](const std::wstring& reason) {
    LogLine(L"Pacote de instalação danificado: " + reason);
    if (FormInstallInfo) FormInstallInfo->PackageDamaged();
  });
  if (!testhooks::FillProtectedPackage(package)) package.Begin();
  // Runs once the first window of this copy takes messages.
  ui::QueueOnMainThread(package.PagesShownSignal());
  testhooks::Record(L"elevated-package", package.Folder());
  // An earlier run of this product that stopped halfway (killed, a crash,
  // the session ended) is finished before anything else is done.
  const std::wstring productName = ReadProductName(package.Folder() + L"Install.ini");
  const std::wstring recovered = RecoverInterruptedRun(productName);
  if (!recovered.empty()) {
    testhooks::Record(L"elevated-recovered", recovered);
    LogLine(recovered);
    MsgInformation(recovered);
  }
  // The folder proposed is the one the product's program-list entry names
  // (written by an elevated run), whatever the launcher passed on.
  PreviousFolder = FindPreviousFolder(productName);
  if (!PreviousFolder.empty() && !IsFullFolderPath(PreviousFolder)) PreviousFolder.clear();
  testhooks::Record(L"elevated-proposed", PreviousFolder);
  const std::wstring launcherFolder = TempFolder;
  TempFolder = package.Folder();
  struct Restore {
    const std::wstring& value;
    ~Restore() { TempFolder = value; }
  } restore{launcherFolder};
  auto sendResult = [](const std::wstring& caminhoIni) { handover::SendResult(ReadFileBytes(caminhoIni)); };
  return qrx::ShowInstallWizard(package.Folder(), PreviousFolder, sendResult, [&package] { package.WaitReady(); },
                                &package.Source());
}

}  // namespace qrx::seams
