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
#include <vector>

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
// Longest wait for a stopped service or an ended process to be gone, and
// for a service that reports no progress while it changes state.
inline constexpr DWORD kEndWaitMs = 15000;
// Longest wait for a service that keeps reporting progress while it changes
// state.
inline constexpr DWORD kServiceWaitCapMs = 120000;
// How long a rename of the server folder refused because a file in it is in
// use is tried again.
inline constexpr DWORD kRenameRetryMs = 10000;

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
  // While enabled: whether the process token holds the privilege at all.
  virtual bool PrivilegeHeld() const = 0;
};

// The real calls; one privilege at a time.
class TProcessAccess : public IProcessAccess {
 public:
  void EnablePrivilege(const wchar_t* name) override;
  void RestorePrivilege(const wchar_t* name) override;
  HANDLE OpenProcess(DWORD access, DWORD processId) override;
  bool TerminateProcess(HANDLE process) override;
  bool PrivilegeHeld() const override;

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
  // All matching services, or only those whose program file is gone.
  void DeleteDatabaseServices(bool onlyWithoutProgram = false);
  void DeleteAutostartEntries(HKEY root);

  std::wstring ServerFolder;     // with trailing '\' (long form) after stage 1
  bool UninstallerFound = false;  // an uninstall program of an earlier installation ran
  // The desktop user's registry (per-user uninstall entries, autostart
  // values): HKEY_CURRENT_USER unless told.
  HKEY UserRootKey = HKEY_CURRENT_USER;
  // Uninstall entries whose command was not run, each "name: reason".
  std::vector<std::wstring> UninstallersNotRun;
  // A service is deleted only once the computer restarts.
  bool RestartNeeded = false;
  DWORD RenameRetryMs = kRenameRetryMs;

 private:
  IRemovalView& FView;
  // Stops a service that runs, pauses or changes state, after the services
  // that depend on it, and waits for it and its own process to be gone.
  void StopService(SC_HANDLE manager, SC_HANDLE service, const std::wstring& name, bool withDependents);
  HKEY UserRoot() const { return UserRootKey; }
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

// The program and arguments of a registered uninstall command, the program
// by its full path: msiexec.exe (any case, with or without ".exe", quoted or
// not, without a folder) is the one of the system folder; any other program
// only when the command names it by an existing full path, quoted or such
// that exactly one leading part of the command is an existing file. False
// when the command names no program that way (it is then not run).
bool ResolveUninstallCommand(const std::wstring& command, std::wstring& program, std::wstring& arguments);

// True for "X:\..." and "\\server\..." paths.
bool IsFullPathText(const std::wstring& path);

// What the user is told about uninstall entries that were not run.
std::wstring UninstallersNotRunText(const std::vector<std::wstring>& entries);
// What the user is told when a deleted service goes only with a restart.
std::wstring RestartNeededText();
// True once a removal in this process left a service for the restart to
// delete; the installation's exit code then says that a restart is needed.
bool DatabaseRestartNeeded();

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
  DWORD RenameRetryMs = kRenameRetryMs;
  HKEY UserRootKey = HKEY_CURRENT_USER;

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
