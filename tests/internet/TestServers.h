// Loopback servers for the internet tests: testserver.py started by the test
// program on 127.0.0.1 (plain HTTP, HTTPS with a self-signed certificate made at
// start-up, a Basic-authenticating proxy) and stopped when the program ends.
#pragma once

#include <string>

#include "SetupDependency.h"

namespace qrx::test {

struct TestServers {
  int http = 0;
  int https = 0;
  int proxy = 0;
  int refused = 0;  // a port nobody listens on
  bool ok = false;
  std::wstring error;
  // Folder (Windows path with a trailing backslash) whose files the HTTP server serves
  // under /win32/dlls/<name>; removed when the program ends.
  std::wstring files;

  std::wstring Http(const std::wstring& pathAndQuery) const;
  std::wstring Https(const std::wstring& pathAndQuery) const;
  // Same server, other host name (for cookie domain tests).
  std::wstring HttpLocalhost(const std::wstring& pathAndQuery) const;
};

// Starts the servers on first use; every later call gets the same ones.
const TestServers& Servers();

// Skips the current test when the servers could not be started (fails in CI,
// where setup installs python3).
#define QRX_REQUIRE_SERVERS()                                                        \
  do {                                                                               \
    if (!::qrx::test::Servers().ok) {                                                \
      QRX_SKIP_MISSING_SETUP("loopback servers unavailable: "                       \
                             << ::qrx::WideToUtf8(::qrx::test::Servers().error));   \
    }                                                                                \
  } while (0)

}  // namespace qrx::test
