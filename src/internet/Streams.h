// Byte streams for request bodies and response contents: memory and file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Handles.h"

namespace qrx {

class TStream {
 public:
  enum Origin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes all bytes or raises.
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, Origin origin) = 0;
  virtual std::int64_t Size() = 0;
  virtual void SetSize(std::int64_t size) = 0;
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : data_(data.begin(), data.end()) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  std::int64_t Seek(std::int64_t offset, Origin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;
  const std::vector<std::uint8_t>& Data() const { return data_; }
  std::string DataAsString() const { return std::string(data_.begin(), data_.end()); }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
};

// A file opened for writing (created, replacing an existing one) or reading.
// Failures raise EInOutError with the system's text for the error.
class TFileStream : public TStream {
 public:
  enum Mode { fmCreate, fmOpenRead };
  TFileStream(const std::wstring& path, Mode mode);
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  std::int64_t Seek(std::int64_t offset, Origin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  void Close() { file_.reset(); }

 private:
  unique_handle file_;
};

}  // namespace qrx
