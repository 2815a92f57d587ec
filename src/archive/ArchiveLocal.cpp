/*
 * Small Windows helpers for the archive code: a message pump, an error box with the application
 * title, the system folder, the text of the last error, and a call that puts one inherited
 * full-access entry for an account, given as SID text, on a file or folder.
 */
#include "archive/ArchiveLocal.h"

#include <aclapi.h>
#include <sddl.h>

#include "QRXSettings.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::archive::local {

void ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // WM_QUIT is posted again so the caller's own loop still sees it; messages behind it stay
      // queued.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void MsgError(const std::wstring& text) {
  MessageBoxW(GetActiveWindow(), text.c_str(), settings::AppTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

std::wstring SystemFolder() { return GetSpecialFolder(sfSystem); }

std::wstring LastErrorText() { return SysErrorMessage(GetLastError()); }

bool GrantFullControl(const std::wstring& path, const std::wstring& sidText) {
  PSID sid = nullptr;
  // An invalid SID string or an unknown account raises, but failing to build or apply the list
  // returns false.
  if (!ConvertStringSidToSidW(sidText.c_str(), &sid)) throw EOSError::FromLastError();
  unique_local sidOwner(sid);
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &nameLen, domain, &domainLen, &use)) throw EOSError::FromLastError();
  EXPLICIT_ACCESSW ea{};
  BuildExplicitAccessWithNameW(&ea, name, 0x1FFFFF, SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &ea, nullptr, &acl) != ERROR_SUCCESS) return false;
  unique_local aclOwner(acl);
  // The copy is needed because SetNamedSecurityInfoW takes a non-const string pointer.
  std::wstring p = path;
  return SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                               nullptr) == ERROR_SUCCESS;
}

}  // namespace qrx::archive::local
