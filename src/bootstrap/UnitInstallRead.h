// Start-up form TFormInstallInit: provides 7z.dll, writes the embedded package
// (RCDATA "ZIPDATA") to TempFolder as Data.zip, unpacks it there with the
// package password, progress and a Cancel button, and deletes Data.zip.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace qrx {

// Sum of the uncompressed sizes of the package's items (set by the start-up
// extraction before the unpacking starts).
extern std::uint64_t PackageSize;

// What the unpacking needs from its window; the form implements it, tests
// may script it.
class IInstallReadView {
 public:
  virtual ~IInstallReadView() = default;
  virtual void SetMessage(const std::wstring& text) = 0;
  // The message label's window (the extraction writes its status there).
  virtual HWND MessageLabel() = 0;
  virtual void SetProgress(int percent) = 0;
  // True once the user asked to cancel (BtnCancel disabled).
  virtual bool CancelRequested() = 0;
  virtual void ProcessMessages() = 0;
  virtual void ShowError(const std::wstring& text) = 0;
};

// The unpacking step: returns the modal result, 1 (OK) when the package was
// unpacked into tempFolder, 2 (Cancel) otherwise. Data.zip is gone afterwards
// on every path once it was written. resourceModule holds ZIPDATA (null: the
// program).
int UnpackPackage(IInstallReadView& view, const std::wstring& tempFolder, HMODULE resourceModule = nullptr);

// Shows TFormInstallInit modally for tempFolder (with trailing '\'); true when
// it ended with OK. This is the launcher's start-up extraction.
bool RunInstallRead(const std::wstring& tempFolder);

}  // namespace qrx
