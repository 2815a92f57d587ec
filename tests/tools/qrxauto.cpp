// qrxauto: finds top-level windows of any process by caption and acts on them
// with window messages, for tests that run whole programs under Wine.
//
//   qrxauto [-t seconds] list
//   qrxauto [-t seconds] wait <window>             waits until the window is shown
//   qrxauto [-t seconds] gone <window>             waits until no such window is shown
//   qrxauto [-t seconds] click <window> <button>   clicks a button (by caption)
//   qrxauto [-t seconds] settext <window> <control> <text>
//   qrxauto [-t seconds] check <window> <check box> [on|off]
//   qrxauto [-t seconds] texts <window>            prints "class<TAB>text" per control
//   qrxauto [-t seconds] waittext <window> <text>  waits until a shown control of
//                                                  the window holds the text
//   qrxauto [-t seconds] clickwait <window> <button> <text>
//                                                  clicks, waits until a shown
//                                                  control of the window holds
//                                                  the text, and prints the
//                                                  seconds in between
//   qrxauto [-t seconds] enabled <window> <control>  prints 1 or 0
//   qrxauto [-t seconds] close <window>
//
// <window> matches a caption by case-insensitive substring, or by regular
// expression when written /regex/. A control is named by its caption (without
// "&"), by "#n" for the n-th edit-like control (1-based), by "class:NAME:n",
// or by "label:TEXT" for the input control that follows that label.
// Exit codes: 0 done, 1 not found in time or failed, 2 bad usage.
#include <windows.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/Strings.h"
#include "ui/Controls.h"

namespace {

DWORD g_timeoutMs = 30000;

std::wstring TextOf(HWND h) {
  wchar_t buf[4096] = {};
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 3000, &n))
    return {};
  return std::wstring(buf, n);
}

// The text the window manager keeps for a window (captions, and the text of
// buttons and labels), read without a message to the window's thread: a
// frequent poll then takes no time from the program it watches.
std::wstring StoredTextOf(HWND h) {
  wchar_t buf[4096] = {};
  int n = InternalGetWindowText(h, buf, 4096);
  return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 255);
  return buf;
}

std::wstring Strip(const std::wstring& s) { return qrx::ui::StripAccelChars(s); }

bool CaptionMatches(const std::wstring& caption, const std::wstring& pattern) {
  if (pattern.size() >= 2 && pattern.front() == L'/' && pattern.back() == L'/') {
    try {
      std::wregex re(pattern.substr(1, pattern.size() - 2), std::regex::icase);
      return std::regex_search(caption, re);
    } catch (const std::regex_error&) {
      return false;
    }
  }
  return qrx::LowerCase(caption).find(qrx::LowerCase(pattern)) != std::wstring::npos;
}

BOOL CALLBACK CollectProc(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> TopWindows() {
  std::vector<HWND> all, v;
  EnumWindows(&CollectProc, reinterpret_cast<LPARAM>(&all));
  for (HWND h : all)
    if (IsWindowVisible(h) && GetWindowTextLengthW(h) > 0) v.push_back(h);
  return v;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> v;
  EnumChildWindows(parent, &CollectProc, reinterpret_cast<LPARAM>(&v));
  return v;
}

HWND FindTop(const std::wstring& pattern) {
  for (HWND h : TopWindows())
    if (CaptionMatches(StoredTextOf(h), pattern)) return h;
  return nullptr;
}

// Waits (polling; the window belongs to another process) for the window.
HWND WaitTop(const std::wstring& pattern) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (HWND h = FindTop(pattern)) return h;
    if (GetTickCount64() - start >= g_timeoutMs) return nullptr;
    Sleep(100);
  }
}

bool IsInputClass(const std::wstring& cls) {
  return qrx::SameText(cls, L"Edit") || qrx::SameText(cls, L"ComboBox") ||
         qrx::SameText(cls, L"RichEdit20W") || qrx::SameText(cls, L"msctls_updown32");
}

HWND FindControl(HWND top, const std::wstring& selector) {
  std::vector<HWND> kids = Children(top);
  if (selector.size() > 1 && selector[0] == L'#') {
    int n = 0;
    if (!qrx::TryStrToInt(selector.substr(1), n) || n < 1) return nullptr;
    for (HWND h : kids) {
      if (IsInputClass(ClassOf(h)) && IsInputClass(ClassOf(GetParent(h))) == false && --n == 0) return h;
    }
    return nullptr;
  }
  if (qrx::StartsText(L"class:", selector)) {
    std::wstring rest = selector.substr(6);
    int n = 1;
    size_t colon = rest.rfind(L':');
    if (colon != std::wstring::npos && qrx::TryStrToInt(rest.substr(colon + 1), n)) rest.resize(colon);
    for (HWND h : kids)
      if (qrx::SameText(ClassOf(h), rest) && --n == 0) return h;
    return nullptr;
  }
  if (qrx::StartsText(L"label:", selector)) {
    std::wstring label = Strip(selector.substr(6));
    bool seen = false;
    for (HWND h : kids) {
      if (!seen) {
        seen = qrx::SameText(ClassOf(h), L"Static") &&
               qrx::LowerCase(Strip(TextOf(h))).find(qrx::LowerCase(label)) != std::wstring::npos;
        continue;
      }
      if (IsInputClass(ClassOf(h))) return h;
    }
    return nullptr;
  }
  std::wstring want = Strip(selector);
  for (HWND h : kids)
    if (qrx::SameText(Strip(TextOf(h)), want)) return h;
  return nullptr;
}

// Waits for the window and then for the control on it.
bool Resolve(const std::wstring& window, const std::wstring& control, HWND& top, HWND& ctl) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    top = FindTop(window);
    ctl = top ? FindControl(top, control) : nullptr;
    if (ctl) return true;
    if (GetTickCount64() - start >= g_timeoutMs) break;
    Sleep(100);
  }
  if (!top)
    fwprintf(stderr, L"qrxauto: no window \"%ls\"\n", window.c_str());
  else
    fwprintf(stderr, L"qrxauto: no control \"%ls\" on \"%ls\"\n", control.c_str(), TextOf(top).c_str());
  return false;
}

int Usage() {
  fwprintf(stderr,
           L"usage: qrxauto [-t seconds] list | wait W | gone W | click W BUTTON | settext W CONTROL TEXT |\n"
           L"       check W CHECKBOX [on|off] | texts W | waittext W TEXT | clickwait W BUTTON TEXT |\n"
           L"       enabled W CONTROL | close W\n");
  return 2;
}

void Print(const std::wstring& s) {
  std::string u = qrx::WideToUtf8(s);
  fwrite(u.data(), 1, u.size(), stdout);
  fputc('\n', stdout);
}

}  // namespace

// Set by the window-event hook: something was shown or renamed.
bool g_changed = false;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) { g_changed = true; }

// Waits until a shown control of the window holds the text, reading the
// texts without messages to the watched program: a benchmark that waits for
// a page must neither lag behind it nor take the processor from it.
//  - Polled every 10 ms: costs the watched program nothing, but takes some
//    processor time beside it; right for a program that works on one thread
//    (a start).
//  - `onEvents`: checked when a window is shown or renamed anywhere (a
//    window-event hook) and at least every 20 ms; every event then costs
//    the program that raises it a call to the window server, so this is
//    right where it raises few and works on every processor (an install
//    run). Wine 8 delivers none of these events to another process
//    (QRXAUTO_TRACE shows every wait ending by the clock), so there the
//    20 ms clock is what bounds how late the text is seen.
bool WaitText(const std::wstring& window, const std::wstring& text, bool onEvents = false) {
  HWINEVENTHOOK hooks[2] = {};
  if (onEvents) {
    hooks[0] = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, &OnWinEvent, 0, 0,
                               WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    hooks[1] = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, &OnWinEvent, 0, 0,
                               WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  }
  ULONGLONG start = GetTickCount64();
  bool found = false;
  unsigned byEvent = 0, byTime = 0;  // how the waits ended (QRXAUTO_TRACE)
  const wchar_t* lastWake = L"the start";
  for (unsigned round = 0; !found; ++round) {
    g_changed = false;
    HWND top = FindTop(window);
    if (top) {
      // The kept texts every round; every tenth round also what edit-like
      // controls hold only inside (asked by message).
      const bool ask = round % 10 == 9;
      for (HWND h : Children(top)) {
        if (!IsWindowVisible(h)) continue;
        if (StoredTextOf(h).find(text) != std::wstring::npos || (ask && TextOf(h).find(text) != std::wstring::npos)) {
          found = true;
          break;
        }
      }
    }
    if (found || GetTickCount64() - start >= g_timeoutMs) break;
    if (!onEvents) {
      Sleep(10);
      continue;
    }
    // Until an event or 20 ms; the events of the next 5 ms make one check.
    ULONGLONG waitStart = GetTickCount64();
    while (!g_changed && GetTickCount64() - waitStart < 20) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    if (g_changed) Sleep(5);
    (g_changed ? byEvent : byTime)++;
    lastWake = g_changed ? L"an event" : L"the clock";
  }
  for (HWINEVENTHOOK h : hooks)
    if (h) UnhookWinEvent(h);
  if (!found) fwprintf(stderr, L"qrxauto: no \"%ls\" on \"%ls\"\n", text.c_str(), window.c_str());
  if (onEvents && _wgetenv(L"QRXAUTO_TRACE"))
    fwprintf(stderr, L"qrxauto: %u waits ended by an event, %u by the clock; the text was seen after %ls\n", byEvent,
             byTime, lastWake);
  return found;
}

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> a(argv + 1, argv + argc);
  // A later -t overrides an earlier one (scripts put a default in front).
  while (a.size() >= 2 && a[0] == L"-t") {
    int s = 0;
    if (!qrx::TryStrToInt(a[1], s) || s < 0) return Usage();
    g_timeoutMs = static_cast<DWORD>(s) * 1000;
    a.erase(a.begin(), a.begin() + 2);
  }
  if (a.empty()) return Usage();
  const std::wstring& cmd = a[0];
  HWND top = nullptr, ctl = nullptr;

  if (cmd == L"list" && a.size() == 1) {
    for (HWND h : TopWindows()) Print(TextOf(h));
    return 0;
  }
  if (cmd == L"wait" && a.size() == 2) {
    top = WaitTop(a[1]);
    if (!top) {
      fwprintf(stderr, L"qrxauto: no window \"%ls\"\n", a[1].c_str());
      return 1;
    }
    Print(TextOf(top));
    return 0;
  }
  if (cmd == L"gone" && a.size() == 2) {
    ULONGLONG start = GetTickCount64();
    while (FindTop(a[1])) {
      if (GetTickCount64() - start >= g_timeoutMs) return 1;
      Sleep(100);
    }
    return 0;
  }
  if (cmd == L"click" && a.size() == 3) {
    if (!Resolve(a[1], a[2], top, ctl)) return 1;
    if (!IsWindowEnabled(ctl)) {
      fwprintf(stderr, L"qrxauto: \"%ls\" is disabled\n", a[2].c_str());
      return 1;
    }
    // Posted, so a modal window opened by the click cannot block this tool.
    return PostMessageW(ctl, BM_CLICK, 0, 0) ? 0 : 1;
  }
  if (cmd == L"settext" && a.size() == 4) {
    if (!Resolve(a[1], a[2], top, ctl)) return 1;
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(ctl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a[3].c_str()),
                               SMTO_ABORTIFHUNG, 5000, &r) ? 0 : 1;
  }
  if (cmd == L"check" && (a.size() == 3 || a.size() == 4)) {
    if (!Resolve(a[1], a[2], top, ctl)) return 1;
    bool want = a.size() == 3 || qrx::SameText(a[3], L"on");
    DWORD_PTR state = 0;
    SendMessageTimeoutW(ctl, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 3000, &state);
    if ((state == BST_CHECKED) != want) PostMessageW(ctl, BM_CLICK, 0, 0);
    return 0;
  }
  if (cmd == L"texts" && a.size() == 2) {
    top = WaitTop(a[1]);
    if (!top) {
      fwprintf(stderr, L"qrxauto: no window \"%ls\"\n", a[1].c_str());
      return 1;
    }
    Print(L"caption\t" + TextOf(top));
    for (HWND h : Children(top))
      if (IsWindowVisible(h)) Print(ClassOf(h) + L"\t" + TextOf(h));
    return 0;
  }
  if (cmd == L"waittext" && a.size() == 3) return WaitText(a[1], a[2]) ? 0 : 1;
  if (cmd == L"clickwait" && a.size() == 4) {
    // The time a user waits after pressing the button, without this tool's
    // own start: from the posted click to the text on the screen.
    if (!Resolve(a[1], a[2], top, ctl)) return 1;
    if (!IsWindowEnabled(ctl)) {
      fwprintf(stderr, L"qrxauto: \"%ls\" is disabled\n", a[2].c_str());
      return 1;
    }
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    if (!PostMessageW(ctl, BM_CLICK, 0, 0) || !WaitText(a[1], a[3], true)) return 1;
    QueryPerformanceCounter(&t1);
    Print(std::to_wstring(static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart)));
    return 0;
  }
  if (cmd == L"enabled" && a.size() == 3) {
    if (!Resolve(a[1], a[2], top, ctl)) return 1;
    Print(IsWindowEnabled(ctl) ? L"1" : L"0");
    return 0;
  }
  if (cmd == L"close" && a.size() == 2) {
    top = WaitTop(a[1]);
    if (!top) {
      fwprintf(stderr, L"qrxauto: no window \"%ls\"\n", a[1].c_str());
      return 1;
    }
    return PostMessageW(top, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  return Usage();
}
