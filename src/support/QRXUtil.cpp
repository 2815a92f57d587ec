/*
 * Asks the running system for its Windows release, a new GUID, special folder paths and the
 * network share behind a mapped drive, and copies or deletes folder trees. GetSpecialFolder tries
 * the folders handed over by the profile module first. After that it uses system calls, the shell
 * or the registry by code, and it always ends the path with a backslash. DeleteFolderTree gathers
 * the drive roots and the folder's uppercase short path before RemoveTree walks the tree.
 * RemoveTree keeps the folder itself when it is one of those roots.
 */
#include "support/QRXUtil.h"

#include <rpc.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "support/Handles.h"
#include "support/Strings.h"
#include "support/UserProfile.h"

namespace qrx {

// For example, NT 6.2 gives wv8, NT 10 with build 22000 gives wv11 and build 19045 gives wv10. NT
// 6.4 and higher minors fall back to wv10, and any major above 10 gives wv11.
unsigned char WindowsVersionCodeFrom(const OSVERSIONINFOEXW& info) {
  const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (major == 4 && minor == 0) return wv95;
    // In the 4.10 branch, an 'A' as the second character of szCSDVersion is read as Second
    // Edition.
    if (major == 4 && minor == 10) return info.szCSDVersion[1] == L'A' ? wv98SE : wv98;
    if (major == 4 && minor == 90) return wvMe;
    return wvUnknown;
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return wvUnknown;
  if (major <= 4) return wvNT4;
  if (major > 10) return wv11;
  if (major == 5) {
    switch (minor) {
      case 0: return wv2000;
      case 1: return wvXP;
      case 2: return wv2003;
      default: return wvUnknown;
    }
  }
  if (major == 6) {
    switch (minor) {
      case 0: return wvVista;
      case 1: return wv7;
      case 2: return wv8;
      case 3: return wv81;
      default: return wv10;
    }
  }
  if (major == 10) return info.dwBuildNumber < 22000 ? wv10 : wv11;
  return wvUnknown;
}

unsigned char GetWindowsVersionCode() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return wvUnknown;
  return WindowsVersionCodeFrom(info);
}

std::wstring NewGuidText() {
  UUID id;
  RPC_STATUS status = UuidCreate(&id);
  if (status != RPC_S_OK) throw EOSError::FromLastError();
  wchar_t text[40] = {};
  StringFromGUID2(id, text, 40);
  // StringFromGUID2 writes 38 characters with braces, so starting one past the brace and taking 36
  // drops both braces.
  return std::wstring(text + 1, 36);
}

namespace {
std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  PIDLIST_ABSOLUTE pidl = nullptr;
  // When the lookup fails the buffer stays empty, and the caller turns "" into a lone backslash.
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) && pidl != nullptr) {
    SHGetPathFromIDListW(pidl, buffer);
    IMalloc* malloc = nullptr;
    if (SUCCEEDED(SHGetMalloc(&malloc)) && malloc != nullptr) {
      malloc->Free(pidl);
      malloc->Release();
    }
  }
  return std::wstring(buffer);
}

std::wstring FromBuffer(const wchar_t* buffer, UINT len) {
  // These APIs return the needed size when the buffer is too small, so a length of MAX_PATH or
  // more yields "" instead of a cut path.
  if (len == 0 || len >= MAX_PATH) return std::wstring();
  return std::wstring(buffer, len);
}
}  // namespace

std::wstring GetSpecialFolder(unsigned char code) {
  std::wstring result;
  // The elevated copy takes the user's folders from its launcher only.
  if (profile::HandedOverFolder(code, result)) return IncludeTrailingBackslash(result);
  wchar_t buffer[MAX_PATH] = {};
  switch (code) {
    case sfSystem: result = FromBuffer(buffer, GetSystemDirectoryW(buffer, MAX_PATH)); break;
    case sfSystemWow64: result = FromBuffer(buffer, GetSystemWow64DirectoryW(buffer, MAX_PATH)); break;
    case sfWindows: result = FromBuffer(buffer, GetWindowsDirectoryW(buffer, MAX_PATH)); break;
    case sfTemp: result = FromBuffer(buffer, GetTempPathW(MAX_PATH, buffer)); break;
    case sfDesktop: result = ShellFolder(CSIDL_DESKTOP); break;
    case sfProgramFiles: {
      TQRXRegistry reg(KEY_READ);
      reg.SetRootKey(HKEY_LOCAL_MACHINE);
      if (reg.OpenKeyReadOnly(L"\\Software\\Microsoft\\Windows\\CurrentVersion"))
        result = reg.ReadString(L"ProgramFilesDir", L"");
      if (result.empty()) {
        // Without the value the system still knows the folder. The 32-bit
        // view's value names the 32-bit program folder, and so does this one
        // (on 32-bit Windows it is the only program folder).
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &path)) && path) {
          unique_cotaskmem owner(path);
          result = path;
        }
      }
      break;
    }
    case sfFonts: result = ShellFolder(CSIDL_FONTS); break;
    case sfPrograms: result = ShellFolder(CSIDL_PROGRAMS); break;
    case sfCommonPrograms: result = ShellFolder(CSIDL_COMMON_PROGRAMS); break;
    case sfCommonDesktop: result = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY); break;
    case sfAppData: result = ShellFolder(CSIDL_APPDATA); break;
    case sfPersonal: result = ShellFolder(CSIDL_PERSONAL); break;
    case sfMusic: result = ShellFolder(CSIDL_MYMUSIC); break;
    case sfDownloads: {
      PWSTR path = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path) {
        unique_cotaskmem owner(path);
        result = path;
      }
      break;
    }
    default: break;
  }
  return IncludeTrailingBackslash(result);
}

std::wstring GetUNCPath(const std::wstring& path) {
  // Only drive-letter paths are mapped. For example, "X:\a" with X: connected to "\\srv\share"
  // becomes "\\srv\share\a".
  if (path.size() < 2 || path[1] != L':') return path;
  std::wstring drive = path.substr(0, 2);
  wchar_t remote[256] = {};
  DWORD len = 255;
  if (WNetGetConnectionW(drive.c_str(), remote, &len) != NO_ERROR || remote[0] == 0) {
    // Not a connected network drive: keep the path as it is.
    return path;
  }
  return ReplaceAll(path, drive, remote);
}

namespace {
[[noreturn]] void RaiseIO() { throw EInOutError::FromLastError(); }

// DeleteFileW and RemoveDirectoryW fail on read-only entries, so the flag is cleared first. A path
// that cannot be read raises.
void ClearReadOnlyAndCheck(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) RaiseIO();
  if ((attrs & FILE_ATTRIBUTE_READONLY) &&
      !SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY))
    RaiseIO();
}

void RemoveTree(const std::wstring& folder, const std::wstring& drives) {
  {
    WIN32_FIND_DATAW fd;
    unique_find find(FindFirstFileExW((folder + L"*").c_str(), FindExInfoStandard, &fd,
                                      FindExSearchNameMatch, nullptr, 0));
    if (find) {
      do {
        // The 8.3 name is used when one exists, keeping child paths as short as the short root
        // built by DeleteFolderTree.
        std::wstring name = fd.cAlternateFileName[0] ? fd.cAlternateFileName : fd.cFileName;
        if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
        std::wstring full = folder + name;
        bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (isDir && isLink) {
          // A junction or folder link: remove the link, never what it points to.
          ClearReadOnlyAndCheck(full);
          if (!RemoveDirectoryW(full.c_str())) RaiseIO();
        } else if (isDir) {
          RemoveTree(full + L"\\", drives);
        } else {
          ClearReadOnlyAndCheck(full);
          if (!DeleteFileW(full.c_str())) RaiseIO();
        }
      } while (FindNextFileW(find.get(), &fd));
    }
  }
  // Each drive entry sits between NULs, so only an exact root such as "\0C:\\0" matches, never a
  // folder whose path merely starts with a root.
  if (drives.find(std::wstring(1, L'\0') + folder + std::wstring(1, L'\0')) != std::wstring::npos)
    return;  // drive root: leave it in place
  ClearReadOnlyAndCheck(folder);
  if (!RemoveDirectoryW(folder.c_str())) RaiseIO();
}
}  // namespace

bool CopyFolderTree(const std::wstring& from, const std::wstring& to) {
  // A target that already exists is accepted, and files in it are overwritten.
  if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  WIN32_FIND_DATAW data;
  unique_find find(FindFirstFileW((from + L"*").c_str(), &data));
  if (!find) return false;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!CopyFolderTree(from + name + L"\\", to + name + L"\\")) return false;
    } else if (!CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE)) {
      return false;
    }
  } while (FindNextFileW(find.get(), &data));
  return true;
}

void DeleteFolderTree(const std::wstring& folder) {
  wchar_t list[1022] = {};
  // The list looks like "C:\", NUL, "D:\", NUL with a final NUL. A leading NUL is added so the
  // first root is also bounded on both sides.
  DWORD n = GetLogicalDriveStringsW(1021, list);
  if (n == 0) RaiseIO();
  std::wstring drives(1, L'\0');
  drives.append(list, n);
  // Uppercasing both the roots and the short path makes the root test in RemoveTree case-blind.
  drives = UpperCase(drives);
  wchar_t shortPath[MAX_PATH] = {};
  // A missing folder makes this call fail, so it raises here before anything is removed.
  DWORD len = GetShortPathNameW(folder.c_str(), shortPath, MAX_PATH);
  // A length of MAX_PATH or more means the short path did not fit, which is reported as a name too
  // long.
  if (len == 0 || len >= MAX_PATH) {
    if (len >= MAX_PATH) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    RaiseIO();
  }
  RemoveTree(IncludeTrailingBackslash(UpperCase(shortPath)), drives);
}

}  // namespace qrx
