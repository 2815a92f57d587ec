// STAND-IN: local replacements for helpers that other areas of the tree
// provide (message dialogs and the application object of src/ui,
// ExpandEnvVars of support/QRXUtilFiles). Each is replaced by the real one as
// soon as it is on main; nothing outside src/definition uses this header.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace qrx::standin {

// MsgError: the error box; tests can capture the text instead of a window.
void MsgError(const std::wstring& text);
void SetMsgErrorHook(std::function<void(const std::wstring&)> hook);
// Asks the application to terminate (posts WM_QUIT on this thread).
void ApplicationTerminate();

std::wstring ExpandEnvVars(const std::wstring& text);

}  // namespace qrx::standin
