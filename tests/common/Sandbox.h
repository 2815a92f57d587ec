// A private folder under the user's temp folder for one test, removed with
// everything in it when the test ends.
#pragma once

#include <windows.h>

#include <string>

#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::test {

// DeleteFolderTree for clean-up after a test: a failure leaves the rest of
// the folder behind rather than failing the test.
inline void RemoveFolderQuietly(const std::wstring& folder) {
  try {
    DeleteFolderTree(folder);
  } catch (...) {
  }
}

class Sandbox {
 public:
  explicit Sandbox(const std::wstring& prefix = L"qrx_test_") {
    path_ = GetSpecialFolder(sfTemp) + prefix + NewGuidText() + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~Sandbox() { RemoveFolderQuietly(path_); }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  // The folder, with a trailing backslash.
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace qrx::test
