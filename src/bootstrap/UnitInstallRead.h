// Start-up form TFormInstallInit: unpacks from the program's own package
// (RCDATA "ZIPDATA", read where it is) what the launcher reads itself,
// Install.ini and the read-me, into TempFolder, with progress and a Cancel
// button. 7z.dll is provided only when the package needs it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/Forms.h"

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
  // The message label (the extraction writes its status there), or null.
  virtual ui::TLabel* MessageLabel() = 0;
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
// The package (RCDATA "ZIPDATA", language 1046, of `module`, null: the
// program) where it lies in the loaded image, and its size; raises with the
// reason when there is none.
const void* PackageResource(HMODULE module, std::uint64_t& size);

// Writes the package (RCDATA "ZIPDATA" of `module`, null: the program) to
// path; raises with the reason.
void WritePackageResource(HMODULE module, const std::wstring& path);

int UnpackPackage(IInstallReadView& view, const std::wstring& tempFolder, HMODULE resourceModule = nullptr);

// The start-up form: lower right of the work area, "Instalando...", a
// message, a bar and BtnCancel (Esc and Enter press it).
class TFormInstallInit : public ui::TForm, public IInstallReadView {
 public:
  // Places the form. resourceModule holds ZIPDATA (null: the program).
  // 7z.dll is provided (ProvideArchiveLibraryAtStart) only when the
  // unpacking needs it; one that can't be ends the form with Cancel.
  explicit TFormInstallInit(std::wstring tempFolder, HMODULE resourceModule = nullptr);
  // Shows the form modally; 1 (OK) when the package was unpacked.
  int Execute();

  ui::TImage* Image1 = nullptr;
  ui::TLabel* LabelMessage = nullptr;
  ui::TProgressBar* ProgressBar = nullptr;
  ui::TButton* BtnCancel = nullptr;

  void SetMessage(const std::wstring& text) override;
  ui::TLabel* MessageLabel() override { return LabelMessage; }
  void SetProgress(int percent) override;
  bool CancelRequested() override;
  void ProcessMessages() override;
  void ShowError(const std::wstring& text) override;

 protected:
  void DoShow() override;
  void DoStart(WPARAM wp, LPARAM lp) override;

 private:
  std::wstring tempFolder_;
  HMODULE resourceModule_ = nullptr;
  bool busy_ = false;
};

// Shows TFormInstallInit modally for tempFolder (with trailing '\'); true when
// it ended with OK. This is the launcher's start-up extraction.
bool RunInstallRead(const std::wstring& tempFolder);
// The same without any window (unattended runs): messages go to the install
// log, nothing can be cancelled.
bool RunInstallReadUnattended(const std::wstring& tempFolder);

}  // namespace qrx
