/* Stands for a DLL an attacker drops beside a program: when loaded it sets
   the named event "QRXPlantedProbeLoaded", which a test looks for. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    HANDLE ev = CreateEventW(NULL, TRUE, FALSE, L"QRXPlantedProbeLoaded");
    if (ev) {
      SetEvent(ev);
      /* Left open on purpose: the event lives as long as the process. */
    }
  }
  return TRUE;
}
