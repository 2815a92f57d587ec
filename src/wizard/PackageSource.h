// Where the install run reads the package's files from.
//
// The shipped elevated copy reads them from the package inside its own
// executable image and writes each file of the run straight to its new name
// in the destination; tests and the test build read a prepared folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/Exceptions.h"

namespace qrx {

// The package carried by the installer failed its own checks (damaged
// headers, a cut file, an item whose data or checksum is wrong). Nothing can
// be installed from it; the wizard closes after the message.
class EPackageDamaged : public Exception {
 public:
  using Exception::Exception;
};
inline constexpr wchar_t kDamagedPackageText[] = L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!";

class TPackageSource {
 public:
  virtual ~TPackageSource() = default;

  // Size of the package's file of that relative name; -1 when there is none.
  virtual std::int64_t SizeOf(const std::wstring& name) = 0;

  // One file to write: the package's `Name` into `Target`, a file that does
  // not exist yet (it is created new and never through a link in its place).
  struct TPlacement {
    std::wstring Name;
    std::wstring Target;
  };
  // Writes the files (on the calling thread, which is not the GUI thread;
  // several at once where that pays). `progress` gets the number of bytes
  // written since its last call. A file that could not be written is left
  // missing; the reason of the first failure is returned (empty: all done).
  // `stop` ends the work early; what it wrote stays for the caller to remove.
  virtual std::wstring Write(const std::vector<TPlacement>& files, const std::atomic<bool>& stop,
                             const std::function<void(std::uint64_t bytes)>& progress) = 0;

  // A file of the package as a file on the disk, in a folder that only
  // administrators can write (archives to unpack, programs of actions);
  // raises with the reason when it can't be made.
  virtual std::wstring Local(const std::wstring& name) = 0;
};

// The package as a folder of plain files (the test build, and tests).
class TFolderPackage : public TPackageSource {
 public:
  explicit TFolderPackage(std::wstring folder);
  std::int64_t SizeOf(const std::wstring& name) override;
  std::wstring Write(const std::vector<TPlacement>& files, const std::atomic<bool>& stop,
                     const std::function<void(std::uint64_t bytes)>& progress) override;
  std::wstring Local(const std::wstring& name) override { return folder_ + name; }

 private:
  std::wstring folder_;
};

}  // namespace qrx
