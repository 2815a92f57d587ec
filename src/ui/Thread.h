// Worker threads: created suspended, started explicitly, with a finished flag,
// a stop request and synchronous calls on the GUI thread.
//
//   class TWorker : public qrx::ui::TThread {
//     void Execute() override {
//       while (!Terminated()) { ...; Synchronize([&] { bar->SetPosition(n); }); }
//     }
//   };
//   TWorker w; w.Start(); w.WaitFor();   // WaitFor keeps the GUI alive
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>

#include "support/Handles.h"

namespace qrx::ui {

class TThread {
 public:
  // The thread is created suspended; Start() runs Execute.
  TThread();
  // Requests a stop and waits for the thread (with messages) when it runs.
  // A derived class whose Execute uses its own members must stop the thread
  // in its own destructor (Terminate(); WaitFor();) before they go away.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  // Stop request: sets Terminated(); Execute is expected to check it.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // True once Execute has returned (or thrown).
  bool Finished() const { return finished_; }
  bool Started() const { return started_; }
  // Waits until the thread ends while dispatching the GUI thread's messages
  // (so Synchronize calls are served); returns ReturnValue.
  int WaitFor();
  HANDLE Handle() const { return handle_.get(); }
  DWORD ThreadId() const { return threadId_; }
  // The exception that escaped Execute, if any.
  std::exception_ptr FatalException() const { return fatal_; }
  int ReturnValue() const { return returnValue_; }

  // Runs on the GUI thread after Execute ended (dispatched by its messages).
  std::function<void()> OnTerminate;

  // Runs fn on the GUI thread while the calling thread waits; an exception
  // thrown by fn is rethrown in the caller. From the GUI thread fn just runs.
  static void Synchronize(const std::function<void()>& fn);

 protected:
  virtual void Execute() = 0;
  void SetReturnValue(int v) { returnValue_ = v; }

 private:
  static unsigned __stdcall ThreadProc(void* self);
  unique_handle handle_;
  DWORD threadId_ = 0;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
  bool skipExecute_ = false;
  std::exception_ptr fatal_;
  int returnValue_ = 0;
};

// A thread that runs a function: TAnonymousThread t([](TThread& self) { ... });
class TAnonymousThread : public TThread {
 public:
  explicit TAnonymousThread(std::function<void(TAnonymousThread& self)> body)
      : body_(std::move(body)) {}
  ~TAnonymousThread() override;
  using TThread::SetReturnValue;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TAnonymousThread&)> body_;
};

}  // namespace qrx::ui
