// Finds the real windows of other processes by caption and text and works
// their controls as a user would (button clicks, check boxes, edit texts).
// Waiting polls the window list until the awaited window shows up or a
// generous limit passes; nothing depends on how long a step takes.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qrx::remote {

// A text file as the installer reads Install.ini: UTF-16 LE with its mark.
inline void WriteUtf16(const std::wstring& path, const std::wstring& text) {
  std::wstring data = L"\xFEFF" + text;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(h);
}

inline std::wstring WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(n));
  // The caption as shown: accelerator marks removed.
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

inline std::wstring ClassOf(HWND h) {
  wchar_t name[128] = {};
  GetClassNameW(h, name, 128);
  return name;
}

inline BOOL CALLBACK CollectVisible(HWND h, LPARAM lp) {
  if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

inline BOOL CALLBACK CollectAll(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

inline std::vector<HWND> TopWindows() {
  std::vector<HWND> list;
  EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&list));
  return list;
}

inline std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> list;
  EnumChildWindows(parent, CollectAll, reinterpret_cast<LPARAM>(&list));
  return list;
}

// Visible descendant whose text equals `text` (optionally of a window class).
inline HWND Child(HWND parent, const std::wstring& text, const wchar_t* cls = nullptr) {
  for (HWND h : Children(parent)) {
    if (!IsWindowVisible(h)) continue;
    if (cls && _wcsicmp(ClassOf(h).c_str(), cls) != 0) continue;
    if (WindowText(h) == text) return h;
  }
  return nullptr;
}

// Visible descendant of a class, by order among the visible ones of that class.
inline HWND ChildOfClass(HWND parent, const wchar_t* cls, int index = 0) {
  for (HWND h : Children(parent)) {
    if (!IsWindowVisible(h) || _wcsicmp(ClassOf(h).c_str(), cls) != 0) continue;
    if (index-- == 0) return h;
  }
  return nullptr;
}

// True when any visible descendant's text contains `text`.
inline bool ShowsText(HWND top, const std::wstring& text) {
  if (WindowText(top).find(text) != std::wstring::npos) return true;
  for (HWND h : Children(top)) {
    if (IsWindowVisible(h) && WindowText(h).find(text) != std::wstring::npos) return true;
  }
  return false;
}

// Waits for a visible top-level window that matches; nullptr after the limit.
inline HWND WaitWindow(const std::function<bool(HWND)>& match,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (HWND h : TopWindows()) {
      if (match(h)) return h;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

// A window whose caption equals `caption` and that shows `text` somewhere.
inline HWND WaitFor(const std::wstring& caption, const std::wstring& text = L"",
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return WaitWindow([&](HWND h) { return WindowText(h) == caption && (text.empty() || ShowsText(h, text)); }, limit);
}

// A window (any caption) that shows `text`.
inline HWND WaitForText(const std::wstring& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return WaitWindow([&](HWND h) { return ShowsText(h, text); }, limit);
}

inline DWORD ProcessOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

// A window of the given process that shows `text` (other programs on the
// same display may show the same words).
inline HWND WaitForTextIn(DWORD pid, const std::wstring& text,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return WaitWindow([&](HWND h) { return ProcessOf(h) == pid && ShowsText(h, text); }, limit);
}

// A window with that caption of the given process.
inline HWND WaitForIn(DWORD pid, const std::wstring& caption, const std::wstring& text = L"",
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return WaitWindow(
      [&](HWND h) { return ProcessOf(h) == pid && WindowText(h) == caption && (text.empty() || ShowsText(h, text)); },
      limit);
}

// Presses the button with that caption (posted, as a user's click arrives).
// A window often shows its final text a moment before it renames or enables
// its button, so the button gets a few seconds to become pressable.
inline bool Press(HWND top, const std::wstring& caption) {
  HWND b = nullptr;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    b = Child(top, caption, L"Button");
    if (b && IsWindowEnabled(b)) break;
    if (!IsWindow(top) || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  PostMessageW(b, BM_CLICK, 0, 0);
  return true;
}

inline bool IsChecked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

inline void SetChecked(HWND top, const std::wstring& caption, bool on) {
  HWND b = Child(top, caption, L"Button");
  if (b && IsChecked(b) != on) SendMessageW(b, BM_CLICK, 0, 0);
}

inline std::wstring EditText(HWND edit) {
  wchar_t buffer[1024] = {};
  SendMessageW(edit, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

inline void SetEditText(HWND edit, const std::wstring& text) {
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Waits until the condition holds (or the limit passes); gives its last value.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return true;
}

}  // namespace qrx::remote
