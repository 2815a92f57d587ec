// Benchmark program: one DownloadFile of a URL into a file, with the time it
// took and the CPU that the GUI thread (which shows the window and waits for
// the worker) and the whole process used.
//
//   bench_download.exe URL DESTINATION
//
// Prints: outcome=0 bytes=N seconds=S mb_per_s=R gui_cpu_ms=G process_cpu_ms=P
#include <windows.h>

#include <cstdio>
#include <string>

#include "internet/DownloadServer.h"
#include "internet/HTTPCommon.h"
#include "internet/QRXInternet.h"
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
}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (argc < 3) {
    fwprintf(stderr, L"usage: bench_download URL DESTINATION\n");
    return 2;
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
