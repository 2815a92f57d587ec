// Small helpers of the definition tests: a private folder per test and ini
// files written in either encoding.
#pragma once

#include <windows.h>

#include <string>

#include "Sandbox.h"
#include "support/Strings.h"

namespace qrx::test {

// Gives each test its own folder under the temp path, named from the process id and a per-process
// counter so that tests in one run never share it; the stored path ends in a backslash.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    path_ = std::wstring(base) + L"qrxdef_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempDir() { RemoveFolderQuietly(path_); }
  const std::wstring& path() const { return path_; }
  // Because path_ already ends in a backslash, dir / L"Install.ini" is a plain concatenation.
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

 private:
  std::wstring path_;
};

enum class Encoding { Ansi, Utf16 };

inline void WriteIni(const std::wstring& path, const std::wstring& text, Encoding enc) {
  if (enc == Encoding::Ansi) {
    std::string bytes = WideToAnsi(text);
    WriteFileBytes(path, bytes.data(), bytes.size());
  } else {
    // The UTF-16 form starts with the byte order mark U+FEFF, and the byte count is the number of
    // wide characters times sizeof(wchar_t).
    std::wstring withBom = L"\xFEFF" + text;
    WriteFileBytes(path, withBom.data(), withBom.size() * sizeof(wchar_t));
  }
}

// One byte is enough to make the file exist.
inline void Touch(const std::wstring& path) { WriteFileBytes(path, "x", 1); }

}  // namespace qrx::test
