// What one install run changed on the disk and in the program list, so that
// a cancelled or failed run undoes exactly that and nothing else.
//
// Files and folders the run created are removed again. A file the run
// replaces is first moved aside (same folder, so the same volume, under a
// name of our own) and put back by RollBack; Commit deletes the moved-aside
// copies once the run has completed. Files the run kept are never touched.
// The uninstall log is a different list: it names what the product's removal
// deletes, which includes files that were there before the run.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace qrx {

class TRunRecord {
 public:
  TRunRecord() = default;
  TRunRecord(const TRunRecord&) = delete;
  TRunRecord& operator=(const TRunRecord&) = delete;

  // Notes every missing folder on the way to `folder` (outermost first);
  // call before the folders are created. Folders that still don't exist
  // later are skipped by RollBack.
  void FoldersToCreate(const std::wstring& folder);
  // Prepares `path` to be written by the run: an existing file is moved
  // aside (once per run), a missing one is noted as created. False, with
  // GetLastError set, when an existing file can't be moved (in use, no
  // rights): the caller reports it as a failure to write the file.
  bool PrepareTarget(const std::wstring& path);
  // An existing file the run deletes without writing it again.
  bool MoveAsideForDelete(const std::wstring& path) { return PrepareTarget(path); }
  // The program-list entry under these keys (HKLM, 32-bit view) was created
  // by this run.
  void RegistryKeyCreated(const std::wstring& key);

  // Undoes the steps, last first. Failures are skipped; the rest goes on.
  void RollBack();
  // The run completed: the moved-aside copies are deleted (at the next
  // restart when one is still in use).
  void Commit();

  // The moved-aside copy of `path`, empty when the run did not replace it.
  std::wstring MovedAsideCopy(const std::wstring& path) const;
  size_t Count() const { return steps_.size(); }

  // The name a replaced file is moved to: same folder, the file's name and
  // a suffix of our own.
  static std::wstring AsideName(const std::wstring& path);

 private:
  enum class TKind { Folder, File, Replaced, RegistryKey };
  struct TStep {
    TKind kind;
    std::wstring path;
    std::wstring aside;
  };
  bool Known(const std::wstring& path) const;

  std::vector<TStep> steps_;
  std::set<std::wstring> touched_;  // upper-cased paths already prepared
};

}  // namespace qrx
