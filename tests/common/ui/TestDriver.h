// Test driver for modal UI (GoogleTest programs; library qrx_uitest).
//
// A test scripts what to do when a window appears, then runs the code that
// shows it. The driver acts from inside the modal loop as soon as the window
// exists: no sleeps, no pixels.
//
// A step's actions run synchronously inside the loop that found the window.
// When an action opens another modal window (an error box after a click), the
// following steps act on that window from its own loop; while a step is still
// running, its own window is not offered to later steps. A window whose modal
// result is set (closing) is not offered either, so "When(X).Press(A);
// When(X).Press(B)" acts on X again only after the loop decided to stay open.
//
//   using namespace qrx::ui::testing;
//   UiDriver ui;                                   // one per test
//   ui.When(L"Confirm")                            // caption or text contains "Confirm"
//       .Expect([](WindowView& w) { EXPECT_EQ(w.FocusedName(), L"Cancel"); })
//       .Press(L"OK");                             // component name or caption
//   EXPECT_EQ(qrx::DlgConfirmation(L"Sair?", {3, 2}), 1);
//   ui.Verify();                                   // every step used (also in ~UiDriver)
//
// Steps are consumed in order: only the first unused step is matched against
// the visible top-level windows of this process (forms of this layer,
// MessageBox boxes and other dialogs). A step runs its actions once, in order,
// on the first window that matches. If the awaited window does not appear
// within the watchdog time (20 s by default) while a loop is dispatching
// messages, the test fails and the driver closes the process's windows so the
// modal loop ends instead of hanging; from then on every window that appears
// is closed at once. A window that stays open without a step for the watchdog
// time is reported and closed the same way.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Application.h"
#include "ui/Forms.h"

namespace qrx::ui::testing {

// A view of one top-level window and its controls. Controls are found by
// component name (forms of this layer) or by caption without accelerator
// marks, case-insensitive ("OK", "Yes", "&Yes" all find the Yes button).
class WindowView {
 public:
  explicit WindowView(HWND hwnd) : hwnd_(hwnd) {}
  HWND Handle() const { return hwnd_; }
  std::wstring Caption() const;
  // The form of this layer behind the window, or nullptr (MessageBox...).
  TForm* Form() const;
  template <typename T>
  T* FormAs() const {
    return dynamic_cast<T*>(Form());
  }
  bool Exists() const { return IsWindow(hwnd_) != FALSE; }
  bool Visible() const;

  // The child window for a component name or caption; nullptr when absent.
  HWND FindWindow(std::wstring_view nameOrCaption) const;
  // The control of this layer with that name or caption, or nullptr.
  TControl* Control(std::wstring_view nameOrCaption) const;
  template <typename T>
  T* As(std::wstring_view nameOrCaption) const {
    return dynamic_cast<T*>(Control(nameOrCaption));
  }
  // Fails the test (and returns "") when the control is missing.
  std::wstring Text(std::wstring_view nameOrCaption) const;
  bool Enabled(std::wstring_view nameOrCaption) const;
  bool Has(std::wstring_view nameOrCaption) const { return FindWindow(nameOrCaption) != nullptr; }
  // Texts of every visible child window in creation order.
  std::vector<std::wstring> Texts() const;
  // Caption and texts joined by '\n' (for EXPECT_THAT(..., HasSubstr(...))).
  std::wstring AllText() const;
  // Captions of the visible push buttons, left to right.
  std::vector<std::wstring> Buttons() const;
  // Component name (or caption when unnamed) of the focused control.
  std::wstring FocusedName() const;
  HWND Focused() const;

  // Clicks a button (BM_CLICK, as the user would). Fails the test when the
  // button is missing, hidden or disabled.
  void Press(std::wstring_view nameOrCaption) const;
  // Replaces a control's text (WM_SETTEXT; OnChange runs).
  void SetText(std::wstring_view nameOrCaption, std::wstring_view text) const;
  // Focuses a control and types text as WM_CHAR messages through the loop.
  void Type(std::wstring_view nameOrCaption, std::wstring_view text) const;
  void SetFocus(std::wstring_view nameOrCaption) const;
  // Sends a key to the focused control through the message loop
  // (WM_KEYDOWN/WM_SYSKEYDOWN, translated, WM_KEYUP) with modifiers held.
  void Key(WORD vk, TShiftState shift = 0) const;
  // Closes the window as the frame's close button does (WM_CLOSE).
  void Close() const;

 private:
  HWND hwnd_;
};

// Keys and text sent as real keyboard messages to the focused window of this
// thread, through the layer's message pre-processing (dialog keys, key
// preview) and TranslateMessage. Modifiers are held in the thread's keyboard
// state while the messages are handled.
void SendKey(WORD vk, TShiftState shift = 0);
void SendKeyTo(HWND target, WORD vk, TShiftState shift = 0);
void TypeText(std::wstring_view text);
void TypeTextTo(HWND target, std::wstring_view text);

// Every label under root (at any depth) whose caption does not fit it in its
// font, as "Name: caption" (empty when all fit).
std::vector<std::wstring> ClippedLabels(const TControl& root);

// Runs OnTimer of every enabled TTimer once, as a tick would.
void TickTimers();

class UiDriver;

class Step {
 public:
  // Actions, run in the order given.
  Step& Press(std::wstring nameOrCaption);
  Step& SetText(std::wstring nameOrCaption, std::wstring text);
  Step& Type(std::wstring nameOrCaption, std::wstring text);
  Step& Key(WORD vk, TShiftState shift = 0);
  Step& Close();
  // Any code with a view of the window (checks, reading texts, keys...).
  Step& Do(std::function<void(WindowView&)> fn);
  Step& Expect(std::function<void(WindowView&)> fn) { return Do(std::move(fn)); }
  // Copies the window's AllText() into *out.
  Step& Read(std::wstring* out);
  // Waits this long for the window instead of the driver's watchdog time.
  Step& Within(std::chrono::milliseconds timeout);

 private:
  friend class UiDriver;
  std::wstring match_;
  bool exactCaption_ = false;
  std::vector<std::function<void(WindowView&)>> actions_;
  std::chrono::milliseconds timeout_{0};
  bool done_ = false;
};

class UiDriver {
 public:
  explicit UiDriver(std::chrono::milliseconds watchdog = std::chrono::seconds(20));
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // Next step: a window whose caption or any control text contains text.
  Step& When(std::wstring text);
  // Next step: a window whose caption equals caption exactly.
  Step& WhenCaption(std::wstring caption);

  // Fails the test for every step not used yet, then forgets them.
  void Verify();
  // Steps still waiting.
  size_t Pending() const;
  // True after the watchdog fired.
  bool TimedOut() const { return timedOut_; }

  // Handles pending messages until every step has run or timeout passed
  // (for modeless windows that the test shows itself). Returns true when all
  // steps ran.
  bool RunPending(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  static LRESULT CALLBACK DriverWndProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK CbtProc(int code, WPARAM wp, LPARAM lp);
  void Scan();
  void Watchdog();
  void CloseAll();
  Step* Current();

  HWND wnd_ = nullptr;
  HHOOK hook_ = nullptr;
  std::vector<std::unique_ptr<Step>> steps_;
  std::chrono::milliseconds watchdog_;
  ULONGLONG waited_ = 0;    // ms of dispatching spent waiting for the current step
  ULONGLONG lastTick_ = 0;
  bool timedOut_ = false;
  bool scanPosted_ = false;
  std::vector<HWND> busy_;  // windows whose step is still running its actions
};

}  // namespace qrx::ui::testing
