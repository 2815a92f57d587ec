// Current bodies of the hand-overs declared in Seams.h.
//
// The start-up sequence's links to the other subsystems
// (RunStartupExtraction -> TFormInstallInit of bootstrap/UnitInstallRead).
#include "bootstrap/Seams.h"

#include <commctrl.h>
#include <objbase.h>

#include "QRXSettings.h"
#include "bootstrap/UnitInstallRead.h"
#include "definition/InstallConsts.h"
#include "definition/QRXTypes.h"
#include "support/Exceptions.h"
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

bool RunStartupExtraction() { return qrx::RunInstallRead(TempFolder); }

std::wstring ReadProductName(const std::wstring& installIni) {
  TInstallIni ini(installIni);
  return ini.Nome();
}

void ShowInstallWizard(int step) {
  if (step == 6) {
    qrx::ShowInstallCompletion(TempFolder, PreviousFolder);
  } else if (qrx::ShowInstallWizard(TempFolder, PreviousFolder) == 1) {
    InstallerExitCode = 1;
  }
}

}  // namespace qrx::seams
