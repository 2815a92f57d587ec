/* A stand-in for the system's rstrtmgr.dll, loaded by the wizard tests in
   its place (Wine's RmGetList names no program). It follows the calls of the
   real library: a session takes file names; RmGetList answers ERROR_MORE_DATA
   with the count needed when the caller's array is missing or too small. A
   file counts as in use when it cannot be opened without sharing, and its
   holder is this process: in a test program only the test itself holds the
   files it locks. */
#include <windows.h>
#include <restartmanager.h>

#include <string.h>
#include <wchar.h>

#define MAX_FILES 8
#ifndef ERROR_MAX_SESSIONS_REACHED
#define ERROR_MAX_SESSIONS_REACHED 353L
#endif

static DWORD open_session; /* 0: none */
static DWORD last_session;
static WCHAR files[MAX_FILES][MAX_PATH];
static UINT file_count;

DWORD WINAPI RmStartSession(DWORD *session, DWORD flags, WCHAR *key) {
  (void)flags;
  if (!session || !key) return ERROR_BAD_ARGUMENTS;
  if (open_session) return ERROR_MAX_SESSIONS_REACHED; /* the adapter keeps one at a time */
  open_session = ++last_session;
  file_count = 0;
  *session = open_session;
  wcscpy(key, L"00000000000000000000000000000000");
  return ERROR_SUCCESS;
}

DWORD WINAPI RmRegisterResources(DWORD session, UINT nFiles, LPCWSTR *names, UINT nApplications,
                                 RM_UNIQUE_PROCESS *applications, UINT nServices, LPCWSTR *services) {
  (void)applications;
  (void)services;
  if (!open_session || session != open_session) return ERROR_INVALID_HANDLE;
  if (nApplications || nServices || (nFiles && !names)) return ERROR_BAD_ARGUMENTS;
  for (UINT i = 0; i < nFiles; ++i) {
    if (file_count == MAX_FILES || wcslen(names[i]) >= MAX_PATH) return ERROR_OUTOFMEMORY;
    wcscpy(files[file_count++], names[i]);
  }
  return ERROR_SUCCESS;
}

static BOOL InUse(const WCHAR *path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return FALSE;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION;
}

static void Describe(RM_PROCESS_INFO *info) {
  memset(info, 0, sizeof(*info));
  info->Process.dwProcessId = GetCurrentProcessId();
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    info->Process.ProcessStartTime = created;
  /* The program's file name: what Restart Manager gives for a program
     without a window or a service. */
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  const WCHAR *name = path;
  for (DWORD i = 0; i < n; ++i)
    if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
  if (n == 0 || n == MAX_PATH) name = L"?";
  wcsncpy(info->strAppName, name, CCH_RM_MAX_APP_NAME);
  info->ApplicationType = RmConsole;
  info->AppStatus = RmStatusRunning;
  DWORD sessionId = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &sessionId)) info->TSSessionId = sessionId;
  info->bRestartable = FALSE;
}

DWORD WINAPI RmGetList(DWORD session, UINT *needed, UINT *count, RM_PROCESS_INFO *apps, DWORD *reasons) {
  if (!open_session || session != open_session) return ERROR_INVALID_HANDLE;
  if (!needed || !count || !reasons) return ERROR_BAD_ARGUMENTS;
  *reasons = RmRebootReasonNone;
  UINT held = 0;
  for (UINT i = 0; i < file_count && !held; ++i)
    if (InUse(files[i])) held = 1; /* one holder, however many of its files */
  *needed = held;
  if (held > *count || (held && !apps)) {
    *count = 0;
    return ERROR_MORE_DATA;
  }
  for (UINT i = 0; i < held; ++i) Describe(&apps[i]);
  *count = held;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmEndSession(DWORD session) {
  if (!open_session || session != open_session) return ERROR_INVALID_HANDLE;
  open_session = 0;
  file_count = 0;
  return ERROR_SUCCESS;
}

/* For the tests: whether a session was left open. */
BOOL StandInSessionOpen(void) { return open_session != 0; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
