// The removal window TFormRemoveFIB: stops the database services, ends the
// server processes, runs the uninstall programs of earlier Firebird and
// Interbase installations, deletes a stray gds32.dll and, when no uninstall
// program was found, disables the old server by renaming its folder and
// deleting its services and autostart entries. It needs no input and can't
// be closed by the user; it closes itself when done or when a stage fails.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ui/Forms.h"

namespace qrx::database {

// The stages, without the window: the status and the bar go through this.
class IRemovalView {
 public:
  virtual ~IRemovalView() = default;
  // The text followed by "...", painted at once.
  virtual void ShowRemovalStatus(const std::wstring& text) = 0;
  virtual void StepProgress() = 0;
  virtual void ProcessMessages() = 0;
};

class TDatabaseRemoval {
 public:
  TDatabaseRemoval(IRemovalView& view, unsigned char windowsVersionCode)
      : FView(view), FVersionCode(windowsVersionCode) {}

  // The five stages in order; an error raised in one ends them.
  void Run();

  void StopDatabaseServices();
  void KillDatabaseProcesses();
  void RunDatabaseUninstallers(HKEY root);
  void DeleteClientLibrary();
  void DisableServerFolder();
  void DeleteDatabaseServices();
  void DeleteAutostartEntries(HKEY root);

  std::wstring ServerFolder;     // with trailing '\' (long form) after stage 1
  bool UninstallerFound = false;

 private:
  IRemovalView& FView;
  unsigned char FVersionCode;
  // Lower-cased long and 8.3 forms of the server folder (no trailing '\'),
  // taken before the rename, for the autostart match.
  std::wstring FFolderLong, FFolderShort;
};

// True when the autostart command starts a program from one of the folders
// (lower-cased, without trailing '\'): the program's folder is one of them
// or lies inside one.
bool AutostartInFolder(const std::wstring& command, const std::wstring& folderLong,
                       const std::wstring& folderShort);

// "System Error.  Code: %d.\r\n<system text>", raised for a failed call.
[[noreturn]] void RaiseSystemError(DWORD code);

class TFormRemoveFIB : public ui::TForm, public IRemovalView {
 public:
  // windowsVersionCode: 0xFF asks GetWindowsVersionCode.
  explicit TFormRemoveFIB(unsigned char windowsVersionCode = 0xFF);

  ui::TGroupBox* GroupBox1 = nullptr;
  ui::TImage* Image1 = nullptr;
  ui::TProgressBar* ProgressBar = nullptr;
  ui::TLabel* Label1 = nullptr;

  void ShowRemovalStatus(const std::wstring& text) override;
  void StepProgress() override;
  void ProcessMessages() override;

  // Called with Label1's text after each status change (tests read the
  // stages from the window through it).
  std::function<void(const std::wstring&)> OnStatusShown;

 protected:
  void DoShow() override;
  void DoStart(WPARAM wp, LPARAM lp) override;

 private:
  // The whole removal (message WM_USER + 1).
  void WMUninstall();
  unsigned char FVersionCode;
  bool FStarted = false;
};

// Shows the removal window modally and frees it.
void RunDatabaseRemoval();

}  // namespace qrx::database
