/*
 * Records each change an install run makes, in order, so it can be undone or made final.
 * FoldersToCreate, PrepareTarget and RegistryKeyCreated append steps, and touched_ holds
 * normalised keys so each path is prepared only once. RollBack walks the steps last to first and
 * reverses each one. Commit only deletes the moved-aside copies. Both then clear all state, so the
 * record starts empty again.
 */
#include "wizard/RunRecord.h"

#include <algorithm>

#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// Drops the trailing backslash and upper-cases, so "C:\App\" and "c:\app" give the same key.
std::wstring Key(const std::wstring& path) {
  std::wstring key = ExcludeTrailingBackslash(path);
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Deletes a file even when it is read-only.
bool RemoveFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A file that is already gone counts as removed; any other failure to read its attributes does
  // not.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(path.c_str()) != FALSE;
  }
  return false;
}

}  // namespace

std::wstring TRunRecord::AsideName(const std::wstring& path) {
  // The suffix is eight characters of a fresh GUID text, skipping its first character, so repeated
  // runs get different names.
  return path + L".~qrx" + NewGuidText().substr(1, 8);
}

bool TRunRecord::Known(const std::wstring& path) const { return touched_.count(Key(path)) != 0; }

void TRunRecord::FoldersToCreate(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring current = ExcludeTrailingBackslash(folder);
  while (!current.empty() && !DirectoryExists(current)) {
    missing.push_back(current);
    std::wstring parent = ExcludeTrailingBackslash(ExtractFilePath(current));
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // insert reports false for a folder already noted, so repeated calls add no duplicate steps.
    if (touched_.insert(Key(*it)).second) steps_.push_back({TKind::Folder, *it, {}});
  }
}

bool TRunRecord::PrepareTarget(const std::wstring& path) {
  // A second move-aside would hide the file that was there before the run under the run's own
  // copy.
  if (Known(path)) return true;
  if (IsFile(path)) {
    std::wstring aside = AsideName(path);
    // A rename inside the folder: no data is copied, and the copy keeps its
    // access list and attributes for the way back.
    if (!MoveFileExW(path.c_str(), aside.c_str(), 0)) return false;
    steps_.push_back({TKind::Replaced, path, aside});
  } else {
    steps_.push_back({TKind::File, path, {}});
  }
  touched_.insert(Key(path));
  return true;
}

void TRunRecord::RegistryKeyCreated(const std::wstring& key) { steps_.push_back({TKind::RegistryKey, key, {}}); }

std::wstring TRunRecord::MovedAsideCopy(const std::wstring& path) const {
  for (const auto& step : steps_) {
    if (step.kind == TKind::Replaced && SameText(step.path, path)) return step.aside;
  }
  return {};
}

void TRunRecord::RollBack() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    switch (it->kind) {
      case TKind::File:
        RemoveFile(it->path);
        break;
      case TKind::Replaced:
        // The run's file goes, the earlier one comes back under its name.
        RemoveFile(it->path);
        // REPLACE_EXISTING lets the earlier file return even when the run's file could not be
        // removed.
        MoveFileExW(it->aside.c_str(), it->path.c_str(), MOVEFILE_REPLACE_EXISTING);
        break;
      case TKind::Folder:
        // Only when empty: anything else in it was not put there by the run.
        RemoveDirectoryW(it->path.c_str());
        break;
      case TKind::RegistryKey: {
        TQRXRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        reg.DeleteKey(it->path);
        break;
      }
    }
  }
  // With the steps cleared, a later RollBack or Commit does nothing.
  steps_.clear();
  touched_.clear();
}

void TRunRecord::Commit() {
  for (const auto& step : steps_) {
    if (step.kind != TKind::Replaced) continue;
    // A null target with DELAY_UNTIL_REBOOT schedules deletion of a copy that is still locked.
    if (!RemoveFile(step.aside)) MoveFileExW(step.aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  steps_.clear();
  touched_.clear();
}

}  // namespace qrx
