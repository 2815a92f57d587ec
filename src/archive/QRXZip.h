// Provisioning of the 7-Zip archive module and extraction of zip archives on
// a worker thread while the calling GUI thread polls progress and cancel.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/SevenZip.h"
#include "support/Exceptions.h"

namespace qrx::ui {
class TLabel;
class TProgressBar;
}  // namespace qrx::ui

namespace qrx {

class TFormMessageProgress;

// The archive object a worker runs on: a zip to unpack (decompression) or a
// zip to build (compression).
class TZipArchive {
 public:
  enum class TKind { Decompress, Compress };
  TZipArchive(TKind kind, std::wstring fileName);
  ~TZipArchive();

  TKind Kind() const { return kind_; }
  const std::wstring& FileName() const { return fileName_; }
  void SetPassword(const std::wstring& password) { password_ = password; }
  const std::wstring& Password() const { return password_; }

  // Decompression: opens the archive and reads its items (archive order).
  void ListFiles();
  size_t ItemCount() const;
  const archive::ArchiveItem& Item(size_t index) const;

  // Compression: the files to store.
  void AddFile(const std::wstring& sourcePath, const std::wstring& storedPath);

  // Progress event (value, maximum) raised on the working thread.
  void SetOnProgress(archive::ProgressFn fn) { onProgress_ = std::move(fn); }

  // The work itself; raises on failure (EAbort when stop was set).
  // With `only`, just the items of those indexes (ascending).
  // With `targets`, each item goes to the file the function names for its
  // stored path (created new, never through a link) instead of below dest.
  void ExtractAll(const std::wstring& dest, bool createDirs, const std::atomic<bool>* stop, unsigned workers = 0,
                  const std::vector<std::uint32_t>* only = nullptr,
                  const std::function<std::wstring(const std::wstring& storedPath)>& targets = {});
  void Compress();

 private:
  TKind kind_;
  std::wstring fileName_;
  std::wstring password_;
  std::unique_ptr<archive::ZipReader> reader_;
  std::vector<archive::ZipSource> sources_;
  archive::ProgressFn onProgress_;
};

using TBooleanFunction = std::function<bool()>;
using TOnProgressUpdate = std::function<void(TZipArchive& Arquivo, int Percentual)>;
class TCompressProgress;
using TBeforeExtract = std::function<void(TCompressProgress& Sender)>;

// The worker of one extraction (created suspended, started by Start).
class TCompressProgress {
 public:
  // statusLabel and progressBar belong to the caller (or are null). With
  // neither, the worker shows its own progress window ("Compactação") whose
  // Cancel button becomes the cancel query.
  TCompressProgress(TZipArchive::TKind compressAction, TOnProgressUpdate onProgress, TBooleanFunction cancelStatus,
                    ui::TLabel* statusLabel, ui::TProgressBar* progressBar, const std::wstring& fileName);
  ~TCompressProgress();  // waits for the worker before releasing the archive and the window
  TCompressProgress(const TCompressProgress&) = delete;
  TCompressProgress& operator=(const TCompressProgress&) = delete;

  TZipArchive& Arquivo() { return *FArquivo; }
  int Percentual() const { return FPercentual.load(std::memory_order_relaxed); }

  std::wstring FDiretorio;
  bool FCriaDirs = false;
  // Where each item is written instead of below FDiretorio (empty: there).
  std::function<std::wstring(const std::wstring& storedPath)> FDestinos;

  void Start();
  bool Finished() const;
  HANDLE ThreadHandle() const { return thread_; }
  void Terminate() { stop_.store(true); }
  void WaitFor() const;
  // Set when the worker body ended through an error.
  bool Failed() const { return failed_; }
  const std::wstring& ErrorMessage() const { return error_; }
  // Signalled whenever Percentual changes.
  HANDLE ProgressEvent() const { return progressEvent_; }

  // The archive layer's progress event (runs on the worker thread).
  void HandleProgress(std::uint64_t value, std::uint64_t maxValue);

  // Polling helpers used by ExtractArchive (GUI thread).
  ui::TProgressBar* ProgressBar() const { return FProgressBar; }
  ui::TLabel* StatusLabel() const { return FStatusLabel; }
  TFormMessageProgress* Win() const { return FWin.get(); }
  const TBooleanFunction& CancelStat() const { return FCancelStat; }
  const TOnProgressUpdate& OnProgress() const { return FOnProgress; }

 private:
  static DWORD WINAPI ThreadProc(void* self);
  void Execute();

  std::unique_ptr<TZipArchive> FArquivo;
  std::atomic<int> FPercentual{0};
  std::unique_ptr<TFormMessageProgress> FWin;
  ui::TProgressBar* FProgressBar = nullptr;
  ui::TLabel* FStatusLabel = nullptr;
  TBooleanFunction FCancelStat;
  TOnProgressUpdate FOnProgress;

  HANDLE thread_ = nullptr;
  HANDLE progressEvent_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  bool failed_ = false;
  std::wstring error_;
};

// Makes sure a usable 7z.dll (matching the embedded module's version text and
// SHA-256) is loaded; downloads one when none is found. Raises with a message.
// With an own folder (TArchiveEnvironment::OwnFolder) the carried module is
// written there and loaded from there first, and the own folder takes the
// program folder's place in the probe and as the download target: the
// program's folder is never read, written or deleted in.
void EnsureArchiveLibrary();

// Start-up provisioning: with an own folder, the carried module loaded from
// there; otherwise (or when that can't be done) the embedded module written to
// the system folder, or to the program's folder when that fails. False after
// showing its message; a carried module that fails its own digest shows
// kDamagedInstaller.
bool ProvideArchiveLibraryAtStart();

// The carried module (RCDATA "7ZIP"), once its bytes match the required
// digest, written into `folder` as a new 7z.dll and loaded from there. False
// when the program carries none or it can't be written or loaded there.
// Raises EDamagedInstaller when the carried bytes fail the digest.
bool LoadCarriedArchiveLibrary(const std::wstring& folder);

// A folder of the process's own under the user's temporary folder (created on
// first use, removed with the library in it when the process ends): the
// launcher's own folder.
std::wstring PrivateArchiveLibraryFolder();

// Unloads the library of this process when it was loaded from `folder`, so
// that the folder can be removed.
void ReleaseArchiveLibraryIn(const std::wstring& folder);

// The program file itself is damaged (its carried library fails its digest).
inline constexpr const wchar_t* kDamagedInstaller =
    L"O arquivo do instalador está danificado.\r\r"
    L"Baixe o instalador novamente e execute a nova cópia.";
class EDamagedInstaller : public Exception {
 public:
  EDamagedInstaller() : Exception(kDamagedInstaller) {}
};

// Install step: writes the embedded module to the system folder when no
// 7z.dll is there. Never raises.
void ProvideSystemArchiveLibrary();

// Unpacks ArchiveFile into DestDir on a worker thread (see the header comment).
bool ExtractArchive(const std::wstring& ArchiveFile, const std::wstring& DestDir, const std::wstring& Password,
                    const TBeforeExtract& BeforeExtract, const TOnProgressUpdate& OnProgress,
                    const TBooleanFunction& CancelStatus, ui::TLabel* StatusLabel, ui::TProgressBar* ProgressBar,
                    std::vector<std::wstring>* ItemNames, bool CreateDirs,
                    const std::function<std::wstring(const std::wstring& storedPath)>& Targets = {});

// Why the last ExtractArchive of this thread reported false (empty after a success).
const std::wstring& LastExtractArchiveError();

// The cancel error raised by ExtractArchive.
inline constexpr const wchar_t* kOperacaoCancelada = L"Operação cancelada pelo usuário";

// ---------------------------------------------------------------------------
// Environment of the provisioning: where the library is looked for, how it is
// downloaded and how an error is shown. The defaults are the program's folder,
// the system folder, the download window and MsgError; tests replace them.
struct TArchiveEnvironment {
  std::wstring ProgramFolder;  // with trailing '\'
  std::wstring SystemFolder;   // with trailing '\'
  // A folder of this process's own (trailing '\'), or empty: see
  // EnsureArchiveLibrary. The elevated copy sets its protected folder here.
  std::wstring OwnFolder;
  // (url, destination, allow cancel, time-out ms) -> 0 downloaded, 1 failed, 2 cancelled
  std::function<int(const std::wstring&, const std::wstring&, bool, unsigned)> DownloadFile;
  // The server the library is downloaded from; only an https:// address is
  // used.
  std::wstring Server;
  std::function<void(const std::wstring&)> ShowError;
  // Module whose RCDATA "7ZIP" is the embedded library (null: the program).
  HMODULE ResourceModule = nullptr;
  archive::LibraryIdentity Identity;
  // Threads of each extraction; 0 lets the archive layer choose (one per
  // processor for a large archive).
  unsigned ExtractWorkers = 0;
};
TArchiveEnvironment& ArchiveEnvironment();
void ResetArchiveEnvironment();

// Bound on the download rounds of EnsureArchiveLibrary.
inline constexpr int kMaxLibraryDownloads = 2;
// Address of the library on the download server (appended to the server).
inline constexpr const wchar_t* kArchiveLibraryUrlPath = L"/win32/dlls/7z.dll";

// The bytes of the embedded module (RCDATA "7ZIP", language 1046).
std::vector<std::uint8_t> EmbeddedArchiveLibrary(HMODULE module = nullptr);

// The percentage rule: trunc(value / maxValue * 100) for maxValue > 0,
// otherwise the current value.
int ProgressPercent(std::uint64_t value, std::uint64_t maxValue, int current);

}  // namespace qrx
