/*
 * Wraps DPAPI for a single secret. ProtectForCurrentUser turns a wide string into a blob tied to
 * the current user and to kEntropy, and UnprotectForCurrentUser reverses this. Both calls pass the
 * same entropy and forbid UI, so neither ever prompts, and a blob made with other entropy fails to
 * open.
 */
#include "internet/QRXSecret.h"

#include <windows.h>
#include <dpapi.h>

#include "support/Exceptions.h"

namespace qrx {

namespace {
// Ties the protected bytes to their use, so a blob of another program's
// secret does not open here by accident.
const char kEntropy[] = "Quarix\\Proxy\\Senha";
}  // namespace

std::vector<std::uint8_t> ProtectForCurrentUser(const std::wstring& secret) {
  // The text goes in as its raw UTF-16 bytes with no terminator; the reverse step divides the byte
  // count by sizeof(wchar_t) to rebuild it.
  DATA_BLOB in{static_cast<DWORD>(secret.size() * sizeof(wchar_t)),
               reinterpret_cast<BYTE*>(const_cast<wchar_t*>(secret.data()))};
  // Minus one drops the terminating zero; protecting and unprotecting must use the same length.
  DATA_BLOB entropy{sizeof(kEntropy) - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Quarix proxy", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    throw EOSError::FromLastError();
  }
  std::vector<std::uint8_t> blob(out.pbData, out.pbData + out.cbData);
  // DPAPI allocates the output with LocalAlloc, so it is copied first and then freed.
  LocalFree(out.pbData);
  return blob;
}

std::wstring UnprotectForCurrentUser(const std::vector<std::uint8_t>& blob) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB entropy{sizeof(kEntropy) - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw EOSError::FromLastError();
  }
  std::wstring text(reinterpret_cast<wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
  // The plaintext buffer is wiped before it is freed; only the returned string keeps the text.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return text;
}

}  // namespace qrx
