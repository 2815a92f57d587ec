// STAND-IN implementations; see StandIns.h.
#include "definition/StandIns.h"

#include <shlobj.h>

#include "support/Handles.h"
#include "support/Strings.h"
#include "QRXSettings.h"

namespace qrx::standin {

namespace {
std::function<void(const std::wstring&)>& Hook() {
  static std::function<void(const std::wstring&)> hook;
  return hook;
}
}  // namespace

void SetMsgErrorHook(std::function<void(const std::wstring&)> hook) { Hook() = std::move(hook); }

void MsgError(const std::wstring& text) {
  if (Hook()) {
    Hook()(text);
    return;
  }
  MessageBoxW(GetActiveWindow(), text.c_str(), settings::AppTitle, MB_OK | MB_ICONERROR);
}

void ApplicationTerminate() { PostQuitMessage(0); }

std::wstring GetSpecialFolder(SpecialFolder which) {
  wchar_t buf[MAX_PATH + 1] = {};
  int csidl = -1;
  switch (which) {
    case sfWindows:
      if (GetWindowsDirectoryW(buf, MAX_PATH) == 0) return L"\\";
      return IncludeTrailingBackslash(buf);
    case sfSystem:
      if (GetSystemDirectoryW(buf, MAX_PATH) == 0) return L"\\";
      return IncludeTrailingBackslash(buf);
    case sfTemp:
      if (GetTempPathW(MAX_PATH, buf) == 0) return L"\\";
      return IncludeTrailingBackslash(buf);
    case sfDesktop: csidl = CSIDL_DESKTOPDIRECTORY; break;
    case sfProgramFiles: csidl = CSIDL_PROGRAM_FILES; break;
    case sfFonts: csidl = CSIDL_FONTS; break;
  }
  if (csidl < 0 || FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, buf))) return L"\\";
  return IncludeTrailingBackslash(buf);
}

std::wstring ExpandEnvVars(const std::wstring& text) {
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  n = ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
  if (n == 0) return text;
  out.resize(n - 1);
  return out;
}

std::wstring ReadRegString(HKEY root, REGSAM view, const std::wstring& key,
                           const std::wstring& name, bool& opened) {
  std::wstring k = key;
  if (!k.empty() && k[0] == L'\\') k.erase(0, 1);
  unique_hkey h;
  opened = RegOpenKeyExW(root, k.c_str(), 0, KEY_READ | view, h.put()) == ERROR_SUCCESS;
  if (!opened) return L"";
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(h.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return L"";
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(h.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(v.data()),
                       &size) != ERROR_SUCCESS)
    return L"";
  v.resize(wcsnlen(v.c_str(), size / sizeof(wchar_t)));
  return v;
}

}  // namespace qrx::standin
