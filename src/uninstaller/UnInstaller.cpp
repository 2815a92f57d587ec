// QRXUninstall.exe [/SILENT | /VERYSILENT] [/LOG[="file"]] "<product>":
// removes the product named by its argument. Without switches it asks and
// shows the outcome; /SILENT shows only its progress window, /VERYSILENT no
// window at all. Exit codes: 0 removed, 1602 declined, 1603 not found, in
// use or finished with errors, 1618 an installation or removal of the same
// product is running, 1639 invalid command line.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/CommandLine.h"
#include "support/Exceptions.h"
#include "support/InstallLog.h"
#include "support/LateBinding.h"
#include "support/ProductLock.h"
#include "support/RunRecord.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "dialogs/QRXError.h"
#include "ui/UI.h"
#include "uninstaller/UninstallEngine.h"
#include "uninstaller/UnitMain.h"

namespace {

using namespace qrx;

// The removal without any window (/VERYSILENT).
class THeadlessRemoval : public TUninstallView {
 public:
  void SetStatus(const std::wstring&) override {}
  void SetProgressMax(int) override {}
  void StepProgress() override {}
  void ProcessMessages() override { ui::Application().ProcessMessages(); }
  int AskRetryDelete(const std::wstring& text) override { return FRetry.Answer(text); }
  DWORD RunElevated(const std::wstring& arguments) override {
    return RunProgramElevated(nullptr, ModuleFileName(), arguments);
  }

 private:
  TUnattendedRetry FRetry;
};

int RemoveWithoutWindow(const std::wstring& name) {
  TUninstaller uninstaller(name);
  if (!uninstaller.LoadConfig()) {
    LogLine(TUninstaller::NotFoundText(name));
    return kExitFailed;
  }
  if (uninstaller.ProgramInUse()) {
    LogLine(TUninstaller::InUseText(name));
    return kExitFailed;
  }
  THeadlessRemoval view;
  uninstaller.Remove(view);
  for (const auto& line : uninstaller.Log()) LogLine(line);
  return RemovalExitCode(uninstaller);
}

std::wstring VersionText() {
  try {
    return GetFileVersionText(ModuleFileName());
  } catch (...) {
    return L"(sem versão)";
  }
}

int Uninstall(const std::vector<std::wstring>& args) {
  TInstallerSwitches switches;
  std::wstring name, error;
  for (const auto& arg : args) {
    if (IsSwitchArgument(arg)) {
      std::wstring why;
      if (!ParseSwitch(arg, switches, why)) {
        if (error.empty()) error = why;
      } else if ((switches.HasDir || switches.HasGroup || switches.NoRestart || switches.Help) && error.empty()) {
        error = L"A opção " + arg + L" não vale para o desinstalador.";
      }
    } else if (name.empty()) {
      name = arg;
    } else if (error.empty()) {
      error = L"O argumento \"" + arg + L"\" não é uma opção válida.";
    }
  }
  if (name.empty() && error.empty()) error = L"Informe o nome do produto a desinstalar.";
  RunSwitches() = switches;
  SetMessagesSuppressed(switches.SuppressMessages());

  std::wstring logPath = switches.LogFile;
  if (logPath.empty()) logPath = DefaultInstallLogPath((name.empty() ? std::wstring(L"Desinstalador") : name) +
                                                       L" (desinstalação)");
  try {
    TInstallLog::Instance().OpenFile(logPath);
  } catch (const Exception& e) {
    if (error.empty()) error = L"O arquivo de registro " + logPath + L" não pôde ser criado: " + e.Message();
  }
  LogLine(L"Desinstalador Quarix");
  LogLine(L"Linha de comando: " + std::wstring(GetCommandLineW()));
  LogLine(L"Programa: " + ModuleFileName() + L", versão " + VersionText());
  LogLine(L"Sistema: " + WindowsVersionText());
  if (!error.empty()) {
    const std::wstring text = L"Linha de comando inválida.\r\n\r\n" + error;
    if (MessagesSuppressed()) {
      LogLine(text);
    } else {
      MsgError(text);
    }
    LogLine(L"Código de saída: " + IntToStr(kExitInvalidCommandLine));
    return kExitInvalidCommandLine;
  }
  LogLine(L"Produto: " + name);

  int code = kExitFailed;
  unique_handle lock = AcquireProductLock(name);
  if (!lock) {
    const std::wstring text = L"Outra instalação ou desinstalação do " + name + L" já está em andamento.";
    if (MessagesSuppressed()) {
      LogLine(text);
    } else {
      MsgError(text);
    }
    code = kExitAlreadyRunning;
  } else {
    // An install run of this product that stopped halfway is finished
    // first, so that what is removed is what the product really holds.
    // Its journal can be finished only with administrator rights: without
    // them, an elevated step of this program does it (and tells the user).
    bool stillInterrupted = false;
    ui::Application().Guard([&] {
      switch (FindInterruptedRun(name)) {
        case TInterruptedRun::None:
          break;
        case TInterruptedRun::Recoverable: {
          const std::wstring recovered = RecoverInterruptedRun(name, &stillInterrupted);
          if (!recovered.empty()) {
            LogLine(recovered);
            if (!MessagesSuppressed()) {
              if (stillInterrupted) {
                MsgError(recovered);
              } else {
                MsgInformation(recovered);
              }
            }
          }
          break;
        }
        case TInterruptedRun::NeedsAdministrator: {
          std::wstring arguments = std::wstring(kFinishInterruptedRunArgument) + L" \"" + name + L"\"";
          if (MessagesSuppressed()) arguments += L" /SUPPRESSMSGBOXES";
          const DWORD result = RunProgramElevated(nullptr, ModuleFileName(), arguments);
          LogLine(L"Instalação interrompida concluída pela etapa com direitos de administrador (código " +
                  IntToStr(static_cast<int>(result)) + L").");
          break;
        }
      }
    });
    // A run that could not be undone is finished first: nothing is removed
    // meanwhile.
    if (!stillInterrupted && FindInterruptedRun(name) != TInterruptedRun::None) stillInterrupted = true;
    if (stillInterrupted) {
      LogLine(L"A desinstalação não continua enquanto a instalação interrompida não for desfeita.");
      code = kExitFailed;
    } else if (switches.VerySilent) {
      ui::Application().Guard([&] { code = RemoveWithoutWindow(name); });
    } else {
      ui::Application().Guard([&] {
        TFormMain form(name);
        form.Unattended = switches.Silent;
        form.ShowModal();
        code = form.ExitCode;
      });
    }
  }
  LogLine(L"Código de saída: " + IntToStr(code));
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qrx::RestrictLibrarySearch();
  // The product name comes in double quotes; split as the installer splits
  // its own arguments (a backslash is an ordinary character).
  std::vector<std::wstring> args = qrx::CommandLineArguments(GetCommandLineW());
  if (args.empty()) return 0;  // no product named: no window at all
  // The elevated step of a removal started without administrator rights:
  // delete the named product's program-list entry, nothing else, no window.
  if (args.size() == 2 && args[0] == qrx::kRemoveProgramListEntryArgument)
    return static_cast<int>(qrx::DeleteProgramListEntry(args[1]));
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  qrx::ui::Application().SetTitle(L"Desinstalar programa");
  // The elevated step that finishes an interrupted install run: the journal
  // lies in a folder only administrators write, so what it undoes is what
  // an installer run recorded. Its message is its only window.
  if ((args.size() == 2 || (args.size() == 3 && qrx::SameText(args[2], L"/SUPPRESSMSGBOXES"))) &&
      args[0] == qrx::kFinishInterruptedRunArgument) {
    bool stillInterrupted = false;
    const std::wstring recovered = qrx::RecoverInterruptedRun(args[1], &stillInterrupted);
    if (!recovered.empty() && args.size() == 2) {
      if (stillInterrupted) {
        qrx::MsgError(recovered);
      } else {
        qrx::MsgInformation(recovered);
      }
    }
    const int code = qrx::FindInterruptedRun(args[1]) == qrx::TInterruptedRun::None ? 0 : qrx::kExitFailed;
    OleUninitialize();
    return code;
  }

  const int code = Uninstall(args);
  OleUninitialize();
  return code;
}
