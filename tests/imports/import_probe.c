/* A program that imports winhttp.dll directly, as the shipped programs once
   did: the import check must refuse it. */
#include <windows.h>
#include <winhttp.h>

int main(void) { return WinHttpCheckPlatform() ? 0 : 1; }
