// The kit's QRXPack.exe started as a maker starts it, with what it prints on
// both streams collected. QRX_KIT_DIR is the kit folder of the build.
#pragma once

#include <windows.h>

#include <string>

#include "support/Handles.h"
#include "support/Strings.h"

namespace qrx::test {

// A path of the build machine as the Wine programs see it (drive Z:).
inline std::wstring HostPath(const char* hostPath) {
  std::wstring p = Utf8ToWide(hostPath);
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  return L"Z:" + p;
}

inline std::wstring Kit() { return HostPath(QRX_KIT_DIR) + L"\\"; }

struct TRun {
  DWORD exitCode = 0;
  std::string output;  // stdout and stderr
};

// Runs QRXPack.exe with the arguments; its output goes through a log file in
// `scratch` (a new one per run: the console host may hold the last one a
// while). Waits at most waitMs for the program.
inline TRun RunPack(const std::wstring& arguments, const std::wstring& scratch, DWORD waitMs = 120000) {
  static int runs = 0;
  std::wstring log = scratch + L"pack-" + std::to_wstring(++runs) + L".log";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  unique_handle out(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out.get();
  si.hStdError = out.get();
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + Kit() + L"QRXPack.exe\" " + arguments;
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return {9999, "could not start QRXPack.exe"};
  unique_handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), waitMs);
  TRun run;
  GetExitCodeProcess(process.get(), &run.exitCode);
  out.reset();
  // Wine's console host may still hold the inherited handle for a moment.
  unique_handle in(CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
  char buf[4096];
  DWORD got = 0;
  while (in && ReadFile(in.get(), buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  return run;
}

}  // namespace qrx::test
