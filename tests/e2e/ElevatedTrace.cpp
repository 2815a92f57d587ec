// Linked into the test builds of QRXInstaller.exe and QRXUninstall.exe only
// (tests/e2e, tests/uninstaller): with QRX_TEST_TRACE
// set, the elevated role records every file operation, library load, process
// start, registry read and write, environment read and lookup of a shell
// folder it makes through the program's own imports, one
// "operation<TAB>target" line (UTF-16 LE) each, into that file. Work
// relative to a folder handle (the native open and rename that the program
// binds at run time, and renames and deletes through a handle) is recorded
// with the path the handle is reached at. The recording replaces the
// program's import address table entries of those functions at start, before
// anything else runs (GetProcAddress too, for what is bound later); the calls
// then go on to the real functions unchanged.
//
// Lines: file-read, file-write, file-delete, folder-create, folder-delete,
// move-from, move-to, file-attributes, file-access, library-load,
// process-start, reg-read, reg-create, reg-write, reg-delete, reg-access,
// env-read (a variable's name), temp-folder (what GetTempPathW gave),
// shell-folder (a CSIDL number or a known folder's GUID).
//
//   QRX_TEST_TRACE        the file the lines go to (elevated role only)
//   QRX_TEST_TRACE_PROBE  when set, the elevated role also writes (and
//                         removes) a file in the user's temporary folder at
//                         start: what the check of the trace must catch.
//
// The files named by QRX_TEST_TRACE and QRX_TEST_RECORD are the test's own
// and are left out.
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <shlobj.h>
#include <winternl.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "support/CommandLine.h"

namespace {

// Returns an empty string both for an unset variable and for a value of 2048 characters or more;
// in the second case GetEnvironmentVariableW returns the size it needs, which is not below the
// buffer size.
std::wstring Env(const wchar_t* name) {
  wchar_t buffer[2048] = {};
  DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
  return n > 0 && n < 2048 ? std::wstring(buffer, n) : std::wstring();
}

// State shared by every hook. It holds the trace and record file paths that Note skips, and the
// path each open registry handle was reached at. It also holds the real CreateFileW used to append
// lines, so writing the trace is never itself traced. The mutex guards the map and the appends.
struct TTrace {
  std::mutex lock;
  std::wstring file, record;
  std::map<HKEY, std::wstring> keys;
  decltype(&CreateFileW) createFile = nullptr;
};
TTrace& Trace() {
  static TTrace* trace = new TTrace();  // never destroyed: calls may come until the very end
  return *trace;
}

// The full path in its long form (as far as it exists), so that a short
// (8.3) name and its long name are the same target.
std::wstring FullPath(const wchar_t* path) {
  // A null path is noted as "(null)" rather than passed to the path functions.
  if (!path) return L"(null)";
  wchar_t buffer[4096] = {};
  DWORD n = GetFullPathNameW(path, 4096, buffer, nullptr);
  // If GetFullPathNameW fails or the result does not fit, the text given is used as it stands.
  std::wstring full = n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring(path);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device
  std::wstring head = full, tail;
  // GetLongPathNameW fails for a path that does not exist yet, so the last component is moved onto
  // tail until a prefix exists. For example, C:\PROGRA~1\New\a.txt with New missing converts
  // C:\PROGRA~1 and then appends \New\a.txt.
  while (!head.empty()) {
    n = GetLongPathNameW(head.c_str(), buffer, 4096);
    if (n > 0 && n < 4096) return std::wstring(buffer, n) + tail;
    const size_t slash = head.find_last_of(L'\\');
    // A backslash at index 2 or below, as in "C:\x", means only the root is left, so the walk
    // stops and the full path is returned unconverted.
    if (slash == std::wstring::npos || slash < 3) break;
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
  return full;
}

// Appends one line per call. It opens the trace file for append with the saved real CreateFileW,
// writes op, a tab, the target and a newline as UTF-16, and closes the file again, so no handle
// stays open between calls. Targets equal to the trace or record file, ignoring case, are dropped.
void Note(const wchar_t* op, const std::wstring& target) {
  TTrace& t = Trace();
  if (_wcsicmp(target.c_str(), t.file.c_str()) == 0 || _wcsicmp(target.c_str(), t.record.c_str()) == 0) return;
  std::lock_guard<std::mutex> guard(t.lock);
  HANDLE h = t.createFile(t.file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // If the trace file cannot be opened, the line is lost without any error.
  if (h == INVALID_HANDLE_VALUE) return;
  std::wstring line = std::wstring(op) + L"\t" + target + L"\n";
  DWORD written = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(h);
}
// For path arguments: the path is normalised with FullPath first, so a short name and a long name
// give the same line.
void NoteFile(const wchar_t* op, const wchar_t* path) { Note(op, FullPath(path)); }

// Registry keys by handle: the predefined roots and every key opened or
// created through the recorded functions.
std::wstring KeyPath(HKEY key) {
  // Predefined roots get short names. Other handles are looked up in the map filled by
  // RememberKey, and a handle not opened through the recorded functions shows as "?".
  if (key == HKEY_LOCAL_MACHINE) return L"HKLM";
  if (key == HKEY_CURRENT_USER) return L"HKCU";
  if (key == HKEY_CLASSES_ROOT) return L"HKCR";
  if (key == HKEY_USERS) return L"HKU";
  TTrace& t = Trace();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.keys.find(key);
  return it == t.keys.end() ? L"?" : it->second;
}
// Joins the parent's path and the subkey, skipping the subkey's leading backslashes; for example
// HKLM with "\SOFTWARE\X" gives HKLM\SOFTWARE\X. A null or empty subkey gives the parent path
// alone.
std::wstring SubKey(HKEY key, const wchar_t* sub) {
  std::wstring path = KeyPath(key);
  if (sub && *sub) {
    while (*sub == L'\\') ++sub;
    path += L"\\";
    path += sub;
  }
  return path;
}
// A reused handle value overwrites the older entry; My_RegCloseKey removes entries when a key is
// closed.
void RememberKey(HKEY key, const std::wstring& path) {
  TTrace& t = Trace();
  std::lock_guard<std::mutex> guard(t.lock);
  t.keys[key] = path;
}

// Where an open handle is reached, in the long form without "\\?\".
std::wstring HandlePath(HANDLE h) {
  wchar_t buffer[4096] = {};
  DWORD n = GetFinalPathNameByHandleW(h, buffer, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 4096) return L"(handle)";
  std::wstring path(buffer, n);
  // \\?\UNC\server\share becomes \\server\share: eight characters are cut and the two leading
  // backslashes put back.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The real functions.
#define QRX_REAL(name) decltype(&name) Real_##name = nullptr;
// Each Real_ pointer is filled by Patch in TInstall before the matching import is redirected; the
// hooks forward every call to it.
QRX_REAL(CreateFileW)
QRX_REAL(DeleteFileW)
QRX_REAL(CreateDirectoryW)
QRX_REAL(RemoveDirectoryW)
QRX_REAL(MoveFileExW)
QRX_REAL(MoveFileW)
QRX_REAL(MoveFileWithProgressW)
QRX_REAL(CopyFileW)
QRX_REAL(CopyFileExW)
QRX_REAL(ReplaceFileW)
QRX_REAL(SetFileAttributesW)
QRX_REAL(CreateHardLinkW)
QRX_REAL(WritePrivateProfileStringW)
QRX_REAL(LoadLibraryW)
QRX_REAL(LoadLibraryExW)
QRX_REAL(CreateProcessW)
QRX_REAL(WinExec)
QRX_REAL(SetNamedSecurityInfoW)
QRX_REAL(SetFileSecurityW)
QRX_REAL(RegCreateKeyExW)
QRX_REAL(RegOpenKeyExW)
QRX_REAL(RegSetValueExW)
QRX_REAL(RegDeleteKeyW)
QRX_REAL(RegDeleteKeyExW)
QRX_REAL(RegDeleteTreeW)
QRX_REAL(RegDeleteValueW)
QRX_REAL(RegCloseKey)
QRX_REAL(ShellExecuteExW)
QRX_REAL(ShellExecuteW)
QRX_REAL(RegQueryValueExW)
QRX_REAL(RegGetValueW)
QRX_REAL(GetEnvironmentVariableW)
QRX_REAL(ExpandEnvironmentStringsW)
QRX_REAL(GetEnvironmentStringsW)
QRX_REAL(GetTempPathW)
QRX_REAL(SHGetFolderPathW)
QRX_REAL(SHGetSpecialFolderLocation)
QRX_REAL(SHGetKnownFolderPath)
QRX_REAL(SetFileInformationByHandle)
QRX_REAL(GetProcAddress)
QRX_REAL(GetFileAttributesW)
QRX_REAL(GetFileAttributesExW)
QRX_REAL(FindFirstFileW)
QRX_REAL(FindFirstFileExW)
#undef QRX_REAL

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
// These stay null until the program looks the functions up through the hooked GetProcAddress,
// which is the only way their hooks are reached.
NtCreateFileFn Real_NtCreateFile = nullptr;
NtSetInformationFileFn Real_NtSetInformationFile = nullptr;

// True when any write, delete or security-changing right is asked for; both the generic rights and
// the specific ones are checked, since callers may pass either kind.
bool Writes(DWORD access) {
  return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES |
                    FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER)) != 0;
}

HANDLE WINAPI My_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                             DWORD flags, HANDLE tmpl) {
  // Every disposition except OPEN_EXISTING may create or truncate the file, so it counts as a
  // write even with read-only access.
  const bool creates = disp == CREATE_ALWAYS || disp == CREATE_NEW || disp == OPEN_ALWAYS || disp == TRUNCATE_EXISTING;
  // The note is written before the real call, so a failed open is still recorded.
  NoteFile(creates || Writes(access) ? L"file-write" : L"file-read", path);
  return Real_CreateFileW(path, access, share, sa, disp, flags, tmpl);
}
BOOL WINAPI My_DeleteFileW(LPCWSTR path) {
  NoteFile(L"file-delete", path);
  return Real_DeleteFileW(path);
}
BOOL WINAPI My_CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
  NoteFile(L"folder-create", path);
  return Real_CreateDirectoryW(path, sa);
}
BOOL WINAPI My_RemoveDirectoryW(LPCWSTR path) {
  NoteFile(L"folder-delete", path);
  return Real_RemoveDirectoryW(path);
}
BOOL WINAPI My_MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  NoteFile(L"move-from", from);
  // With a null destination only the source is noted.
  if (to) NoteFile(L"move-to", to);
  return Real_MoveFileExW(from, to, flags);
}
BOOL WINAPI My_MoveFileW(LPCWSTR from, LPCWSTR to) {
  NoteFile(L"move-from", from);
  // A null destination reaches NoteFile, which records it as "(null)".
  NoteFile(L"move-to", to);
  return Real_MoveFileW(from, to);
}
BOOL WINAPI My_MoveFileWithProgressW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE fn, LPVOID data, DWORD flags) {
  NoteFile(L"move-from", from);
  if (to) NoteFile(L"move-to", to);
  return Real_MoveFileWithProgressW(from, to, fn, data, flags);
}
BOOL WINAPI My_CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  // A copy is noted as a read of the source and a write of the destination.
  NoteFile(L"file-read", from);
  NoteFile(L"file-write", to);
  return Real_CopyFileW(from, to, failIfExists);
}
BOOL WINAPI My_CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE fn, LPVOID data, LPBOOL cancel, DWORD flags) {
  NoteFile(L"file-read", from);
  NoteFile(L"file-write", to);
  return Real_CopyFileExW(from, to, fn, data, cancel, flags);
}
BOOL WINAPI My_ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID a, LPVOID b) {
  // The replaced file and the backup are written; the replacement leaves its place, so it is noted
  // as move-from.
  NoteFile(L"file-write", replaced);
  NoteFile(L"move-from", replacement);
  if (backup) NoteFile(L"file-write", backup);
  return Real_ReplaceFileW(replaced, replacement, backup, flags, a, b);
}
BOOL WINAPI My_SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  NoteFile(L"file-attributes", path);
  return Real_SetFileAttributesW(path, attributes);
}
BOOL WINAPI My_CreateHardLinkW(LPCWSTR link, LPCWSTR target, LPSECURITY_ATTRIBUTES sa) {
  // The new link name is written; the existing target is only read.
  NoteFile(L"file-write", link);
  NoteFile(L"file-read", target);
  return Real_CreateHardLinkW(link, target, sa);
}
BOOL WINAPI My_WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  // Only the INI file is noted, not the section or key; a null file name is recorded as "(null)"
  // through FullPath.
  NoteFile(L"file-write", file);
  return Real_WritePrivateProfileStringW(section, key, value, file);
}
HMODULE WINAPI My_LoadLibraryW(LPCWSTR name) {
  // Library names are recorded as passed, not through FullPath, so a bare name is not turned into
  // a path under the current folder.
  Note(L"library-load", name ? name : L"(null)");
  return Real_LoadLibraryW(name);
}
HMODULE WINAPI My_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  // Resources only (no code runs) are reads.
  const bool data = (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                              LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
  Note(data ? L"file-read" : L"library-load", name ? std::wstring(name) : L"(null)");
  return Real_LoadLibraryExW(name, file, flags);
}
BOOL WINAPI My_CreateProcessW(LPCWSTR app, LPWSTR line, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                              BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                              LPPROCESS_INFORMATION pi) {
  // When no application name is given, the program is taken as the first argument of the command
  // line, split by CommandLineArguments.
  std::wstring program = app ? std::wstring(app) : std::wstring();
  if (program.empty() && line) {
    auto args = qrx::CommandLineArguments(line);
    program = args.empty() ? std::wstring() : args[0];
  }
  Note(L"process-start", FullPath(program.c_str()));
  return Real_CreateProcessW(app, line, pa, ta, inherit, flags, env, dir, si, pi);
}
UINT WINAPI My_WinExec(LPCSTR line, UINT show) {
  std::string text = line ? line : "";
  // Each byte of the ANSI line becomes one wide character, and the whole command line, arguments
  // included, is the target.
  Note(L"process-start", std::wstring(text.begin(), text.end()));
  return Real_WinExec(line, show);
}
DWORD WINAPI My_SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                                      PSID group, PACL dacl, PACL sacl) {
  // File objects go through FullPath and registry object names are recorded as given; other object
  // types are not noted.
  if (type == SE_FILE_OBJECT) {
    NoteFile(L"file-access", name);
  } else if (type == SE_REGISTRY_KEY) {
    Note(L"reg-access", name ? name : L"(null)");
  }
  return Real_SetNamedSecurityInfoW(name, type, info, owner, group, dacl, sacl);
}
BOOL WINAPI My_SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd) {
  NoteFile(L"file-access", name);
  return Real_SetFileSecurityW(name, info, sd);
}
LSTATUS WINAPI My_RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                                  const LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition) {
  // The path is built before the call, so it is known even when creation fails. On success the new
  // handle is remembered under it, so later value writes through that handle show the key path.
  const std::wstring path = SubKey(key, sub);
  Note(L"reg-create", path);
  LSTATUS rc = Real_RegCreateKeyExW(key, sub, reserved, cls, options, sam, sa, result, disposition);
  if (rc == ERROR_SUCCESS && result) RememberKey(*result, path);
  return rc;
}
LSTATUS WINAPI My_RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD options, REGSAM sam, PHKEY result) {
  const std::wstring path = SubKey(key, sub);
  Note(L"reg-read", path);
  LSTATUS rc = Real_RegOpenKeyExW(key, sub, options, sam, result);
  if (rc == ERROR_SUCCESS && result) RememberKey(*result, path);
  return rc;
}
LSTATUS WINAPI My_RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  // Value reads are noted by the key's path only; the value name is not recorded.
  Note(L"reg-read", KeyPath(key));
  return Real_RegQueryValueExW(key, name, reserved, type, data, size);
}
LSTATUS WINAPI My_RegGetValueW(HKEY key, LPCWSTR sub, LPCWSTR name, DWORD flags, LPDWORD type, PVOID data,
                               LPDWORD size) {
  Note(L"reg-read", SubKey(key, sub));
  return Real_RegGetValueW(key, sub, name, flags, type, data, size);
}
DWORD WINAPI My_GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  // Only the variable's name is recorded, never its value.
  Note(L"env-read", name ? name : L"(null)");
  return Real_GetEnvironmentVariableW(name, buffer, size);
}
DWORD WINAPI My_ExpandEnvironmentStringsW(LPCWSTR text, LPWSTR buffer, DWORD size) {
  // Each %NAME% of the text is a read.
  const std::wstring t = text ? text : L"";
  // '%' signs are taken in pairs: for "%A%\x%B%" the names A and B are noted. A '%' without a
  // partner ends the scan.
  for (size_t at = t.find(L'%'); at != std::wstring::npos;) {
    const size_t end = t.find(L'%', at + 1);
    if (end == std::wstring::npos) break;
    Note(L"env-read", t.substr(at + 1, end - at - 1));
    at = t.find(L'%', end + 1);
  }
  return Real_ExpandEnvironmentStringsW(text, buffer, size);
}
LPWCH WINAPI My_GetEnvironmentStringsW() {
  // Reading the whole environment block is recorded as "*", since any variable may be taken from
  // it.
  Note(L"env-read", L"*");
  return Real_GetEnvironmentStringsW();
}
DWORD WINAPI My_GetTempPathW(DWORD size, LPWSTR buffer) {
  // Here the real call comes first, because the note records the folder it returned; a failure, or
  // a result that does not fit the buffer, is noted as "(none)".
  DWORD n = Real_GetTempPathW(size, buffer);
  Note(L"temp-folder", n > 0 && n < size ? FullPath(buffer) : std::wstring(L"(none)"));
  return n;
}
HRESULT WINAPI My_SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
  // Masking with 0xFF drops flag bits such as CSIDL_FLAG_CREATE that share the argument, so the
  // same folder always notes the same number.
  Note(L"shell-folder", std::to_wstring(csidl & 0xFF));
  return Real_SHGetFolderPathW(owner, csidl, token, flags, path);
}
HRESULT WINAPI My_SHGetSpecialFolderLocation(HWND owner, int csidl, PIDLIST_ABSOLUTE* list) {
  Note(L"shell-folder", std::to_wstring(csidl & 0xFF));
  return Real_SHGetSpecialFolderLocation(owner, csidl, list);
}
HRESULT WINAPI My_SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
  wchar_t text[40] = {};
  // The GUID is written in its braced text form, 38 characters plus the terminator, which fits the
  // 40-character buffer.
  StringFromGUID2(id, text, 40);
  Note(L"shell-folder", text);
  return Real_SHGetKnownFolderPath(id, flags, token, path);
}
BOOL WINAPI My_SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  // A delete through a handle notes the handle's path, and a rename notes both ends. FileBasicInfo
  // (times and attributes) counts as file-attributes, and any other class passes through unnoted.
  if (kind == FileDispositionInfo) {
    Note(L"file-delete", HandlePath(file));
  } else if (kind == FileRenameInfo && info) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    Note(L"move-from", HandlePath(file));
    // FileNameLength is in bytes, hence the division. The new name is relative to RootDirectory
    // when one is set; otherwise it is resolved with FullPath.
    std::wstring name(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    Note(L"move-to", rename->RootDirectory ? HandlePath(rename->RootDirectory) + L"\\" + name : FullPath(name.c_str()));
  } else if (kind == FileBasicInfo) {
    Note(L"file-attributes", HandlePath(file));
  }
  return Real_SetFileInformationByHandle(file, kind, info, size);
}
LONG NTAPI My_NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK status,
                           PLARGE_INTEGER allocation, ULONG fileAttributes, ULONG share, ULONG disposition,
                           ULONG options, PVOID ea, ULONG eaLength) {
  // The native name is counted rather than terminated (Length is in bytes), so it is copied by
  // length; it stays in native form and is not passed through FullPath.
  std::wstring name = attributes && attributes->ObjectName && attributes->ObjectName->Buffer
                          ? std::wstring(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(wchar_t))
                          : std::wstring();
  // A name relative to a folder handle is prefixed with the path that handle is reached at.
  const std::wstring target = attributes && attributes->RootDirectory ? HandlePath(attributes->RootDirectory) + L"\\" + name : name;
  const bool creates = disposition != 1;  // anything but FILE_OPEN may create
  Note(creates || Writes(access) ? L"file-write" : L"file-read", target);
  return Real_NtCreateFile(file, access, attributes, status, allocation, fileAttributes, share, disposition, options, ea,
                           eaLength);
}
LONG NTAPI My_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID info, ULONG size, ULONG kind) {
  if (kind == 10 && info) {  // FileRenameInformation
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    Note(L"move-from", HandlePath(file));
    std::wstring name(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    // A new name without a root folder is recorded as given, without FullPath.
    Note(L"move-to", rename->RootDirectory ? HandlePath(rename->RootDirectory) + L"\\" + name : name);
  } else if (kind == 13) {  // FileDispositionInformation
    Note(L"file-delete", HandlePath(file));
  }
  return Real_NtSetInformationFile(file, status, info, size, kind);
}
DWORD WINAPI My_GetFileAttributesW(LPCWSTR path) {
  // Attribute queries and directory searches count as reads of the path or pattern.
  NoteFile(L"file-read", path);
  return Real_GetFileAttributesW(path);
}
BOOL WINAPI My_GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  NoteFile(L"file-read", path);
  return Real_GetFileAttributesExW(path, level, info);
}
HANDLE WINAPI My_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  NoteFile(L"file-read", pattern);
  return Real_FindFirstFileW(pattern, data);
}
HANDLE WINAPI My_FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS ops,
                                  LPVOID filter, DWORD flags) {
  NoteFile(L"file-read", pattern);
  return Real_FindFirstFileExW(pattern, level, data, ops, filter, flags);
}
FARPROC WINAPI My_GetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC real = Real_GetProcAddress(module, name);
  // Failed lookups and lookups by ordinal (a name value of 0xFFFF or less) are returned untouched;
  // strcmp must not be used on an ordinal.
  if (!real || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) return real;
  // For the two native functions the real address is saved and the hook is returned in its place,
  // so a program that binds them at run time calls the hook.
  if (std::strcmp(name, "NtCreateFile") == 0) {
    Real_NtCreateFile = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(real));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&My_NtCreateFile));
  }
  if (std::strcmp(name, "NtSetInformationFile") == 0) {
    Real_NtSetInformationFile = reinterpret_cast<NtSetInformationFileFn>(reinterpret_cast<void*>(real));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&My_NtSetInformationFile));
  }
  return real;
}
LSTATUS WINAPI My_RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  // Value writes are noted by the key's path, not by the value name.
  Note(L"reg-write", KeyPath(key));
  return Real_RegSetValueExW(key, name, reserved, type, data, size);
}
LSTATUS WINAPI My_RegDeleteKeyW(HKEY key, LPCWSTR sub) {
  Note(L"reg-delete", SubKey(key, sub));
  return Real_RegDeleteKeyW(key, sub);
}
LSTATUS WINAPI My_RegDeleteKeyExW(HKEY key, LPCWSTR sub, REGSAM sam, DWORD reserved) {
  Note(L"reg-delete", SubKey(key, sub));
  return Real_RegDeleteKeyExW(key, sub, sam, reserved);
}
LSTATUS WINAPI My_RegDeleteTreeW(HKEY key, LPCWSTR sub) {
  Note(L"reg-delete", SubKey(key, sub));
  return Real_RegDeleteTreeW(key, sub);
}
LSTATUS WINAPI My_RegDeleteValueW(HKEY key, LPCWSTR name) {
  // Deleting a value changes the key, so it is noted as reg-write rather than reg-delete.
  Note(L"reg-write", KeyPath(key));
  return Real_RegDeleteValueW(key, name);
}
LSTATUS WINAPI My_RegCloseKey(HKEY key) {
  {
    TTrace& t = Trace();
    std::lock_guard<std::mutex> guard(t.lock);
    // The handle is forgotten before it is closed, so a later handle with the same value does not
    // inherit the old path.
    t.keys.erase(key);
  }
  return Real_RegCloseKey(key);
}
BOOL WINAPI My_ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // The file is recorded as given, not through FullPath.
  Note(L"process-start", info && info->lpFile ? std::wstring(info->lpFile) : L"(null)");
  return Real_ShellExecuteExW(info);
}
HINSTANCE WINAPI My_ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
  Note(L"process-start", file ? std::wstring(file) : L"(null)");
  return Real_ShellExecuteW(owner, verb, file, params, dir, show);
}

// Points the program's import of dll!name at `mine` and gives the real
// function (also when the program does not import it).
template <typename F>
void Patch(const char* dll, const char* name, F mine, F& real) {
  // The real address comes from the library's own export table, so it is filled even when the
  // program does not import the function; in that case no slot matches and nothing is redirected.
  real = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA(dll), name)));
  // GetModuleHandleW(nullptr) is the executable itself; its headers are walked to reach its import
  // directory.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // An executable without an import directory has nothing to patch.
  if (dir.VirtualAddress == 0) return;
  // The descriptor list ends with a zeroed entry, found by its Name field; only descriptors for
  // the named library (compared without case) are searched.
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    // Names are read from OriginalFirstThunk, which the loader leaves as it is, while the matching
    // FirstThunk slot holds the address that calls go through.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
    for (; names->u1.AddressOfData; ++names, ++thunk) {
      // Imports by ordinal carry no name and are skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD old = 0;
      // The page holding the slot may be read-only, so it is made writable for the store and its
      // old protection is put back afterwards.
      VirtualProtect(&thunk->u1.Function, sizeof(thunk->u1.Function), PAGE_READWRITE, &old);
      thunk->u1.Function = reinterpret_cast<ULONG_PTR>(reinterpret_cast<void*>(mine));
      VirtualProtect(&thunk->u1.Function, sizeof(thunk->u1.Function), old, &old);
    }
  }
}

// The elevated role: the installer's elevated copy, or (in the traced build
// of the uninstaller) the uninstaller started for one of its elevated steps.
bool ElevatedRole() {
  // The uninstaller build looks for either of two switches, ignoring case; the installer build
  // asks the command parser whether the role is Elevated.
  const auto args = qrx::CommandLineArguments(GetCommandLineW());
#ifdef QRX_TRACE_UNINSTALLER
  for (const auto& a : args)
    if (_wcsicmp(a.c_str(), L"/RemoverEntradaListaProgramas") == 0 ||
        _wcsicmp(a.c_str(), L"/ConcluirInstalacaoInterrompida") == 0)
      return true;
  return false;
#else
  return qrx::ParseInstallerCommand(args).Role == qrx::TInstallerCommand::TRole::Elevated;
#endif
}

// A file-scope object, so its constructor runs during static initialisation before main. Tracing
// starts only when QRX_TEST_TRACE is set and the role is elevated; otherwise nothing is patched
// and every call goes straight to the system.
struct TInstall {
  TInstall() {
    const std::wstring file = Env(L"QRX_TEST_TRACE");
    if (file.empty() || !ElevatedRole()) return;
    TTrace& t = Trace();
    // Both paths are normalised with FullPath, so the case-insensitive comparison in Note matches
    // how targets are written.
    t.file = FullPath(file.c_str());
    const std::wstring record = Env(L"QRX_TEST_RECORD");
    if (!record.empty()) t.record = FullPath(record.c_str());
    // The real CreateFileW is taken from kernel32 directly, not through the import table, so the
    // appends made by Note never pass through My_CreateFileW.
    t.createFile = reinterpret_cast<decltype(&CreateFileW)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateFileW")));
// Each use fills Real_name with the system function and points the program's import of it at
// My_name.
#define QRX_PATCH(dll, name) Patch(dll, #name, &My_##name, Real_##name);
    QRX_PATCH("kernel32.dll", CreateFileW)
    QRX_PATCH("kernel32.dll", DeleteFileW)
    QRX_PATCH("kernel32.dll", CreateDirectoryW)
    QRX_PATCH("kernel32.dll", RemoveDirectoryW)
    QRX_PATCH("kernel32.dll", MoveFileExW)
    QRX_PATCH("kernel32.dll", MoveFileW)
    QRX_PATCH("kernel32.dll", MoveFileWithProgressW)
    QRX_PATCH("kernel32.dll", CopyFileW)
    QRX_PATCH("kernel32.dll", CopyFileExW)
    QRX_PATCH("kernel32.dll", ReplaceFileW)
    QRX_PATCH("kernel32.dll", SetFileAttributesW)
    QRX_PATCH("kernel32.dll", CreateHardLinkW)
    QRX_PATCH("kernel32.dll", WritePrivateProfileStringW)
    QRX_PATCH("kernel32.dll", LoadLibraryW)
    QRX_PATCH("kernel32.dll", LoadLibraryExW)
    QRX_PATCH("kernel32.dll", CreateProcessW)
    QRX_PATCH("kernel32.dll", WinExec)
    QRX_PATCH("advapi32.dll", SetNamedSecurityInfoW)
    QRX_PATCH("advapi32.dll", SetFileSecurityW)
    QRX_PATCH("advapi32.dll", RegCreateKeyExW)
    QRX_PATCH("advapi32.dll", RegOpenKeyExW)
    QRX_PATCH("advapi32.dll", RegSetValueExW)
    QRX_PATCH("advapi32.dll", RegDeleteKeyW)
    QRX_PATCH("advapi32.dll", RegDeleteKeyExW)
    QRX_PATCH("advapi32.dll", RegDeleteTreeW)
    QRX_PATCH("advapi32.dll", RegDeleteValueW)
    QRX_PATCH("advapi32.dll", RegCloseKey)
    QRX_PATCH("shell32.dll", ShellExecuteExW)
    QRX_PATCH("shell32.dll", ShellExecuteW)
    QRX_PATCH("advapi32.dll", RegQueryValueExW)
    QRX_PATCH("advapi32.dll", RegGetValueW)
    QRX_PATCH("kernel32.dll", GetEnvironmentVariableW)
    QRX_PATCH("kernel32.dll", ExpandEnvironmentStringsW)
    QRX_PATCH("kernel32.dll", GetEnvironmentStringsW)
    QRX_PATCH("kernel32.dll", GetTempPathW)
    QRX_PATCH("shell32.dll", SHGetFolderPathW)
    QRX_PATCH("shell32.dll", SHGetSpecialFolderLocation)
    QRX_PATCH("shell32.dll", SHGetKnownFolderPath)
    QRX_PATCH("kernel32.dll", SetFileInformationByHandle)
    QRX_PATCH("kernel32.dll", GetFileAttributesW)
    QRX_PATCH("kernel32.dll", GetFileAttributesExW)
    QRX_PATCH("kernel32.dll", FindFirstFileW)
    QRX_PATCH("kernel32.dll", FindFirstFileExW)
    // Last: the patching itself looks functions up.
    QRX_PATCH("kernel32.dll", GetProcAddress)
#undef QRX_PATCH
    if (!Env(L"QRX_TEST_TRACE_PROBE").empty()) {
      wchar_t temp[MAX_PATH + 1] = {};
      // The real GetTempPathW is used so the probe's own lookup leaves no temp-folder line. The
      // create and delete that follow go through the hooks and are recorded as file-write and
      // file-delete in the user's temporary folder. The process id in the name keeps concurrent
      // runs apart.
      Real_GetTempPathW(MAX_PATH, temp);  // the probe itself, not a read of the run
      const std::wstring probe = std::wstring(temp) + L"qrx_trace_probe_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
      HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      DeleteFileW(probe.c_str());
    }
  }
} install;

}  // namespace
