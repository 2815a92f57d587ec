// STAND-IN bodies of the file, shortcut and process helpers; compiled only
// while support/QRXUtilFiles.h is not on main.
#if !__has_include("support/QRXUtilFiles.h")
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "support/Exceptions.h"
#include "support/Strings.h"
#include "wizard/UtilFilesStandIn.h"

namespace qrx {

// Creates the folder and any missing parents, deepest last. An empty name throws EInOutError with
// code 3, and a folder that already exists gives true at once.
bool ForceFolders(const std::wstring& folder) {
  if (folder.empty()) throw EInOutError(L"Unable to create directory", 3);
  std::wstring f = ExcludeTrailingBackslash(folder);
  if (DirectoryExists(f)) return true;
  size_t pos = f.rfind(L'\\');
  // Recursion stops at a backslash in position 2 or lower, so a drive root is never created. For
  // example, "C:\A\B" first makes "C:\A" (its backslash is at 2), then "C:\A\B".
  if (pos != std::wstring::npos && pos > 2 && !ForceFolders(f.substr(0, pos))) return false;
  return CreateDirectoryW(f.c_str(), nullptr) != FALSE;
}
bool GrantFullControl(const std::wstring&, const std::wstring&) { return true; }
// Tests for write access by creating a probe file. CREATE_NEW fails when a file of that name is
// already there, which also gives false. FILE_FLAG_DELETE_ON_CLOSE removes the probe when the
// handle closes.
bool CanWriteToFolder(const std::wstring& folder) {
  if (!DirectoryExists(folder)) return false;
  std::wstring name = IncludeTrailingBackslash(folder) + L"QRXPROBE.tmp";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
// The result is linkFile whatever the COM calls returned. CoCreateInstance needs COM initialised
// on the calling thread.
std::wstring CreateShortcut(const std::wstring& target, const std::wstring& linkFile, const std::wstring& workingFolder,
                            const std::wstring& description, const std::wstring& arguments) {
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetDescription(description.c_str());
    link->SetWorkingDirectory(workingFolder.c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      file->Save(linkFile.c_str(), FALSE);
      file->Release();
    }
    link->Release();
  }
  return linkFile;
}
std::wstring GetFileVersionText(const std::wstring& file) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) throw Exception(L"Erro ao buscar informações de versão do arquivo " + ExtractFileName(file) + L"!");
  std::vector<BYTE> data(size);
  GetFileVersionInfoW(file.c_str(), 0, size, data.data());
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info)
    throw Exception(L"Erro ao buscar informações de versão do arquivo " + ExtractFileName(file) + L"!");
  return Format(L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}
// Compares only the file-name part of each process entry, ignoring case. It gives false when no
// snapshot can be taken.
bool IsProcessRunning(const std::wstring& exeName) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{sizeof(entry)};
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &entry); ok && !found; ok = Process32NextW(snap, &entry))
    found = SameText(ExtractFileName(entry.szExeFile), exeName);
  CloseHandle(snap);
  return found;
}
DWORD RunAndWait(const std::wstring& commandLine, WORD showState) {
  // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy.
  std::wstring cmd = commandLine;
  STARTUPINFOW si{sizeof(si)};
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = showState;
  PROCESS_INFORMATION pi{};
  // When the process cannot start, the result is the Win32 error code. Otherwise it is the child's
  // exit code, after an unbounded wait.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE,
                      nullptr, nullptr, &si, &pi))
    return GetLastError();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}
bool BrowseForFolder(const std::wstring&, const std::wstring&, std::wstring&) { return false; }
bool RestartWindows(UINT) { return false; }
// Must follow the failing call directly, before another API call replaces the last-error value.
std::wstring LastErrorText() { return SysErrorMessage(GetLastError()); }

}  // namespace qrx
#endif
