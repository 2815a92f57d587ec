#include <gtest/gtest.h>

#include "support/Handles.h"
#include "support/Strings.h"

using namespace qrx;

namespace {
bool ProbeLoaded() {
  unique_handle ev(OpenEventW(SYNCHRONIZE, FALSE, L"QRXPlantedProbeLoaded"));
  return ev && WaitForSingleObject(ev.get(), 0) == WAIT_OBJECT_0;
}
}  // namespace

// The test programs start like every program of the system, with the DLL
// search restricted to the system folder: a library dropped beside the
// program is not found by name, though it loads when asked for explicitly.
TEST(DllSearch, LibraryBesideTheProgramIsNotLoadedByName) {
  ASSERT_TRUE(FileExists(ModuleFolder() + L"planted_probe.dll"));
  ASSERT_FALSE(ProbeLoaded());
  HMODULE m = LoadLibraryW(L"planted_probe.dll");
  EXPECT_EQ(m, nullptr);
  EXPECT_FALSE(ProbeLoaded());
  // Control: the file is a loadable library where the search includes it.
  unique_hmodule explicitLoad(
      LoadLibraryExW(L"planted_probe.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
  ASSERT_TRUE(explicitLoad.valid());
  EXPECT_TRUE(ProbeLoaded());
}
