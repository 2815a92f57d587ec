// The engine's links to the archive unit (extraction) and to the uninstaller
// provisioning. One adapter each, so the engine sees one stable signature.
// Also the wizard's link to the user's browser.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "wizard/InstallEngine.h"

namespace qrx::wizardlinks {

void ProvideUninstaller();
void ProvideSystemArchiveLibrary();
bool ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& itemNames, std::wstring& errorText);

// Opens a web address in the desktop user's own session, never in the
// elevated copy: there it goes to the launcher through the hand-over channel
// and the launcher opens it as the user who started the installer; without a
// launcher the address is only shown. The launcher opens it itself through
// ShellOpener().
void OpenWebAddress(HWND owner, const std::wstring& url);
// The direct opener of the launcher (ShellExecuteW with the default verb;
// WinExec below Windows version code 5). Tests replace it.
std::function<void(HWND owner, const std::wstring& url)>& ShellOpener();

}  // namespace qrx::wizardlinks
