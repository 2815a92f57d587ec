// The two roles of QRXInstaller.exe: the launcher (no argument) and the
// elevated installer (one or more arguments).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "support/CommandLine.h"
#include "support/UserProfile.h"

namespace qrx {

// user's temp folder + "QRXInst_" + new GUID + '\'.
std::wstring NewTempFolderName();

// The program list's key (HKLM, 32-bit view) under which each product's
// entry is a key named after the product.
inline constexpr const wchar_t* kProgramListKey = L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Folder of an earlier installation of the product: "InstallLocation" of its
// program-list entry, which an elevated run wrote; "" when there is none.
// Nothing under HKEY_CURRENT_USER is read. Never raises.
std::wstring FindPreviousFolder(const std::wstring& productName);

// What the launcher hands over to the elevated copy of the user's
// (support/UserProfile.h): its per-user folders and the environment values
// that the free folder texts of the definition `installIni` name.
profile::TValues ProfileForRun(const std::wstring& installIni);

// The folder with a mapped network drive replaced by its share.
std::wstring NetworkSafeFolder(const std::wstring& folder);

// The launch record for the elevated copy. verbRunAs: "runas" when the
// Windows version code is above 8. The strings must outlive the record.
SHELLEXECUTEINFOW ElevatedLaunchRecord(HWND owner, const std::wstring& exePath,
                                       const std::wstring& parameters, bool verbRunAs);

// Returns once the process shows a visible top-level window and then waits
// for input (it has painted it), has ended, or limitMs have passed; this
// thread's messages flow meanwhile.
void WaitForFirstWindow(HANDLE process, DWORD limitMs);

// Starts the elevated copy (the two folders, then `switches`), waits for it
// with the window messages flowing and gives its exit code; 1602 when the
// user refused the elevation, 1603 when it could not start otherwise.
// `whileRunning` (when set) runs once the copy shows its first window (or
// after 5 s, or when it ended), before the wait.
// `processId` (when given) receives the copy's process id (0 when it did not
// start). While the copy runs, `onRequest` runs on this thread each time
// `request` is signalled.
DWORD StartElevatedAndWait(const std::wstring& tempFolder, const std::wstring& previousFolder,
                           const std::function<void()>& whileRunning = nullptr,
                           const std::wstring& switches = L"", DWORD* processId = nullptr,
                           HANDLE request = nullptr, const std::function<void()>& onRequest = nullptr);

// The launcher's exit code for an elevated copy that ended with `code`
// other than 1 (1 means installed: the launcher then registers).
int LauncherExitCode(DWORD code);

// The launcher's whole sequence; gives the process exit code (0, 3010,
// 1602, 1603, 1618, 1639).
int RunLauncher(const TInstallerSwitches& switches);
// The elevated installer's sequence with the split arguments (at least one).
int RunElevated(const std::wstring& tempFolder, const std::wstring& previousFolder);

// Program entry after the DLL search has been restricted: picks the role
// from the command line and runs it, showing an error nobody caught in the
// application's error box. Gives the process exit code.
int RunInstaller(const std::wstring& commandLine);

}  // namespace qrx
