/*
 * Builds access lists and security descriptors from SDDL text, and decides by path prefix whether
 * Users may be given a path. It also records files as volume-plus-index identities and works on
 * files only through a folder handle. TCheckedFolder::Open first checks that the folder is a real
 * directory reached at its own path. OpenFile, Rename and MoveInto then resolve single names
 * relative to that handle, and no call follows a link in the last part. RenameByHandle and
 * DeleteByHandle act on an already opened file, so the name is never looked up again between the
 * check and the change.
 */
#include "support/RelativeFiles.h"

#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <cwchar>
#include <type_traits>

#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// OICI: passed on to subfolders and files; 0x1301bf: kUsersModifyRights.
constexpr wchar_t kModifySddlHead[] = L"D:(A;OICI;0x1301bf;;;";
// P: nothing inherited; FA for Administrators (BA) and SYSTEM (SY) only.
constexpr wchar_t kRunFolderSddl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Throws EOSError for text the system rejects. The returned owner holds the descriptor the
// conversion allocated.
unique_local DescriptorFromSddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    throw EOSError::FromLastError();
  }
  return unique_local(sd);
}

// Drops trailing backslashes but keeps a drive root: "C:\" stays, and "C:\a\\" becomes "C:\a".
std::wstring Trimmed(const std::wstring& path) {
  std::wstring p = path;
  while (p.size() > 3 && p.back() == L'\\') p.pop_back();
  return p;
}

// Native open of a name relative to a folder handle. Bound at first use
// from ntdll.dll, which every process has loaded.
using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                    ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
constexpr ULONG kFileRenameInformation = 10;  // FILE_INFORMATION_CLASS FileRenameInformation

constexpr ULONG kFileOpen = 0x00000001;                 // FILE_OPEN
constexpr ULONG kSynchronousIo = 0x00000020;            // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenReparsePoint = 0x00200000;         // FILE_OPEN_REPARSE_POINT
constexpr ULONG kOpenForBackup = 0x00004000;            // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kObjCaseInsensitive = 0x00000040;       // OBJ_CASE_INSENSITIVE

}  // namespace

// --- rights ----------------------------------------------------------------

std::vector<BYTE> UsersModifyList() { return ModifyList(L"S-1-5-32-545"); }

// The SID text must start with "S-" and contain none of "();". Those characters would end the
// entry and start another in the SDDL. The result copies the DACL's AclSize bytes, so it stays
// valid after the descriptor is freed. It is empty when the descriptor has no DACL.
std::vector<BYTE> ModifyList(const std::wstring& sidText) {
  if (sidText.rfind(L"S-", 0) != 0 || sidText.find_first_of(L"();") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_SID);
    throw EOSError::FromLastError();
  }
  const std::wstring sddl = kModifySddlHead + sidText + L")";
  unique_local sd = DescriptorFromSddl(sddl.c_str());
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(sd.get(), &present, &acl, &defaulted) || !present || !acl) return {};
  const BYTE* bytes = reinterpret_cast<const BYTE*>(acl);
  return std::vector<BYTE>(bytes, bytes + acl->AclSize);
}

unique_local RunFolderSecurity() { return DescriptorFromSddl(kRunFolderSddl); }

// Uses the usual two GetTokenInformation calls, the first only to learn the size. Any failure
// gives an empty text. The returned wstring is built from text before textOwner releases it.
std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  unique_handle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  unique_local textOwner(text);
  return text;
}

// Administrators and SYSTEM always get full access. The process's own account is added unless it
// could not be read or is S-1-5-18.
unique_local PrivateFolderSecurity() {
  std::wstring sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  const std::wstring user = ProcessUserSid();
  if (!user.empty() && user != L"S-1-5-18") sddl += L"(A;OICI;FA;;;" + user + L")";
  return DescriptorFromSddl(sddl.c_str());
}

// Creates only the last folder, so its parent must already exist. The descriptor applies to this
// new folder only.
bool CreatePrivateFolder(const std::wstring& folder) {
  unique_local sd = PrivateFolderSecurity();
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
  return CreateDirectoryW(Trimmed(folder).c_str(), &sa) != FALSE;
}

// UNPROTECTED_DACL_SECURITY_INFORMATION lets the parent's inheritable entries flow in beside the
// Users entry. The handle needs WRITE_DAC access.
bool OpenToUsers(HANDLE h) {
  std::vector<BYTE> list = UsersModifyList();
  if (list.empty()) return false;
  return SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, reinterpret_cast<PACL>(list.data()), nullptr) == ERROR_SUCCESS;
}

// An ACL with a header and no entries replaces the explicit part. Unprotected, the folder then
// keeps only what it inherits.
bool InheritOnly(HANDLE h) {
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return false;
  return SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, &empty, nullptr) == ERROR_SUCCESS;
}

// Compares after trimming, and a match must end at a backslash. So "C:\ab" is not in "C:\a", while
// "C:\a\b" and "C:\a" itself are. A folder ending in a backslash, like "C:\", contains every path
// that starts with it.
bool InFolderTree(const std::wstring& path, const std::wstring& folder) {
  const std::wstring p = Trimmed(path), f = Trimmed(folder);
  if (f.empty() || p.size() < f.size()) return false;
  if (!SameText(p.substr(0, f.size()), f)) return false;
  return p.size() == f.size() || f.back() == L'\\' || p[f.size()] == L'\\';
}

// Refuses paths outside destination and paths inside a system folder. It also refuses any path
// when a system folder lies within destination. With destination "C:\", "C:\Windows" falls inside
// it, so nothing there is granted.
bool UsersMayModify(const std::wstring& path, const std::wstring& destination,
                    const std::vector<std::wstring>& systemFolders) {
  if (!InFolderTree(path, destination)) return false;
  for (const auto& folder : systemFolders) {
    if (!folder.empty() && (InFolderTree(path, folder) || InFolderTree(folder, destination))) return false;
  }
  return true;
}

// Each folder goes in as given and, when it differs, also in its long form, so an 8.3 spelling of
// a path still matches. A length above MAX_PATH means the buffer was too small, and that folder is
// skipped. GetSystemWow64DirectoryW gives 0 on 32-bit Windows.
std::vector<std::wstring> ProtectedSystemFolders() {
  std::vector<std::wstring> folders;
  auto add = [&folders](const std::wstring& folder) {
    if (folder.empty()) return;
    folders.push_back(Trimmed(folder));
    const std::wstring longForm = Trimmed(LongPathOf(folder));
    if (!SameText(longForm, folders.back())) folders.push_back(longForm);
  };
  wchar_t buffer[MAX_PATH + 1];
  UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) {
    const std::wstring windows(buffer, n);
    add(windows);
    add(IncludeTrailingBackslash(windows) + L"Fonts");
  }
  n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) add(std::wstring(buffer, n));
  n = GetSystemWow64DirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) add(std::wstring(buffer, n));
  return folders;
}

// --- identity ----------------------------------------------------------------

std::wstring TFileIdentity::Text() const {
  // A volume 0x1A2B with index 5 gives "00001A2B:0000000000000005". An unknown identity gives
  // empty text, which FromText reads back as unknown.
  if (!Known) return {};
  return Format(L"%08lX:%016llX", static_cast<unsigned long>(Volume), static_cast<unsigned long long>(Index));
}

// Both sides of the colon must be non-empty and read fully as hex, or the result stays unknown.
TFileIdentity TFileIdentity::FromText(const std::wstring& text) {
  TFileIdentity id;
  const size_t colon = text.find(L':');
  if (colon == std::wstring::npos || colon == 0 || colon + 1 >= text.size()) return id;
  wchar_t* end = nullptr;
  const std::wstring volume = text.substr(0, colon), index = text.substr(colon + 1);
  const unsigned long v = std::wcstoul(volume.c_str(), &end, 16);
  if (!end || *end) return id;
  const unsigned long long i = std::wcstoull(index.c_str(), &end, 16);
  if (!end || *end) return id;
  id.Volume = static_cast<DWORD>(v);
  id.Index = i;
  id.Known = true;
  return id;
}

TFileIdentity IdentityOf(HANDLE h) {
  TFileIdentity id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
  id.Volume = info.dwVolumeSerialNumber;
  id.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.Known = true;
  return id;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and
// FILE_FLAG_BACKUP_SEMANTICS lets folders be opened. Full sharing keeps others' handles from
// making the open fail.
unique_handle OpenNoFollow(const std::wstring& path, DWORD access) {
  return unique_handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
}

TFileIdentity IdentityOfPath(const std::wstring& path) {
  unique_handle h = OpenNoFollow(path, FILE_READ_ATTRIBUTES);
  return h ? IdentityOf(h.get()) : TFileIdentity{};
}

// --- work relative to a checked folder -----------------------------------------

std::wstring ReachedPath(HANDLE h) {
  // A result at or above the buffer size means the path did not fit, and empty is returned. The
  // "\\?\" prefixes are then removed, so "\\?\UNC\server\share" becomes "\\server\share".
  std::wstring buffer(MAX_PATH * 4, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buffer.size()) return {};
  buffer.resize(n);
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
  if (buffer.rfind(L"\\\\?\\", 0) == 0) return Trimmed(buffer.substr(4));
  return Trimmed(buffer);
}

bool ReachedAt(HANDLE h, const std::wstring& path) {
  const std::wstring reached = ReachedPath(h);
  // A handle whose path can't be read is accepted as reached where asked.
  if (reached.empty()) return true;
  const std::wstring expected = Trimmed(LongPathOf(path));
  if (SameText(reached, expected)) return true;
  // A 32-bit process on 64-bit Windows names the system folder and is led
  // to the 32-bit one.
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
  wchar_t buffer[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return false;
  const std::wstring system = Trimmed(LongPathOf(std::wstring(buffer, n)));
  n = GetSystemWow64DirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return false;
  const std::wstring wow = Trimmed(std::wstring(buffer, n));
  if (!InFolderTree(expected, system)) return false;
  // With a system folder of C:\Windows\System32, the expected "C:\Windows\System32\x" is accepted
  // when reached as "C:\Windows\SysWOW64\x".
  return SameText(reached, wow + expected.substr(system.size()));
}

// The refusal text that Open stores in refused_ for a link or a redirected path.
std::wstring LinkRefusedText(const std::wstring& path) {
  return L"O caminho " + path +
         L" é um link (junção, link simbólico ou arquivo com mais de um nome) que não foi criado por esta "
         L"instalação. Por segurança nada é gravado, liberado ou apagado através dele.";
}

bool TCheckedFolder::Open(const std::wstring& folder) {
  // Clears the old handle and reason first, so a failed Open leaves no usable handle.
  h_.reset();
  refused_.clear();
  path_ = Trimmed(folder);
  unique_handle h(CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    refused_ = path_ + L": " + SysErrorMessage(GetLastError());
    return false;
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof(basic))) {
    refused_ = path_ + L": " + SysErrorMessage(GetLastError());
    return false;
  }
  // A reparse point or a non-directory is refused. The folder is opened without following a link,
  // so a link shows here as itself.
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    refused_ = LinkRefusedText(path_);
    return false;
  }
  // A junction or link on the way shows as another path than the one
  // asked for (compared in the long form; a path the system can't spell
  // back is taken as asked).
  if (!ReachedAt(h.get(), path_)) {
    refused_ = LinkRefusedText(path_);
    return false;
  }
  // The handle is kept only after every check has passed, and all later work goes through it.
  h_ = std::move(h);
  return true;
}

unique_handle TCheckedFolder::OpenFile(const std::wstring& name, DWORD access) const {
  // Bound once, on first use, by function-local statics.
  static const auto ntCreateFile = SystemFunction<std::remove_pointer_t<NtCreateFileFn>>(L"ntdll.dll", "NtCreateFile");
  static const auto toDosError =
      SystemFunction<std::remove_pointer_t<RtlNtStatusToDosErrorFn>>(L"ntdll.dll", "RtlNtStatusToDosError");
  // Only one name part is allowed, so the open can't climb out of the checked folder or descend
  // into another one.
  if (!h_ || name.empty() || name.find(L'\\') != std::wstring::npos || name == L"." || name == L"..") {
    SetLastError(ERROR_INVALID_NAME);
    return unique_handle();
  }
  if (!ntCreateFile) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return unique_handle();
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  // RootDirectory set to the folder handle makes the name resolve inside the folder the handle
  // holds, whatever its path now leads to.
  InitializeObjectAttributes(&attributes, &text, kObjCaseInsensitive, h_.get(), nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE file = nullptr;
  // FILE_OPEN opens existing files only. FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE access,
  // which is always added. The reparse flag opens a link in the folder as itself.
  const LONG result =
      ntCreateFile(&file, access | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                   kSynchronousIo | kOpenReparsePoint | kOpenForBackup, nullptr, 0);
  // A negative NTSTATUS is a failure. It is turned into a Win32 code so callers can use
  // GetLastError.
  if (result < 0) {
    SetLastError(toDosError ? toDosError(result) : ERROR_OPEN_FAILED);
    return unique_handle();
  }
  return unique_handle(file);
}

// Moves or renames the open file into this folder under name. The folder must have been opened
// successfully.
bool TCheckedFolder::MoveInto(HANDLE file, const std::wstring& name, bool replace) const {
  return RenameByHandle(file, h_.get(), name, replace);
}

bool TCheckedFolder::Rename(const std::wstring& from, const std::wstring& to, bool replace) const {
  // Rename needs DELETE access on the file.
  unique_handle file = OpenFile(from, DELETE | FILE_READ_ATTRIBUTES);
  if (!file) return false;
  return MoveInto(file.get(), to, replace);
}

bool RenameByHandle(HANDLE file, HANDLE folder, const std::wstring& name, bool replace) {
  if (!folder || name.empty() || name.find(L'\\') != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // FILE_RENAME_INFO already holds one WCHAR of FileName. The extra zeroed space therefore leaves
  // room for the name plus a terminating zero.
  const size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  // The native call: the same record as FILE_RENAME_INFORMATION. (Wine's
  // SetFileInformationByHandle refuses a rename record with a root folder.)
  static const auto ntSetInformationFile =
      SystemFunction<std::remove_pointer_t<NtSetInformationFileFn>>(L"ntdll.dll", "NtSetInformationFile");
  static const auto toDosError =
      SystemFunction<std::remove_pointer_t<RtlNtStatusToDosErrorFn>>(L"ntdll.dll", "RtlNtStatusToDosError");
  // When the native function can't be bound, the documented call takes the same record.
  if (!ntSetInformationFile)
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(bytes)) != FALSE;
  IO_STATUS_BLOCK status{};
  const LONG result =
      ntSetInformationFile(file, &status, info, static_cast<ULONG>(bytes), kFileRenameInformation);
  if (result < 0) {
    SetLastError(toDosError ? toDosError(result) : ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Marks the file for deletion through its handle, and it goes when its last handle closes. The
// handle needs DELETE access, plus FILE_WRITE_ATTRIBUTES for the read-only retry.
bool DeleteByHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition))) return true;
  const DWORD error = GetLastError();
  FILE_BASIC_INFO basic{};
  // Only a read-only file gets a second try. Otherwise the first call's error is put back for the
  // caller.
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(error);
    return false;
  }
  basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  // In FILE_BASIC_INFO, zero attributes mean "leave unchanged", so FILE_ATTRIBUTE_NORMAL is needed
  // to clear the last flag.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times also mean "leave unchanged", so only the read-only flag is written.
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
      basic.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic))) return false;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

}  // namespace qrx
