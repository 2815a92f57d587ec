// What a program needs to know about the Windows it runs on beyond its
// version: whether Windows is 64-bit, in which registry views 32-bit and
// 64-bit programs keep their entries, and privileges of the process token
// held for a while.
#pragma once

#include <windows.h>

#include <vector>

#include "support/Handles.h"

namespace qrx {

// True on a 64-bit Windows, whichever build asks: the native system's
// processor decides, not this program's.
bool IsWindows64Bit();

// The registry views that hold what 32-bit and 64-bit programs registered:
// the 32-bit view first, then, on a 64-bit Windows, the 64-bit view. Both
// builds get the same list on the same machine.
std::vector<REGSAM> RegistryViews();

// Enables a privilege of the process token while the object lives and puts
// its earlier state back when it goes. Held() is false when the token does
// not hold the privilege (a program without administrator rights).
class TScopedPrivilege {
 public:
  explicit TScopedPrivilege(const wchar_t* name);
  ~TScopedPrivilege();
  TScopedPrivilege(const TScopedPrivilege&) = delete;
  TScopedPrivilege& operator=(const TScopedPrivilege&) = delete;
  bool Held() const { return held_; }

 private:
  unique_handle token_;
  TOKEN_PRIVILEGES previous_{};
  bool held_ = false;
};

}  // namespace qrx
