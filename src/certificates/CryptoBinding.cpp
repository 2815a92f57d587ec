#include "certificates/CryptoBinding.h"

#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::crypto {

void* ResolveFunction(const wchar_t* library, const char* name) {
  // Loaded once and kept for the life of the process: the bound addresses
  // point into it.
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadSystemLibrary(library);
  FARPROC fn = module != nullptr ? GetProcAddress(module, name) : nullptr;
  if (fn == nullptr) {
    DWORD code = GetLastError();
    throw EOSError(Format(L"Função %hs não encontrada em %ls: %ls", name, library,
                          ErrorTextWithCode(code).c_str()),
                   code);
  }
  return reinterpret_cast<void*>(fn);
}

namespace {
// Runs a close function when it can be bound; a missing one cannot have
// produced the handle in the first place.
template <typename Bound, typename... Args>
void CallQuietly(const Bound& bound, Args... args) noexcept {
  try {
    bound(args...);
  } catch (...) {
  }
}
}  // namespace

void CloseCertStore(HCERTSTORE h) noexcept { CallQuietly(CertCloseStore, h, DWORD{0}); }
void FreeCertContext(PCCERT_CONTEXT h) noexcept { CallQuietly(CertFreeCertificateContext, h); }
void ReleaseCryptProv(HCRYPTPROV h) noexcept { CallQuietly(CryptReleaseContext, h, DWORD{0}); }
void DestroyCryptHash(HCRYPTHASH h) noexcept { CallQuietly(CryptDestroyHash, h); }
void FreeNCryptObject(NCRYPT_HANDLE h) noexcept { CallQuietly(NCryptFreeObject, h); }
void CloseAlgProvider(BCRYPT_ALG_HANDLE h) noexcept { CallQuietly(BCryptCloseAlgorithmProvider, h, ULONG{0}); }
void DestroyBCryptHash(BCRYPT_HASH_HANDLE h) noexcept { CallQuietly(BCryptDestroyHash, h); }

}  // namespace qrx::crypto
