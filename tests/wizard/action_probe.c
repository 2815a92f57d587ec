/* Stands for the program of an install action: writes the full path it was
   started from (UTF-16) into the file named by its first argument. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH];
  DWORD length, written;
  HANDLE file;
  if (argc < 2) return 2;
  length = GetModuleFileNameW(NULL, path, MAX_PATH);
  file = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 3;
  WriteFile(file, path, length * sizeof(wchar_t), &written, NULL);
  CloseHandle(file);
  return 0;
}
