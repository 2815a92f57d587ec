// Current bodies of the hand-overs declared in Seams.h.
//
// STAND-INS: the start-up extraction, the install definition header, the
// wizard and the application object are not part of this program yet. The
// bodies below are minimal stand-ins that keep both roles runnable; each is
// to be replaced by a call into its subsystem:
//   RunStartupExtraction -> TFormInstallInit (bootstrap/UnitInstallRead), mrOK
//   ShowInstallWizard    -> ShowInstallWizard / ShowInstallCompletion (wizard/UnitInstallInfo)
//   InitApplication, ApplicationWindow, ShowErrorBox -> the application object (ui)
#include "bootstrap/Seams.h"

#include <commctrl.h>
#include <objbase.h>

#include "QRXSettings.h"
#include "definition/InstallConsts.h"
#include "support/Strings.h"

namespace qrx::seams {

void InitApplication() {
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
}

HWND ApplicationWindow() { return nullptr; }

void ShowErrorBox(const std::wstring& message) {
  MessageBoxW(nullptr, message.c_str(), settings::AppTitle, MB_OK | MB_ICONERROR);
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
  // Stand-in: no wizard yet; the elevated copy ends with exit code 0.
  (void)step;
}

}  // namespace qrx::seams
