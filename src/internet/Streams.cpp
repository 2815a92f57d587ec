/*
 * Memory and file implementations of TStream. TMemoryStream keeps a byte vector and its own
 * position, which may lie past the end. TFileStream wraps a Win32 handle. Position and SetPosition
 * both go through Seek, and SetSize uses them to truncate or extend the file.
 */
#include "internet/Streams.h"

#include <algorithm>
#include <cstring>

#include "support/Exceptions.h"

namespace qrx {

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // At or past the end, a read returns 0, the same as end of data.
  if (pos_ >= Size()) return 0;
  size_t n = std::min(count, static_cast<size_t>(Size() - pos_));
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<std::int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  size_t end = static_cast<size_t>(pos_) + count;
  // After a seek past the end, the gap is zero-filled by resize: at position 10 in a 4-byte
  // stream, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = static_cast<std::int64_t>(end);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, Origin origin) {
  std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
  // Clamped at zero instead of raising; seeking beyond the end is allowed.
  pos_ = std::max<std::int64_t>(0, base + offset);
  return pos_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  data_.resize(static_cast<size_t>(std::max<std::int64_t>(0, size)));
  if (pos_ > size) pos_ = size;
}

TFileStream::TFileStream(const std::wstring& path, Mode mode) {
  if (mode == fmCreate) {
    // CREATE_ALWAYS empties an existing file; while it is open, others may read it but not write.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  } else {
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  }
  if (!file_) {
    DWORD code = GetLastError();
    // The message carries the path and the system's text; the numeric code is kept in the
    // exception.
    throw EInOutError(L"Cannot open file \"" + path + L"\". " + SysErrorMessage(code), code);
  }
}

size_t TFileStream::Read(void* buffer, size_t count) {
  DWORD got = 0;
  // ReadFile takes a DWORD count, so one call reads at most 1 GiB; callers get a short count and
  // must loop, and 0 means end of file.
  if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min<size_t>(count, 1u << 30)), &got,
                nullptr)) {
    throw EInOutError::FromLastError();
  }
  return got;
}

void TFileStream::Write(const void* buffer, size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    DWORD put = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
    // A zero-byte write is treated as failure so the loop cannot spin forever.
    if (!WriteFile(file_.get(), p, chunk, &put, nullptr) || put == 0) {
      throw EInOutError::FromLastError();
    }
    p += put;
    count -= put;
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, Origin origin) {
  LARGE_INTEGER dist, now;
  dist.QuadPart = offset;
  DWORD method = origin == soBeginning ? FILE_BEGIN : origin == soCurrent ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(file_.get(), dist, &now, method)) throw EInOutError::FromLastError();
  return now.QuadPart;
}

std::int64_t TFileStream::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size)) throw EInOutError::FromLastError();
  return size.QuadPart;
}

// Moves to the new size, cuts or extends the file there, then restores the old position clamped to
// the new size: at position 100, SetSize(40) leaves the position at 40.
void TFileStream::SetSize(std::int64_t size) {
  std::int64_t pos = Position();
  SetPosition(size);
  if (!SetEndOfFile(file_.get())) throw EInOutError::FromLastError();
  SetPosition(std::min(pos, size));
}

}  // namespace qrx
