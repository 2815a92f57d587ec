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
#include "support/ProductLock.h"
#include "support/RunRecord.h"
#include "support/Handles.h"
#include "support/CommandLine.h"
#include "wizard/RegistrationRecord.h"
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

bool RegisterInstall(const std::wstring& productName, TRegistrationRecord& record) {
  try {
    if (!PreparedCompletion()) PreparedCompletion() = qrx::CreateInstallCompletion(TempFolder, PreviousFolder);
    TFormInstallInfo& form = *PreparedCompletion();
    wchar_t runId[64] = {};
    GetPrivateProfileStringW(L"Instalacao", L"Execucao", L"", runId, 64, (TempFolder + L"caminho.ini").c_str());
    record.Begin(productName, runId);
    form.Engine().Registration = &record;
    form.Engine().MenuFolder = form.EditFolder->Text();
    form.Engine().RunRegistration();
    form.Engine().Registration = nullptr;
    LogLine(L"Registro do produto, atalhos e dados de desinstalação gravados.");
    return true;
  } catch (const Exception& e) {
    LogLine(L"O registro do produto falhou: " + e.Message());
    if (PreparedCompletion()) PreparedCompletion()->Engine().Registration = nullptr;
    record.Undo();
    if (!MessagesSuppressed()) ShowErrorBox(e.Message());
  } catch (const std::exception& e) {
    LogLine(L"O registro do produto falhou: " + Utf8ToWide(e.what()));
    record.Undo();
  }
  // The form is built anew should it be needed.
  PreparedCompletion().reset();
  return false;
}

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
  const std::wstring productName = ReadProductName(package.Folder() + L"Install.ini");
  // This copy places and removes the product's files: one at a time per
  // product, held until the process ends (also when its launcher is gone).
  static unique_handle runLock;
  runLock = AcquireRunLock(productName);
  if (!runLock) {
    const std::wstring text = L"Outra instalação do " + productName +
                              L" já está em andamento.\r\n\r\nAguarde o seu término e tente novamente.";
    LogLine(text);
    if (!MessagesSuppressed()) MsgError(text);
    return kExitAlreadyRunning;
  }
  // An earlier run of this product that stopped halfway (killed, a crash,
  // the session ended) is finished before anything else is done.
  bool stillInterrupted = false;
  const std::wstring recovered = RecoverInterruptedRun(productName, &stillInterrupted);
  if (!recovered.empty()) {
    testhooks::Record(L"elevated-recovered", recovered);
    LogLine(recovered);
    if (!MessagesSuppressed()) {
      if (stillInterrupted) {
        MsgError(recovered);
      } else {
        MsgInformation(recovered);
      }
    }
  }
  if (stillInterrupted) {
    // Nothing more is done for the product until that run is undone.
    LogLine(L"A instalação não continua enquanto a instalação interrompida não for desfeita.");
    return kExitFailed;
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
  // The launcher registers the product when the files are in place, and
  // the run completes only once it says it has; then the launcher learns
  // that the run completed.
  auto askToRegister = [](const std::wstring& caminhoIni) {
    const handover::TRegisterAnswer answer = handover::RequestRegistration(
        ReadFileBytes(caminhoIni), [](HANDLE event) { ui::WaitWithMessages(event); });
    testhooks::Record(L"elevated-register", answer == handover::TRegisterAnswer::Registered ? L"registered"
                                            : answer == handover::TRegisterAnswer::Failed   ? L"failed"
                                                                                            : L"no-answer");
    if (answer == handover::TRegisterAnswer::NoAnswer) LogLine(L"O programa que iniciou a instalação não respondeu.");
    return answer == handover::TRegisterAnswer::Registered;
  };
  auto sendResult = [](const std::wstring& caminhoIni) { handover::SendResult(ReadFileBytes(caminhoIni)); };
  return qrx::ShowInstallWizard(package.Folder(), PreviousFolder, askToRegister, [&package] { package.WaitReady(); },
                                &package.Source(), sendResult);
}

}  // namespace qrx::seams
