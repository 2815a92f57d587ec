/* wait_event <name>: waits until the named event is set, then ends with 7
   (8 when it was not set within a minute). */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  HANDLE ev;
  DWORD r;
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (argc < 2) return 1;
  ev = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  if (!ev) return 2;
  r = WaitForSingleObject(ev, 60000);
  CloseHandle(ev);
  return r == WAIT_OBJECT_0 ? 7 : 8;
}
