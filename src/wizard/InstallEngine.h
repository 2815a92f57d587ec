// The install engine: the work of the wizard's progress page (install run,
// copy phases, actions, rollback, program-list entry, caminho.ini) in the
// elevated copy, and the registration run of the completion page (registry
// values, shortcuts, uninstall log) in the launcher.
//
// The engine never touches a window. It reaches the user only through
// IInstallUI (status text, two progress bars, a question with a fixed set of
// answers, pending-message processing), and the system through
// TInstallServices, whose default implementation calls the real helpers.
// The wizard form implements IInstallUI; tests implement both headless.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "definition/InstallConsts.h"
#include "wizard/PackageSource.h"
#include "support/RunRecord.h"

namespace qrx {

namespace ui {
class TLabel;
class TProgressBar;
}  // namespace ui

// Message kinds and button ids of the modal message dialog, and the results
// the engine compares against.
enum class TAskKind : std::uint8_t { Warning = 0, Error = 1, Information = 2, Confirmation = 3 };
enum TAskButton : std::uint8_t { abOK = 2, abCancel = 3, abRetry = 5 };
enum TAskResult : int { arOK = 1, arCancel = 2, arRetry = 4 };

// What the engine needs from whoever shows it.
class IInstallUI {
 public:
  virtual ~IInstallUI() = default;
  // LabelProgress.
  virtual void SetStatus(const std::wstring& text) = 0;
  // ProgressBar1: maximum and position.
  virtual void SetOverallMax(int max) = 0;
  virtual void SetOverallPos(int pos) = 0;
  virtual void StepOverall() = 0;
  // ProgressBar2 (range 0 to 100).
  virtual void SetCurrentPos(int percent) = 0;
  // The modal message dialog: buttons in the caller's order (first has the
  // focus); returns the pressed button's result (2 when closed by its frame).
  virtual int Ask(TAskKind kind, const std::wstring& text, std::initializer_list<TAskButton> buttons) = 0;
  // Information box with OK (MsgInformation).
  virtual void Inform(const std::wstring& text) = 0;
  virtual void ProcessMessages() = 0;
  // The Cancel button of the progress page.
  virtual void SetCancelEnabled(bool enabled) = 0;
  // The registration run read the destination (and start-menu folder) from
  // caminho.ini: the form shows them in its edits.
  virtual void DestinationRead(const std::wstring& destination, const std::wstring& menuFolder) {}
  // The progress page's label and file bar, which an archive extraction
  // drives itself (null when there is no window).
  virtual ui::TLabel* ProgressLabel() { return nullptr; }
  // Files are being placed or put back (true) or no longer (false): the
  // window holds a shutdown or logoff meanwhile.
  virtual void PlacingFiles(bool placing) {}
  virtual ui::TProgressBar* FileProgressBar() { return nullptr; }
};

// The launcher did not confirm that it registered the product (it is gone,
// or its registration failed): the run has been undone.
class ENotRegistered : public Exception {
 public:
  using Exception::Exception;
};

// A progress sink for archive extraction: percent 0..100.
using TExtractProgress = std::function<void(int percent)>;

// One archive extraction asked for by the engine.
struct TExtractCall {
  std::wstring Archive;
  std::wstring DestDir;
  std::function<bool()> IsCancelled;
  // Called with the stored path of every item after the archive was read
  // and before anything is written; false (with the reason in its second
  // argument) ends the extraction as a failure.
  std::function<bool(const std::vector<std::wstring>& items, std::wstring& errorText)> BeforeExtract;
  // The wizard's progress label and file bar; when both are null the status
  // text and percentage go to these callbacks instead.
  ui::TLabel* StatusLabel = nullptr;
  ui::TProgressBar* ProgressBar = nullptr;
  std::function<void(const std::wstring&)> Status;
  TExtractProgress Progress;
  // Where an item (its stored path, '\' separators) is written instead of
  // below DestDir; called on the extraction's threads. Empty: below DestDir.
  std::function<std::wstring(const std::wstring& storedPath)> TargetOf;
};

// Everything of the system the engine uses and that a test may want to
// replace. The default implementation calls the real helpers.
class TInPlaceGrant;
class TRegistrationRecord;

class TInstallServices {
 public:
  virtual ~TInstallServices() = default;
  virtual bool IsProcessRunning(const std::wstring& name);
  // Loads the library by name; on success `name` becomes its full path.
  virtual bool IsDllLoaded(std::wstring& name);
  // The ISIBINSTALLED macro check of an action (the database server policy:
  // questions, removal of earlier installations, firewall) and the client
  // registration that follows its action.
  virtual bool CheckIBInstalled(TRecAction& action);
  virtual void RegisterDatabaseClient();
  // Starts the program `application` (a full path) with the command line
  // (current folder: the package folder) and waits while pending messages
  // are processed; returns the exit code. When the program could not start,
  // LastStartError holds the system's error code (0 otherwise).
  virtual DWORD RunAndWait(const std::wstring& application, const std::wstring& commandLine, int showCmd);
  DWORD LastStartError = 0;
  virtual void ProvideUninstaller();
  virtual void ProvideSystemArchiveLibrary();
  // Unpacks the zip `call.Archive` into `call.DestDir` (no password, no
  // subfolders created); the stored path of every item goes to `itemNames`.
  // False when it failed (`errorText` tells why); raises when cancelled.
  virtual bool ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& itemNames,
                              std::wstring& errorText);
  virtual std::wstring GetFileVersionText(const std::wstring& file);
  virtual bool ForceFolders(const std::wstring& folder);
  // Creates the folder and its missing parents for Administrators and
  // SYSTEM only; the ones made are added to `made`.
  virtual bool CreateFolders(const std::wstring& folder, std::vector<std::wstring>& made);
  // Users may modify it (never change its rights or owner), through a
  // handle checked in place: a link, a file with several names or a path
  // that a link below `root` leads elsewhere is refused (and logged).
  virtual bool GrantFullControl(const std::wstring& path, const std::wstring& root);
  // A folder the run made outside the product's tree: its own protection
  // goes, it takes what its parent passes on.
  virtual bool InheritFromParent(const std::wstring& folder);
  // Shows its own error for a link that can't be saved.
  virtual void CreateShortcut(const std::wstring& target, const std::wstring& link,
                              const std::wstring& workDir, const std::wstring& description,
                              const std::wstring& arguments);
  // Short (8.3) form of the uninstaller's path in the Windows folder.
  virtual std::wstring UninstallerPath();
  virtual std::wstring LastErrorText();
  // "Finalizar": forced restart, and the start of the installed program.
  virtual void RestartWindows();
  virtual void ShellOpen(const std::wstring& file, const std::wstring& folder);
  // Root of the program-list entries and of their cache (tests point these
  // into a sandbox).
  virtual std::wstring UninstallKeyRoot() { return L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"; }
  // Folder of the run journals (only administrators can write it).
  virtual std::wstring JournalFolder();
  virtual std::wstring ARPCacheKeyRoot() {
    return L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\";
  }
 private:
  // The grants of one root share where the root is reached (asked once).
  std::shared_ptr<TInPlaceGrant> grant_;
};

// The binary value "SlowInfoCache" of the program-list cache.
#pragma pack(push, 1)
struct TSlowInfoCache {
  std::uint32_t cbSize = sizeof(TSlowInfoCache);
  std::uint32_t HasName = 0;  // 32-bit boolean
  std::int64_t InstallSize = 0;
  FILETIME LastUsed{};
  std::int32_t Frequency = 0;
  wchar_t Name[262] = {};
};
#pragma pack(pop)
static_assert(sizeof(TSlowInfoCache) == 552, "SlowInfoCache is 552 bytes");

// The data of one program-list entry.
struct TApplicationInfo {
  std::wstring DisplayName;
  std::wstring UnInstallFile;
  // The uninstaller's command without any window ("QuietUninstallString",
  // what deployment tools run); written when not empty.
  std::wstring QuietUnInstallFile;
  std::wstring DisplayIcon;
  std::wstring ModifyPath;
  std::wstring ProductID;
  std::wstring DisplayVersion;
  std::wstring HelpLink;
  std::wstring ReadMe;
  std::wstring URLUpdateInfo;
  std::wstring Comments;
  // The destination folder (with its trailing '\'): what the next run
  // proposes, read from here, where only administrators write.
  std::wstring InstallLocation;
  bool SaveSlowInfo = false;
  TSlowInfoCache SlowInfoCache;
  // Installed size in bytes; written as "EstimatedSize" in KiB when not 0.
  std::int64_t InstalledBytes = 0;
};

// Writes the program-list entry (HKLM, 32-bit view) and, when asked, its
// cache record. False when the names are empty or the key can't be opened.
bool RegisterApplication(const TApplicationInfo& info, TInstallServices& services);

// ---------------------------------------------------------------------------
// Plain pieces (tested directly)

// "0aff10" -> {0x0a, 0xff, 0x10}. An odd count of digits or a character that
// is not a hexadecimal digit raises an error naming the value.
std::vector<std::uint8_t> HexTextToBytes(const std::wstring& text, const std::wstring& valueName);
// rtNumeric: a 32-bit whole number (decimal, $hex or 0xhex) or an error.
std::int32_t RegistryNumericValue(const std::wstring& text);
// rtBoolean: True/False in any case, or a number (0 is false), or an error.
bool RegistryBooleanValue(const std::wstring& text);
// What ListFoldersClick puts into the start-menu edit.
std::wstring ComposeMenuFolder(const std::wstring& selectedItem, const std::wstring& editText);
// The nine summary lines of the confirmation page.
std::vector<std::wstring> ConfirmationLines(const std::wstring& nome, const std::wstring& destination,
                                            const std::wstring& menuFolder);
// Percentage of a copied file; a file of length 0 counts as complete.
int CopyPercent(std::int64_t transferred, std::int64_t total);

// The program of an action's command line, found where an action may run a
// program from: inside the package folder for a relative name, then the
// system folder for a bare file name; an absolute path as written. A name
// without extension gets ".exe". An unquoted line is read as Windows reads
// it: the program name ends at the first blank after which the text names an
// existing file. Application is empty when no such file exists; CommandLine
// is the program's full path in quotes followed by the arguments as written.
struct TActionProgram {
  std::wstring Application;
  std::wstring CommandLine;
};
TActionProgram ResolveActionProgram(const std::wstring& commandLine, const std::wstring& packageFolder,
                                    const std::wstring& systemFolder);

// Runs before each file of an install run is renamed into place, once the
// file it replaces (if any) has been moved aside. Empty in the shipped
// program; the test build of the installer pauses here to look at the run
// from outside.
std::function<void(const std::wstring& target)>& BeforePlacingFile();

// Runs at the points of an install run's end where a process that stops
// leaves the most to the next start: "before-register" (files in place and
// on the disk, the launcher not asked yet), "after-register" (the launcher
// has registered, the journal's end not written), "after-commit" (the end
// written, the launcher not told). Empty in the shipped program; the test
// build of the installer can end the process there.
std::function<void(const wchar_t* point)>& RunEndPoint();

// ---------------------------------------------------------------------------
// The engine

class TInstallEngine {
 public:
  enum class TRunEnd { Completed, Cancelled };

  // `packageFolder` is the one place the package's files are read from
  // (Install.ini, sources of copies, programs of actions): TempFolder today.
  TInstallEngine(TInstallIni& ini, IInstallUI& ui, TInstallServices& services,
                 std::wstring packageFolder);

  // The wizard's folder fields as typed (EditPastaDestino, EditFolder).
  std::wstring Destination;
  std::wstring MenuFolder;
  // Set when the user confirms cancelling; cleared by the runs at their start.
  bool CopyCancelled = false;
  // A file was replaced while in use (its earlier copy goes at the next
  // restart): set by the install run, and by the registration from
  // caminho.ini; the run then ends with 3010.
  bool RestartPending = false;
  // True while the action loop runs: a cancel then stops the loop after
  // the current action (what the actions did is not undone).
  bool ActionsRunning() const { return FActionsRunning; }
  // Bytes of the files installed by the copy phases of the last run.
  std::int64_t InstalledBytes = 0;
  // Hands caminho.ini (written into the package folder, given by its path)
  // over to the launcher once every file is in place and on the disk, and
  // asks it to register the product: true only when the launcher says it
  // has. Anything else undoes the run. Unset: the run completes without it
  // (caminho.ini stays in the package folder).
  std::function<bool(const std::wstring& caminhoIni)> HandOver;
  // Called once the end of the run is in its journal (the run completed and
  // will be finished, not undone, whatever happens next).
  std::function<void(const std::wstring& caminhoIni)> Completed;
  // The run's name in its journal, in caminho.ini and in the launcher's
  // record of what it registered; new for every run.
  std::wstring RunId;
  // The launcher's record of what it registers (null: none is kept).
  TRegistrationRecord* Registration = nullptr;
  // Set once RunRegistration has run to its end.
  bool Registered = false;
  // Returns once every file of the package folder is in place (the folder
  // may still be filling when the run starts); raises when it can't be.
  std::function<void()> WaitForPackage;
  // Where the package's files are read from; null: the package folder.
  TPackageSource* Source = nullptr;

  // Page 5 (elevated copy). Completed: caminho.ini written, the caller sets
  // exit code 1 and closes the wizard. Cancelled: what the run did was
  // undone. An error raised by a step passes out after the same undoing.
  TRunEnd RunInstall();
  // One copy phase: true = entries with a fixed folder, false = ftFree
  // entries. What it writes goes into Record().
  bool CopyFiles(bool firstPhase, TUnInstallLog& log);
  void RunActions();
  // Undoes what the record of this run names (failures skipped).
  void RollBack();
  TRunRecord& Record() { return *FRecord; }
  TApplicationInfo BuildApplicationInfo();
  void WriteCaminhoIni(const TUnInstallLog& log);

  // Page 6 (launcher).
  void RunRegistration();
  void WriteRegistryEntries();
  // "Finalizar": restart or run the program when asked.
  void Finish(bool restart, bool run);

  std::wstring CaminhoIniPath() const;
  std::wstring ProgramPath() const;
  const std::wstring& PackageFolder() const { return FPackageFolder; }

 private:
  TPackageSource& Package();
  static std::wstring TemporaryName(const std::wstring& target);
  static bool WillInstall(const TRecArquivo& entry);
  // The bytes the run writes (ProgressBar2 counts them for the whole run).
  void PlanBytes();
  void AddBytes(std::uint64_t bytes);
  // Writes the files on a worker thread while the window is served; the
  // reason of the first failure, or empty.
  std::wstring WriteFiles(const std::vector<TPackageSource::TPlacement>& files);
  void PrepareFolder(const std::wstring& folder);
  // The refusal message when the path leads through a link, or empty.
  std::wstring Redirection(const std::wstring& path) const;
  bool InstallEntry(TRecArquivo& entry, std::wstring& temporary, TUnInstallLog& log);
  bool PlaceOne(TRecArquivo& entry, std::wstring& temporary);
  // Users get full control of the files the run placed (completed runs only).
  void GrantPlaced();
  // The placed files' data on the disk; raises when one can't be flushed.
  void FlushPlaced();
  bool UnpackOne(TRecArquivo& entry, TUnInstallLog& log);
  bool EvaluateCheck(TRecAction& action);

  TInstallIni& FIni;
  IInstallUI& FUI;
  TInstallServices& FServices;
  std::wstring FPackageFolder;
  std::unique_ptr<TRunRecord> FRecord = std::make_unique<TRunRecord>();
  std::unique_ptr<TPackageSource> FOwnSource;
  std::vector<std::wstring> FGrant;
  std::vector<std::wstring> FPlaced;  // every file put in place, flushed before the end
  std::vector<std::wstring> FMadeFolders;  // opened to Users with FGrant, at the end
  std::uint64_t FRunBytes = 0, FDoneBytes = 0;
  int FShownPercent = -1;
  bool FActionsRunning = false;
};

}  // namespace qrx
