// The application object: title, hidden main window, message processing and
// the default handler for exceptions that escape an event handler.
//
// Every window procedure, timer and synchronised call of this layer runs its
// handler through TApplication::Guard, so an exception escaping any handler
// ends in HandleException (a standard error box titled with the application
// title) and the program stays alive.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace qrx::ui {

class TForm;

// Keyboard modifier state as delivered to OnKeyDown / OnKeyPress.
using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
// The modifiers currently down (GetKeyState of Shift, Alt and Ctrl).
TShiftState KeyboardShiftState();

class TApplication {
 public:
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Title used by the default error box (starts as qrx::settings::AppTitle).
  const std::wstring& Title() const { return title_; }
  void SetTitle(std::wstring title);

  // The hidden main window (owner of timers and synchronised calls).
  HWND Handle() const { return handle_; }
  // Thread that created the application object (the GUI thread).
  DWORD MainThreadId() const { return threadId_; }
  bool InMainThread() const { return GetCurrentThreadId() == threadId_; }

  // Dispatches every pending message of this thread and returns (the
  // "process pending messages" call). A WM_QUIT sets Terminated().
  void ProcessMessages();
  // Waits for one message (without spinning), handles it, returns. Used by
  // modal loops; returns false when WM_QUIT was seen.
  bool HandleMessage();
  // Message loop until Terminate() is called (for programs with a main form).
  void Run();
  // Asks the loops to stop: sets Terminated() and posts WM_QUIT; every modal
  // loop then ends with mrCancel and Run() returns.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Clears the terminated state and drops a queued WM_QUIT (tests that call
  // Terminate use it).
  void ResetTerminated();

  // Default handler for an exception that escaped a handler. Calls OnException
  // when set, otherwise shows the standard error box (MB_ICONERROR) with the
  // message, titled with Title(). qrx::EAbort is silent.
  void HandleException(const std::exception& e);
  // Same for an exception of unknown type.
  void HandleException(std::exception_ptr e);
  // Replaces the default error box (for example to collect errors in a test).
  std::function<void(const std::wstring& message)> OnException;

  // Runs fn; an exception escaping it goes to HandleException. Returns false
  // when an exception was handled.
  template <typename Fn>
  bool Guard(Fn&& fn) noexcept {
    try {
      fn();
      return true;
    } catch (const std::exception& e) {
      HandleException(e);
    } catch (...) {
      HandleException(std::current_exception());
    }
    return false;
  }

  // Message pre-processing shared by every loop of this layer: form key
  // preview, OnKeyDown/OnKeyPress of the focused control, Tab/Shift+Tab,
  // Enter (default button) and Esc (cancel button). Returns true when the
  // message was consumed and must not be dispatched.
  bool PreTranslateMessage(MSG& msg);

  // The form that is active (has the focus) in this application, or nullptr.
  TForm* ActiveForm() const;

  // Windows message text of an exception, for logging and tests.
  static std::wstring ExceptionMessage(const std::exception& e);

 private:
  friend TApplication& Application();
  TApplication();
  static LRESULT CALLBACK MainWndProc(HWND, UINT, WPARAM, LPARAM);

  std::wstring title_;
  HWND handle_ = nullptr;
  DWORD threadId_ = 0;
  bool terminated_ = false;
};

// The process-wide application object, created on first use. Call it first
// from the GUI thread (program entry or test main).
TApplication& Application();

// Waits until h is signalled or timeoutMs elapsed (INFINITE allowed) while
// dispatching this thread's messages; never spins (MsgWaitForMultipleObjectsEx
// on the handle and the queue). Returns true when h was signalled.
bool WaitWithMessages(HANDLE h, DWORD timeoutMs = INFINITE);
// Several handles: returns the index of the first signalled one, or -1 on
// time-out.
int WaitAnyWithMessages(const HANDLE* handles, DWORD count, DWORD timeoutMs = INFINITE);

// Runs fn on the GUI thread and waits for it (from the GUI thread itself it
// simply runs fn). An exception thrown by fn is rethrown in the caller.
void RunOnMainThread(const std::function<void()>& fn);
// Queues fn to run on the GUI thread later (from any thread); exceptions go to
// the default handler.
void QueueOnMainThread(std::function<void()> fn);

}  // namespace qrx::ui
