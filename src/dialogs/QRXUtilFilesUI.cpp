// The utilities of QRXUtilFiles.h that talk to the user or the application
// object (library qrx_dialogs).
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

#include "support/Exceptions.h"
#include "support/Handles.h"
#include "dialogs/QRXError.h"
#include "dialogs/QRXUtilFilesUI.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace qrx {

std::wstring CreateShortcut(const std::wstring& target, const std::wstring& linkFile,
                            const std::wstring& workingFolder, const std::wstring& description,
                            const std::wstring& arguments) {
  // Declared first, so it outlives the interface pointers below, which are released before it.
  ComScope com;
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put_void());
  ComPtr<IPersistFile> file;
  // Each step runs only if the last one worked, so hr holds the first failure.
  if (SUCCEEDED(hr)) hr = link.As(file);
  if (SUCCEEDED(hr)) {
    // The setters' results go unchecked; only the save's result is tested.
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetDescription(description.c_str());
    link->SetWorkingDirectory(workingFolder.c_str());
    hr = file->Save(linkFile.c_str(), FALSE);
  }
  // Any result other than S_OK is reported, other success codes included.
  if (hr != S_OK) {
    // The save reports its failure in the result; the thread's last error
    // often says nothing about it, so the result's own text is shown then.
    DWORD code = GetLastError();
    // The last error is preferred when set; otherwise the HRESULT itself is turned into text.
    std::wstring text = code != ERROR_SUCCESS ? SysErrorMessage(code)
                                              : SysErrorMessage(static_cast<DWORD>(hr));
    MsgError(ShortcutErrorText(target, text));
  }
  // The link path is returned whether or not the save worked.
  return linkFile;
}

DWORD RunAndWait(const std::wstring& commandLine, WORD showState, const std::wstring& application,
                 DWORD* startError) {
  if (startError) *startError = 0;
  // CreateProcessW may write into its command line, so it gets a writable, null-terminated copy.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = showState;
  PROCESS_INFORMATION pi{};
  // An empty application lets the command line's first token name the program.
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                      NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi)) {
    const DWORD error = GetLastError();
    if (startError) *startError = error;
    // A start failure returns the Windows error in place of an exit code. startError, when given,
    // is non-zero only then.
    return error;
  }
  // Both handles are closed on every return.
  unique_handle process(pi.hProcess), thread(pi.hThread);
  ui::WaitWithMessages(process.get());
  // Blocks until the process has ended, whatever the message-pumping wait returned.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

namespace {

int CALLBACK BrowseCallback(HWND wnd, UINT msg, LPARAM, LPARAM data) {
  // Selects the start folder, whose text pointer comes in through lParam. The callback is
  // installed only when a start folder exists.
  if (msg == BFFM_INITIALIZED && data != 0) {
    SendMessageW(wnd, BFFM_SETSELECTIONW, TRUE, data);
  }
  return 0;
}

BOOL CALLBACK DisableThreadWindow(HWND wnd, LPARAM param) {
  auto* disabled = reinterpret_cast<std::vector<HWND>*>(param);
  if (IsWindowVisible(wnd) && IsWindowEnabled(wnd)) {
    EnableWindow(wnd, FALSE);
    disabled->push_back(wnd);
  }
  return TRUE;
}

}  // namespace

bool BrowseForFolder(const std::wstring& title, const std::wstring& root, std::wstring& folder) {
  std::wstring start = folder;
  // A start folder that does not exist is dropped, so the dialog opens at its own default.
  if (!start.empty() && !DirectoryExists(start)) start.clear();
  ComScope com;
  ComPtr<IMalloc> malloc;
  // The shell allocator frees the root and chosen item lists below.
  if (FAILED(SHGetMalloc(malloc.put())) || !malloc) return false;
  std::wstring displayName(MAX_PATH, L'\0');

  PIDLIST_ABSOLUTE rootList = nullptr;
  // A root that cannot be parsed leaves rootList null, so browsing starts at the desktop.
  if (!root.empty()) {
    ComPtr<IShellFolder> desktop;
    if (SUCCEEDED(SHGetDesktopFolder(desktop.put()))) {
      ULONG eaten = 0;
      PIDLIST_RELATIVE parsed = nullptr;
      if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(root.c_str()),
                                              &eaten, &parsed, nullptr))) {
        rootList = reinterpret_cast<PIDLIST_ABSOLUTE>(parsed);
      }
    }
  }

  HWND owner = ui::Application().Handle();
  HWND active = GetActiveWindow();
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = rootList;
  info.pszDisplayName = displayName.data();
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  if (!start.empty()) {
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  }

  // Every visible, enabled window of the thread is disabled while the dialog runs, and re-enabled
  // after it on both paths.
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), DisableThreadWindow,
                    reinterpret_cast<LPARAM>(&disabled));
  // Suppresses the system's critical-error boxes while browsing. The old mode is restored on both
  // paths.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  PIDLIST_ABSOLUTE chosen = nullptr;
  try {
    chosen = SHBrowseForFolderW(&info);
  } catch (...) {
    SetErrorMode(oldMode);
    for (HWND w : disabled) EnableWindow(w, TRUE);
    if (rootList) malloc->Free(rootList);
    throw;
  }
  SetErrorMode(oldMode);
  for (HWND w : disabled) EnableWindow(w, TRUE);
  // Gives activation back to the window that was active before.
  if (active && IsWindow(active)) SetActiveWindow(active);
  if (rootList) malloc->Free(rootList);

  if (!chosen) return false;
  // SHGetPathFromIDListW writes into a MAX_PATH buffer, which is cut at its first null.
  std::wstring path(MAX_PATH, L'\0');
  BOOL ok = SHGetPathFromIDListW(chosen, path.data());
  malloc->Free(chosen);
  if (!ok) return false;
  path.resize(wcslen(path.c_str()));
  // folder is changed only on success, left as it was on cancel or failure.
  folder = path;
  return true;
}

void FitLabelText(ui::TLabel& label, const std::wstring& text) {
  HWND wnd = label.Handle();
  HDC dc = GetDC(wnd);
  // The label's font is selected so measured widths match the drawn text. The old object is
  // restored before the DC is released.
  HGDIOBJ old = SelectObject(dc, label.FontHandle());
  auto width = [dc](const std::wstring& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
  };
  // The label's current width is the limit; each candidate is measured with the label's DC.
  std::wstring fitted = FitTextToWidth(text, label.Width(), width);
  SelectObject(dc, old);
  ReleaseDC(wnd, dc);
  label.SetCaption(fitted);
}

}  // namespace qrx
