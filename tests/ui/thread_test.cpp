#include <gtest/gtest.h>

#include "ui/Thread.h"
#include "ui/Application.h"

using namespace qrx::ui;

TEST(Thread, SynchronizeRunsOnGuiThread) {
  DWORD gui = GetCurrentThreadId();
  DWORD seen = 0;
  TAnonymousThread t([&](TAnonymousThread&) { TThread::Synchronize([&] { seen = GetCurrentThreadId(); }); });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(seen, gui);
}
