// Entry of QRXInstaller.exe. Started without arguments it is the launcher;
// with arguments it is the elevated installer (see bootstrap/Launcher.h).
#include <windows.h>

#include "bootstrap/Launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Libraries loaded by name come from the system folder only, never from
  // the program's own folder (a Downloads folder full of planted DLLs).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return qrx::RunInstaller(GetCommandLineW());
}
