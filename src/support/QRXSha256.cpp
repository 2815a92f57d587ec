/*
 * Computes lower-case hex SHA-256 digests of a memory block, of an open file handle or of a file
 * by name, all through one CNG-backed hasher class. Each public function builds its own hasher,
 * feeds it data with Update and then calls HexDigest once. Nothing is shared between calls. The
 * file variant opens the file for shared reading and hands the handle to the handle variant, which
 * rewinds it and reads it in 1 MiB blocks.
 */
#include "support/QRXSha256.h"

#include <bcrypt.h>

#include <vector>

#include "support/Exceptions.h"
#include "support/Handles.h"

namespace qrx {

namespace {

class Sha256 {
 public:
  Sha256() {
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (st < 0) throw EOSError(L"BCryptOpenAlgorithmProvider failed", static_cast<DWORD>(st));
    st = BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0);
    // The destructor does not run when a constructor throws, so the provider opened just above is
    // closed here by hand.
    if (st < 0) {
      BCryptCloseAlgorithmProvider(alg_, 0);
      throw EOSError(L"BCryptCreateHash failed", static_cast<DWORD>(st));
    }
  }
  ~Sha256() {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size) {
    const auto* p = static_cast<const UCHAR*>(data);
    while (size > 0) {
      // BCryptHashData takes a ULONG length, so input larger than 1 GiB is fed in slices of 1 <<
      // 30 bytes.
      ULONG chunk = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
      NTSTATUS st = BCryptHashData(hash_, const_cast<UCHAR*>(p), chunk, 0);
      if (st < 0) throw EOSError(L"BCryptHashData failed", static_cast<DWORD>(st));
      p += chunk;
      size -= chunk;
    }
  }
  // Finishing a CNG hash ends that hash object, so call this once per object, after every Update.
  std::wstring HexDigest() {
    UCHAR digest[32];
    NTSTATUS st = BCryptFinishHash(hash_, digest, sizeof(digest), 0);
    if (st < 0) throw EOSError(L"BCryptFinishHash failed", static_cast<DWORD>(st));
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring out;
    for (UCHAR b : digest) {
      // The high nibble is written first: byte 0xA5 gives "a5", and 32 bytes give 64 characters.
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::wstring Sha256Bytes(const void* data, size_t size) {
  Sha256 h;
  h.Update(data, size);
  return h.HexDigest();
}

std::wstring Sha256OfHandle(HANDLE file) {
  LARGE_INTEGER zero{};
  // Rewinds first, so the digest covers the whole file wherever the caller left the file pointer.
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) throw EInOutError::FromLastError();
  Sha256 h;
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      throw EInOutError::FromLastError();
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    h.Update(buffer.data(), got);
  }
  return h.HexDigest();
}

std::wstring Sha256File(const std::wstring& path) {
  unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw EInOutError::FromLastError();
  return Sha256OfHandle(file.get());
}

}  // namespace qrx
