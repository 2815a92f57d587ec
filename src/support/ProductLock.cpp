#include "support/ProductLock.h"

#include <sddl.h>

#include "support/QRXSha256.h"
#include "support/Strings.h"

namespace qrx {

namespace {

std::wstring Digest(const std::wstring& productName) {
  const std::string name = WideToUtf8(UpperCase(productName));
  return Sha256Bytes(name.data(), name.size());
}

// True when a living process holds the run lock of the product. A lock that
// can't be looked at (no right to wait for it) counts as held.
bool RunLockHeld(const std::wstring& productName) {
  unique_handle run(OpenMutexW(SYNCHRONIZE, FALSE, RunLockName(productName).c_str()));
  if (!run) return GetLastError() != ERROR_FILE_NOT_FOUND;
  const DWORD wait = WaitForSingleObject(run.get(), 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return true;
  // Free, or left by a process that ended: not kept.
  ReleaseMutex(run.get());
  return false;
}

}  // namespace

std::wstring ProductLockName(const std::wstring& productName) {
  return L"Global\\QuarixProduto-" + Digest(productName);
}

std::wstring RunLockName(const std::wstring& productName) {
  return L"Global\\QuarixExecucao-" + Digest(productName);
}

unique_handle AcquireProductLock(const std::wstring& productName) {
  const std::wstring name = ProductLockName(productName);
  unique_handle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
  if (!mutex) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Created by someone else: ours only if they are gone and left it
    // abandoned (a run that crashed must not block the next one forever).
    DWORD wait = WaitForSingleObject(mutex.get(), 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return {};
  }
  // A launcher that was killed leaves its lock abandoned while its elevated
  // copy may still be placing files.
  if (RunLockHeld(productName)) {
    ReleaseMutex(mutex.get());
    return {};
  }
  return mutex;
}

unique_handle AcquireRunLock(const std::wstring& productName, DWORD waitMs) {
  // Administrators and SYSTEM own it; anyone may wait for it, so that the
  // launcher and the uninstaller (the user's rights) can see it is held.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00100000;;;WD)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return {};
  unique_local owned(sd);
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  unique_handle mutex(CreateMutexW(&sa, TRUE, RunLockName(productName).c_str()));
  if (!mutex) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // A launcher or an uninstaller may hold it for a moment while it looks.
    DWORD wait = WaitForSingleObject(mutex.get(), waitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return {};
  }
  return mutex;
}

}  // namespace qrx
