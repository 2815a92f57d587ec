/* A program that imports GetSystemTimePreciseAsFileTime (Windows 8) directly,
   which the import check must refuse; built with FLOOR_FUNCTION_ONLY it
   imports only GetTickCount64 (Windows Vista), which the check must accept. */
#include <windows.h>

int main(void) {
#ifdef FLOOR_FUNCTION_ONLY
  return (int)(GetTickCount64() & 1);
#else
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return (int)(now.dwLowDateTime & 1);
#endif
}
