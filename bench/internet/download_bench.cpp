// Benchmark program: one DownloadFile of a URL into a file, with the time it
// took and the CPU that the GUI thread (which shows the window and waits for
// the worker) and the whole process used; or, as the reference, the same GET
// through a plain WinHTTP read loop (one large buffer, each piece written as
// it comes, nothing else).
//
//   bench_download.exe URL DESTINATION
//   bench_download.exe --plain URL DESTINATION
//
// Prints: outcome=0 bytes=N seconds=S mb_per_s=R gui_cpu_ms=G process_cpu_ms=P
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

#include "internet/DownloadServer.h"
#include "internet/HTTPCommon.h"
#include "internet/QRXInternet.h"
#include "support/LateBinding.h"
#include "ui/Application.h"

namespace {
double Ms(const FILETIME& a, const FILETIME& b) {
  ULARGE_INTEGER x, y;
  x.LowPart = a.dwLowDateTime;
  x.HighPart = a.dwHighDateTime;
  y.LowPart = b.dwLowDateTime;
  y.HighPart = b.dwHighDateTime;
  return static_cast<double>(x.QuadPart + y.QuadPart) / 10000.0;
}
double ThreadCpuMs() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return Ms(k, u);
}
double ProcessCpuMs() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return Ms(k, u);
}

// The reference: GET url into dest with WinHTTP and nothing around it.
// 0 when the whole body was written.
int PlainWinHttpGet(const wchar_t* url, const wchar_t* dest) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256] = {}, path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  wchar_t extra[2048] = {};
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return 1;
  std::wstring object = std::wstring(path) + extra;
  HINTERNET session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connect = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  HINTERNET request = connect ? WinHttpOpenRequest(connect, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                              : nullptr;
  int rc = 1;
  if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    HANDLE file = CreateFileW(dest, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::string buffer(1 << 20, '\0');
      rc = 0;
      for (;;) {
        DWORD got = 0, put = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
          rc = 1;
          break;
        }
        if (got == 0) break;
        if (!WriteFile(file, buffer.data(), got, &put, nullptr) || put != got) {
          rc = 1;
          break;
        }
      }
      CloseHandle(file);
    }
  }
  if (request) WinHttpCloseHandle(request);
  if (connect) WinHttpCloseHandle(connect);
  if (session) WinHttpCloseHandle(session);
  return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qrx::RestrictLibrarySearch();
  bool plain = argc > 1 && std::wstring(argv[1]) == L"--plain";
  if (plain) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    fwprintf(stderr, L"usage: bench_download [--plain] URL DESTINATION\n");
    return 2;
  }
  if (plain) {
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    int outcome = PlainWinHttpGet(argv[1], argv[2]);
    QueryPerformanceCounter(&t1);
    double seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    printf("outcome=%d seconds=%.3f process_cpu_ms=%.0f\n", outcome, seconds, ProcessCpuMs());
    return outcome;
  }
  qrx::ui::Application();
  qrx::TURI uri = qrx::TURI::Parse(argv[1]);
  std::wstring server = uri.Scheme + L"://" + uri.Host + (uri.Port ? L":" + std::to_wstring(uri.Port) : L"");
  double gui0 = ThreadCpuMs(), proc0 = ProcessCpuMs();
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  int outcome = qrx::DownloadFile(argv[1], argv[2], true, 10000, server);
  QueryPerformanceCounter(&t1);
  double gui = ThreadCpuMs() - gui0, proc = ProcessCpuMs() - proc0;
  double seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  GetFileAttributesExW(argv[2], GetFileExInfoStandard, &a);
  long long bytes = (static_cast<long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  printf("outcome=%d bytes=%lld seconds=%.3f mb_per_s=%.1f gui_cpu_ms=%.0f process_cpu_ms=%.0f\n",
         outcome, bytes, seconds, bytes / 1048576.0 / seconds, gui, proc);
  return outcome;
}
