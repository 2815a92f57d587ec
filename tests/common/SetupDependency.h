// A test that needs something scripts/setup.sh installs (python3 for the
// loopback servers, a tool the build makes) skips when it is missing on a
// developer's machine, and fails in CI (CI=true), where setup has run and a
// missing piece is a fault of the setup.
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace qrx::test {

inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace qrx::test

// Use as a statement inside a test or its SetUp: ends the test either way.
#define QRX_SKIP_MISSING_SETUP(what)                                              \
  do {                                                                            \
    if (::qrx::test::RunningInCi()) GTEST_FAIL() << "setup dependency missing: " << what; \
    GTEST_SKIP() << "setup dependency missing: " << what;                      \
  } while (0)
