// The work of the uninstaller, apart from its windows: read a product's
// uninstall log from the registry, delete the logged files and the folders
// their deletion empties (only those the installation made), delete the
// product's registry keys. The window
// reaches the user through TUninstallView; tests answer it from a script.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "definition/MadeFolders.h"

namespace qrx {

class TUninstallView {
 public:
  virtual ~TUninstallView() = default;
  virtual void SetStatus(const std::wstring& text) = 0;
  virtual void SetProgressMax(int max) = 0;
  virtual void StepProgress() = 0;
  virtual void ProcessMessages() = 0;
  // The Retry/Cancel question for a file that can't be deleted: 4 (Retry) or 2 (Cancel).
  virtual int AskRetryDelete(const std::wstring& text) = 0;
  // Starts the uninstaller elevated ("runas") with these arguments and waits
  // for it while messages flow: its exit code, or the system error code when
  // it could not start (ERROR_CANCELLED when the user declined).
  virtual DWORD RunElevated(const std::wstring& arguments) = 0;
};

// The argument that makes the uninstaller delete only the program-list
// entry of the product named after it (the elevated step of a removal).
inline constexpr wchar_t kRemoveProgramListEntryArgument[] = L"/RemoverEntradaListaProgramas";
// The elevated step that finishes an interrupted install run of the named
// product before a removal started without administrator rights.
inline constexpr wchar_t kFinishInterruptedRunArgument[] = L"/ConcluirInstalacaoInterrompida";

// A name that names exactly one product: not blank and without '' (which
// would address a parent key or another product's key).
bool IsValidProductName(const std::wstring& name);

// True when a program-list entry's UninstallString is the one the installer
// writes for the product `name`: our uninstaller in the Windows folder (in
// its short or long form) with exactly that name as its only argument.
bool NamesOurUninstaller(const std::wstring& uninstallString, const std::wstring& name);

// Deletes the product's program-list entry and its cache record (HKEY_LOCAL_MACHINE,
// 32-bit view), subkeys included, but only when the entry is ours
// (NamesOurUninstaller). ERROR_SUCCESS when both are gone (also when they were
// not there), else the error of the first deletion that failed;
// ERROR_INVALID_NAME for a name that is not valid; ERROR_INVALID_DATA, with
// nothing deleted, for an entry of another program.
DWORD DeleteProgramListEntry(const std::wstring& name);

class TUninstaller {
 public:
  explicit TUninstaller(std::wstring productName);

  // Opens HKEY_CURRENT_USER\Software\Quarix\Uninstall\<name> read-only and
  // takes the program path and the logged paths. False when there is no
  // such key (or the name can't name one product).
  bool LoadConfig();
  // The product's program exists and can't be opened exclusively.
  bool ProgramInUse() const;
  // Deletes the logged files, the emptied folders and the three registry keys.
  void Remove(TUninstallView& view);

  const std::wstring& ProductName() const { return FProductName; }
  const std::wstring& ProgramPath() const { return FProgramPath; }
  const std::vector<std::wstring>& Paths() const { return FPaths; }
  // The folders the removal may take away once they are empty: those the
  // installation recorded as made, or for an older log without that record
  // the product's own folder and its shortcuts' folders.
  const TRemovableFolders& Removable() const { return FRemovable; }
  const std::vector<std::wstring>& Log() const { return FLog; }
  int ErrorCount() const { return FErrorCount; }
  // The removal could not delete the program-list entry; the uninstall log
  // was then kept, so that a later run can finish the removal.
  bool ProgramListEntryLeft() const { return FEntryLeft; }

  // How this process deletes the program-list entry (DeleteProgramListEntry).
  // Tests replace it: Wine runs every program as an administrator, so the
  // refusal a user without those rights meets can't happen there.
  std::function<DWORD(const std::wstring&)> DeleteEntry = DeleteProgramListEntry;

  // Texts of the windows and messages.
  static std::wstring NotFoundText(const std::wstring& name);
  static std::wstring ConfirmText(const std::wstring& name);
  static std::wstring InUseText(const std::wstring& name);
  static std::wstring RetryText(const std::wstring& path, const std::wstring& error);
  static std::wstring SummaryText(int errors, const std::wstring& name);
  static std::wstring EntryLineText();

 private:
  // True when the folder exists and holds nothing besides "." and "..".
  static bool FolderIsEmpty(const std::wstring& folder);
  void ClimbFrom(std::wstring folder, TUninstallView& view);

  std::wstring FProductName;
  std::wstring FProgramPath;
  std::vector<std::wstring> FPaths;
  TRemovableFolders FRemovable;
  std::vector<std::wstring> FLog;
  int FErrorCount = 0;
  bool FEntryLeft = false;
};

// The registry keys the uninstaller removes.
std::wstring UninstallLogKey(const std::wstring& name);      // HKCU
std::wstring ProgramListKey(const std::wstring& name);       // HKLM, 32-bit view
std::wstring ProgramListCacheKey(const std::wstring& name);  // HKLM, 32-bit view

}  // namespace qrx
