#include "support/RunRecord.h"

#include <sddl.h>

#include <algorithm>
#include <cwchar>

#include "support/Exceptions.h"
#include "support/InstallLog.h"
#include "support/PendingRenames.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

std::wstring Key(const std::wstring& path) {
  std::wstring key = ExcludeTrailingBackslash(path);
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Journal lines: a letter for the kind, then the paths, separated by tabs.
// A key written over by the run: "E<TAB>key<TAB>n", then n lines
// "V<TAB>name<TAB>type<TAB>data" of its earlier values (RegistryValueText).
constexpr wchar_t kFolder = L'D', kFile = L'N', kReplaced = L'R', kRegistry = L'K', kTemporary = L'T',
                  kCompleted = L'C', kRunId = L'I', kIrreversible = L'X', kRenamed = L'M',
                  kIdentity = L'P', kKeyValues = L'E', kKeyValue = L'V';
// Fields after the paths: the identity of the file ('#') and of its folder
// ('@'), "<volume>:<index>".
constexpr wchar_t kFileIdMark = L'#', kFolderIdMark = L'@';

// Access for a file that is renamed or deleted through its handle.
constexpr DWORD kMoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// Access for the folder a file is renamed into.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

std::wstring LeafOf(const std::wstring& path) { return ExtractFileName(ExcludeTrailingBackslash(path)); }

// "SOFTWARE\..." of a key written "\SOFTWARE\...".
std::wstring SubKeyOf(const std::wstring& key) {
  size_t start = 0;
  while (start < key.size() && key[start] == L'\\') ++start;
  return key.substr(start);
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Deletes a file even when it is read-only. A link in its place is deleted
// itself, never what it points to.
bool RemoveFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(path.c_str())) return true;
  }
  return false;
}

// The list of finished runs beside a journal: "<product>.qrxruns".
std::wstring OutcomeFile(const std::wstring& journalFile) {
  return ChangeFileExt(journalFile, L".qrxruns");
}
constexpr size_t kOutcomesKept = 32;

// A file that can't be read gives no lines, or raises when `raise` is set.
std::vector<std::wstring> ReadLines(const std::wstring& file, bool raise = false) {
  try {
    return ReadCompleteLines(file);
  } catch (...) {
    if (raise) throw;
    return {};
  }
}

// Writes the lines whole under a new name, flushed, then renamed over the
// file (deleted when there are none).
void WriteLines(const std::wstring& file, const std::vector<std::wstring>& lines) {
  if (lines.empty()) {
    DeleteFileW(file.c_str());
    return;
  }
  std::wstring text(1, wchar_t(0xFEFF));
  for (const auto& line : lines) text += line + L"\r\n";
  const std::wstring temporary = file + L".~qrxnew";
  unique_handle h(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!h) return;
  DWORD put = 0;
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const bool written = WriteFile(h.get(), text.data(), bytes, &put, nullptr) && put == bytes && FlushFileBuffers(h.get());
  h.reset();
  if (!written || !MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    DeleteFileW(temporary.c_str());
}

// The restores and deletions a run scheduled for the restart, beside the
// journal: "<product>.qrxrestart", lines "path<TAB>moved-aside copy".
std::wstring RestartFile(const std::wstring& journalFile) { return ChangeFileExt(journalFile, L".qrxrestart"); }

void NoteRestart(const std::wstring& journalFile, const std::wstring& path, const std::wstring& aside) {
  if (journalFile.empty()) return;
  std::vector<std::wstring> lines = ReadLines(RestartFile(journalFile));
  lines.push_back(path + L"\t" + aside);
  WriteLines(RestartFile(journalFile), lines);
}

// A run has since settled these paths (it completed with its own files
// there): what an earlier rollback scheduled for them at the restart is
// withdrawn, and the copies it would have brought back go.
void SettleRestarts(const std::wstring& journalFile, const std::set<std::wstring>& settledKeys) {
  if (journalFile.empty()) return;
  const std::wstring file = RestartFile(journalFile);
  std::vector<std::wstring> lines = ReadLines(file);
  if (lines.empty()) return;
  std::vector<std::wstring> kept;
  for (const auto& line : lines) {
    const size_t tab = line.find(L'\t');
    const std::wstring path = line.substr(0, tab);
    const std::wstring aside = tab == std::wstring::npos ? std::wstring() : line.substr(tab + 1);
    if (!settledKeys.count(Key(path))) {
      kept.push_back(line);
      continue;
    }
    std::vector<std::wstring> names{path};
    if (!aside.empty()) names.push_back(aside);
    bool ok = true;
    WithdrawPendingRenames(names, &ok);
    if (!ok) {
      kept.push_back(line);
      continue;
    }
    if (!aside.empty()) RemoveFile(aside);
  }
  WriteLines(file, kept);
}

// Whether what is at `path` can't be told: the error is not "not found", or
// the volume or share it lies on is not reachable (a "not found" of a path
// whose root is gone says nothing about the file).
bool Unreachable(const std::wstring& path, DWORD error) {
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return true;
  // The root: "X:\" of a drive, "\\server\share\" of a network path.
  std::wstring root;
  if (path.size() >= 3 && path[1] == L':') {
    root = path.substr(0, 3);
  } else if (StartsText(L"\\\\", path)) {
    const size_t server = path.find(L'\\', 2);
    const size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    root = share == std::wstring::npos ? path : path.substr(0, share + 1);
  } else {
    return false;
  }
  return GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// P: nothing inherited from the parent folder; OICI: passed on to what is
// inside; FA: full control for Administrators and SYSTEM only.
constexpr wchar_t kAdminOnlySddl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// The same, and reading for Users (S-1-5-32-545).
constexpr wchar_t kJournalFolderSddl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FR;;;BU)";

}  // namespace

namespace {
unique_local SecurityFromSddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    throw EOSError::FromLastError();
  }
  return unique_local(sd);
}
}  // namespace

unique_local AdminOnlySecurity() { return SecurityFromSddl(kAdminOnlySddl); }

std::wstring RunJournalFolderPath() { return GetSpecialFolder(sfWindows) + L"QRXJournal\\"; }

TInterruptedRun FindInterruptedRun(const std::wstring& productName) {
  const std::wstring file = RunJournalFile(RunJournalFolderPath(), productName);
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_ACCESS_DENIED ? TInterruptedRun::NeedsAdministrator : TInterruptedRun::None;
  }
  unique_handle h(CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h && GetLastError() == ERROR_ACCESS_DENIED) return TInterruptedRun::NeedsAdministrator;
  return TInterruptedRun::Recoverable;
}

std::wstring RunJournalFolder() {
  std::wstring folder = ExcludeTrailingBackslash(RunJournalFolderPath());
  // Only administrators can create a folder in the Windows folder, so a
  // folder of this name was made by an installer run before; it is made
  // with the access list above.
  if (!DirectoryExists(folder)) {
    unique_local sd = SecurityFromSddl(kJournalFolderSddl);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    if (!CreateDirectoryW(folder.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
    }
  }
  return folder + L"\\";
}

std::wstring RunJournalFile(const std::wstring& folder, const std::wstring& productName) {
  std::wstring name = productName;
  for (auto& c : name) {
    if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) c = L'_';
  }
  return IncludeTrailingBackslash(folder) + name + L".qrxjournal";
}

std::wstring PendingRestoreMessage(const std::vector<TPendingRestore>& pending) {
  if (pending.empty()) return {};
  std::wstring text = pending.size() == 1 ? L"O arquivo abaixo não pôde ser restaurado agora:\r\n"
                                          : L"Os arquivos abaixo não puderam ser restaurados agora:\r\n";
  for (const auto& p : pending) text += L"\r\n" + p.Path + L" (" + p.Reason + L")";
  text += pending.size() == 1 ? L"\r\n\r\nEle será restaurado quando o computador for reiniciado."
                              : L"\r\n\r\nEles serão restaurados quando o computador for reiniciado.";
  text += L" Reinicie o computador para concluir.";
  return text;
}

std::wstring RecoveryMessage(const std::wstring& productName, TRunRecord::TRecovery outcome,
                             const std::vector<TPendingRestore>& pending) {
  std::wstring text;
  switch (outcome) {
    case TRunRecord::TRecovery::None:
    case TRunRecord::TRecovery::Failed:
      return {};
    case TRunRecord::TRecovery::RolledBack:
      text = L"A instalação anterior do " + productName +
             L" foi interrompida antes de terminar. O que ela havia alterado foi desfeito.";
      break;
    case TRunRecord::TRecovery::Completed:
      text = L"A instalação anterior do " + productName +
             L" foi interrompida depois de instalar os arquivos. A limpeza que faltava foi concluída.";
      break;
  }
  std::wstring note = PendingRestoreMessage(pending);
  if (!note.empty()) text += L"\r\n\r\n" + note;
  return text;
}

std::wstring IrreversibleMessage(const std::vector<std::wstring>& steps) {
  if (steps.empty()) return {};
  std::wstring text = L"O que não pode ser desfeito:";
  for (const auto& step : steps) text += L"\r\n" + step;
  return text;
}

std::wstring RecoveryReportMessage(const std::wstring& productName, TRunRecord::TRecovery outcome,
                                   const TRunRecord::TRecoveryReport& report) {
  if (outcome != TRunRecord::TRecovery::Failed) {
    std::wstring text = RecoveryMessage(productName, outcome, report.Pending);
    if (outcome == TRunRecord::TRecovery::RolledBack) {
      const std::wstring kept = IrreversibleMessage(report.Irreversible);
      if (!kept.empty()) text += L"\r\n\r\n" + kept;
    }
    return text;
  }
  std::wstring text = L"A instalação anterior do " + productName +
                      L" foi interrompida antes de terminar e não pôde ser desfeita por completo.\r\n\r\n"
                      L"Não foi possível desfazer:";
  for (const auto& failure : report.Failures) text += L"\r\n" + failure;
  const std::wstring kept = IrreversibleMessage(report.Irreversible);
  if (!kept.empty()) text += L"\r\n\r\n" + kept;
  const std::wstring note = PendingRestoreMessage(report.Pending);
  if (!note.empty()) text += L"\r\n\r\n" + note;
  text += L"\r\n\r\nVerifique se as pastas acima estão acessíveis (unidade ou compartilhamento de rede conectado, "
          L"permissão de acesso) e se os arquivos acima não estão abertos por outro programa, e execute o instalador "
          L"novamente. Enquanto isso o " + productName +
          L" não pode ser instalado nem desinstalado.";
  return text;
}

std::wstring RecoverInterruptedRun(const std::wstring& productName, bool* stillInterrupted) {
  if (stillInterrupted) *stillInterrupted = false;
  const std::wstring file = RunJournalFile(RunJournalFolderPath(), productName);
  try {
    TRunRecord::TRecoveryReport report;
    TRunRecord::TRecovery outcome = TRunRecord::Recover(file, nullptr, &report);
    if (stillInterrupted) *stillInterrupted = outcome == TRunRecord::TRecovery::Failed;
    return RecoveryReportMessage(productName, outcome, report);
  } catch (const Exception& e) {
    if (stillInterrupted) *stillInterrupted = FileExists(file);
    return L"A instalação anterior do " + productName + L" foi interrompida antes de terminar e não pôde ser "
           L"desfeita: " + e.Message() + L"\r\n\r\nEnquanto isso o " + productName +
           L" não pode ser instalado nem desinstalado.";
  } catch (...) {
    if (stillInterrupted) *stillInterrupted = FileExists(file);
    return {};
  }
}

// A record dropped without RollBack or Commit leaves its journal for the
// next start, as a run that stopped would.
TRunRecord::~TRunRecord() = default;

void TRunRecord::OpenJournal(const std::wstring& file, const std::wstring& runId) {
  CloseJournal();
  // Never through a journal that is there: that one belongs to a run that
  // has not been finished.
  journal_.reset(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!journal_) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      throw EInOutError(L"Uma instalação anterior deste produto foi interrompida e ainda não foi concluída nem "
                        L"desfeita (" + file + L").", error);
    }
    throw EInOutError(L"Cannot create " + file + L": " + SysErrorMessage(error), error);
  }
  journalFile_ = file;
  runId_ = runId;
  completed_ = false;
  irreversible_.clear();
  const wchar_t bom = 0xFEFF;
  DWORD put = 0;
  WriteFile(journal_.get(), &bom, sizeof(bom), &put, nullptr);
  if (!runId.empty()) JournalLine(std::wstring(1, kRunId) + L"\t" + runId);
}

void TRunRecord::JournalLine(const std::wstring& line) {
  if (!journal_) return;
  std::wstring text = line + L"\r\n";
  DWORD put = 0;
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  // The step must be on the disk before it takes effect: a step that can't
  // be recorded is not taken.
  if (!WriteFile(journal_.get(), text.data(), bytes, &put, nullptr) || put != bytes ||
      !FlushFileBuffers(journal_.get())) {
    throw EInOutError(L"Cannot write " + journalFile_ + L": " + SysErrorMessage(GetLastError()), GetLastError());
  }
}

void TRunRecord::Journal(const TStep& step) { JournalLine(JournalText(step)); }

std::wstring TRunRecord::JournalText(const TStep& step) {
  wchar_t letter = kFile;
  switch (step.kind) {
    case TKind::Folder: letter = kFolder; break;
    case TKind::File: letter = kFile; break;
    case TKind::Replaced: letter = kReplaced; break;
    case TKind::RegistryKey: letter = kRegistry; break;
    case TKind::Temporary: letter = kTemporary; break;
    case TKind::Renamed: letter = kRenamed; break;
    case TKind::RegistryValues: {
      std::wstring lines = std::wstring(1, kKeyValues) + L"\t" + step.path + L"\t" + std::to_wstring(step.values.size());
      for (const auto& value : step.values) lines += L"\r\n" + std::wstring(1, kKeyValue) + L"\t" + RegistryValueText(value);
      return lines;
    }
  }
  std::wstring line(1, letter);
  line += L"\t" + step.path;
  if (!step.aside.empty()) line += L"\t" + step.aside;
  if (step.id.Known) line += std::wstring(L"\t") + kFileIdMark + step.id.Text();
  if (step.folder.Known) line += std::wstring(L"\t") + kFolderIdMark + step.folder.Text();
  return line;
}

void TRunRecord::CloseJournal() {
  if (!journal_) return;
  journal_.reset();
  DeleteFileW(journalFile_.c_str());
  journalFile_.clear();
}

std::wstring TRunRecord::AsideName(const std::wstring& path) {
  return path + L".~qrx" + NewGuidText().substr(1, 8);
}

bool TRunRecord::Known(const std::wstring& path) const { return touched_.count(Key(path)) != 0; }

void TRunRecord::FoldersToCreate(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring current = ExcludeTrailingBackslash(folder);
  while (!current.empty() && !DirectoryExists(current)) {
    missing.push_back(current);
    std::wstring parent = ExcludeTrailingBackslash(ExtractFilePath(current));
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (touched_.insert(Key(*it)).second) {
      steps_.push_back({TKind::Folder, *it, {}});
      Journal(steps_.back());
    }
  }
}

void TRunRecord::PlanTargets(const std::vector<std::wstring>& paths) {
  std::wstring lines;
  for (const auto& path : paths) {
    const std::wstring key = Key(path);
    if (Known(path) || planned_.count(key)) continue;
    TStep step = IsFile(path) ? TStep{TKind::Replaced, path, AsideName(path), IdentityOfPath(path),
                                      IdentityOfPath(ExcludeTrailingBackslash(ExtractFilePath(path)))}
                              : TStep{TKind::File, path, {}};
    if (!lines.empty()) lines += L"\r\n";
    lines += JournalText(step);
    planned_.emplace(key, std::move(step));
  }
  if (!lines.empty()) JournalLine(lines);
}

bool TRunRecord::PrepareTarget(const std::wstring& path) {
  if (Known(path)) return true;
  // A step noted ahead is taken as noted while the disk still matches it.
  const TStep* ahead = nullptr;
  auto plan = planned_.find(Key(path));
  if (plan != planned_.end()) ahead = &plan->second;
  const bool exists = IsFile(path);
  const bool noted = ahead && (ahead->kind == TKind::Replaced) == exists;
  if (exists) {
    // The earlier file and its folder are opened once, without following a
    // link in their place, and the file is renamed through its handle into
    // that folder: a folder swapped since the plan (another identity) is
    // refused, one swapped from now on no longer matters.
    unique_handle file = OpenNoFollow(path, kMoveAccess);
    if (!file) return false;
    unique_handle folder = OpenNoFollow(ExcludeTrailingBackslash(ExtractFilePath(path)), kFolderAccess);
    if (!folder) return false;
    TStep step = noted ? *ahead : TStep{TKind::Replaced, path, AsideName(path), IdentityOf(file.get()),
                                        IdentityOf(folder.get())};
    if ((step.id.Known && IdentityOf(file.get()) != step.id) ||
        (step.folder.Known && IdentityOf(folder.get()) != step.folder) || !ReachedAt(folder.get(), ExtractFilePath(path))) {
      LogLine(LinkRefusedText(path));
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (!noted) Journal(step);
    // A rename inside the folder: no data is copied, and the copy keeps its
    // access list and attributes for the way back.
    if (!RenameByHandle(file.get(), folder.get(), LeafOf(step.aside), false)) return false;
    steps_.push_back(step);
  } else {
    steps_.push_back({TKind::File, path, {}});
    if (!noted) Journal(steps_.back());
  }
  if (plan != planned_.end()) planned_.erase(plan);
  touched_.insert(Key(path));
  return true;
}

void TRunRecord::TemporaryFile(const std::wstring& path) { TemporaryFiles({path}); }

void TRunRecord::TemporaryFiles(const std::vector<std::wstring>& paths) {
  std::wstring lines;
  for (const auto& path : paths) {
    steps_.push_back({TKind::Temporary, path, {}});
    if (!lines.empty()) lines += L"\r\n";
    lines += JournalText(steps_.back());
  }
  if (!lines.empty()) JournalLine(lines);
}

void TRunRecord::RegistryKeyCreated(const std::wstring& key) {
  steps_.push_back({TKind::RegistryKey, key, {}});
  Journal(steps_.back());
}

void TRunRecord::RegistryKeyToWrite(const std::wstring& key) {
  HKEY open = nullptr;
  const LONG result =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, SubKeyOf(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &open);
  if (result == ERROR_FILE_NOT_FOUND) {
    RegistryKeyCreated(key);
    return;
  }
  if (result != ERROR_SUCCESS) {
    throw EInOutError(L"Cannot read HKEY_LOCAL_MACHINE" + key + L": " + SysErrorMessage(result), result);
  }
  TStep step{TKind::RegistryValues, key, {}};
  step.values = RegistryValuesOf(open);
  step.announced = step.values.size();
  RegCloseKey(open);
  // The key and all its values in one write.
  steps_.push_back(std::move(step));
  Journal(steps_.back());
}

std::wstring TRunRecord::MovedAsideCopy(const std::wstring& path) const {
  for (const auto& step : steps_) {
    if (step.kind == TKind::Replaced && SameText(step.path, path)) return step.aside;
  }
  return {};
}

void TRunRecord::Placed(const std::wstring& path) {
  const TFileIdentity id = IdentityOfPath(path);
  if (!id.Known) return;
  placed_[Key(path)] = id;
  if (!identityLines_.empty()) identityLines_ += L"\r\n";
  identityLines_ += std::wstring(1, kIdentity) + L"\t" + path + L"\t" + kFileIdMark + id.Text();
  if (placed_.size() % 32 == 0) FlushIdentities();
}

void TRunRecord::FlushIdentities() {
  if (identityLines_.empty()) return;
  std::wstring lines;
  lines.swap(identityLines_);
  JournalLine(lines);
}

// Deletes the file at `path` when it is the run's own: the one of identity
// `id` when that is known, else one reached at that very path (no junction
// or link on the way). Through the handle that was checked, so nothing else
// is deleted whatever happens to the path meanwhile. True when it is gone
// (or was not there); false when it stays, with the path in refused_ when
// it was not the run's.
bool TRunRecord::RemoveChecked(const std::wstring& path, const TFileIdentity& id) {
  unique_handle h = OpenNoFollow(path, kMoveAccess);
  if (!h) return Missing(GetLastError());
  const bool own = id.Known ? IdentityOf(h.get()) == id : ReachedAt(h.get(), path);
  if (!own) {
    refused_.push_back(path);
    LogLine(LinkRefusedText(path));
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return DeleteByHandle(h.get());
}

// Puts a moved-aside file back under its name, through the handles of the
// copy and of its folder, both checked against the identities the journal
// has for them. True when done, when there was nothing to put back, or when
// it is scheduled for the restart; false (with the step in failures_) when
// it could be neither.
bool TRunRecord::RestoreChecked(const TStep& step) {
  unique_handle aside = OpenNoFollow(step.aside, kMoveAccess);
  // Only a copy that really was moved aside is put back (the journal names
  // the aside name before the move).
  if (!aside) {
    if (Unreachable(step.aside, GetLastError())) {
      failures_.push_back(LongPathOf(step.path) + L" (" + LastErrorText() + L")");
      return false;
    }
    return true;
  }
  const std::wstring folderPath = ExcludeTrailingBackslash(ExtractFilePath(step.path));
  unique_handle folder = OpenNoFollow(folderPath, kFolderAccess);
  const bool own = (step.id.Known ? IdentityOf(aside.get()) == step.id : ReachedAt(aside.get(), step.aside)) &&
                   folder &&
                   (step.folder.Known ? IdentityOf(folder.get()) == step.folder : ReachedAt(folder.get(), folderPath));
  if (!own) {
    refused_.push_back(step.aside);
    LogLine(LinkRefusedText(step.aside));
    return true;
  }
  if (RenameByHandle(aside.get(), folder.get(), LeafOf(step.path), true)) return true;
  const std::wstring reason = LastErrorText();
  aside.reset();
  auto fail = [&] {
    failures_.push_back(LongPathOf(step.path) + L" (" + LastErrorText() + L")");
    return false;
  };
  // The run's file is still in use: the earlier one takes its place when
  // the computer restarts, before anything can hold it again.
  if (IsFile(step.path) && !MoveFileExW(step.path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return fail();
  if (!MoveFileExW(step.aside.c_str(), step.path.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
    return fail();
  pending_.push_back({LongPathOf(step.path), reason});
  NoteRestart(journalFile_, step.path, step.aside);
  return true;
}

bool TRunRecord::Undo(const TStep& step) {
  auto fail = [&](const std::wstring& path) {
    failures_.push_back(LongPathOf(path) + L" (" + LastErrorText() + L")");
    return false;
  };
  switch (step.kind) {
    case TKind::File:
    case TKind::Temporary: {
      TFileIdentity id = step.id;
      auto placed = placed_.find(Key(step.path));
      if (!id.Known && step.kind == TKind::File && placed != placed_.end()) id = placed->second;
      // Within the run, a name the run never placed a file under holds
      // nothing of the run's.
      if (step.kind == TKind::File && !recovering_ && placed == placed_.end()) break;
      const size_t refusedBefore = refused_.size();
      if (RemoveChecked(step.path, id)) {
        // "Not found" on a drive or share that is gone says nothing of the file.
        if (GetFileAttributesW(step.path.c_str()) == INVALID_FILE_ATTRIBUTES && Unreachable(step.path, GetLastError()))
          return fail(step.path);
        break;
      }
      // Not the run's file (a link or another file in its place): left alone.
      if (refused_.size() != refusedBefore) break;
      if (!IsFile(step.path)) break;
      // In use: it goes when the computer restarts.
      if (!MoveFileExW(step.path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return fail(step.path);
      if (step.kind == TKind::File) NoteRestart(journalFile_, step.path, L"");
      break;
    }
    case TKind::Replaced:
      // The run's file goes as the earlier one comes back under its name
      // (the rename replaces it).
      if (!RestoreChecked(step)) return false;
      break;
    case TKind::Renamed: {
      // Back under its name, when the rename was made and nothing has taken
      // the name since.
      if (!DirectoryExists(step.aside)) {
        if (GetFileAttributesW(step.aside.c_str()) == INVALID_FILE_ATTRIBUTES &&
            Unreachable(step.aside, GetLastError()))
          return fail(step.path);
        break;
      }
      if (DirectoryExists(step.path)) break;
      if (!MoveFileExW(step.aside.c_str(), step.path.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(step.path);
      break;
    }
    case TKind::Folder:
      // Only when empty: anything else in it was not put there by the run.
      // A link in its place is removed itself, never what it leads to.
      // An empty folder left behind harms nothing and is not reported.
      RemoveDirectoryW(step.path.c_str());
      break;
    case TKind::RegistryValues: {
      // The key as it was: its earlier values back, the run's own gone (a
      // key deleted since is made again).
      HKEY key = nullptr;
      LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SubKeyOf(step.path).c_str(), 0, nullptr, 0,
                                    KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
      if (result == ERROR_SUCCESS) {
        result = RestoreRegistryValues(key, step.values);
        if (result == ERROR_SUCCESS) result = RegFlushKey(key);
        RegCloseKey(key);
      }
      if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        failures_.push_back(L"HKEY_LOCAL_MACHINE" + step.path + L" (" + LastErrorText() + L")");
        return false;
      }
      break;
    }
    case TKind::RegistryKey: {
      TQRXRegistry reg;
      reg.SetRootKey(HKEY_LOCAL_MACHINE);
      if (!reg.DeleteKey(step.path) && reg.KeyExists(step.path)) {
        failures_.push_back(L"HKEY_LOCAL_MACHINE" + step.path + L" (" + LastErrorText() + L")");
        return false;
      }
      break;
    }
  }
  return true;
}

void TRunRecord::RollBack() {
  pending_.clear();
  failures_.clear();
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) Undo(*it);
  steps_.clear();
  touched_.clear();
  planned_.clear();
  placed_.clear();
  identityLines_.clear();
  if (!failures_.empty()) {
    // The journal stays for the next start, which tries again.
    journal_.reset();
    journalFile_.clear();
    return;
  }
  if (!journalFile_.empty()) NoteOutcome(journalFile_, runId_, L'R');
  CloseJournal();
}

void TRunRecord::MarkCompleted() {
  if (completed_) return;
  FlushIdentities();
  // From here on the run is finished, not undone, should it stop.
  JournalLine(std::wstring(1, kCompleted));
  completed_ = true;
}

void TRunRecord::Commit() {
  MarkCompleted();
  atRestart_.clear();
  for (const auto& step : steps_) {
    if (step.kind == TKind::Temporary) RemoveChecked(step.path, step.id);
    if (step.kind != TKind::Replaced) continue;
    if (!RemoveChecked(step.aside, step.id) && GetLastError() != ERROR_ACCESS_DENIED &&
        MoveFileExW(step.aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      atRestart_.push_back({step.path, step.aside});
  }
  SettleRestarts(journalFile_, touched_);
  steps_.clear();
  touched_.clear();
  placed_.clear();
  if (!journalFile_.empty()) NoteOutcome(journalFile_, runId_, L'C');
  CloseJournal();
}

void TRunRecord::FolderRenamed(const std::wstring& from, const std::wstring& to) {
  steps_.push_back({TKind::Renamed, from, to});
  Journal(steps_.back());
}

void TRunRecord::Irreversible(const std::wstring& what) {
  irreversible_.push_back(what);
  JournalLine(std::wstring(1, kIrreversible) + L"\t" + what);
}

void TRunRecord::NoteOutcome(const std::wstring& journalFile, const std::wstring& runId, wchar_t outcome) {
  if (runId.empty()) return;
  const std::wstring file = OutcomeFile(journalFile);
  std::vector<std::wstring> lines = ReadLines(file);
  lines.push_back(runId + L"\t" + outcome);
  if (lines.size() > kOutcomesKept) lines.erase(lines.begin(), lines.end() - kOutcomesKept);
  WriteLines(file, lines);
}

wchar_t TRunRecord::RunOutcome(const std::wstring& journalFile, const std::wstring& runId) {
  if (runId.empty()) return 0;
  std::vector<std::wstring> outcomes = ReadLines(OutcomeFile(journalFile));
  for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
    if (it->size() == runId.size() + 2 && StartsText(runId + L"\t", *it)) return it->back();
  }
  std::vector<std::wstring> journal = ReadLines(journalFile);
  if (journal.empty() || journal.front() != std::wstring(1, kRunId) + L"\t" + runId) return 0;
  for (const auto& line : journal) {
    if (line == std::wstring(1, kCompleted)) return L'C';
  }
  return L'I';
}

TRunRecord::TRecovery TRunRecord::Recover(const std::wstring& journalFile, std::vector<TPendingRestore>* pending,
                                          TRecoveryReport* report) {
  if (!FileExists(journalFile)) return TRecovery::None;
  // A journal that can't be read is not taken for an empty one.
  std::vector<std::wstring> lines = ReadLines(journalFile, true);
  TRunRecord record;
  record.recovering_ = true;
  record.journalFile_ = journalFile;  // where its restarts are noted
  bool completed = false;
  std::wstring runId;
  for (const std::wstring& line : lines) {
    if (line.empty()) continue;
    std::vector<std::wstring> parts;
    size_t from = 2;
    if (line.size() > 2) {
      for (;;) {
        size_t tab = line.find(L'\t', from);
        parts.push_back(line.substr(from, tab == std::wstring::npos ? std::wstring::npos : tab - from));
        if (tab == std::wstring::npos) break;
        from = tab + 1;
      }
    }
    // The identities follow the paths, each with its mark.
    TFileIdentity id, folder;
    while (!parts.empty() && !parts.back().empty() &&
           (parts.back()[0] == kFileIdMark || parts.back()[0] == kFolderIdMark)) {
      (parts.back()[0] == kFileIdMark ? id : folder) = TFileIdentity::FromText(parts.back().substr(1));
      parts.pop_back();
    }
    switch (line[0]) {
      case kCompleted: completed = true; break;
      case kRunId: if (!parts.empty()) runId = parts[0]; break;
      case kIrreversible: if (!parts.empty()) record.irreversible_.push_back(parts[0]); break;
      case kFolder: if (!parts.empty()) record.steps_.push_back({TKind::Folder, parts[0], {}}); break;
      case kFile: if (!parts.empty()) record.steps_.push_back({TKind::File, parts[0], {}, id, {}}); break;
      case kTemporary: if (!parts.empty()) record.steps_.push_back({TKind::Temporary, parts[0], {}, id, {}}); break;
      case kRegistry: if (!parts.empty()) record.steps_.push_back({TKind::RegistryKey, parts[0], {}}); break;
      case kReplaced:
        if (parts.size() >= 2) record.steps_.push_back({TKind::Replaced, parts[0], parts[1], id, folder});
        break;
      case kIdentity:
        if (!parts.empty() && id.Known) record.placed_[Key(parts[0])] = id;
        break;
      case kRenamed:
        if (parts.size() >= 2) record.steps_.push_back({TKind::Renamed, parts[0], parts[1]});
        break;
      case kKeyValues:
        if (parts.size() >= 2) {
          TStep step{TKind::RegistryValues, parts[0], {}};
          step.announced = static_cast<size_t>(std::wcstoul(parts[1].c_str(), nullptr, 10));
          record.steps_.push_back(std::move(step));
        }
        break;
      case kKeyValue: {
        TRegistryValue value;
        if (parts.size() >= 3 && !record.steps_.empty() && record.steps_.back().kind == TKind::RegistryValues &&
            record.steps_.back().values.size() < record.steps_.back().announced &&
            RegistryValueFromText(parts[0], parts[1], parts[2], value))
          record.steps_.back().values.push_back(std::move(value));
        break;
      }
      default: break;
    }
  }
  // A path noted ahead as one to create and found taken when its turn came
  // has its file moved aside under a later line: it was never the run's.
  std::set<std::wstring> replaced;
  for (const auto& step : record.steps_)
    if (step.kind == TKind::Replaced) replaced.insert(Key(step.path));
  // A key whose earlier values are not all in the journal was never
  // written: the run stopped while it noted them.
  record.steps_.erase(std::remove_if(record.steps_.begin(), record.steps_.end(),
                                     [&](const TStep& step) {
                                       return (step.kind == TKind::File && replaced.count(Key(step.path)) != 0) ||
                                              (step.kind == TKind::RegistryValues &&
                                               step.values.size() != step.announced);
                                     }),
                      record.steps_.end());
  TRecovery outcome = TRecovery::RolledBack;
  if (completed) {
    for (const auto& step : record.steps_) {
      if (step.kind == TKind::Temporary) record.RemoveChecked(step.path, step.id);
      if (step.kind == TKind::Replaced && !record.RemoveChecked(step.aside, step.id) &&
          GetLastError() != ERROR_ACCESS_DENIED && IsFile(step.aside)) {
        MoveFileExW(step.aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      }
    }
    std::set<std::wstring> settled;
    for (const auto& step : record.steps_) {
      if (step.kind == TKind::File || step.kind == TKind::Replaced) settled.insert(Key(step.path));
    }
    SettleRestarts(journalFile, settled);
    outcome = TRecovery::Completed;
  } else {
    for (auto it = record.steps_.rbegin(); it != record.steps_.rend(); ++it) record.Undo(*it);
    if (pending) *pending = record.pending_;
    if (!record.failures_.empty()) outcome = TRecovery::Failed;
  }
  if (report) {
    report->Pending = record.pending_;
    report->Failures = record.failures_;
    report->Irreversible = record.irreversible_;
  }
  // A step not undone keeps the journal: the next start tries again, and
  // nothing else is done for the product meanwhile.
  if (outcome == TRecovery::Failed) return outcome;
  NoteOutcome(journalFile, runId, completed ? L'C' : L'R');
  DeleteFileW(journalFile.c_str());
  return outcome;
}

std::vector<std::wstring> ReadCompleteLines(const std::wstring& file) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
  std::wstring text;
  if (bytes.size() >= 2) {
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
  }
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace qrx
