// Pieces of hashing and signing shared by the certificate unit and its tests:
// the key-provider information of a certificate, the CNG digest and the CNG
// signature of a digest with an open key.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "certificates/QRXCertificados.h"

namespace qrx::certcrypto {

// CRYPT_KEY_PROV_INFO of a certificate, kept in its own buffer.
class KeyProvInfo {
 public:
  const CRYPT_KEY_PROV_INFO* get() const {
    return reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer_.data());
  }
  const CRYPT_KEY_PROV_INFO* operator->() const { return get(); }
  std::vector<std::uint64_t>& buffer() { return buffer_; }

 private:
  std::vector<std::uint64_t> buffer_;  // 8-byte aligned for the structure
};

// Reads the key-provider information; false (with the thread's last error
// set) when the size query or the read fails, sizeStep telling which.
bool ReadKeyProvInfo(PCCERT_CONTEXT cert, KeyProvInfo& info, bool& sizeStep);

// "SHA1" or "SHA256"; nullptr for any other value.
const wchar_t* CngAlgorithmName(TQRXSignHash algorithm);

// Digest of data through BCrypt. Raises Exception "BCrypt...: %s" on failure.
std::vector<std::uint8_t> CngDigest(const std::string& data, TQRXSignHash algorithm);

// RSA PKCS #1 v1.5 signature of a digest with an open CNG key, bytes as CNG
// gives them (most significant first). Raises Exception "NCryptSignHash: %s".
// When on, the key providers are asked to work without any window (a card
// that needs its PIN then fails unless the PIN was given).
void SetSilentKeyAccess(bool silent);
bool SilentKeyAccess();

std::vector<std::uint8_t> CngSignDigest(NCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& digest,
                                        TQRXSignHash algorithm);

// The message for a key that neither CryptAcquireContext nor
// CryptAcquireCertificatePrivateKey could open, by the last error.
std::wstring AcquireKeyFailureMessage(DWORD code);
// The message for a failed NCryptOpenKey, by its status and the kind of the
// provider (asked only for NTE_BAD_KEYSET).
std::wstring OpenKeyFailureMessage(SECURITY_STATUS status, TCertType providerKind);

// Base64 of the bytes without any line break, as a byte string.
std::string Base64Line(const std::uint8_t* data, std::size_t size);

}  // namespace qrx::certcrypto
