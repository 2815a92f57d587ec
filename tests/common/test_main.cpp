// Entry of every test program: COM, common controls and the application
// object ready on the main (GUI) thread, then GoogleTest.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  qrx::ui::Application();  // this thread is the GUI thread
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  OleUninitialize();
  // A program whose tests passed but skipped some tells CTest so through the
  // skip code (SKIP_RETURN_CODE in qrx_add_test); a failure still fails.
  if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return rc;
}
