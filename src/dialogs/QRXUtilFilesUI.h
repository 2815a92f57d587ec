// The file and process helpers that talk to the user or wait on the
// application's message loop: shortcuts (a failed save is shown), running a
// program while messages flow, the folder dialog and label fitting. The
// window-free helpers are in support/QRXUtilFiles.h.
#pragma once

#include <windows.h>

#include <string>

#include "support/QRXUtilFiles.h"

namespace qrx::ui {
class TLabel;
}

namespace qrx {

// Creates a shell link. A failed save is shown to the user with MsgError
// ("Erro ao criar atalho para ...") and nothing is raised. Gives the link
// file path.
std::wstring CreateShortcut(const std::wstring& target, const std::wstring& linkFile,
                            const std::wstring& workingFolder, const std::wstring& description,
                            const std::wstring& arguments);

// Runs the command line in a new console with the given show state and waits
// for it while the application's messages keep flowing (no polling). Gives
// the exit code, or the system error code when the process could not start.
// With an application (a full path), that file is started and the command
// line is only what the program reads; without one, Windows searches for the
// command line's first word, starting in the folder of this program. When
// the process could not start, `startError` (when given) receives the system
// error code; it is 0 otherwise.
DWORD RunAndWait(const std::wstring& commandLine, WORD showState, const std::wstring& application = {},
                 DWORD* startError = nullptr);

// Lets the user pick a folder. root may be empty (the whole shell namespace);
// folder is the start folder on entry and the chosen folder on return.
// Gives false when the user cancelled (folder unchanged).
bool BrowseForFolder(const std::wstring& title, const std::wstring& root, std::wstring& folder);

// Sets the label's caption to the text, shortened to fit the label's width
// in its font.
void FitLabelText(ui::TLabel& label, const std::wstring& text);

}  // namespace qrx
