/*
 * Decides which folders an uninstall may remove, and reads the registry records behind that
 * decision. Each comparison goes through FolderKey, so different spellings of one folder (case,
 * trailing separator, short or long form) give equal keys. IsProtectedFolder refuses roots, the
 * shell's known folders and profile folders. TRemovableFolders holds either a record of made
 * folders or, for an older log, the product's folder plus the folders of its shortcuts.
 * CarriedFolders reads a product's earlier log under HKEY_CURRENT_USER and keeps what still
 * exists.
 */
#include "definition/MadeFolders.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "definition/InstallConsts.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// The long form with a trailing '\', upper-cased for comparison.
std::wstring FolderKey(const std::wstring& folder) {
  // The separator is dropped before LongPathOf and added back afterwards, so "C:\App" and
  // "c:\app\" give the same key.
  std::wstring f = IncludeTrailingBackslash(LongPathOf(ExcludeTrailingBackslash(folder)));
  for (auto& c : f)
    if (c == L'/') c = L'\\';
  return UpperCase(f);
}

// Both keys end with '\', so "C:\APPS\" is not below "C:\APP\". A key equal to the parent is not
// below it either.
bool IsBelow(const std::wstring& key, const std::wstring& parentKey) {
  return key.size() > parentKey.size() && key.compare(0, parentKey.size(), parentKey) == 0;
}

bool IsRoot(const std::wstring& key) {
  // Drive root: "C:\" has three characters with ':' at index 1.
  if (key.size() == 3 && key[1] == L':') return true;
  // \\server\share\ : two separators after the leading pair.
  if (key.size() > 2 && key[0] == L'\\' && key[1] == L'\\') {
    // For "\\SRV\SHARE\" the server's separator is at index 5 and the next one is at 11, the last
    // index, so it is a root. "\\SRV\SHARE\DIR\" has its next separator at 11 but its last at 15,
    // so it is not.
    const size_t server = key.find(L'\\', 2);
    return server != std::wstring::npos && key.find(L'\\', server + 1) == key.size() - 1;
  }
  return false;
}

// profilesRoot receives the parent of the user's profile folder, e.g. "C:\USERS\" for
// "C:\Users\Name". A folder the shell can't give, or gives as an empty string, is skipped.
std::vector<std::wstring> ProtectedKeys(std::wstring& profilesRoot) {
  static const int kFolders[] = {
      CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU,
      CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_STARTUP, CSIDL_COMMON_STARTUP, CSIDL_PROGRAM_FILES,
      CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_WINDOWS,
      CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_FONTS, CSIDL_PROFILE, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA,
      CSIDL_COMMON_APPDATA, CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS, CSIDL_MYMUSIC, CSIDL_MYPICTURES,
      CSIDL_MYVIDEO, CSIDL_TEMPLATES, CSIDL_COMMON_TEMPLATES, CSIDL_FAVORITES, CSIDL_SENDTO, CSIDL_RECENT};
  std::vector<std::wstring> keys;
  for (int csidl : kFolders) {
    wchar_t path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) && path[0]) {
      keys.push_back(FolderKey(path));
      if (csidl == CSIDL_PROFILE) profilesRoot = FolderKey(ExtractFileDir(ExcludeTrailingBackslash(path)));
    }
  }
  wchar_t temp[MAX_PATH + 1] = {};
  // A return of 0 means no temp folder was found, and then nothing is added.
  if (GetTempPathW(MAX_PATH + 1, temp)) keys.push_back(FolderKey(temp));
  return keys;
}

}  // namespace

bool IsProtectedFolder(const std::wstring& folder) {
  // An unnamed folder counts as protected, so it is never removed.
  if (folder.empty()) return true;
  const std::wstring key = FolderKey(folder);
  if (IsRoot(key)) return true;
  // The system's folders do not move while a program runs: looked up once.
  struct TKnown {
    std::wstring profilesRoot;
    std::vector<std::wstring> keys;
    TKnown() { keys = ProtectedKeys(profilesRoot); }
  };
  // The static is built on first use, once per process.
  static const TKnown known;
  const std::wstring& profilesRoot = known.profilesRoot;
  for (const auto& p : known.keys)
    if (key == p) return true;
  // The profiles' folder and every profile in it (Public and Default too).
  if (!profilesRoot.empty() && !IsRoot(profilesRoot)) {
    if (key == profilesRoot) return true;
    // Only one level is protected: "C:\USERS\NAME\" has no separator after the root's except its
    // trailing one, while "C:\USERS\NAME\APP\" has one.
    if (IsBelow(key, profilesRoot) && key.find(L'\\', profilesRoot.size()) == key.size() - 1) return true;
  }
  return false;
}

std::vector<std::wstring> MissingFolders(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring f = ExcludeTrailingBackslash(folder);
  while (f.size() > 3 && !DirectoryExists(f)) {
    missing.push_back(IncludeTrailingBackslash(f));
    const std::wstring up = ExtractFileDir(f);
    // Stops when ExtractFileDir can climb no further.
    if (up == f || up.empty()) break;
    f = up;
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) { return FolderKey(a) == FolderKey(b); }

TRemovableFolders TRemovableFolders::FromRecord(const std::vector<std::wstring>& made) {
  TRemovableFolders r;
  // A record, even an empty one, turns off the product-folder bound in MayRemove.
  r.FRecord = true;
  for (const auto& f : made)
    if (!f.empty()) r.FFolders.push_back(IncludeTrailingBackslash(f));
  return r;
}

TRemovableFolders TRemovableFolders::Legacy(const std::wstring& programPath, const std::vector<std::wstring>& logged) {
  TRemovableFolders r;
  if (!programPath.empty()) r.FProductFolder = IncludeTrailingBackslash(ExtractFileDir(programPath));
  for (const auto& path : logged) {
    if (EndsText(L".lnk", path)) r.FFolders.push_back(IncludeTrailingBackslash(ExtractFileDir(path)));
    // Folders below the product's folder that held logged files.
    if (!r.FProductFolder.empty()) {
      const std::wstring product = FolderKey(r.FProductFolder);
      for (std::wstring f = IncludeTrailingBackslash(ExtractFileDir(path));;) {
        const std::wstring key = FolderKey(f);
        if (key != product && !IsBelow(key, product)) break;
        if (std::find(r.FFolders.begin(), r.FFolders.end(), f) == r.FFolders.end()) r.FFolders.push_back(f);
        if (key == product) break;
        f = IncludeTrailingBackslash(ExtractFileDir(ExcludeTrailingBackslash(f)));
      }
    }
  }
  return r;
}

bool TRemovableFolders::MayRemove(const std::wstring& folder) const {
  if (IsProtectedFolder(folder)) return false;
  const std::wstring key = FolderKey(folder);
  // A legacy log allows the product's folder and anything below it without listing them.
  if (!FRecord && !FProductFolder.empty()) {
    const std::wstring product = FolderKey(FProductFolder);
    if (key == product || IsBelow(key, product)) return true;
  }
  for (const auto& f : FFolders)
    if (FolderKey(f) == key) return true;
  return false;
}

std::vector<std::wstring> TRemovableFolders::DeepestFirst() const {
  std::vector<std::wstring> list = FFolders;
  // A child's path is always longer than its parent's, so children come first and their parents
  // are tried after they may have emptied.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  return list;
}

std::vector<std::wstring> TRemovableFolders::Existing() const {
  std::vector<std::wstring> list;
  for (const auto& f : FFolders)
    if (DirectoryExists(f) && !IsProtectedFolder(f)) list.push_back(f);
  return list;
}

bool ReadMadeFolderRecord(const std::wstring& productName, std::vector<std::wstring>& folders) {
  folders.clear();
  TQRXRegistry reg;  // HKEY_CURRENT_USER
  if (!reg.OpenKeyReadOnly(std::wstring(TUnInstallLog::KeyPrefix) + productName + L"\\" +
                           TUnInstallLog::FoldersSubKey))
    return false;
  // The value names of the subkey are the folders, written by TUnInstallLog::SaveLog.
  for (std::wstring& n : reg.GetValueNames())
    if (!n.empty()) folders.push_back(std::move(n));
  return true;
}

std::vector<std::wstring> CarriedFolders(const std::wstring& productName) {
  std::vector<std::wstring> made;
  if (ReadMadeFolderRecord(productName, made)) return TRemovableFolders::FromRecord(made).Existing();
  TQRXRegistry reg;  // HKEY_CURRENT_USER
  if (!reg.OpenKeyReadOnly(std::wstring(TUnInstallLog::KeyPrefix) + productName)) return {};
  std::vector<std::wstring> paths;
  for (std::wstring& n : reg.GetValueNames())
    if (!n.empty()) paths.push_back(std::move(n));
  // This matches SaveLog's layout: the default value is the program and each value name is a
  // logged path.
  return TRemovableFolders::Legacy(reg.ReadString(L"", L""), paths).Existing();
}

namespace {
// The settings sit beside "Pastas" under the product's uninstall key.
std::wstring SettingsKey(const std::wstring& productName) {
  return std::wstring(TUnInstallLog::KeyPrefix) + productName + L"\\Instalacao";
}
}  // namespace

void SaveLastMenuFolder(const std::wstring& productName, const std::wstring& menuFolder) {
  TQRXRegistry reg;  // HKEY_CURRENT_USER
  if (reg.OpenKey(SettingsKey(productName), true)) reg.WriteString(L"Menu", menuFolder);
}

std::wstring LastMenuFolder(const std::wstring& productName) {
  TQRXRegistry reg;
  if (!reg.OpenKeyReadOnly(SettingsKey(productName))) return {};
  return reg.ReadString(L"Menu", L"");
}

}  // namespace qrx
