// The points where the installer's start-up sequence hands over to the other
// subsystems. Each is one small function; Seams.cpp holds their bodies:
//
//   RunStartupExtraction  - the start-up form TFormInstallInit (UnitInstallRead)
//                           that provides 7z.dll and unpacks the package into
//                           TempFolder; true only when it closed with mrOK.
//   ShowInstallWizard     - the wizard form TFormInstallInfo (UnitInstallInfo):
//                           create, set Step, set up the page, show modally,
//                           destroy. Step 1 in the elevated copy, step 6 in
//                           the launcher after the elevated copy ended with 1.
//   ReadProductName       - the header of TempFolder\Install.ini (TInstallIni,
//                           InstallConsts): only Nome is used by the launcher.
//   InitApplication / ApplicationWindow / ShowErrorBox - the application object
//                           of the GUI layer, its title and default error box.
#pragma once

#include <windows.h>

#include <string>

namespace qrx {
class TRegistrationRecord;
}

namespace qrx::seams {

// Creates the application object and sets its title ("Instalador Quarix").
void InitApplication();
// The application's window handle (owner of the elevation prompt).
HWND ApplicationWindow();
// The application's default error box for an error nobody caught.
void ShowErrorBox(const std::wstring& message);

// A message of the launcher (MsgError) and the window of /? (switches and
// exit codes).
void ShowError(const std::wstring& message);
void ShowHelp(const std::wstring& text);

// Start-up extraction into TempFolder, shown modally (without any window
// when `unattended`). True on success.
bool RunStartupExtraction(bool unattended = false);

// Product name (Nome) from the header of the install definition file. A
// missing file is reported to the user by the definition reader and gives "".
std::wstring ReadProductName(const std::wstring& installIni);

// Runs the wizard form from the given step (1 or 6) until it closes and
// gives the process's exit code: step 1 gives 1 when the install run
// completed, 1602 when it was cancelled or the wizard closed, 1603 when it
// failed; step 6 gives 0, or 3010 when a restart is still needed.
int ShowInstallWizard(int step);
// Builds the form of step 6 ahead, hidden (the launcher does it while the
// elevated copy runs); ShowInstallWizard(6) then uses it. A failure here is
// left for ShowInstallWizard(6) to meet again and report.
void PrepareInstallWizard();
// Drops a form built ahead and not shown.
void DiscardPreparedWizard();

// Launcher, when the elevated copy asks for it (its files are in place):
// registers the product as this user from TempFolder's caminho.ini, on the
// form of step 6 (built now when it was not built ahead), keeping in `record`
// what it does. True when the registration ran to its end; otherwise its
// error has been shown (logged when unattended) and what it did is taken back.
bool RegisterInstall(const std::wstring& productName, TRegistrationRecord& record);

}  // namespace qrx::seams
