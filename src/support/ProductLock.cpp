#include "support/ProductLock.h"

#include "support/QRXSha256.h"
#include "support/Strings.h"

namespace qrx {

std::wstring ProductLockName(const std::wstring& productName) {
  const std::string name = WideToUtf8(UpperCase(productName));
  return L"Global\\QuarixProduto-" + Sha256Bytes(name.data(), name.size());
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
  return mutex;
}

}  // namespace qrx
