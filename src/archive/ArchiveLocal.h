// Local stand-ins for helpers that other parts of the tree provide (message
// box, message pump, system folder, access lists). Replace by the shared ones
// once they are on main.
#pragma once

#include <windows.h>

#include <string>

namespace qrx::archive::local {

// Processes the pending window messages of the calling thread.
void ProcessMessages();
// The error box (application title, error icon, OK).
void MsgError(const std::wstring& text);
// The system folder with a trailing backslash (GetSpecialFolder(sfSystem)).
std::wstring SystemFolder();
// The system's text for the calling thread's last error code.
std::wstring LastErrorText();
// Replaces the explicit access list of path by full control for the account
// of sidText. Raises for an invalid SID; false when the list can't be applied.
bool GrantFullControl(const std::wstring& path, const std::wstring& sidText);

}  // namespace qrx::archive::local
