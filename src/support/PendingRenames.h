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
size_t WithdrawPendingRenames(const std::vector<std::wstring>& paths, bool* ok = nullptr);

}  // namespace qrx
