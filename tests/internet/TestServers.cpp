/*
 * Starts testserver.py once per test program through Wine, learns its four ports from a file the
 * script writes, and stops it when the program ends. Servers() runs Start on its first call only,
 * and Start fills the shared g_servers: ports, ok or error, and the served-files folder. The gtest
 * environment's TearDown then calls StopServers, which removes the served-files folder and, only
 * when ok is set, sends GET /__shutdown to the HTTP port. Until Start has seen the port file,
 * every port is zero and ok is false.
 */
#include "TestServers.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/Handles.h"
#include "support/Strings.h"

#ifndef QRX_TEST_SERVER_SCRIPT
#error QRX_TEST_SERVER_SCRIPT must name testserver.py
#endif

namespace qrx::test {

namespace {

// Shared by every test through Servers(); its ports stay zero and ok stays false until Start reads
// a complete port file.
TestServers g_servers;
// Set before Start runs, so a failed start is not tried again: every later call returns the same
// error text.
bool g_started = false;
std::wstring g_portFile;

// Empties and removes the folder of served files.
void RemoveServedFiles() {
  // Empty when Servers() was never called. Only the files at the top level are deleted;
  // RemoveDirectoryW succeeds only if the folder is then empty.
  if (g_servers.files.empty()) return;
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW((g_servers.files + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((g_servers.files + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(g_servers.files.c_str());
}

// GET /__shutdown so the server process ends with the test program.
void StopServers() {
  RemoveServedFiles();
  // Without a successful start there is no known port to send the shutdown request to.
  if (!g_servers.ok) return;
  unique_hinternet session(WinHttpOpen(L"qrx-test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
  if (!session) return;
  // Two-second limits on resolving, connecting, sending and receiving, so a server that no longer
  // answers cannot hold up the program's exit for long.
  WinHttpSetTimeouts(session.get(), 2000, 2000, 2000, 2000);
  unique_hinternet connect(WinHttpConnect(session.get(), L"127.0.0.1",
                                          static_cast<INTERNET_PORT>(g_servers.http), 0));
  if (!connect) return;
  unique_hinternet request(WinHttpOpenRequest(connect.get(), L"GET", L"/__shutdown", nullptr,
                                              nullptr, nullptr, 0));
  if (!request) return;
  if (WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0)) {
    WinHttpReceiveResponse(request.get(), nullptr);
  }
  // Cleared so that a second call sends no second shutdown request.
  g_servers.ok = false;
}

class ServerEnvironment : public testing::Environment {
 public:
  void TearDown() override { StopServers(); }
};
// Registering at namespace scope adds the environment during static initialisation, before the
// tests run; gtest takes ownership of it.
[[maybe_unused]] testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new ServerEnvironment);

void Start() {
  // The port file lives in /tmp, seen from Windows through the Z: drive.
  std::wstring unixDir = L"/tmp/qrx-inet-" + std::to_wstring(GetCurrentProcessId());
  // For process 1234, /tmp/qrx-inet-1234 becomes Z:\tmp\qrx-inet-1234.
  std::wstring winDir = L"Z:" + ReplaceAll(unixDir, L"/", L"\\");
  CreateDirectoryW(winDir.c_str(), nullptr);
  std::wstring unixPortFile = unixDir + L"/ports.txt";
  g_portFile = winDir + L"\\ports.txt";
  // A port file left from an earlier run would otherwise be read as this run's ports.
  DeleteFileW(g_portFile.c_str());
  std::wstring unixFiles = L"/tmp/qrx-files-" + std::to_wstring(GetCurrentProcessId());
  g_servers.files = L"Z:" + ReplaceAll(unixFiles, L"/", L"\\") + L"\\";
  CreateDirectoryW(g_servers.files.c_str(), nullptr);
  std::wstring script = Utf8ToWide(QRX_TEST_SERVER_SCRIPT);
  // Wine starts a Unix program given by its Unix path; it runs on its own.
  std::wstring cmd = L"/usr/bin/python3 \"" + script + L"\" --portfile \"" + unixPortFile +
                     L"\" --idle 600 --files \"" + unixFiles + L"\"";
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  // With no application name, CreateProcessW takes the program from the first token of the command
  // line.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    g_servers.error = L"cannot start python3: " + std::to_wstring(GetLastError());
    return;
  }
  // The handles are closed at once; the server is never waited on and ends through /__shutdown.
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  // The servers write their ports when they are listening (openssl makes the
  // certificate first, which takes a moment).
  for (int i = 0; i < 600; ++i) {
    // Up to 600 tries 50 ms apart, about 30 seconds in all.
    FILE* f = _wfopen(g_portFile.c_str(), L"r");
    if (f) {
      int h = 0, s = 0, p = 0, r = 0;
      int n = fscanf(f, "http=%d https=%d proxy=%d refused=%d", &h, &s, &p, &r);
      fclose(f);
      // A file still being written yields fewer than four fields and is simply read again on the
      // next round.
      if (n == 4) {
        g_servers.http = h;
        g_servers.https = s;
        g_servers.proxy = p;
        g_servers.refused = r;
        g_servers.ok = true;
        DeleteFileW(g_portFile.c_str());
        RemoveDirectoryW(winDir.c_str());
        return;
      }
    }
    Sleep(50);  // bounded poll for the port file
  }
  // Reached after about 30 seconds without a complete port line; ok stays false and tests skip.
  g_servers.error = L"the servers did not report their ports";
}

}  // namespace

std::wstring TestServers::Http(const std::wstring& p) const {
  return L"http://127.0.0.1:" + std::to_wstring(http) + p;
}
std::wstring TestServers::Https(const std::wstring& p) const {
  return L"https://127.0.0.1:" + std::to_wstring(https) + p;
}
std::wstring TestServers::HttpLocalhost(const std::wstring& p) const {
  return L"http://localhost:" + std::to_wstring(http) + p;
}

const TestServers& Servers() {
  if (!g_started) {
    g_started = true;
    Start();
  }
  return g_servers;
}

}  // namespace qrx::test
