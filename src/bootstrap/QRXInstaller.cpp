// Entry of QRXInstaller.exe. Started without arguments it is the launcher;
// with arguments it is the elevated installer (see bootstrap/Launcher.h).
#include <windows.h>

#include "bootstrap/Launcher.h"
#include "support/LateBinding.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Libraries loaded by name come from the system folder only, never from
  // the program's own folder (a Downloads folder full of planted DLLs).
  qrx::RestrictLibrarySearch();
  return qrx::RunInstaller(GetCommandLineW());
}
