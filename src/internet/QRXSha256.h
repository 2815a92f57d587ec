// SHA-256 of files through CNG, to accept a downloaded library only when it is
// the one fixed at build time.
#pragma once

#include <string>

namespace qrx {

// Lower-case hex SHA-256 of a file's bytes. Raises EInOutError when the file
// cannot be read and EOSError when CNG fails.
std::wstring Sha256File(const std::wstring& path);
// Lower-case hex SHA-256 of bytes.
std::wstring Sha256Bytes(const void* data, size_t size);
// True when the file's SHA-256 equals expectedHex (64 hex digits, either case;
// blanks around it ignored). False for a file that cannot be read or an
// expected digest that is not 64 hex digits. Never raises.
bool VerifySha256(const std::wstring& path, const std::wstring& expectedHex);

}  // namespace qrx
