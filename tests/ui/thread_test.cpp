// Worker threads and waits that keep the GUI thread's messages flowing.
#include <gtest/gtest.h>

#include <atomic>

#include "support/Exceptions.h"
#include "support/Handles.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Thread.h"

using namespace qrx::ui;

// Start launches the worker function, and WaitFor returns the value it passed to SetReturnValue,
// here 5. A finished thread cannot be started again, so the second Start throws.
TEST(Thread, CreatedSuspendedThenStarted) {
  std::atomic<bool> ran{false};
  TAnonymousThread t([&](TAnonymousThread& self) {
    ran = true;
    self.SetReturnValue(5);
  });
  EXPECT_FALSE(t.Started());
  EXPECT_FALSE(t.Finished());
  EXPECT_FALSE(ran);
  t.Start();
  EXPECT_EQ(t.WaitFor(), 5);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t.Finished());
  EXPECT_THROW(t.Start(), qrx::Exception);
}

// The GUI thread is blocked in WaitFor while the worker calls Synchronize, so that wait must run
// the five queued calls for the worker to finish.
TEST(Thread, SynchronizeRunsOnGuiThreadWhileWorkerWaits) {
  DWORD gui = GetCurrentThreadId();
  std::vector<DWORD> seen;
  TAnonymousThread t([&](TAnonymousThread&) {
    for (int i = 0; i < 5; ++i) TThread::Synchronize([&] { seen.push_back(GetCurrentThreadId()); });
  });
  t.Start();
  t.WaitFor();
  ASSERT_EQ(seen.size(), 5u);
  for (DWORD id : seen) EXPECT_EQ(id, gui);
}

// An exception thrown by the synchronized lambda comes back out of Synchronize in the worker,
// where it is caught.
TEST(Thread, SynchronizeRethrowsInTheWorker) {
  std::wstring caught;
  TAnonymousThread t([&](TAnonymousThread&) {
    try {
      TThread::Synchronize([] { throw qrx::Exception(L"no GUI"); });
    } catch (const qrx::Exception& e) {
      caught = e.Message();
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_EQ(caught, L"no GUI");
}

// Terminate only sets the flag that Terminated() reports. The worker has to poll it and leave its
// loop by itself.
TEST(Thread, TerminateIsAStopRequest) {
  qrx::unique_handle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> loops{0};
  TAnonymousThread t([&](TAnonymousThread& self) {
    SetEvent(started.get());
    while (!self.Terminated()) {
      ++loops;
      Sleep(1);
    }
  });
  t.Start();
  // After this wait the worker is inside its loop, so Finished() is checked while the thread
  // really runs.
  WaitForSingleObject(started.get(), INFINITE);
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.Finished());
}

// An exception that escapes the worker function is stored as an exception_ptr, and the thread
// still counts as finished.
TEST(Thread, ExceptionInExecuteIsKept) {
  TAnonymousThread t([](TAnonymousThread&) { throw qrx::Exception(L"falhou"); });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const qrx::Exception& e) {
    EXPECT_EQ(e.Message(), L"falhou");
  }
}

// OnTerminate is called on the GUI thread, not on the worker, and has run by the time WaitFor
// returns.
TEST(Thread, OnTerminateRunsOnGuiThread) {
  DWORD gui = GetCurrentThreadId(), seen = 0;
  TAnonymousThread t([](TAnonymousThread&) {});
  t.OnTerminate = [&] { seen = GetCurrentThreadId(); };
  t.Start();
  t.WaitFor();
  EXPECT_EQ(seen, gui);
}

// Destroying a thread that never started must not run its function.
TEST(Thread, NeverStartedThreadIsDestroyedCleanly) {
  bool ran = false;
  { TAnonymousThread t([&](TAnonymousThread&) { ran = true; }); }
  EXPECT_FALSE(ran);
}

TEST(Wait, WaitWithMessagesSignalTimeoutAndDispatch) {
  qrx::unique_handle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The event is unset, so the wait times out after 50 ms and returns false.
  EXPECT_FALSE(WaitWithMessages(ev.get(), 50));
  // Messages posted to this thread are dispatched while waiting.
  bool ran = false;
  // The lambda posted here can only run if WaitWithMessages dispatches this thread's messages; it
  // then sets the event that ends the wait.
  QueueOnMainThread([&] {
    ran = true;
    SetEvent(ev.get());
  });
  EXPECT_TRUE(WaitWithMessages(ev.get(), 10000));
  EXPECT_TRUE(ran);
  HANDLE two[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), ev.get()};
  // two[0] never signals and the manual-reset ev is still set, so the result is index 1.
  EXPECT_EQ(WaitAnyWithMessages(two, 2, 1000), 1);
  CloseHandle(two[0]);
}

TEST(Wait, GuiThreadWaitsWithoutBurningCpu) {
  // The worker runs 300 ms; the waiting GUI thread must not spin meanwhile.
  TAnonymousThread t([](TAnonymousThread&) { Sleep(300); });
  FILETIME c, e, k0, u0, k1, u1;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k0, &u0);
  t.Start();
  t.WaitFor();
  GetThreadTimes(GetCurrentThread(), &c, &e, &k1, &u1);
  // Joins the two FILETIME halves into one count of 100 ns units.
  auto ticks = [](FILETIME f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  ULONGLONG cpu100ns = (ticks(k1) - ticks(k0)) + (ticks(u1) - ticks(u0));
  // 1000000 units of 100 ns each come to 100 ms.
  EXPECT_LT(cpu100ns, 1000000u);  // far below 100 ms of CPU in 300 ms of waiting
}

TEST(Application, TitleAndTerminate) {
  TApplication& app = Application();
  EXPECT_FALSE(app.Title().empty());
  std::wstring old = app.Title();
  app.SetTitle(L"Instalador de teste");
  EXPECT_EQ(app.Title(), L"Instalador de teste");
  app.SetTitle(old);
  EXPECT_TRUE(IsWindow(app.Handle()));
  EXPECT_FALSE(IsWindowVisible(app.Handle()));
  EXPECT_TRUE(app.InMainThread());
  // Terminate is queued so that it runs inside Run's message loop and makes Run return.
  QueueOnMainThread([&] { app.Terminate(); });
  app.Run();  // returns once Terminate ran
  EXPECT_TRUE(app.Terminated());
  app.ResetTerminated();
}
