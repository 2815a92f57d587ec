// STAND-IN implementations; see StandIns.h.
#include "definition/StandIns.h"

#include <shlobj.h>

#include "support/Handles.h"
#include "support/Strings.h"
#include "QRXSettings.h"

namespace qrx::standin {

namespace {
// A function-local static exists from its first use, whatever order static objects of other files
// are built in.
std::function<void(const std::wstring&)>& Hook() {
  static std::function<void(const std::wstring&)> hook;
  return hook;
}
}  // namespace

void SetMsgErrorHook(std::function<void(const std::wstring&)> hook) { Hook() = std::move(hook); }

void MsgError(const std::wstring& text) {
  // With a hook set, only the hook gets the text and no window appears. An empty hook falls
  // through to the box.
  if (Hook()) {
    Hook()(text);
    return;
  }
  MessageBoxW(GetActiveWindow(), text.c_str(), settings::AppTitle, MB_OK | MB_ICONERROR);
}

void ApplicationTerminate() { PostQuitMessage(0); }

std::wstring ExpandEnvVars(const std::wstring& text) {
  // The first call asks for the size, counting the terminating null. A result of 0 (failure)
  // returns the text unchanged.
  DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  n = ExpandEnvironmentStringsW(text.c_str(), out.data(), n);
  if (n == 0) return text;
  // Drops the terminating null that the returned count includes.
  out.resize(n - 1);
  return out;
}

}  // namespace qrx::standin
