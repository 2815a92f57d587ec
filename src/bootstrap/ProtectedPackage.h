// The elevated copy's own copy of its package.
//
// The launcher's TempFolder can be written by the user who started the
// installer (and every program of that user). The elevated copy reads
// nothing of the package from there: it reads the package from its own
// executable image (RCDATA "ZIPDATA" of the running module, which nobody can
// change while it runs). The files of [Arquivos] go from there straight to
// the destination (TImagePackage). What the elevated copy opens itself
// (Install.ini, the read-me, programs of actions and every other file of the
// package that no file entry installs, archives to unpack) goes to a folder
// that only Administrators and SYSTEM can write: an explicit access list that
// is not inherited, on a fresh GUID name under the system's temporary folder.
// Install.ini and the read-me come first, the rest on a worker thread while
// the user reads the first pages; the install run waits for the worker with
// the messages flowing before it reads any file of the package. The folder
// is removed when the elevated copy ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Handles.h"
#include "wizard/PackageSource.h"

namespace qrx {

namespace archive {
class ZipReader;
}

// The access rules of that folder, as a self-relative security descriptor: a
// protected DACL (nothing inherited from above) with full control for
// Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18), inherited by the
// files and folders inside.
unique_local ProtectedFolderSecurity();

// Creates base + prefix + a new GUID + '\' with that descriptor and gives
// its path. Raises with the reason when it can't be created (an existing
// folder of that name is never reused).
std::wstring CreateProtectedFolder(const std::wstring& base, const std::wstring& prefix = L"QRXPkg_");

// The system's temporary folder (Windows folder + "Temp\"), else the
// all-users program data folder.
std::wstring ProtectedFolderBase();

class TProtectedPackage {
 public:
  // Creates the protected folder under `base`. `module` holds ZIPDATA (null:
  // the program).
  explicit TProtectedPackage(const std::wstring& base = ProtectedFolderBase(), HMODULE module = nullptr);
  // Stops and awaits the worker, then removes the folder with its contents.
  ~TProtectedPackage();
  TProtectedPackage(const TProtectedPackage&) = delete;
  TProtectedPackage& operator=(const TProtectedPackage&) = delete;

  const std::wstring& Folder() const { return folder_; }

  // Reads the package from the image, unpacks Install.ini and the read-me it
  // names into the folder, and starts the worker for the rest of what the
  // elevated copy opens itself. Raises with the reason.
  void Begin();
  // Where the install run reads the package's files from: the image after
  // Begin, the folder after FillFrom.
  TPackageSource& Source();
  // Fills the folder from another folder (copies, never moves) instead; the
  // test build takes its package from a prepared folder this way.
  void FillFrom(const std::wstring& sourceFolder);
  // Returns when the folder is complete (window messages are processed
  // meanwhile). Raises "Erro ao extrair dados da instalação." with the
  // reason when the unpacking failed.
  void WaitReady();
  // Called on the window thread when the worker finds the package damaged
  // before the install run has asked for it (WaitReady then raises
  // EPackageDamaged instead, and this is not called).
  // A call that tells the worker the first page is up (from then on it
  // checks the package's files). Safe to call after this object is gone.
  std::function<void()> PagesShownSignal() const;
  // Set before Begin; gets the reason.
  void SetOnDamaged(std::function<void(const std::wstring& reason)> fn) { notice_->fn = std::move(fn); }

 private:
  static DWORD WINAPI WorkerProc(void* self);

  class TImageSource;

  std::wstring folder_;
  HMODULE module_;
  std::unique_ptr<archive::ZipReader> archive_;
  std::unique_ptr<TPackageSource> source_;
  std::vector<std::uint32_t> rest_;
  std::vector<std::uint32_t> toTest_;  // written by the run from the image; read once to check them
  std::atomic<bool> testStop_{false};  // the run has started: the check is left
  std::wstring testError_;              // the check found the package damaged
  std::shared_ptr<void> pagesShown_{CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle};
  // Shared with the call queued to the window thread, which may run after
  // this object is gone: `done` is set once the damage was told or no
  // longer may be.
  struct TNotice {
    std::atomic<bool> done{false};
    std::function<void(const std::wstring&)> fn;
  };
  std::shared_ptr<TNotice> notice_ = std::make_shared<TNotice>();
  unique_handle worker_;
  std::atomic<bool> stop_{false};
  std::wstring error_;
};

}  // namespace qrx
