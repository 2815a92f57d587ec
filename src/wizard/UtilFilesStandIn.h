// STAND-IN: declarations of the file, shortcut and process helpers until
// support/QRXUtilFiles.h is on main; include through WizardUtil.h only.
#pragma once

#include <windows.h>

#include <string>

namespace qrx {

inline constexpr const wchar_t* UsersSid = L"S-1-5-32-545";
bool ForceFolders(const std::wstring& folder);
bool GrantFullControl(const std::wstring& path, const std::wstring& sidText);
bool CanWriteToFolder(const std::wstring& folder);
std::wstring CreateShortcut(const std::wstring& target, const std::wstring& linkFile,
                            const std::wstring& workingFolder, const std::wstring& description,
                            const std::wstring& arguments);
std::wstring GetFileVersionText(const std::wstring& file);
bool IsProcessRunning(const std::wstring& exeName);
DWORD RunAndWait(const std::wstring& commandLine, WORD showState);
bool BrowseForFolder(const std::wstring& title, const std::wstring& root, std::wstring& folder);
bool RestartWindows(UINT flags);
std::wstring LastErrorText();

}  // namespace qrx
