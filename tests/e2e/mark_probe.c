/* An action program for the whole-program tests: writes the full path it
   was started from (UTF-16) into the file named by its argument. */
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
  return 0;
}
