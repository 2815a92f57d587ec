// System environment helpers: Windows release, unique names, special folders,
// mapped drives and recursive folder removal. No state; every call asks the
// system again.
#pragma once

#include <windows.h>

#include <string>

#include "support/QRXRegistry.h"
#include "support/QRXUtilFiles.h"

namespace qrx {

// Windows version codes (compared by order: above 8 means Vista or later).
enum : unsigned char {
  wvUnknown = 0, wv95 = 1, wv98 = 2, wv98SE = 3, wvMe = 4, wvNT4 = 5, wv2000 = 6, wvXP = 7,
  wv2003 = 8, wvVista = 9, wv7 = 10, wv8 = 11, wv81 = 12, wv10 = 13, wv11 = 14
};

// Special folder codes for GetSpecialFolder.
enum : unsigned char {
  sfSystem = 0, sfSystemWow64 = 1, sfWindows = 2, sfTemp = 3, sfDesktop = 4, sfProgramFiles = 5,
  sfFonts = 6, sfPrograms = 7, sfCommonPrograms = 8, sfCommonDesktop = 9, sfAppData = 10,
  sfPersonal = 11, sfMusic = 12, sfDownloads = 13
};

// The release code for a version record (the table behind GetWindowsVersionCode).
unsigned char WindowsVersionCodeFrom(const OSVERSIONINFOEXW& info);
unsigned char GetWindowsVersionCode();

// A new GUID as 36 upper-case characters 8-4-4-4-12 without braces.
// Raises EOSError when no globally unique identifier can be made.
std::wstring NewGuidText();

// The folder for a special folder code, always ending with '\' ('\' alone
// when it can't be found or the code is unknown).
std::wstring GetSpecialFolder(unsigned char code);

// The path with its drive replaced by the network share the drive is mapped
// to; the path unchanged when the drive is not a mapped network drive.
std::wstring GetUNCPath(const std::wstring& path);

// Deletes the folder with all its files and subfolders (read-only ones too).
// A drive root is emptied but left in place. Raises EInOutError with the
// system's text on the first failure. Links to folders found inside the tree
// are removed as links; what they point to is never entered.
void DeleteFolderTree(const std::wstring& folder);

// Copies every file and subfolder of `from` into `to` (both ending in a
// backslash), creating `to` and the subfolders as needed and replacing files
// of the same name. False at the first failure, with GetLastError set.
bool CopyFolderTree(const std::wstring& from, const std::wstring& to);

}  // namespace qrx
