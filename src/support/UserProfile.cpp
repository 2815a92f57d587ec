/*
 * Screens and serves folder and environment values that a launching program hands over, so that
 * paths can be resolved as the launcher's user sees them. The launcher side collects values under
 * "folder:NAME" and "env:NAME" keys and serialises them as null-separated UTF-16 pairs with
 * Encode; this side reads them back with Decode. UseHandedOver checks each value with Refusal,
 * then stores the accepted ones and the refusal reasons in one process-wide mutex-guarded state,
 * which DropHandedOver clears. While that state is active, HandedOverFolder and
 * HandedOverEnvironment answer lookups from it. Asking for a refused key passes its reason to
 * every TConsulted scope open on the calling thread.
 */
#include "support/UserProfile.h"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <cstring>
#include <cwctype>
#include <mutex>

#include "support/Handles.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/RelativeFiles.h"
#include "support/Strings.h"

namespace qrx::profile {

namespace {

struct TFolderName {
  unsigned char code;
  const wchar_t* name;
};
// Lists the only special folders that can be handed over. Each code maps to the key suffix used
// after "folder:".
constexpr TFolderName kPerUser[] = {
    {sfDesktop, L"DESKTOP"},   {sfPrograms, L"PROGRAMS"}, {sfAppData, L"APPDATA"},
    {sfPersonal, L"PERSONAL"}, {sfMusic, L"MUSIC"},       {sfDownloads, L"DOWNLOADS"},
};

// Holds the single handed-over set. `lock` guards every field, and `active` tells whether the
// other fields are meaningful.
struct TState {
  std::mutex lock;
  bool active = false;
  TValues values;  // refused ones removed
  std::map<std::wstring, std::wstring> refused;  // name -> reason
  // Kept with a trailing backslash, or empty when none was given.
  std::wstring ownTemp;
};
TState& State() {
  // A function-local static, so it is built on first use, not at static-initialisation time.
  static TState state;
  return state;
}

// The innermost TConsulted scope of this thread, or null; each scope links to the one outside it.
thread_local TConsulted* current = nullptr;

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  // KF_FLAG_DONT_VERIFY returns the path even when the folder does not exist. The buffer is freed
  // whether or not the call succeeded.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) result = path;
  if (path) CoTaskMemFree(path);
  return result;
}

std::wstring SystemWindowsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  // A result above MAX_PATH is the size the buffer would have needed, so it is treated as failure
  // and gives an empty string.
  return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// The environment variables that name the system's own folders, and how the
// system gives each; empty for any other name.
bool SystemVariable(const std::wstring& name, std::wstring& value) {
  // These values come from the system itself, not from the launcher or this process. SYSTEMDRIVE
  // takes the first two characters, so "C:\Windows" gives "C:".
  if (name == L"WINDIR" || name == L"SYSTEMROOT") {
    value = SystemWindowsFolder();
  } else if (name == L"SYSTEMDRIVE") {
    value = SystemWindowsFolder().substr(0, 2);
  } else if (name == L"COMSPEC") {
    value = IncludeTrailingBackslash(SystemFolder()) + L"cmd.exe";
  } else if (name == L"PROGRAMFILES") {
    value = KnownFolder(FOLDERID_ProgramFiles);
  } else if (name == L"PROGRAMFILES(X86)") {
    value = KnownFolder(FOLDERID_ProgramFilesX86);
  } else if (name == L"PROGRAMW6432") {
    value = KnownFolder(FOLDERID_ProgramFilesX64);
  } else if (name == L"COMMONPROGRAMFILES") {
    value = KnownFolder(FOLDERID_ProgramFilesCommon);
  } else if (name == L"COMMONPROGRAMFILES(X86)") {
    value = KnownFolder(FOLDERID_ProgramFilesCommonX86);
  } else if (name == L"COMMONPROGRAMW6432") {
    value = KnownFolder(FOLDERID_ProgramFilesCommonX64);
  } else if (name == L"PROGRAMDATA" || name == L"ALLUSERSPROFILE") {
    value = KnownFolder(FOLDERID_ProgramData);
  } else if (name == L"PUBLIC") {
    value = KnownFolder(FOLDERID_Public);
  } else {
    return false;
  }
  return true;
}

std::wstring EnvironmentOf(const std::wstring& name) {
  // With no buffer, the call returns the size including the terminator. 0 means the variable is
  // unset, or failure.
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  // If the variable grew between the two calls, n is not below size, and the value is dropped as
  // empty.
  value.resize(n < size ? n : 0);
  return value;
}

bool IsServiceAccount(const std::wstring& sid) {
  // These are the well-known LocalSystem, LocalService and NetworkService account SIDs.
  return sid == L"S-1-5-18" || sid == L"S-1-5-19" || sid == L"S-1-5-20";
}

// The profile folder of the account `sid` as the machine's own registry
// names it (only administrators can change it); empty when unknown.
std::wstring ProfileOf(const std::wstring& sid) {
  if (sid.empty()) return {};
  TQRXRegistry reg(KEY_READ | KEY_WOW64_64KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid)) return {};
  std::wstring path = reg.ReadString(L"ProfileImagePath", L"");
  // Written as "%SystemDrive%\Users\name": the drive of the Windows folder,
  // not a variable of this process.
  if (StartsText(L"%SystemDrive%", path)) path = SystemWindowsFolder().substr(0, 2) + path.substr(13);
  // Any other unexpanded variable makes the path unknown rather than guessed.
  if (path.find(L'%') != std::wstring::npos) return {};
  return path;
}

// The folder that holds the users' profiles.
std::vector<std::wstring> ProfileRoots() {
  std::vector<std::wstring> roots;
  const std::wstring known = KnownFolder(FOLDERID_UserProfiles);
  // Both sources are kept, so the list can hold the same folder twice. Callers only test
  // membership.
  if (!known.empty()) roots.push_back(known);
  TQRXRegistry reg(KEY_READ | KEY_WOW64_64KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (reg.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList")) {
    std::wstring dir = reg.ReadString(L"ProfilesDirectory", L"");
    if (StartsText(L"%SystemDrive%", dir)) dir = SystemWindowsFolder().substr(0, 2) + dir.substr(13);
    if (!dir.empty() && dir.find(L'%') == std::wstring::npos) roots.push_back(dir);
  }
  return roots;
}

// Where the deepest existing part of `path` is reached (links followed),
// with the rest appended; empty when nothing of it can be opened.
std::wstring ReachedForm(const std::wstring& path) {
  std::wstring head = ExcludeTrailingBackslash(path), tail;
  // Walks up one component at a time. For example, with "C:\Users\a\new\f" where "new" is missing,
  // it opens "C:\Users\a" and appends "\new\f" to what ReachedPath gives. It stops at three
  // characters, a drive root such as "C:\".
  while (head.size() > 3) {
    unique_handle h(CreateFileW(head.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) {
      const std::wstring reached = ReachedPath(h.get());
      return reached.empty() ? std::wstring() : ExcludeTrailingBackslash(reached) + tail;
    }
    const size_t slash = head.find_last_of(L'\\');
    // Stops before cutting into a drive prefix or a leading "\\".
    if (slash == std::wstring::npos || slash < 2) break;
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
  return {};
}

bool ClimbsUp(const std::wstring& path) {
  size_t at = 0;
  // Uses <= so that a final empty part after a trailing backslash is also examined.
  while (at <= path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(at, end - at);
    // Rejects a "." or ".." part anywhere, so a value cannot escape a checked folder through
    // relative steps.
    if (part == L".." || part == L".") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::wstring PerUserFolderName(unsigned char code) {
  for (const auto& f : kPerUser)
    if (f.code == code) return f.name;
  return {};
}

TValues PerUserFolders() {
  TValues values;
  for (const auto& f : kPerUser) {
    const std::wstring folder = ExcludeTrailingBackslash(GetSpecialFolder(f.code));
    // Folders the system cannot give are left out instead of being stored empty.
    if (!folder.empty()) values[std::wstring(L"folder:") + f.name] = folder;
  }
  return values;
}

void AddEnvironment(TValues& values, const std::vector<std::wstring>& names) {
  for (const auto& raw : names) {
    const std::wstring name = UpperCase(raw);
    // Names holding '=' or '%' are skipped, as are unset variables, so every stored key is "env:"
    // plus an upper-cased, set name.
    if (name.empty() || name.find_first_of(L"=%") != std::wstring::npos) continue;
    if (GetEnvironmentVariableW(name.c_str(), nullptr, 0) == 0) continue;
    values[L"env:" + name] = EnvironmentOf(name);
  }
}

std::vector<std::uint8_t> Encode(const TValues& values) {
  std::wstring text;
  for (const auto& [name, value] : values) {
    text += name;
    text.push_back(L'\0');
    text += value;
    text.push_back(L'\0');
  }
  // Copies the UTF-16 units as raw bytes. Each pair is "name\0value\0", so an empty map gives zero
  // bytes.
  std::vector<std::uint8_t> bytes(text.size() * sizeof(wchar_t));
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

bool Decode(const std::uint8_t* data, std::size_t size, TValues& values) {
  values.clear();
  // An odd byte count cannot be whole wchar_t units. On any false return, `values` keeps the pairs
  // read before the bad one.
  if (size % sizeof(wchar_t) != 0) return false;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (size) std::memcpy(text.data(), data, size);
  size_t at = 0;
  while (at < text.size()) {
    const size_t nameEnd = text.find(L'\0', at);
    if (nameEnd == std::wstring::npos) return false;
    const size_t valueEnd = text.find(L'\0', nameEnd + 1);
    if (valueEnd == std::wstring::npos) return false;
    const std::wstring name = text.substr(at, nameEnd - at);
    // Only keys with a prefix that Encode's callers produce are accepted; any other key fails the
    // whole decode.
    if (!StartsText(L"folder:", name) && !StartsText(L"env:", name)) return false;
    values[name] = text.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    at = valueEnd + 1;
  }
  return true;
}

std::vector<std::wstring> UseHandedOver(const TValues& values, const std::wstring& launcherSid,
                                        const std::wstring& ownTemp) {
  TValues kept;
  std::map<std::wstring, std::wstring> refused;
  std::vector<std::wstring> reasons;
  for (const auto& [name, value] : values) {
    const bool folder = StartsText(L"folder:", name);
    // Builds a label for the message: "[APPDATA]" for a folder key, "%PATH%" for an environment
    // key.
    const std::wstring what = folder ? L"[" + name.substr(7) + L"]" : L"%" + name.substr(4) + L"%";
    const std::wstring reason = Refusal(what, value, launcherSid);
    if (reason.empty()) {
      kept[name] = value;
    } else {
      refused[name] = reason;
      reasons.push_back(reason);
    }
  }
  // Screening runs before the lock is taken. Each call replaces the whole previous set, and the
  // reasons come back in key order.
  TState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.values = std::move(kept);
  s.refused = std::move(refused);
  s.ownTemp = ownTemp.empty() ? std::wstring() : IncludeTrailingBackslash(ownTemp);
  s.active = true;
  return reasons;
}

void DropHandedOver() {
  TState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.active = false;
  s.values.clear();
  s.refused.clear();
  s.ownTemp.clear();
}

bool HandedOver() {
  TState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.active;
}

std::wstring OwnTemp() {
  TState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.active ? s.ownTemp : std::wstring();
}

namespace {
// Looks `key` up; notes a refused one. Caller holds no lock.
bool Lookup(const std::wstring& key, std::wstring& value) {
  TState& s = State();
  std::wstring reason;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.values.find(key);
    if (it != s.values.end()) {
      value = it->second;
      return true;
    }
    auto r = s.refused.find(key);
    if (r != s.refused.end()) reason = r->second;
  }
  // NoteRefused runs after the guard is released, so the mutex is never held while scopes are
  // updated.
  if (!reason.empty()) NoteRefused(reason);
  value.clear();
  return false;
}
}  // namespace

bool HandedOverFolder(unsigned char code, std::wstring& folder) {
  if (!HandedOver()) return false;
  folder.clear();
  // Returns true with a possibly empty folder, meaning the handed-over state answers. False means
  // not active, or a code outside kPerUser.
  if (code == sfTemp) {
    folder = OwnTemp();
    return true;
  }
  const std::wstring name = PerUserFolderName(code);
  if (name.empty()) return false;
  Lookup(L"folder:" + name, folder);
  return true;
}

bool HandedOverEnvironment(const std::wstring& name, std::wstring& value, bool& found) {
  if (!HandedOver()) return false;
  const std::wstring upper = UpperCase(name);
  value.clear();
  // TEMP and TMP come from this process's own temp folder, never from the launcher, and have no
  // trailing backslash.
  if (upper == L"TEMP" || upper == L"TMP") {
    value = ExcludeTrailingBackslash(OwnTemp());
    found = !value.empty();
    return true;
  }
  if (SystemVariable(upper, value)) {
    found = !value.empty();
    return true;
  }
  // Returns true even when nothing was found: `found` tells the caller whether a value exists,
  // while the true result stops any fallback.
  found = Lookup(L"env:" + upper, value);
  return true;
}

std::wstring Refusal(const std::wstring& what, const std::wstring& rawValue, const std::wstring& launcherSid) {
  // Forward slashes are turned into backslashes for the checks only; messages quote `rawValue`. A
  // value with no '\' or ':' is not a path and passes.
  std::wstring value = ReplaceAll(rawValue, L"/", L"\\");
  if (value.find_first_of(L"\\:") == std::wstring::npos) return {};
  const std::wstring head = L"A pasta " + rawValue + L", entregue como " + what +
                            L" pelo programa que iniciou a instalação, ";
  const std::wstring tail = L" A instalação não grava nesse local.";
  if (value.size() >= 2 && value[0] == L'\\' && value[1] == L'\\')
    return head + L"fica na rede ou em um dispositivo." + tail;
  for (wchar_t c : value) {
    if (c < L' ' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
      return head + L"não é um caminho válido." + tail;
  }
  // Only drive-letter paths such as "C:\x" count as complete, with no further ':'.
  if (value.size() < 3 || !iswalpha(value[0]) || value[1] != L':' || value[2] != L'\\' ||
      value.find(L':', 2) != std::wstring::npos)
    return head + L"não é um caminho completo." + tail;
  if (ClimbsUp(value)) return head + L"não é um caminho completo." + tail;
  const std::wstring drive = value.substr(0, 3);
  if (GetDriveTypeW(drive.c_str()) == DRIVE_REMOTE) return head + L"fica na rede ou em um dispositivo." + tail;
  // The system's own accounts have their profiles in the Windows folder.
  if (IsServiceAccount(launcherSid)) return {};
  // Checks the value as given, in its long form, and as ReachedForm resolves it, so a short name
  // or a link cannot hide a protected target.
  std::vector<std::wstring> forms = {ExcludeTrailingBackslash(value), ExcludeTrailingBackslash(LongPathOf(value))};
  const std::wstring reached = ReachedForm(value);
  if (!reached.empty()) {
    if (reached.size() >= 2 && reached[0] == L'\\' && reached[1] == L'\\')
      return head + L"fica na rede ou em um dispositivo." + tail;
    forms.push_back(reached);
  }
  std::vector<std::wstring> system = ProtectedSystemFolders();
  system.push_back(SystemWindowsFolder());
  const std::vector<std::wstring> roots = ProfileRoots();
  const std::wstring own = ProfileOf(launcherSid);
  const std::wstring ownLong = own.empty() ? std::wstring() : LongPathOf(own);
  for (const auto& form : forms) {
    for (const auto& folder : system) {
      if (!folder.empty() && InFolderTree(form, folder))
        return head + L"fica na pasta do Windows ou do sistema." + tail;
    }
    for (const auto& root : roots) {
      if (root.empty() || (!InFolderTree(form, root) && !InFolderTree(form, LongPathOf(root)))) continue;
      const bool ownProfile = !own.empty() && (InFolderTree(form, own) || InFolderTree(form, ownLong));
      // Under a profiles root but outside the launcher's own profile is refused. When the
      // launcher's profile is unknown, anything under a root is refused.
      if (!ownProfile) return head + L"fica no perfil de outro usuário." + tail;
    }
  }
  return {};
}

// Pushes this scope as the thread's innermost. Scopes must end in reverse order on the same thread
// so that the destructor restores the right outer one.
TConsulted::TConsulted() : outer_(current) { current = this; }
TConsulted::~TConsulted() { current = outer_; }

void NoteRefused(const std::wstring& reason) {
  for (TConsulted* c = current; c; c = c->outer_) {
    // Every open scope on the thread records a reason, but each keeps only the first one it
    // receives.
    if (c->refused_.empty()) c->refused_ = reason;
  }
}

}  // namespace qrx::profile
