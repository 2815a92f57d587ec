#include "archive/QRXZip.h"

#include <commctrl.h>

#include <cmath>

#include "QRXSettings.h"
#include "internet/DownloadServer.h"
#include "internet/QRXInternet.h"
#include "support/InstallLog.h"
#include "support/DiskFlush.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "dialogs/QRXDialogs_FormMessageProgress.h"
#include "dialogs/QRXError.h"
#include "support/QRXUtil.h"
#include "support/QRXSha256.h"
#include "support/QRXUtilFiles.h"
#include "support/RelativeFiles.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace qrx {

namespace {

constexpr WORD kResourceLanguage = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);  // 1046
constexpr const wchar_t* kLibraryName = L"7z.dll";

// The download window of the internet unit.
int DownloadWithWindow(const std::wstring& url, const std::wstring& dest, bool allowCancel, unsigned timeoutMs) {
  return DownloadFile(url, dest, allowCancel, static_cast<int>(timeoutMs));
}

TArchiveEnvironment DefaultEnvironment() {
  TArchiveEnvironment env;
  env.ProgramFolder = ModuleFolder();
  env.SystemFolder = GetSpecialFolder(sfSystem);
  env.DownloadFile = DownloadWithWindow;
  env.Server = DownloadServer();
  env.ShowError = [](const std::wstring& text) { MsgError(text); };
  env.ResourceModule = nullptr;
  env.Identity = archive::EmbeddedLibraryIdentity();
  return env;
}

TArchiveEnvironment& EnvStorage() {
  static TArchiveEnvironment env = DefaultEnvironment();
  return env;
}

// Keeps the process error mode at "no critical-error and no fault boxes" for
// the probe and restores the previous mode afterwards.
class ErrorModeScope {
 public:
  ErrorModeScope() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX)) {}
  ~ErrorModeScope() { SetErrorMode(previous_); }

 private:
  UINT previous_;
};

// Where the program's folder stands in the probe and as a target: the own
// folder when the process has one.
std::wstring LibraryFolder() {
  const TArchiveEnvironment& env = EnvStorage();
  return env.OwnFolder.empty() ? env.ProgramFolder : IncludeTrailingBackslash(env.OwnFolder);
}

// The probe: the program's folder, then the system folder; the first copy
// whose version text and digest match is loaded by its full path. A library
// already loaded from a place that still holds the same file is kept.
bool ProbeArchiveLibrary() {
  ErrorModeScope mode;
  const TArchiveEnvironment& env = EnvStorage();
  const std::wstring places[2] = {LibraryFolder() + kLibraryName, env.SystemFolder + kLibraryName};
  auto current = archive::CurrentLibrary();
  for (const auto& path : places) {
    try {
      if (!FileExists(path)) continue;
      if (current && SameText(current->Path(), path) && archive::MatchesLibraryIdentity(path, env.Identity))
        return true;
      archive::SetCurrentLibrary(archive::SevenZipLibrary::Load(path, env.Identity));
      return true;
    } catch (const std::exception&) {
      // not usable: try the next place
    }
  }
  return false;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return SameText(ExcludeTrailingBackslash(a), ExcludeTrailingBackslash(b));
}

// Puts the bytes in place as `path`: written under a temporary name beside
// it, flushed to the disk, read back and checked against the digest, and
// only then renamed over whatever had that name. A crash or a full disk
// leaves the earlier copy (or none), never a torn library. False, with
// GetLastError set, when it could not be done; nothing is left behind then.
bool PlaceLibraryFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes, const std::wstring& sha256) {
  RemoveAbandonedTemporaries(path);
  const std::wstring temporary = DurableTemporaryName(path);
  DWORD error = ERROR_SUCCESS;
  {
    unique_handle h(CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return false;
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(h.get())) {
      error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    } else {
      std::vector<std::uint8_t> back(bytes.size());
      DWORD read = 0;
      LARGE_INTEGER start{};
      if (!SetFilePointerEx(h.get(), start, nullptr, FILE_BEGIN) ||
          !ReadFile(h.get(), back.data(), static_cast<DWORD>(back.size()), &read, nullptr) || read != back.size() ||
          !SameText(Sha256Bytes(back.data(), back.size()), sha256)) {
        error = ERROR_FILE_CORRUPT;
      }
    }
  }
  if (error == ERROR_SUCCESS &&
      MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  if (error == ERROR_SUCCESS) error = GetLastError();
  DeleteFileW(temporary.c_str());
  SetLastError(error);
  return false;
}

// PlaceLibraryFile with the required digest, raising on failure.
void WriteLibraryFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  if (!PlaceLibraryFile(path, bytes, EnvStorage().Identity.Sha256)) throw EInOutError::FromLastError();
}

// Writes the bytes as a new file (whatever had that name is removed first,
// never written through).
bool WriteNewLibraryFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  DeleteFileW(path.c_str());
  unique_handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  DWORD written = 0;
  if (!WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    h.reset();
    DeleteFileW(path.c_str());
    return false;
  }
  return true;
}

// The carried module's bytes, or none when the program carries none.
bool CarriedBytes(std::vector<std::uint8_t>& bytes) {
  try {
    bytes = EmbeddedArchiveLibrary();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The private folder of the launcher and its removal when the process ends
// (after the library in it has been released).
struct TPrivateFolder {
  std::wstring path;
  ~TPrivateFolder() {
    if (path.empty()) return;
    ReleaseArchiveLibraryIn(path);
    DeleteFileW((path + kLibraryName).c_str());
    RemoveDirectoryW(path.c_str());
  }
};

}  // namespace

bool LoadCarriedArchiveLibrary(const std::wstring& folder) {
  const std::wstring path = IncludeTrailingBackslash(folder) + kLibraryName;
  auto current = archive::CurrentLibrary();
  if (current && SameText(current->Path(), path)) return true;  // checked when it was written
  std::vector<std::uint8_t> bytes;
  if (!CarriedBytes(bytes)) return false;
  const TArchiveEnvironment& env = EnvStorage();
  if (!SameText(Sha256Bytes(bytes.data(), bytes.size()), env.Identity.Sha256)) throw EDamagedInstaller();
  ErrorModeScope mode;
  if (!WriteNewLibraryFile(path, bytes)) return false;
  try {
    archive::SetCurrentLibrary(archive::SevenZipLibrary::Load(path, env.Identity));
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::wstring PrivateArchiveLibraryFolder() {
  static TPrivateFolder folder;
  if (folder.path.empty()) {
    std::wstring path = GetSpecialFolder(sfTemp) + L"QRXLib_" + NewGuidText() + L"\\";
    // Open to this account and administrators only: the library in it is
    // loaded by this process.
    if (!CreatePrivateFolder(path)) throw EInOutError::FromLastError();
    folder.path = path;
  }
  return folder.path;
}

void ReleaseArchiveLibraryIn(const std::wstring& folder) {
  auto current = archive::CurrentLibrary();
  if (current && SameFolder(ExtractFilePath(current->Path()), folder)) archive::SetCurrentLibrary(nullptr);
}

TArchiveEnvironment& ArchiveEnvironment() { return EnvStorage(); }

void ResetArchiveEnvironment() {
  EnvStorage() = DefaultEnvironment();
  archive::SetCurrentLibrary(nullptr);
}

std::vector<std::uint8_t> EmbeddedArchiveLibrary(HMODULE module) {
  if (!module) module = EnvStorage().ResourceModule ? EnvStorage().ResourceModule : GetModuleHandleW(nullptr);
  HRSRC res = FindResourceExW(module, RT_RCDATA, L"7ZIP", kResourceLanguage);
  if (!res) throw EOSError(L"Resource 7ZIP not found: " + LastErrorText(), GetLastError());
  HGLOBAL data = LoadResource(module, res);
  DWORD size = SizeofResource(module, res);
  const void* p = data ? LockResource(data) : nullptr;
  if (!p || size == 0) throw EOSError(L"Resource 7ZIP can't be read: " + LastErrorText(), GetLastError());
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + size);
}

int ProgressPercent(std::uint64_t value, std::uint64_t maxValue, int current) {
  if (maxValue == 0) return current;
  double pct = static_cast<double>(value) / static_cast<double>(maxValue) * 100.0;
  return static_cast<int>(std::trunc(pct));
}

// ---------------------------------------------------------------------------

void EnsureArchiveLibrary() {
  TArchiveEnvironment& env = EnvStorage();
  // The carried module in the own folder needs no download.
  if (!env.OwnFolder.empty() && LoadCarriedArchiveLibrary(env.OwnFolder)) return;
  for (int round = 0;; ++round) {
    if (ProbeArchiveLibrary()) return;
    if (round >= kMaxLibraryDownloads) {
      throw Exception(Format(L"Erro ao baixar atualização da DLL de compactação. Erro: %s",
                             L"the downloaded library does not match the required version and digest"));
    }
    // Code that elevated programs load comes over an authenticated
    // connection only.
    const std::wstring url = DownloadURL(kArchiveLibraryUrlPath, env.Server);
    if (!StartsText(L"https://", url)) {
      throw Exception(Format(L"Erro ao baixar atualização da DLL de compactação. Erro: %s",
                             (L"the download server " + env.Server + L" does not use https://").c_str()));
    }
    // The download lands in a private folder of this process (never the
    // system folder), is read back and checked in memory, and only bytes
    // that match are written as the library: into the program's (or own)
    // folder, which is probed first, or, when that folder is not there, into
    // the system folder. A copy in the system folder that isn't usable stays.
    const std::wstring folder = DirectoryExists(LibraryFolder()) ? LibraryFolder() : env.SystemFolder;
    const std::wstring staging = GetSpecialFolder(sfTemp) + L"QRXDl_" + NewGuidText() + L"\\";
    if (!CreatePrivateFolder(staging))
      throw Exception(Format(L"Erro ao baixar atualização da DLL de compactação. Erro: %s", LastErrorText().c_str()));
    const std::wstring received = staging + kLibraryName;
    const int outcome = env.DownloadFile(url, received, true, 10000);
    DWORD error = GetLastError();
    std::vector<std::uint8_t> bytes;
    if (outcome == 0) {
      try {
        bytes = ReadFileBytes(received);
      } catch (const std::exception&) {
        bytes.clear();
      }
    }
    DeleteFileW(received.c_str());
    RemoveDirectoryW(staging.c_str());
    if (outcome != 0) {
      SetLastError(error);
      throw Exception(Format(L"Erro ao baixar atualização da DLL de compactação. Erro: %s", LastErrorText().c_str()));
    }
    if (bytes.empty() || !SameText(Sha256Bytes(bytes.data(), bytes.size()), env.Identity.Sha256)) continue;
    if (!PlaceLibraryFile(folder + kLibraryName, bytes, env.Identity.Sha256))
      throw Exception(Format(L"Erro ao atualizar DLL de compactação. Erro: %s", LastErrorText().c_str()));
  }
}

bool ProvideArchiveLibraryAtStart() {
  TArchiveEnvironment& env = EnvStorage();
  try {
    if (!env.OwnFolder.empty() && LoadCarriedArchiveLibrary(env.OwnFolder)) return true;
  } catch (const EDamagedInstaller& e) {
    env.ShowError(e.Message());
    return false;
  }
  if (ProbeArchiveLibrary()) return true;
  try {
    std::vector<std::uint8_t> bytes = EmbeddedArchiveLibrary();
    // Written out, a damaged module would only send the user to a download.
    if (!SameText(Sha256Bytes(bytes.data(), bytes.size()), env.Identity.Sha256)) throw EDamagedInstaller();
    // The system copy is replaced by a rename once the new one is whole; one
    // in use stays, and the program's folder gets the copy.
    const std::wstring systemCopy = env.SystemFolder + kLibraryName;
    if (!PlaceLibraryFile(systemCopy, bytes, env.Identity.Sha256)) WriteLibraryFile(LibraryFolder() + kLibraryName, bytes);
    return true;
  } catch (const EDamagedInstaller& e) {
    env.ShowError(e.Message());
  } catch (const Exception& e) {
    env.ShowError(L"Erro ao extrair dll's de compactação e descompactação.\r\rErro: " + e.Message());
  } catch (const std::exception& e) {
    env.ShowError(L"Erro ao extrair dll's de compactação e descompactação.\r\rErro: " + Utf8ToWide(e.what()));
  }
  return false;
}

void ProvideSystemArchiveLibrary() {
  try {
    TArchiveEnvironment& env = EnvStorage();
    const std::wstring path = env.SystemFolder + kLibraryName;
    // What a write of the library cut short by a crash left beside it.
    RemoveAbandonedTemporaries(path);
    if (!FileExists(path)) {
      std::vector<std::uint8_t> bytes = EmbeddedArchiveLibrary();
      WriteLibraryFile(path, bytes);
    }
    // No access entry for Users here: a library in the system folder that any
    // user may replace would run inside every elevated program that loads it.
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------

TZipArchive::TZipArchive(TKind kind, std::wstring fileName) : kind_(kind), fileName_(std::move(fileName)) {}
TZipArchive::~TZipArchive() = default;

void TZipArchive::ListFiles() {
  auto lib = archive::CurrentLibrary();
  if (!lib) throw Exception(L"The archive library is not loaded");
  reader_ = std::make_unique<archive::ZipReader>(lib, fileName_);
  reader_->SetPassword(password_);
  reader_->ListItems();
}

size_t TZipArchive::ItemCount() const { return reader_ ? reader_->Items().size() : 0; }

const archive::ArchiveItem& TZipArchive::Item(size_t index) const { return reader_->Items().at(index); }

void TZipArchive::AddFile(const std::wstring& sourcePath, const std::wstring& storedPath) {
  sources_.push_back({sourcePath, storedPath});
}

void TZipArchive::ExtractAll(const std::wstring& dest, bool createDirs, const std::atomic<bool>* stop,
                             unsigned workers, const std::vector<std::uint32_t>* only,
                             const std::function<std::wstring(const std::wstring& storedPath)>& targets) {
  if (!reader_) ListFiles();
  archive::TargetFn byIndex;
  if (targets) {
    byIndex = [this, &targets](std::uint32_t index) { return targets(reader_->Items().at(index).Path); };
  }
  reader_->ExtractAll(dest, createDirs, onProgress_, stop, workers, only, byIndex);
}

void TZipArchive::Compress() {
  auto lib = archive::CurrentLibrary();
  if (!lib) throw Exception(L"The archive library is not loaded");
  archive::CreateZip(*lib, fileName_, sources_, password_, onProgress_);
}

// ---------------------------------------------------------------------------

TCompressProgress::TCompressProgress(TZipArchive::TKind compressAction, TOnProgressUpdate onProgress,
                                     TBooleanFunction cancelStatus, ui::TLabel* statusLabel,
                                     ui::TProgressBar* progressBar,
                                     const std::wstring& fileName)
    : FArquivo(std::make_unique<TZipArchive>(compressAction, fileName)),
      FProgressBar(progressBar),
      FStatusLabel(statusLabel),
      FCancelStat(std::move(cancelStatus)),
      FOnProgress(std::move(onProgress)) {
  progressEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &TCompressProgress::ThreadProc, this, CREATE_SUSPENDED, nullptr);
  if (!thread_ || !progressEvent_) {
    DWORD err = GetLastError();
    if (thread_) CloseHandle(thread_);
    if (progressEvent_) CloseHandle(progressEvent_);
    throw EOSError::FromCode(err);
  }
  FArquivo->SetOnProgress([this](std::uint64_t v, std::uint64_t m) { HandleProgress(v, m); });
  // An unattended run shows no window of its own.
  if (!FProgressBar && !FStatusLabel && !MessagesSuppressed()) {
    FWin = CreateMessageProgress(L"Compactação", L"Compactando arquivo...", true, true);
    FProgressBar = FWin->ProgressBar;
    FStatusLabel = FWin->Message;
    TFormMessageProgress* win = FWin.get();
    FCancelStat = [win] { return win->ProcessCanceled(); };
  }
  if (FProgressBar) {
    FProgressBar->SetRange(0, 100);
    FProgressBar->SetPosition(0);
  }
  if (FStatusLabel) {
    FStatusLabel->SetCaption(std::wstring(compressAction == TZipArchive::TKind::Decompress ? L"Descompactando"
                                                                                          : L"Compactando") +
                             L"...");
  }
}

TCompressProgress::~TCompressProgress() {
  if (!started_) {
    // never started: let the suspended thread run its empty exit path
    stop_.store(true);
    ResumeThread(thread_);
  }
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(progressEvent_);
}

DWORD WINAPI TCompressProgress::ThreadProc(void* self) {
  auto* me = static_cast<TCompressProgress*>(self);
  if (me->started_) me->Execute();
  return 0;
}

void TCompressProgress::Start() {
  started_ = true;
  ResumeThread(thread_);
}

bool TCompressProgress::Finished() const { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

void TCompressProgress::WaitFor() const { WaitForSingleObject(thread_, INFINITE); }

void TCompressProgress::Execute() {
  try {
    if (FArquivo->Kind() == TZipArchive::TKind::Decompress)
      FArquivo->ExtractAll(FDiretorio, FCriaDirs, &stop_, EnvStorage().ExtractWorkers, nullptr, FDestinos);
    else
      FArquivo->Compress();
  } catch (const Exception& e) {
    failed_ = true;
    error_ = e.Message();
  } catch (const std::exception& e) {
    failed_ = true;
    error_ = Utf8ToWide(e.what());
  } catch (...) {
    failed_ = true;
    error_ = L"Unknown error";
  }
  SetEvent(progressEvent_);
}

void TCompressProgress::HandleProgress(std::uint64_t value, std::uint64_t maxValue) {
  int before = FPercentual.load(std::memory_order_relaxed);
  int now = ProgressPercent(value, maxValue, before);
  if (now != before) {
    FPercentual.store(now, std::memory_order_relaxed);
    SetEvent(progressEvent_);
  }
}

// ---------------------------------------------------------------------------

namespace {
thread_local std::wstring g_lastExtractError;
}

const std::wstring& LastExtractArchiveError() { return g_lastExtractError; }

bool ExtractArchive(const std::wstring& ArchiveFile, const std::wstring& DestDir, const std::wstring& Password,
                    const TBeforeExtract& BeforeExtract, const TOnProgressUpdate& OnProgress,
                    const TBooleanFunction& CancelStatus, ui::TLabel* StatusLabel, ui::TProgressBar* ProgressBar,
                    std::vector<std::wstring>* ItemNames, bool CreateDirs,
                    const std::function<std::wstring(const std::wstring& storedPath)>& Targets) {
  g_lastExtractError.clear();
  EnsureArchiveLibrary();
  if (!FileExists(ArchiveFile)) {
    EnvStorage().ShowError(L"O arquivo " + ArchiveFile + L" já não existe." + L"\r\r" + L"Operação cancelada!");
    return false;
  }
  TCompressProgress worker(TZipArchive::TKind::Decompress, OnProgress, CancelStatus, StatusLabel, ProgressBar,
                           ArchiveFile);
  worker.FDiretorio = DestDir;
  worker.FCriaDirs = CreateDirs;
  worker.FDestinos = Targets;
  if (!Password.empty()) worker.Arquivo().SetPassword(Password);
  worker.Arquivo().ListFiles();
  if (ItemNames) {
    for (size_t i = 0; i < worker.Arquivo().ItemCount(); ++i) ItemNames->push_back(worker.Arquivo().Item(i).Path);
  }
  if (BeforeExtract) BeforeExtract(worker);
  worker.Start();

  // Poll: wake on the worker's end, on a change of the percentage or on a
  // window message; a quarter second at most between rounds for cancel
  // queries that change without a message.
  const HANDLE handles[2] = {worker.ThreadHandle(), worker.ProgressEvent()};
  int shown = -1;
  auto showProgress = [&] {
    int pct = worker.Percentual();
    if (worker.ProgressBar() && pct != shown) worker.ProgressBar()->SetPosition(pct);
    shown = pct;
    if (OnProgress) OnProgress(worker.Arquivo(), pct);
  };
  while (!worker.Finished()) {
    if (worker.CancelStat() && worker.CancelStat()()) {
      worker.Terminate();
      worker.WaitFor();
      throw Exception(kOperacaoCancelada);
    }
    showProgress();
    ui::Application().ProcessMessages();
    MsgWaitForMultipleObjectsEx(2, handles, 250, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  g_lastExtractError = worker.ErrorMessage();
  if (!worker.Failed()) showProgress();
  return !worker.Failed();
}

}  // namespace qrx
