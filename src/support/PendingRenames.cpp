/*
 * Reads and edits the registry list of file operations that Windows runs at the next restart.
 * ReadPairs splits the multi-string value into source and target pairs. ReadPendingRenames returns
 * those pairs as they are. WithdrawPendingRenames normalizes the given paths and each entry with
 * Comparable, drops the pairs that match, and writes the rest back, or deletes the value when no
 * pair remains.
 */
#include "support/PendingRenames.h"

#include <windows.h>

#include <set>

#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kValue[] = L"PendingFileRenameOperations";

// A path as compared: "\??\" and a leading '!' dropped, its folder in its
// long form, upper case.
std::wstring Comparable(std::wstring path) {
  if (!path.empty() && path.front() == L'!') path.erase(0, 1);
  if (StartsText(L"\\??\\", path)) path.erase(0, 4);
  if (path.empty()) return path;
  const size_t slash = path.find_last_of(L'\\');
  // Only the folder is expanded; GetLongPathNameW fails for a folder that does not exist, and then
  // the path keeps its given form. A path whose only backslash is its first character is not
  // expanded.
  if (slash != std::wstring::npos && slash > 0) {
    const std::wstring folder = path.substr(0, slash);
    wchar_t longForm[MAX_PATH * 2] = {};
    const DWORD n = GetLongPathNameW(folder.c_str(), longForm, MAX_PATH * 2);
    if (n > 0 && n < MAX_PATH * 2) path = std::wstring(longForm, n) + path.substr(slash);
  }
  return UpperCase(path);
}

// The entries of the list in `key`; false when the value is missing or is
// not a list of strings.
bool ReadPairs(HKEY key, std::vector<TPendingRename>& entries) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ)
    return false;
  // The buffer is sized from the first query with one spare character, then trimmed to the byte
  // count the second query reports.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
    return false;
  data.resize(size / sizeof(wchar_t));
  std::vector<std::wstring> names;
  for (size_t at = 0; at < data.size();) {
    size_t end = data.find(L'\0', at);
    // The string terminators produce empty names; "S\0\0\0" splits into "S", "", "", which makes
    // one pair with an empty target and leaves the last name unpaired.
    if (end == std::wstring::npos) end = data.size();
    names.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  // Entries come in pairs: source, then target (empty: deleted).
  for (size_t i = 0; i + 1 < names.size(); i += 2) {
    // Pairs with an empty source are not returned.
    if (!names[i].empty()) entries.push_back({names[i], names[i + 1]});
  }
  return true;
}

}  // namespace

std::vector<TPendingRename> ReadPendingRenames() {
  std::vector<TPendingRename> entries;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return entries;
  ReadPairs(key, entries);
  RegCloseKey(key);
  return entries;
}

size_t WithdrawPendingRenames(const std::vector<std::wstring>& paths, bool* ok) {
  if (ok) *ok = true;
  // With no paths the key is never opened, 0 is returned and ok stays true.
  if (paths.empty()) return 0;
  std::set<std::wstring> wanted;
  for (const auto& path : paths) wanted.insert(Comparable(path));
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    if (ok) *ok = false;
    return 0;
  }
  size_t removed = 0;
  std::vector<TPendingRename> entries;
  if (ReadPairs(key, entries)) {
    std::wstring kept;
    for (const auto& entry : entries) {
      // A pair is dropped when either side matches; an empty target marks a deletion and is not
      // compared.
      if (wanted.count(Comparable(entry.Source)) || (!entry.Target.empty() && wanted.count(Comparable(entry.Target)))) {
        ++removed;
        continue;
      }
      // Each kept string is written back followed by its own null.
      kept += entry.Source + L'\0' + entry.Target + L'\0';
    }
    if (removed > 0) {
      LONG result;
      if (kept.empty()) {
        result = RegDeleteValueW(key, kValue);
      } else {
        // The extra null ends the multi-string, and the size in bytes includes it.
        kept += L'\0';
        result = RegSetValueExW(key, kValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                                static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
      }
      if (result != ERROR_SUCCESS) {
        // A failed write leaves the list as it was, so zero removed is reported.
        removed = 0;
        if (ok) *ok = false;
      }
    }
  }
  RegCloseKey(key);
  return removed;
}

}  // namespace qrx
