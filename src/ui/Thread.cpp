#include "ui/Thread.h"

#include <process.h>

#include "support/Exceptions.h"
#include "ui/Application.h"

namespace qrx::ui {

TThread::TThread() {
  Application();  // the GUI thread's application object must exist before any worker
  unsigned id = 0;
  auto h = _beginthreadex(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id);
  if (!h) throw EOSError::FromLastError();
  handle_.reset(reinterpret_cast<HANDLE>(h));
  threadId_ = id;
}

TThread::~TThread() {
  if (!handle_) return;
  if (!started_) {
    // Never started: let it run to an immediate end so the handle can close.
    terminated_ = true;
    started_ = true;
    skipExecute_ = true;
    ResumeThread(handle_.get());
  }
  terminated_ = true;
  WaitWithMessages(handle_.get(), INFINITE);
}

void TThread::Start() {
  if (started_) throw qrx::Exception(L"Thread already started");
  started_ = true;
  ResumeThread(handle_.get());
}

int TThread::WaitFor() {
  if (!started_) throw qrx::Exception(L"Thread not started");
  if (GetCurrentThreadId() == threadId_) throw qrx::Exception(L"A thread cannot wait for itself");
  if (Application().InMainThread())
    WaitWithMessages(handle_.get(), INFINITE);
  else
    WaitForSingleObject(handle_.get(), INFINITE);
  return returnValue_;
}

unsigned __stdcall TThread::ThreadProc(void* p) {
  auto* self = static_cast<TThread*>(p);
  if (!self->skipExecute_) {
    try {
      self->Execute();
    } catch (...) {
      self->fatal_ = std::current_exception();
    }
  }
  self->finished_ = true;
  if (self->OnTerminate && !self->skipExecute_) {
    try {
      // OnTerminate runs on the GUI thread while this thread waits, so the
      // object is still alive.
      RunOnMainThread(self->OnTerminate);
    } catch (...) {
    }
  }
  return static_cast<unsigned>(self->returnValue_);
}

void TThread::Synchronize(const std::function<void()>& fn) { RunOnMainThread(fn); }

TAnonymousThread::~TAnonymousThread() {
  if (Started() && !Finished()) {
    Terminate();
    WaitFor();
  }
}

}  // namespace qrx::ui
