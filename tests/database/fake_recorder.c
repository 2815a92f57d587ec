/* Stands for a program that the database code starts (an old server's
 * uninstaller, instclient.exe, a server installer): appends its own file name
 * and arguments as one line to the file named by the environment variable
 * QRX_DB_RECORD, then ends. When QRX_DB_RECORD_DELETE names a file, it then
 * deletes that file, as an uninstaller removes a program. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, LPWSTR cmd, int show) {
  (void)instance;
  (void)prev;
  (void)show;
  wchar_t record[MAX_PATH * 2];
  if (!GetEnvironmentVariableW(L"QRX_DB_RECORD", record, MAX_PATH * 2)) return 2;
  wchar_t self[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH * 2);
  const wchar_t* name = self;
  for (DWORD i = 0; i < length; ++i) {
    if (self[i] == L'\\') name = self + i + 1;
  }
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 3;
  char line[2048];
  int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, line, 1000, NULL, NULL);
  if (n > 0) line[n - 1] = ' ';
  int m = WideCharToMultiByte(CP_UTF8, 0, cmd, -1, line + n, 1000, NULL, NULL);
  int total = n + (m > 0 ? m - 1 : 0);
  line[total++] = '\n';
  DWORD written = 0;
  WriteFile(file, line, (DWORD)total, &written, NULL);
  CloseHandle(file);
  /* Stands for an uninstaller that removes the server's program. */
  wchar_t remove[MAX_PATH * 2];
  if (GetEnvironmentVariableW(L"QRX_DB_RECORD_DELETE", remove, MAX_PATH * 2)) DeleteFileW(remove);
  return 0;
}
