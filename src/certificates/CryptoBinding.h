// Late binding of the cryptography functions (crypt32, advapi32, bcrypt,
// ncrypt). Each function is looked up by name in its system library at its
// first call and keeps its address afterwards, so a program that uses them
// still starts on a Windows where a library or a function is missing; only
// the call that needs it fails, with an EOSError that names the function.
//
// Usage: crypto::CertOpenSystemStoreW(0, L"My") calls through the bound
// address. The owners at the end release their handles through bound
// functions too, so nothing here is imported statically (the owners of
// support/Handles.h for these kinds call the functions directly).
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <bcrypt.h>
#include <ncrypt.h>

#include <atomic>
#include <utility>

#include "support/Handles.h"

namespace qrx::crypto {

// The address of a function of a system library (loaded from the system
// folder only). Raises EOSError with the system's text when the library or
// the function cannot be found.
void* ResolveFunction(const wchar_t* library, const char* name);

// A function of a system library bound by name at its first call.
template <typename Fn>
class LateBound {
 public:
  constexpr LateBound(const wchar_t* library, const char* name) : library_(library), name_(name) {}

  template <typename... Args>
  auto operator()(Args&&... args) const {
    return Get()(std::forward<Args>(args)...);
  }
  Fn Get() const {
    Fn fn = fn_.load(std::memory_order_acquire);
    if (fn == nullptr) {
      fn = reinterpret_cast<Fn>(ResolveFunction(library_, name_));
      fn_.store(fn, std::memory_order_release);
    }
    return fn;
  }
  // Whether the function can be found (binds it when it can); never raises.
  bool Available() const noexcept;

 private:
  const wchar_t* library_;
  const char* name_;
  mutable std::atomic<Fn> fn_{nullptr};
};

template <typename Fn>
bool LateBound<Fn>::Available() const noexcept {
  try {
    Get();
    return true;
  } catch (...) {
    return false;
  }
}

#define QRX_LATE_BOUND(lib, fn) inline const LateBound<decltype(&::fn)> fn{lib, #fn};

// advapi32.dll
QRX_LATE_BOUND(L"advapi32.dll", CryptAcquireContextW)
QRX_LATE_BOUND(L"advapi32.dll", CryptReleaseContext)
QRX_LATE_BOUND(L"advapi32.dll", CryptGetHashParam)
QRX_LATE_BOUND(L"advapi32.dll", CryptSetProvParam)
QRX_LATE_BOUND(L"advapi32.dll", CryptGetProvParam)
QRX_LATE_BOUND(L"advapi32.dll", CryptCreateHash)
QRX_LATE_BOUND(L"advapi32.dll", CryptHashData)
QRX_LATE_BOUND(L"advapi32.dll", CryptDestroyHash)
QRX_LATE_BOUND(L"advapi32.dll", CryptSignHashW)
QRX_LATE_BOUND(L"advapi32.dll", CryptVerifySignatureW)
QRX_LATE_BOUND(L"advapi32.dll", CryptDestroyKey)
// crypt32.dll
QRX_LATE_BOUND(L"crypt32.dll", CertOpenSystemStoreW)
QRX_LATE_BOUND(L"crypt32.dll", CertCloseStore)
QRX_LATE_BOUND(L"crypt32.dll", CertEnumCertificatesInStore)
QRX_LATE_BOUND(L"crypt32.dll", CertDuplicateCertificateContext)
QRX_LATE_BOUND(L"crypt32.dll", CertFreeCertificateContext)
QRX_LATE_BOUND(L"crypt32.dll", CertGetCertificateContextProperty)
QRX_LATE_BOUND(L"crypt32.dll", CertFindExtension)
QRX_LATE_BOUND(L"crypt32.dll", CertGetNameStringW)
QRX_LATE_BOUND(L"crypt32.dll", CryptAcquireCertificatePrivateKey)
QRX_LATE_BOUND(L"crypt32.dll", CertCreateCertificateContext)
QRX_LATE_BOUND(L"crypt32.dll", CryptImportPublicKeyInfo)
QRX_LATE_BOUND(L"crypt32.dll", CryptStringToBinaryW)
// bcrypt.dll
QRX_LATE_BOUND(L"bcrypt.dll", BCryptOpenAlgorithmProvider)
QRX_LATE_BOUND(L"bcrypt.dll", BCryptGetProperty)
QRX_LATE_BOUND(L"bcrypt.dll", BCryptCloseAlgorithmProvider)
QRX_LATE_BOUND(L"bcrypt.dll", BCryptCreateHash)
QRX_LATE_BOUND(L"bcrypt.dll", BCryptHashData)
QRX_LATE_BOUND(L"bcrypt.dll", BCryptFinishHash)
QRX_LATE_BOUND(L"bcrypt.dll", BCryptDestroyHash)
// ncrypt.dll
QRX_LATE_BOUND(L"ncrypt.dll", NCryptOpenStorageProvider)
QRX_LATE_BOUND(L"ncrypt.dll", NCryptOpenKey)
QRX_LATE_BOUND(L"ncrypt.dll", NCryptGetProperty)
QRX_LATE_BOUND(L"ncrypt.dll", NCryptSetProperty)
QRX_LATE_BOUND(L"ncrypt.dll", NCryptSignHash)
QRX_LATE_BOUND(L"ncrypt.dll", NCryptFreeObject)

// Owners of the handles above (UniqueHandle with close functions that go
// through the bound addresses); closing never raises: a close function that
// cannot be found leaves the handle as it is.
void CloseCertStore(HCERTSTORE h) noexcept;
void FreeCertContext(PCCERT_CONTEXT h) noexcept;
void ReleaseCryptProv(HCRYPTPROV h) noexcept;
void DestroyCryptHash(HCRYPTHASH h) noexcept;
void FreeNCryptObject(NCRYPT_HANDLE h) noexcept;
void CloseAlgProvider(BCRYPT_ALG_HANDLE h) noexcept;
void DestroyBCryptHash(BCRYPT_HASH_HANDLE h) noexcept;

template <typename H, void (*Close)(H)>
struct BoundTraits {
  using type = H;
  static type invalid() noexcept { return H{}; }
  static bool is_null(type) noexcept { return false; }
  static void close(type h) noexcept { Close(h); }
};

using CertStore = UniqueHandle<BoundTraits<HCERTSTORE, CloseCertStore>>;
using CertContext = UniqueHandle<BoundTraits<PCCERT_CONTEXT, FreeCertContext>>;
using CryptProv = UniqueHandle<BoundTraits<HCRYPTPROV, ReleaseCryptProv>>;
using CryptHash = UniqueHandle<BoundTraits<HCRYPTHASH, DestroyCryptHash>>;
using NCryptObject = UniqueHandle<BoundTraits<NCRYPT_HANDLE, FreeNCryptObject>>;
using AlgProvider = UniqueHandle<BoundTraits<BCRYPT_ALG_HANDLE, CloseAlgProvider>>;
using BCryptHash = UniqueHandle<BoundTraits<BCRYPT_HASH_HANDLE, DestroyBCryptHash>>;

}  // namespace qrx::crypto
