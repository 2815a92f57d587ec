/* wait_event <name> [window]: waits until the named event is set, then ends
   with 7 (8 when it was not set within a minute). With "window" a visible
   window stands while it waits, its messages untaken; once the event is set
   it takes them until the window is closed, then ends with 7. */
#include <windows.h>

static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(h, msg, wp, lp);
}

int wmain(int argc, wchar_t** argv) {
  HANDLE ev;
  DWORD r;
  HWND window = NULL;
  MSG m;
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (argc < 2) return 1;
  ev = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  if (!ev) return 2;
  if (argc > 2 && lstrcmpW(argv[2], L"window") == 0) {
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"QrxWaitEvent";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"wait_event", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                             NULL, NULL, wc.hInstance, NULL);
    if (!window) return 3;
  }
  r = WaitForSingleObject(ev, 60000);
  CloseHandle(ev);
  if (r != WAIT_OBJECT_0) return 8;
  if (window) {
    while (GetMessageW(&m, NULL, 0, 0) > 0) DispatchMessageW(&m);
  }
  return 7;
}
