// Drives the windows of another process of this session as a user would:
// finds its visible top-level windows by caption, reads the texts of their
// child windows and clicks buttons. The waits block on the process handle
// (so a program that ends wakes the test at once) with a short period for
// looking at the windows again, and a overall limit so a test never hangs.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace qrx::test {

inline std::wstring WindowText(HWND h) {
  // WM_GETTEXT, unlike GetWindowText, reads controls of other processes too.
  LRESULT n = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(h, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

inline std::wstring StripAmpersands(const std::wstring& s) {
  std::wstring r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) ++i;
    r.push_back(s[i]);
  }
  return r;
}

// Callbacks of the window enumerations (stdcall in the 32-bit build, so no lambdas).
inline BOOL CALLBACK CollectChild(HWND c, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(c);
  return TRUE;
}
struct FindCtx {
  DWORD pid;
  const std::wstring* caption;
  const std::wstring* text;
  HWND found;
};
inline BOOL CALLBACK FindTopLevel(HWND h, LPARAM lp);
struct AnyCtx {
  DWORD pid;
  bool any;
};
inline BOOL CALLBACK AnyTopLevel(HWND h, LPARAM lp) {
  auto* c = reinterpret_cast<AnyCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == c->pid && IsWindowVisible(h)) c->any = true;
  return !c->any;
}

class RemoteWindow {
 public:
  explicit RemoteWindow(HWND h = nullptr) : h_(h) {}
  explicit operator bool() const { return h_ != nullptr; }
  HWND Handle() const { return h_; }
  std::wstring Caption() const { return WindowText(h_); }

  std::vector<HWND> Children() const {
    std::vector<HWND> out;
    EnumChildWindows(h_, CollectChild, reinterpret_cast<LPARAM>(&out));
    return out;
  }
  // Texts of the visible children, joined by '\n'.
  std::wstring AllText() const {
    std::wstring all;
    for (HWND c : Children())
      if (IsWindowVisible(c)) all += WindowText(c) + L"\n";
    return all;
  }
  // The child whose text (without '&') equals text.
  HWND Child(const std::wstring& text) const {
    for (HWND c : Children())
      if (StripAmpersands(WindowText(c)) == StripAmpersands(text)) return c;
    return nullptr;
  }
  // The first child of a window class (EDIT, msctls_progress32...).
  HWND ChildOfClass(const wchar_t* cls) const {
    for (HWND c : Children()) {
      wchar_t name[64] = {};
      GetClassNameW(c, name, 64);
      if (_wcsicmp(name, cls) == 0) return c;
    }
    return nullptr;
  }
  bool Enabled(const std::wstring& text) const {
    HWND c = Child(text);
    return c && IsWindowEnabled(c);
  }
  bool Visible(const std::wstring& text) const {
    HWND c = Child(text);
    return c && IsWindowVisible(c);
  }
  // Clicks a visible, enabled button; false when there is none.
  bool Press(const std::wstring& text) const {
    HWND c = Child(text);
    if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c)) return false;
    PostMessageW(c, BM_CLICK, 0, 0);
    return true;
  }

 private:
  HWND h_;
};

class RemoteProcess {
 public:
  // Starts the program with the command line; false when it can't start.
  bool Start(const std::wstring& commandLine) {
    STARTUPINFOW si{sizeof(si)};
    std::wstring cl = commandLine;
    if (!CreateProcessW(nullptr, cl.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
      return false;
    CloseHandle(pi_.hThread);
    return true;
  }
  ~RemoteProcess() {
    if (pi_.hProcess) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
      CloseHandle(pi_.hProcess);
    }
  }
  DWORD Pid() const { return pi_.dwProcessId; }

  // The visible top-level window of the process whose caption equals
  // caption and that also shows `text` somewhere (when given).
  RemoteWindow Find(const std::wstring& caption, const std::wstring& text = L"") const {
    FindCtx ctx{pi_.dwProcessId, &caption, &text, nullptr};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&ctx));
    return RemoteWindow(ctx.found);
  }

  // Waits for such a window; an empty window when the process ended or the
  // limit passed.
  RemoteWindow WaitFor(const std::wstring& caption, const std::wstring& text = L"",
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    for (;;) {
      if (RemoteWindow w = Find(caption, text)) return w;
      ULONGLONG now = GetTickCount64();
      if (now >= end) return RemoteWindow();
      if (WaitForSingleObject(pi_.hProcess, 50) == WAIT_OBJECT_0) {
        return Find(caption, text);
      }
    }
  }
  // Waits until the window is gone (or the process ended).
  bool WaitGone(const RemoteWindow& w, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    while (IsWindow(w.Handle()) && IsWindowVisible(w.Handle())) {
      if (GetTickCount64() >= end) return false;
      if (WaitForSingleObject(pi_.hProcess, 50) == WAIT_OBJECT_0) return true;
    }
    return true;
  }
  // Waits for the process to end; its exit code, or STILL_ACTIVE.
  DWORD WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count()));
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }
  // Whether the process showed any visible top-level window.
  bool HasWindows() const {
    AnyCtx ctx{pi_.dwProcessId, false};
    EnumWindows(AnyTopLevel, reinterpret_cast<LPARAM>(&ctx));
    return ctx.any;
  }

 private:
  PROCESS_INFORMATION pi_{};
};

inline BOOL CALLBACK FindTopLevel(HWND h, LPARAM lp) {
  auto* c = reinterpret_cast<FindCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != c->pid || !IsWindowVisible(h) || WindowText(h) != *c->caption) return TRUE;
  if (!c->text->empty() && RemoteWindow(h).AllText().find(*c->text) == std::wstring::npos) return TRUE;
  c->found = h;
  return FALSE;
}

}  // namespace qrx::test
