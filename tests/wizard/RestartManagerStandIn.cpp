// The wizard tests bind a stand-in Restart Manager (restart_manager_standin.c,
// built beside the test program) in place of the system's rstrtmgr.dll, whose
// RmGetList names no program under Wine. Linked into the test program, this
// definition takes the place of the one in the support library.
#include "support/RestartManager.h"

#include "support/Strings.h"

namespace qrx {

HMODULE RestartManagerLibrary() {
  return LoadLibraryExW((ModuleFolder() + L"qrx_rm_standin.dll").c_str(), nullptr, 0);
}

}  // namespace qrx
