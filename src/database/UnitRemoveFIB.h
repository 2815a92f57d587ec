// The removal window TFormRemoveFIB: stops the database services, ends the
// server processes, runs the uninstall programs of earlier Firebird and
// Interbase installations, deletes a stray gds32.dll and, when no uninstall
// program was found, disables the old server by renaming its folder and
// deleting its services and autostart entries. It needs no input and can't
// be closed by the user; it closes itself when done or when a stage fails.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "support/QRXSystem.h"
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

// The rights with which server processes are opened: enough to end one,
// wait for its end and read its program's path, and no more (an
// administrator gets no further into a service running as LocalSystem).
inline constexpr DWORD kEndProcessRights = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
// The rights with which a stopped service's process is watched.
inline constexpr DWORD kWatchProcessRights = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
// Longest wait for a stopped service or an ended process to be gone.
inline constexpr DWORD kEndWaitMs = 15000;

// How the removal reaches other processes. A real Windows checks the rights
// and the privilege asked for here; Wine grants everything, so tests put a
// recorder in its place to see what is asked.
class IProcessAccess {
 public:
  virtual ~IProcessAccess() = default;
  // Enables the privilege until RestorePrivilege puts its earlier state back.
  virtual void EnablePrivilege(const wchar_t* name) = 0;
  virtual void RestorePrivilege(const wchar_t* name) = 0;
  virtual HANDLE OpenProcess(DWORD access, DWORD processId) = 0;
  // False (GetLastError tells why) when the request was refused.
  virtual bool TerminateProcess(HANDLE process) = 0;
};

// The real calls; one privilege at a time.
class TProcessAccess : public IProcessAccess {
 public:
  void EnablePrivilege(const wchar_t* name) override;
  void RestorePrivilege(const wchar_t* name) override;
  HANDLE OpenProcess(DWORD access, DWORD processId) override;
  bool TerminateProcess(HANDLE process) override;

 private:
  std::unique_ptr<TScopedPrivilege> FPrivilege;
};

class TDatabaseRemoval {
 public:
  TDatabaseRemoval(IRemovalView& view, unsigned char windowsVersionCode, IProcessAccess* access = nullptr,
                   DWORD endWaitMs = kEndWaitMs)
      : FView(view), FVersionCode(windowsVersionCode), FAccess(access ? *access : FOwnAccess),
        FEndWaitMs(endWaitMs) {}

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
  TProcessAccess FOwnAccess;
  IProcessAccess& FAccess;
  DWORD FEndWaitMs;
  // Lower-cased long and 8.3 forms of the server folder (no trailing '\'),
  // taken before the rename, for the autostart match.
  std::wstring FFolderLong, FFolderShort;
  // Uninstall commands already run (lower-cased).
  std::set<std::wstring> FUninstallersRun;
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

  // Replaces the real process calls (tests); the removal's bound on the wait
  // for a server to end.
  IProcessAccess* ProcessAccess = nullptr;
  DWORD EndWaitMs = kEndWaitMs;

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

// Runs just before the server's folder is renamed out of the way (its path,
// then the new one). Empty unless an install run records the rename, so that
// its rollback renames the folder back.
std::function<void(const std::wstring& from, const std::wstring& to)>& BeforeServerFolderRename();

}  // namespace qrx::database
