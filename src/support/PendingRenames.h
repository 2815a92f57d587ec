// Windows' list of renames and deletions due at the next restart
// (PendingFileRenameOperations): taking out the ones that concern files
// which have been settled since they were scheduled.
#pragma once

#include <string>
#include <vector>

namespace qrx {

// Removes every scheduled rename or deletion whose source or target is one
// of `paths` (compared in their long form, without regard to case). Gives
// the count of entries removed; false in `ok` when the list could not be
// rewritten.
// One entry of the list: its source and its target (empty: the source is
// deleted), as Windows keeps them ("\\??\\" prefixes included).
struct TPendingRename {
  std::wstring Source, Target;
};

// The list as it stands; empty when there is none or it cannot be read.
std::vector<TPendingRename> ReadPendingRenames();

size_t WithdrawPendingRenames(const std::vector<std::wstring>& paths, bool* ok = nullptr);

}  // namespace qrx
