#include "support/QRXSystem.h"

namespace qrx {

bool IsWindows64Bit() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case PROCESSOR_ARCHITECTURE_ARM64:
      return true;
    default:
      return false;
  }
}

std::vector<REGSAM> RegistryViews() {
  std::vector<REGSAM> views{KEY_WOW64_32KEY};
  if (IsWindows64Bit()) views.push_back(KEY_WOW64_64KEY);
  return views;
}

TScopedPrivilege::TScopedPrivilege(const wchar_t* name) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return;
  token_.reset(raw);
  TOKEN_PRIVILEGES tp{};
  if (!LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid)) return;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD size = sizeof(previous_);
  // ERROR_NOT_ALL_ASSIGNED: the token does not hold the privilege.
  held_ = AdjustTokenPrivileges(token_.get(), FALSE, &tp, sizeof(previous_), &previous_, &size) &&
          GetLastError() == ERROR_SUCCESS;
}

TScopedPrivilege::~TScopedPrivilege() {
  if (!held_) return;
  DWORD error = GetLastError();
  // previous_ lists only what the call changed: nothing when the privilege
  // was enabled already, which then stays so.
  if (previous_.PrivilegeCount > 0) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
  SetLastError(error);
}

}  // namespace qrx
