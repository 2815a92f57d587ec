// A private folder under the user's temp folder for one test, removed with
// everything in it when the test ends.
#pragma once

#include <windows.h>

#include <string>

#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::test {

class Sandbox {
 public:
  explicit Sandbox(const std::wstring& prefix = L"qrx_test_") {
    path_ = GetSpecialFolder(sfTemp) + prefix + NewGuidText() + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~Sandbox() {
    try {
      DeleteFolderTree(path_);
    } catch (...) {
    }
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  // The folder, with a trailing backslash.
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

}  // namespace qrx::test
