// Current bodies of the hand-overs declared in Seams.h.
//
// STAND-IN: the start-up extraction is not part of this program yet; its body
// below keeps the launcher runnable until it is replaced by a call into its
// subsystem:
//   RunStartupExtraction -> TFormInstallInit (bootstrap/UnitInstallRead), mrOK
#include "bootstrap/Seams.h"

#include <commctrl.h>
#include <objbase.h>

#include "QRXSettings.h"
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

bool RunStartupExtraction() {
  // Stand-in: this build carries no package extraction.
  return false;
}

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
