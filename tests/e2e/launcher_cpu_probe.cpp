// Measures how much CPU the launcher uses while it waits for its elevated
// copy. Starts the test build of QRXInstaller.exe with a prepared package;
// the elevated copy's stub wizard signals "<name>.started" and then waits
// for "<name>.release", so the launcher is in its wait for the whole window.
// Usage: launcher_cpu_probe [milliseconds]   (default 5000)
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "support/Handles.h"
#include "support/LateBinding.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

using namespace qrx;

namespace {
unsigned long long Ticks(const FILETIME& f) {
  return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}
unsigned long long CpuOf(HANDLE process) {
  FILETIME c, e, k, u;
  if (!GetProcessTimes(process, &c, &e, &k, &u)) return 0;
  return Ticks(k) + Ticks(u);  // 100 ns units
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  qrx::RestrictLibrarySearch();
  // A non-numeric argument makes _wtoi return 0, which gives a zero-length window.
  DWORD windowMs = argc > 1 ? static_cast<DWORD>(_wtoi(argv[1])) : 5000;
  std::wstring installer = ModuleFolder() + L"hooked\\QRXInstaller.exe";
  // A GUID in the folder name gives each run its own package folder under the temporary folder.
  std::wstring box = GetSpecialFolder(sfTemp) + L"qrx_cpu_probe_" + NewGuidText() + L"\\";
  CreateDirectoryW(box.c_str(), nullptr);
  std::wstring ini = L"\xFEFF[Instalação]\r\nNome=Produto Medição\r\n";
  WriteFileBytes(box + L"Install.ini", ini.data(), ini.size() * sizeof(wchar_t));

  // The events carry this process's id so that probes running side by side do not share them; both
  // are manual-reset and unset, and they exist before the installer starts.
  std::wstring name = L"QRXCpuProbe" + IntToStr(GetCurrentProcessId());
  unique_handle started(CreateEventW(nullptr, TRUE, FALSE, (name + L".started").c_str()));
  unique_handle release(CreateEventW(nullptr, TRUE, FALSE, (name + L".release").c_str()));
  SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", box.c_str());
  SetEnvironmentVariableW(L"QRX_TEST_WIZARD", L"stub");
  SetEnvironmentVariableW(L"QRX_TEST_ELEVATED_EXIT", L"0");
  SetEnvironmentVariableW(L"QRX_TEST_ELEVATED_EVENT", name.c_str());

  std::wstring line = L"\"" + installer + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // A null environment block makes the child inherit the variables set just above.
  if (!CreateProcessW(installer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi)) {
    std::fwprintf(stderr, L"cannot start %ls\n", installer.c_str());
    return 2;
  }
  unique_handle process(pi.hProcess), thread(pi.hThread);
  // If the stub does not signal within 60 s, the launcher is killed and the probe ends with 3.
  if (WaitForSingleObject(started.get(), 60000) != WAIT_OBJECT_0) {
    std::fwprintf(stderr, L"elevated copy did not start\n");
    TerminateProcess(process.get(), 1);
    return 3;
  }
  // The launcher's id is printed so that an outside observer can watch the waiting process.
  std::printf("waiting-pid %lu\n", static_cast<unsigned long>(pi.dwProcessId));
  std::fflush(stdout);
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  unsigned long long cpu0 = CpuOf(process.get());
  QueryPerformanceCounter(&a);
  Sleep(windowMs);
  unsigned long long cpu1 = CpuOf(process.get());
  QueryPerformanceCounter(&b);
  // CPU time is in 100 ns units, so 50000 units is 5.0 ms; over a 5000 ms wall window that prints
  // percent 0.100.
  double wall = static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
  double cpu = static_cast<double>(cpu1 - cpu0) / 10000.0;
  std::printf("launcher-cpu-ms %.1f wall-ms %.0f percent %.3f\n", cpu, wall, 100.0 * cpu / wall);
  std::fflush(stdout);
  SetEvent(release.get());
  // If the launcher is still running after 60 s, GetExitCodeProcess reports STILL_ACTIVE (259).
  WaitForSingleObject(process.get(), 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::printf("launcher-exit %lu\n", static_cast<unsigned long>(code));
  // A failed cleanup is ignored, and the probe returns 0 whatever the launcher's exit code was.
  try {
    DeleteFolderTree(box);
  } catch (...) {
  }
  return 0;
}
