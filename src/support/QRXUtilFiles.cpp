#include "support/QRXUtilFiles.h"

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "QRXSettings.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/Psapi.h"
#include "support/RelativeFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

std::wstring WithoutTrailingBackslash(const std::wstring& path) {
  if (!path.empty() && path.back() == L'\\') return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace

// --- folders and access --------------------------------------------------

bool CreateFolders(const std::wstring& folderIn, std::vector<std::wstring>& made) {
  if (folderIn.empty()) throw EInOutError(L"Unable to create directory", ERROR_PATH_NOT_FOUND);
  std::wstring folder = WithoutTrailingBackslash(folderIn);
  if (DirectoryExists(folder)) return true;
  std::wstring parent = ExtractFileDir(folder);
  if (folder.size() > 2 && parent != folder && !parent.empty() && !CreateFolders(parent, made)) return false;
  // Administrators and SYSTEM only until the caller opens it: nothing can be
  // planted in it while the work goes on.
  unique_local sd = RunFolderSecurity();
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
  if (!CreateDirectoryW(folder.c_str(), &sa)) return false;
  made.push_back(folder);
  return true;
}

bool ForceFolders(const std::wstring& folder) {
  std::vector<std::wstring> made;
  const bool ok = CreateFolders(folder, made);
  for (const auto& f : made) GrantModify(f, UsersSid);
  return ok;
}

std::wstring SidTextToAccountName(const std::wstring& sidText) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sidText.c_str(), &sid)) throw EOSError::FromLastError();
  unique_local sidOwner(sid);
  DWORD nameLen = 0, domainLen = 0;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, sid, nullptr, &nameLen, nullptr, &domainLen, &use);
  if (nameLen == 0) throw EOSError::FromLastError();
  std::wstring name(nameLen, L'\0'), domain(domainLen ? domainLen : 1, L'\0');
  if (!LookupAccountSidW(nullptr, sid, name.data(), &nameLen, domain.data(), &domainLen, &use)) {
    throw EOSError::FromLastError();
  }
  name.resize(nameLen);
  return name;
}

EXPLICIT_ACCESSW ModifyAccessEntry(std::wstring& accountName) {
  EXPLICIT_ACCESSW entry{};
  BuildExplicitAccessWithNameW(&entry, accountName.data(), kUsersModifyRights, SET_ACCESS,
                               SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  return entry;
}

namespace {

// The access list the grants apply for an account, built once and kept: an
// install applies it to every file it copies. Empty when it can't be built.
std::vector<BYTE> GrantList(const std::wstring& sidText) {
  static std::mutex lock;
  static std::map<std::wstring, std::vector<BYTE>> lists;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = lists.find(sidText);
    if (it != lists.end()) return it->second;
  }
  // The account must exist on this computer.
  SidTextToAccountName(sidText);
  std::vector<BYTE> list = ModifyList(sidText);
  std::lock_guard<std::mutex> guard(lock);
  lists.emplace(sidText, list);
  return list;
}

// The path an open file or folder is reached at, as the system spells it
// back (without its long-path or UNC prefix); empty when it can't say.
std::wstring FinalPathOf(HANDLE h) {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleW(h, buf, MAX_PATH * 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= MAX_PATH * 4) return {};
  std::wstring p(buf, n);
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return ExcludeTrailingBackslash(p.substr(4));
  return ExcludeTrailingBackslash(p);
}

// Sets the explicit part of the access list on an open file or folder and
// lets it inherit from its parent again (a folder the run made was
// protected while the run worked).
bool Apply(HANDLE h, std::vector<BYTE>& list) {
  return SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, reinterpret_cast<PACL>(list.data()), nullptr) == ERROR_SUCCESS;
}

// The attributes and the number of names of an open file or folder: two
// queries of one class each (the classic all-in-one query gathers much more
// and costs a hundred times as much under Wine).
bool FactsOf(HANDLE h, DWORD& attributes, DWORD& names) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)))
    return false;
  attributes = basic.FileAttributes;
  names = standard.NumberOfLinks;
  return true;
}

bool Below(const std::wstring& inner, const std::wstring& outer) {
  return !outer.empty() && inner.size() > outer.size() && SameText(inner.substr(0, outer.size()), outer) &&
         inner[outer.size()] == L'\\';
}

}  // namespace

bool GrantModify(const std::wstring& path, const std::wstring& sidText) {
  std::vector<BYTE> list = GrantList(sidText);
  if (list.empty()) return false;
  DWORD r = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  reinterpret_cast<PACL>(list.data()), nullptr);
  return r == ERROR_SUCCESS;
}

TInPlaceGrant::TInPlaceGrant(std::wstring root, std::wstring sidText)
    : root_(std::move(root)), sid_(std::move(sidText)) {}

TInPlaceGrant::~TInPlaceGrant() = default;

bool TInPlaceGrant::Grant(const std::wstring& path, std::wstring* refused) {
  auto refuse = [&](const std::wstring& why) {
    if (refused) *refused = why;
    return false;
  };
  std::vector<BYTE> list = GrantList(sid_);
  if (list.empty()) return false;
  // FILE_READ_ATTRIBUTES for the checks through the handle: Windows refuses
  // the attribute query on a handle without it (Wine does not check).
  unique_handle h(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  DWORD attributes = 0, names = 0;
  if (!FactsOf(h.get(), attributes, names)) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return refuse(path + L" is a link");
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && names > 1) return refuse(path + L" has more than one name");
  // The root (for a path outside it, the path's own folder) must not be a
  // link itself, and a junction or link below it shows as another path below
  // where the root is reached. What leads to the root (a drive letter given
  // with SUBST, a mounted volume, a share, a link higher up) is the same on
  // both sides.
  // The root itself and the folders above it (made for it) have nothing
  // between them and the root: the handle's own checks are all there is.
  if (!rootLooked_) {
    rootLong_ = ExcludeTrailingBackslash(LongPathOf(root_));
    rootLooked_ = true;
  }
  const std::wstring longPath = LongFormOf(path);
  std::wstring base = rootLong_;
  if (!base.empty() && (SameText(longPath, base) || Below(base, longPath))) return Apply(h.get(), list);
  const bool belowRoot = Below(longPath, base);
  if (!belowRoot) base = ExcludeTrailingBackslash(ExtractFilePath(longPath));
  // The root is opened and asked once for every path below it: a root
  // swapped for a link since then is reached elsewhere, so the paths below
  // it no longer match and are refused.
  bool baseIsLink = false;
  std::wstring baseReached;
  if (belowRoot && baseLooked_) {
    baseIsLink = rootIsLink_;
    baseReached = rootReached_;
  } else {
    unique_handle baseHandle(CreateFileW(base.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD baseAttributes = 0, baseNames = 0;
    baseIsLink = baseHandle && FactsOf(baseHandle.get(), baseAttributes, baseNames) &&
                 (baseAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    baseReached = baseHandle ? FinalPathOf(baseHandle.get()) : std::wstring();
    if (belowRoot) {
      baseLooked_ = true;
      rootIsLink_ = baseIsLink;
      rootReached_ = baseReached;
    }
  }
  if (baseIsLink) return refuse(base + L" is a link");
  const std::wstring reached = FinalPathOf(h.get());
  if (!reached.empty() && !baseReached.empty() &&
      !SameText(reached, ExcludeTrailingBackslash(baseReached) + longPath.substr(base.size())))
    return refuse(path + L" leads to " + reached);
  return Apply(h.get(), list);
}

// The long form of a path: its folder's long form (asked once per folder)
// and its last part as given, unless that part looks like a short alias
// (the system's have a '~'). An alias that does not look like one (set by
// an administrator) then no longer matches where its handle is reached, so
// the path is refused rather than let through.
std::wstring TInPlaceGrant::LongFormOf(const std::wstring& path) {
  const std::wstring whole = ExcludeTrailingBackslash(path);
  const size_t slash = whole.rfind(L'\\');
  if (slash == std::wstring::npos || slash < 3 || whole.find(L'~', slash) != std::wstring::npos)
    return ExcludeTrailingBackslash(LongPathOf(whole));
  const std::wstring folder = whole.substr(0, slash);
  if (!SameText(folder, folder_)) {
    folder_ = folder;
    folderLong_ = ExcludeTrailingBackslash(LongPathOf(folder));
  }
  return folderLong_ + whole.substr(slash);
}

bool GrantModifyInPlace(const std::wstring& path, const std::wstring& root, const std::wstring& sidText,
                        std::wstring* refused) {
  return TInPlaceGrant(root, sidText).Grant(path, refused);
}

namespace {

// What a part of a path is, seen without following it.
struct TEntryKind {
  bool exists = false, reparse = false, hardLinked = false;
};

TEntryKind LookAt(const std::wstring& path, bool countNames) {
  TEntryKind kind;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kind;
  kind.exists = true;
  kind.reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (kind.reparse || !countNames || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kind;
  unique_handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return kind;
  DWORD seen = 0, names = 0;
  if (FactsOf(h.get(), seen, names)) {
    kind.reparse = (seen & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    kind.hardLinked = names > 1;
  }
  return kind;
}

}  // namespace

std::wstring LongPathOf(const std::wstring& path) {
  // Of a path whose last parts do not exist (a file that is gone), the
  // folders that do exist are given in their long form.
  std::wstring head = path, tail;
  for (;;) {
    DWORD n = GetLongPathNameW(head.c_str(), nullptr, 0);
    if (n != 0) {
      std::wstring full(n, L'\0');
      n = GetLongPathNameW(head.c_str(), full.data(), n);
      if (n == 0 || n >= full.size()) return path;
      full.resize(n);
      return full + tail;
    }
    const size_t slash = head.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash == 0 || head[slash - 1] == L':' || head[slash - 1] == L'\\') return path;
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
}

std::wstring RedirectingEntry(const std::wstring& path, const std::wstring& root) {
  std::wstring current = ExcludeTrailingBackslash(path);
  const std::wstring top = ExcludeTrailingBackslash(root);
  const bool inside = !top.empty() && current.size() >= top.size() && SameText(current.substr(0, top.size()), top) &&
                      (current.size() == top.size() || current[top.size()] == L'\\');
  int outsideParts = 2;  // the path and its folder
  bool first = true;
  while (!current.empty()) {
    if (inside ? current.size() < top.size() : outsideParts-- == 0) break;
    TEntryKind kind = LookAt(current, first);
    if (kind.reparse || kind.hardLinked) return current;
    first = false;
    size_t slash = current.rfind(L'\\');
    if (slash == std::wstring::npos || slash < 3) break;
    current.resize(slash);
  }
  return {};
}

bool CanWriteToFolder(const std::wstring& folder) {
  if (!DirectoryExists(folder)) return false;
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<unsigned> dist(0, 99999998u);
  std::wstring base = IncludeTrailingBackslash(folder);
  std::wstring name;
  do {
    name = base + Format(L"%08X", dist(gen)) + L".tmp";
  } while (FileExists(name));
  bool ok;
  {
    unique_handle h(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY,
                                nullptr));
    ok = h.valid();
  }
  // The probe goes with its handle: nothing is deleted by name, which could
  // lead elsewhere by now.
  return ok;
}

// --- shortcuts, versions, processes ---------------------------------------

std::wstring ShortcutErrorText(const std::wstring& target, const std::wstring& errorText) {
  return Format(L"Erro ao criar atalho para %ls. Erro: %ls", ExtractFileName(target).c_str(),
                errorText.c_str());
}

std::wstring GetFileVersionText(const std::wstring& file) {
  std::wstring shortPath(MAX_PATH + 1, L'\0');
  DWORD n = GetShortPathNameW(file.c_str(), shortPath.data(), MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) {
    shortPath = file;
  } else {
    shortPath.resize(n);
  }
  DWORD dummy = 0;
  DWORD size = GetFileVersionInfoSizeW(shortPath.c_str(), &dummy);
  auto fail = [&] {
    return Exception(L"Erro ao buscar informações de versão do arquivo " + ExtractFileName(file) +
                     L"!");
  };
  if (size == 0) throw fail();
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) throw fail();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO)) {
    throw fail();
  }
  return Format(L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

void GetProcessList(std::vector<std::wstring>& list) {
  OSVERSIONINFOW ver{};
  ver.dwOSVersionInfoSize = sizeof(ver);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&ver);
#pragma GCC diagnostic pop
  if (ver.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    unique_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap.get(), &entry); ok;
         ok = Process32NextW(snap.get(), &entry)) {
      list.emplace_back(entry.szExeFile);
    }
    return;
  }
  // Room for 1024 processes first; a busy server may have more, so the
  // array grows until the whole list fits.
  std::vector<DWORD> ids(1024);
  DWORD bytes = 0;
  for (;;) {
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return;
    if (bytes < ids.size() * sizeof(DWORD)) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(bytes / sizeof(DWORD));
  for (DWORD id : ids) {
    unique_handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (process) {
      HMODULE module = nullptr;
      DWORD needed = 0;
      if (EnumProcessModules(process.get(), &module, sizeof(module), &needed)) {
        wchar_t path[301] = {};
        if (GetModuleFileNameExW(process.get(), module, path, 301) > 0) {
          list.emplace_back(path);
          continue;
        }
      }
    }
    // Processes whose modules can't be read (other users', elevated ones, or
    // of another bitness) still report their image path to a limited query.
    unique_handle limited(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!limited) continue;
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(limited.get(), 0, path, &size) && size > 0) {
      list.emplace_back(path, size);
    }
  }
}

bool IsProcessRunning(const std::wstring& exeName) {
  std::vector<std::wstring> list;
  GetProcessList(list);
  for (const auto& entry : list) {
    if (SameText(ExtractFileName(entry), exeName)) return true;
  }
  return false;
}

bool EnableShutdownPrivilege() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
    return false;
  }
  unique_handle token(raw);
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid)) return false;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!AdjustTokenPrivileges(token.get(), FALSE, &tp, 0, nullptr, nullptr)) return false;
  return GetLastError() == ERROR_SUCCESS;
}

bool RestartWindows(UINT flags, ExitWindowsCall exitWindows) {
  EnableShutdownPrivilege();
  return exitWindows(flags, 0) != FALSE;
}

// --- error texts ------------------------------------------------------------

std::wstring LastErrorText() { return SysErrorMessage(GetLastError()); }

std::wstring ErrorTextWithCode(DWORD code) {
  return Format(L"%ls ($%.8X)", SysErrorMessage(code).c_str(), code);
}

std::wstring LastErrorTextWithCode() { return ErrorTextWithCode(GetLastError()); }

// --- text and value helpers -------------------------------------------------

FILETIME DateTimeToUtcFileTime(const SYSTEMTIME& localTime) {
  FILETIME local{}, utc{};
  SystemTimeToFileTime(&localTime, &local);
  LocalFileTimeToFileTime(&local, &utc);
  return utc;
}

FILETIME DateTimeToUtcFileTime(double localDateTime) {
  // Days between 1601-01-01 (file time zero) and 1899-12-30 (date-time zero),
  // counted to whole milliseconds as the toolkit decodes its date-times.
  constexpr double kEpochDays = 109205.0;
  constexpr long long kMsPerDay = 86400000LL;
  long long ms = std::llround((localDateTime + kEpochDays) * static_cast<double>(kMsPerDay));
  ULARGE_INTEGER v;
  v.QuadPart = static_cast<unsigned long long>(ms) * 10000ULL;
  FILETIME local{v.LowPart, v.HighPart}, utc{};
  LocalFileTimeToFileTime(&local, &utc);
  return utc;
}

std::wstring ExpandEnvVars(const std::wstring& text) {
  std::wstring buffer(32768, L'\0');
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
  if (n == 0 || n > buffer.size()) return text;
  buffer.resize(n - 1);
  return buffer;
}

std::wstring ScaleSize(double& size) {
  static const wchar_t* const units[] = {L"b", L"kb", L"mb", L"gb"};
  int unit = 1;
  while (size > 1024 && unit <= 3) {
    size /= 1024;
    ++unit;
  }
  return units[unit - 1];
}

std::vector<std::wstring> SplitText(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

int LastCharPos(std::wstring_view text, wchar_t ch) {
  for (size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == ch) return static_cast<int>(i);
  }
  return -1;
}

std::wstring FitTextToWidth(std::wstring text, int maxWidth,
                            const std::function<int(const std::wstring&)>& textWidth) {
  if (textWidth(text) <= maxWidth) return text;
  const int dots = textWidth(L"...");
  // 1-based position of the next character to delete, starting at the middle;
  // every second deletion first steps one place left, so characters go
  // alternately right and left of the centre.
  int pos = static_cast<int>(text.size() / 2);
  int deleted = 0;
  while (!text.empty() && textWidth(text) > maxWidth - dots) {
    ++deleted;
    if (deleted % 2 == 0) --pos;
    // Never leave the text: below the first character the deletion would do
    // nothing and the loop would not end.
    if (pos < 1) pos = 1;
    if (pos > static_cast<int>(text.size())) pos = static_cast<int>(text.size());
    text.erase(static_cast<size_t>(pos - 1), 1);
  }
  if (pos > 0) {
    size_t at = std::min(static_cast<size_t>(pos - 1), text.size());
    text.insert(at, L"...");
  }
  return text;
}

int CountChar(std::wstring_view text, wchar_t ch) {
  int n = 0;
  for (wchar_t c : text) {
    if (c == ch) ++n;
  }
  return n;
}

std::wstring NewTempFileName(const std::wstring& prefix, const std::wstring& extension) {
  wchar_t tempPath[261] = {};
  GetTempPathW(260, tempPath);
  for (;;) {
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(tempPath, prefix.c_str(), 0, name) == 0) {
      throw EInOutError::FromLastError();
    }
    DeleteFileW(name);
    std::wstring result = ChangeFileExt(name, extension);
    if (!FileExists(result)) return result;
  }
}

CharSet MakeCharSet(std::string_view chars) {
  CharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

std::wstring RemoveChars(std::wstring_view text, const CharSet& set) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c > 255 || !set.test(c)) out.push_back(c);
  }
  return out;
}

std::string RemoveChars(std::string_view text, const CharSet& set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!set.test(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

}  // namespace qrx
