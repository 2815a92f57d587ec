// rstrtmgr.dll is not one of the system's known libraries: a program that
// imported it would load a copy planted beside it. It is bound by full path
// from the system folder instead.
#include "support/RestartManager.h"

#include "support/LateBinding.h"

namespace qrx {

HMODULE RestartManagerLibrary() { return LoadSystemLibrary(L"rstrtmgr.dll"); }

}  // namespace qrx
