/* A stand-in database server program for the tests.
 *   fake_server            opens a window of class SERVER_CLASS titled
 *                          SERVER_TITLE and runs until it is closed or ended
 *   fake_server -s         runs as a Win32 service that stops on request
 *   fake_server -s -nostop runs as a service that accepts no stop control
 *   fake_server -s -slowstop
 *                          runs as a service that takes three seconds to
 *                          stop, as a server that closes its databases, and
 *                          then writes "parado.txt" beside its program
 *   fake_server -s -slowstart
 *                          reports start pending, its checkpoint moving on,
 *                          for two seconds before it runs */
#include <windows.h>

#include <string.h>

#ifndef SERVER_CLASS
#define SERVER_CLASS L"FB_Server"
#endif
#ifndef SERVER_TITLE
#define SERVER_TITLE L"FireBird Server"
#endif

static SERVICE_STATUS_HANDLE status_handle;
static SERVICE_STATUS status;
static HANDLE stop_event;
static BOOL accept_stop = TRUE;
static BOOL slow_stop = FALSE;
static BOOL slow_start = FALSE;
static wchar_t stopped_mark[MAX_PATH * 2];

static void report(DWORD state) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = (state == SERVICE_RUNNING && accept_stop) ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = NO_ERROR;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    status.dwCheckPoint = 0;
    status.dwWaitHint = 0;
  }
  SetServiceStatus(status_handle, &status);
}

static DWORD WINAPI handler(DWORD control, DWORD type, LPVOID data, LPVOID context) {
  (void)type;
  (void)data;
  (void)context;
  if (control == SERVICE_CONTROL_STOP && accept_stop) {
    report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
    return NO_ERROR;
  }
  if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

static void WINAPI service_main(DWORD argc, LPWSTR* argv) {
  (void)argc;
  (void)argv;
  status_handle = RegisterServiceCtrlHandlerExW(L"", handler, NULL);
  if (!status_handle) return;
  if (slow_start) {
    int i;
    for (i = 1; i <= 8; ++i) {
      status.dwCheckPoint = (DWORD)i;
      status.dwWaitHint = 1000;
      report(SERVICE_START_PENDING);
      Sleep(250);
    }
  }
  report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  if (slow_stop) {
    HANDLE mark;
    Sleep(3000);
    /* Written by the folder's old name: after a rename it would fail. */
    mark = CreateFileW(stopped_mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  }
  report(SERVICE_STOPPED);
}

static LRESULT CALLBACK window_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, LPWSTR cmd, int show) {
  (void)prev;
  (void)show;
  if (wcsstr(cmd, L"-s")) {
    SERVICE_TABLE_ENTRYW table[] = {{(LPWSTR)L"", service_main}, {NULL, NULL}};
    accept_stop = wcsstr(cmd, L"-nostop") == NULL;
    slow_stop = wcsstr(cmd, L"-slowstop") != NULL;
    slow_start = wcsstr(cmd, L"-slowstart") != NULL;
    if (slow_stop) {
      DWORD n = GetModuleFileNameW(NULL, stopped_mark, MAX_PATH);
      while (n > 0 && stopped_mark[n - 1] != L'\\') --n;
      lstrcpyW(stopped_mark + n, L"parado.txt");
    }
    stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
  }
  WNDCLASSW wc;
  memset(&wc, 0, sizeof(wc));
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = SERVER_CLASS;
  RegisterClassW(&wc);
  CreateWindowW(SERVER_CLASS, SERVER_TITLE, WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL, instance, NULL);
  MSG m;
  while (GetMessageW(&m, NULL, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
