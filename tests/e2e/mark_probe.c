/* An action program for the whole-program tests: writes the full path it
   was started from (UTF-16) into the file named by its first argument; with
   a second argument, then waits (up to three minutes) until the event of
   that name is set, so that a test can hold an installation inside its
   action. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH * 2];
  DWORD n, written = 0;
  HANDLE h;
  if (argc < 2) return 2;
  n = GetModuleFileNameW(NULL, path, MAX_PATH * 2);
  h = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return 1;
  WriteFile(h, path, n * sizeof(wchar_t), &written, NULL);
  CloseHandle(h);
  if (argc >= 3) {
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!ev) return 3;
    WaitForSingleObject(ev, 180000);
    CloseHandle(ev);
  }
  return 0;
}
