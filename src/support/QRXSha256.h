// SHA-256 through CNG: the one digest of the system (the archive library's
// identity check, tests of downloads and packages).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace qrx {

// Lower-case hex SHA-256 of bytes. Raises EOSError when CNG fails.
std::wstring Sha256Bytes(const void* data, size_t size);
// Lower-case hex SHA-256 of the whole file behind an open handle, read from
// its start (the caller keeps writers out for as long as the digest must
// hold). Raises EInOutError for a failed read, EOSError when CNG fails.
std::wstring Sha256OfHandle(HANDLE file);
// Same for a file by name. Raises EInOutError when it cannot be opened.
std::wstring Sha256File(const std::wstring& path);

}  // namespace qrx
