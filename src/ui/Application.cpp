/*
 * Implements the application object declared in Application.h. A hidden tool window of its own
 * class receives WM_APP_CALL messages carrying CallRecord pointers, which is how RunOnMainThread
 * and QueueOnMainThread hand functions from other threads to the GUI thread. The three loops (Run,
 * HandleMessage, ProcessMessages) each pass messages through PreTranslateMessage before
 * translating and dispatching them, so key preview, Tab, Enter, Esc and accelerators behave the
 * same in modal and main loops. Exceptions from synchronous calls are rethrown in the caller;
 * those from key handlers and queued calls end in HandleException, which logs them and then calls
 * OnException or shows an error box unless messages are suppressed. Application() must first run
 * on the GUI thread, because the constructor records that thread and creates the window there.
 */
#include "ui/Application.h"

#include <commctrl.h>

#include <memory>

#include "QRXSettings.h"
#include "support/Exceptions.h"
#include "support/InstallLog.h"
#include "support/Strings.h"
#include "ui/Controls.h"
#include "ui/Forms.h"

namespace qrx::ui {

namespace {

// Private message of the hidden main window; wp is unused.
constexpr UINT WM_APP_CALL = WM_APP + 0x100;  // lp = CallRecord*
constexpr wchar_t kMainClass[] = L"QRXApplication";

// One call handed to the GUI thread. With done set, the record lives on the waiting caller's stack
// and the caller reads error once the event is set; with done null, QueueOnMainThread allocated it
// and MainWndProc takes ownership.
struct CallRecord {
  std::function<void()> fn;
  std::exception_ptr error;
  HANDLE done = nullptr;  // null: queued call, the record is deleted after it ran
};

}  // namespace

// GetKeyState returns a negative SHORT while a key is down, so each test checks the high bit; the
// state is the one at the time the current message was posted, not the live hardware state.
TShiftState KeyboardShiftState() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  return s;
}

TApplication& Application() {
  // The function-local static makes the construction happen once, on the first call.
  static TApplication* app = new TApplication();  // lives until the process ends
  return *app;
}

// Registers the common-control classes the layer uses and creates the hidden owner window; zero
// size and WS_EX_TOOLWINDOW keep it invisible and off the taskbar. If creation fails handle_ stays
// null, and SetTitle then only stores the title.
TApplication::TApplication() : title_(qrx::settings::AppTitle), threadId_(GetCurrentThreadId()) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES |
                                            ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = &TApplication::MainWndProc;
  wc.hInstance = inst;
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);
  handle_ = CreateWindowExW(WS_EX_TOOLWINDOW, kMainClass, title_.c_str(), WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, inst, nullptr);
}

void TApplication::SetTitle(std::wstring title) {
  title_ = std::move(title);
  if (handle_) SetWindowTextW(handle_, title_.c_str());
}

LRESULT CALLBACK TApplication::MainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP_CALL) {
    auto* rec = reinterpret_cast<CallRecord*>(lp);
    // A synchronous call: the exception is captured, not handled here, so RunOnMainThread can
    // rethrow it in the calling thread, and the event is set in both cases so the caller's wait
    // ends.
    if (rec->done) {
      try {
        rec->fn();
      } catch (...) {
        rec->error = std::current_exception();
      }
      SetEvent(rec->done);
    } else {
      // A queued call: unique_ptr deletes the record even when fn throws, and Guard sends the
      // exception to the default handler because no caller is waiting for it.
      std::unique_ptr<CallRecord> owned(rec);
      Application().Guard([&] { owned->fn(); });
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool TApplication::PreTranslateMessage(MSG& msg) {
  // Only keyboard messages are preprocessed; everything else is dispatched normally.
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN && msg.message != WM_CHAR &&
      msg.message != WM_SYSCHAR && msg.message != WM_KEYUP && msg.message != WM_SYSKEYUP)
    return false;
  TControl* c = TControl::FromHandle(msg.hwnd);
  // Inner windows of a control (the edit of a combo box) act for the control.
  if (!c && msg.hwnd) c = TControl::FromHandle(GetParent(msg.hwnd));
  if (!c) return false;
  TForm* form = c->Form();
  bool consumed = false;
  Guard([&] {
    TShiftState shift = KeyboardShiftState();
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      WORD key = static_cast<WORD>(msg.wParam);
      // With KeyPreview the form sees the key before the focused control, and a handler that sets
      // key to 0 swallows it; form != c keeps the form from getting the key twice when it has the
      // focus itself.
      if (form && form != c && form->KeyPreview) {
        form->DoKeyDown(key, shift);
        if (key == 0) { consumed = true; return; }
      }
      c->DoKeyDown(key, shift);
      if (key == 0) { consumed = true; return; }
      // Writes back a key a handler replaced, so TranslateMessage and the window see the new key.
      msg.wParam = key;
      // Dialog navigation applies only inside a form and not with Alt or Ctrl held, so keys such
      // as Ctrl+Tab reach the control.
      if (!form || (shift & (ssAlt | ssCtrl))) return;
      if (key != VK_TAB && key != VK_RETURN && key != VK_ESCAPE) return;
      // WM_GETDLGCODE lets the control claim the key (an edit that wants Enter or Tab); passing
      // the MSG lets it decide by the exact message.
      LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(&msg));
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return;
      if (key == VK_TAB) {
        if (code & DLGC_WANTTAB) return;
        form->SelectNext(c == form ? nullptr : c, !(shift & ssShift));
        consumed = true;
      } else if (key == VK_RETURN) {
        // Enter clicks the focused control when it is a button, else the form's default button; a
        // hidden or disabled button leaves the key unconsumed.
        auto* focusedButton = dynamic_cast<TButton*>(c);
        TButton* b = focusedButton ? focusedButton : form->DefaultButton();
        if (b && b->Showing() && b->Enabled()) {
          b->Click();
          consumed = true;
        }
      } else {  // VK_ESCAPE
        TButton* b = form->CancelButton();
        if (b && b->Showing() && b->Enabled()) {
          b->Click();
          consumed = true;
        }
      }
    } else if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) {
      WORD key = static_cast<WORD>(msg.wParam);
      // Key-up goes only to the OnKeyUp handlers; there is no navigation on release.
      if (form && form != c && form->KeyPreview && form->OnKeyUp) {
        form->OnKeyUp(key, shift);
        if (key == 0) { consumed = true; return; }
      }
      if (c->OnKeyUp) {
        c->OnKeyUp(key, shift);
        if (key == 0) { consumed = true; return; }
      }
      msg.wParam = key;
    } else if (msg.message == WM_SYSCHAR) {
      // Alt+letter: the control whose caption marks that letter with "&".
      if (form && form->PressAccelerator(static_cast<wchar_t>(msg.wParam))) consumed = true;
    } else if (msg.message == WM_CHAR) {
      wchar_t ch = static_cast<wchar_t>(msg.wParam);
      // A plain letter works as an accelerator while the focused control
      // takes no characters (a button or a check box has the focus).
      if (form && ch > L' ') {
        // ch > L' ' excludes space, backspace and other control characters, so only printable
        // characters can act as accelerators.
        LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(&msg));
        if (!(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) && c != form &&
            form->PressAccelerator(ch)) {
          consumed = true;
          return;
        }
      }
      if (form && form != c && form->KeyPreview) {
        form->DoKeyPress(ch);
        if (ch == 0) { consumed = true; return; }
      }
      c->DoKeyPress(ch);
      if (ch == 0) { consumed = true; return; }
      msg.wParam = ch;
    }
  });
  return consumed;
}

// Used by modal loops: WaitMessage blocks until new input arrives, and when the second peek still
// finds nothing the call returns without handling a message.
bool TApplication::HandleMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    WaitMessage();
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return !terminated_;
  }
  // WM_QUIT is removed here, so the loop that saw it ends and Terminated() tells the outer loops
  // to stop too.
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return false;
  }
  if (!PreTranslateMessage(msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Stops at WM_QUIT and leaves any later messages queued.
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      break;
    }
    if (!PreTranslateMessage(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void TApplication::Run() {
  // Runs until WM_QUIT itself arrives, so no quit message stays queued.
  MSG msg;
  for (;;) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the loop.
    if (r <= 0) break;
    if (!PreTranslateMessage(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  terminated_ = true;
}

void TApplication::Terminate() {
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::ResetTerminated() {
  terminated_ = false;
  MSG msg;
  // Drops a quit request left by an earlier Terminate, which would otherwise end the next loop at
  // once.
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

std::wstring TApplication::ExceptionMessage(const std::exception& e) {
  // qrx::Exception carries its own wide message; other exceptions give their UTF-8 what() text
  // converted to wide.
  if (auto* q = dynamic_cast<const qrx::Exception*>(&e)) return q->Message();
  return Utf8ToWide(e.what());
}

void TApplication::HandleException(const std::exception& e) {
  // EAbort is the silent way out of a handler: neither logged nor shown.
  if (dynamic_cast<const qrx::EAbort*>(&e)) return;
  std::wstring text = ExceptionMessage(e);
  qrx::LogLine(L"Erro: " + text);
  if (OnException) {
    OnException(text);
    return;
  }
  // An unattended run shows nothing; the log has the error.
  if (qrx::MessagesSuppressed()) return;
  const std::wstring logPath = qrx::InstallLogPath();
  if (!logPath.empty()) text += L"\r\n\r\nRegistro da instalação: " + logPath;
  HWND owner = GetActiveWindow();
  // The box gets an owner only when the active window belongs to this thread; otherwise it is
  // shown without one.
  if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) owner = nullptr;
  MessageBoxW(owner, text.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::HandleException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    HandleException(ex);
  } catch (...) {
    // Exceptions of any other type get a generic text so they are still logged and shown.
    std::runtime_error unknown("Unknown exception");
    HandleException(unknown);
  }
}

TForm* TApplication::ActiveForm() const {
  HWND h = GetActiveWindow();
  return h ? TForm::FromHandle(h) : nullptr;
}

int WaitAnyWithMessages(const HANDLE* handles, DWORD count, DWORD timeoutMs) {
  // The remaining time is recomputed from the start on each pass, so handling messages does not
  // extend the overall time-out.
  ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
      ULONGLONG elapsed = GetTickCount64() - start;
      wait = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
    }
    // MWMO_INPUTAVAILABLE also wakes for input already queued but seen earlier, which a plain
    // QS_ALLINPUT wait would not report.
    DWORD r = MsgWaitForMultipleObjectsEx(count, handles, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // Index of the signalled handle; when several are signalled the lowest index is returned.
    if (r < WAIT_OBJECT_0 + count) return static_cast<int>(r - WAIT_OBJECT_0);
    // A result equal to count means messages arrived: they are processed, PreTranslateMessage
    // included, and the wait resumes.
    if (r == WAIT_OBJECT_0 + count) {
      Application().ProcessMessages();
      continue;
    }
    if (r == WAIT_TIMEOUT) return -1;
    // WAIT_FAILED or abandoned: report as done so a caller never loops forever.
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count)
      return static_cast<int>(r - WAIT_ABANDONED_0);
    return -1;
  }
}

bool WaitWithMessages(HANDLE h, DWORD timeoutMs) {
  return WaitAnyWithMessages(&h, 1, timeoutMs) == 0;
}

void RunOnMainThread(const std::function<void()>& fn) {
  TApplication& app = Application();
  // On the GUI thread fn runs directly, since posting and then waiting there would never see the
  // message handled.
  if (app.InMainThread()) {
    fn();
    return;
  }
  // The record can stay on this stack because this thread waits for the event before it returns.
  CallRecord rec;
  rec.fn = fn;
  unique_handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) throw EOSError::FromLastError();
  rec.done = done.get();
  if (!PostMessageW(app.Handle(), WM_APP_CALL, 0, reinterpret_cast<LPARAM>(&rec)))
    throw EOSError::FromLastError();
  // A plain wait without time-out: the caller blocks until the GUI thread's loop handles the
  // message.
  WaitForSingleObject(done.get(), INFINITE);
  if (rec.error) std::rethrow_exception(rec.error);
}

void QueueOnMainThread(std::function<void()> fn) {
  // Heap record with done null, deleted by MainWndProc after it runs; if posting fails it is
  // deleted here and the error thrown.
  auto* rec = new CallRecord{std::move(fn), nullptr, nullptr};
  if (!PostMessageW(Application().Handle(), WM_APP_CALL, 0, reinterpret_cast<LPARAM>(rec))) {
    delete rec;
    throw EOSError::FromLastError();
  }
}

}  // namespace qrx::ui
