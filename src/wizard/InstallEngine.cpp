// The install engine: install run, copy phases, actions, rollback and
// caminho.ini. The program-list entry is in ProgramListEntry.cpp, the
// launcher's registration run in Registration.cpp.
#include "wizard/InstallEngine.h"

#include <shellapi.h>

#include <algorithm>
#include <map>
#include <cmath>

#include "QRXSettings.h"
#include "definition/MadeFolders.h"
#include "support/CommandLine.h"
#include "support/Exceptions.h"
#include "database/UnitRemoveFIB.h"
#include "support/DiskFlush.h"
#include "support/Handles.h"
#include "support/InstallLog.h"
#include "support/QRXUtilFiles.h"
#include "support/QRXRegistry.h"
#include "support/RelativeFiles.h"
#include "support/RestartManager.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "support/UserProfile.h"

namespace qrx {

namespace {

constexpr const wchar_t* kUsersSid = L"S-1-5-32-545";
constexpr const wchar_t* kSectionInstalacao = L"Instalacao";

std::int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void WriteIni(const std::wstring& file, const wchar_t* section, const wchar_t* key,
              const std::wstring& value) {
  if (!WritePrivateProfileStringW(section, key, value.c_str(), file.c_str())) {
    throw EInOutError::FromLastError();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain pieces

std::vector<std::uint8_t> HexTextToBytes(const std::wstring& text, const std::wstring& valueName) {
  // Binary registry values are written as hexadecimal digits, two per byte.
  auto fail = [&]() {
    return Exception(Format(L"Valor binário inválido para '%s': \"%s\". Informe dígitos hexadecimais, dois por byte.",
                            valueName.c_str(), text.c_str()));
  };
  auto digit = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) throw fail();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) throw fail();
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

std::int32_t RegistryNumericValue(const std::wstring& text) {
  int value = 0;
  if (!TryStrToInt(text, value)) {
    throw Exception(Format(L"'%s' is not a valid integer value", text.c_str()));
  }
  return value;
}

bool RegistryBooleanValue(const std::wstring& text) {
  if (SameText(text, L"True")) return true;
  if (SameText(text, L"False")) return false;
  long long number = 0;
  if (TryStrToInt64(text, number)) return number != 0;
  throw Exception(Format(L"'%s' is not a valid boolean value", text.c_str()));
}

std::wstring ComposeMenuFolder(const std::wstring& selectedItem, const std::wstring& editText) {
  std::wstring text = editText;
  if (!text.empty() && text.back() == L'\\') text.pop_back();
  std::wstring kept;
  size_t pos = text.rfind(L'\\');
  if (pos != std::wstring::npos) kept = text.substr(pos);
  return selectedItem + kept;
}

std::vector<std::wstring> ConfirmationLines(const std::wstring& nome, const std::wstring& destination,
                                            const std::wstring& menuFolder) {
  return {L"",
          L"O " + nome + L" será instalado na pasta:",
          L"> " + destination,
          L"",
          L"Pasta no menu iniciar:",
          L"> " + menuFolder,
          L"",
          L"Modo de instalação:",
          L"> Completo"};
}

int CopyPercent(std::int64_t transferred, std::int64_t total) {
  // A file of length 0 is complete as soon as it exists.
  if (total <= 0) return 100;
  double percent = static_cast<double>(transferred) / static_cast<double>(total) * 100.0;
  return std::clamp(static_cast<int>(std::floor(percent)), 0, 100);
}

namespace {

// A folder text whose macro is unknown (or names an unset variable) expands
// to nothing, and what is left ("\\Dados\\") is relative to the current
// drive: nothing is written there.
void CheckDestination(const TRecArquivo& entry) {
  if (entry.Tipo == ftUnknown) return;
  if (profile::HandedOver() && (entry.Tipo == ftDesktop || entry.Tipo == ftProgramMenu || entry.Tipo == ftFree)) {
    // A folder of the user's that the launcher handed over and this copy
    // refused is never written into (support/UserProfile.h).
    profile::TConsulted consulted;
    GetFileTypePath(entry.Tipo, entry.Texto);
    if (!consulted.Refused().empty())
      throw Exception(L"O arquivo " + entry.Nome + L" não foi instalado. " + consulted.Refused());
  }
  if (IsFullFolderPath(entry.Path)) return;
  throw Exception(L"A pasta destino do arquivo " + entry.Nome + L" não é um caminho completo: \"" + entry.Path +
                  L"\"" + (entry.Tipo == ftFree ? L" (de \"" + entry.Texto + L"\")" : L"") +
                  L". Verifique a macro da pasta na definição da instalação; nada foi gravado nesse local.");
}


// The programs that hold a file the run cannot replace, named as Windows
// Installer names them (Restart Manager), for the question and the log.
std::wstring InUseNote(const std::wstring& file, DWORD error) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) return {};
  const std::wstring users = FileUsersText(ProgramsUsingFile(file));
  if (users.empty()) return {};
  LogLine(L"Arquivo em uso: " + file + L", por " + users);
  return L"\r\n\r\nProgramas que estão usando o arquivo: " + users;
}

bool IsAbsolutePath(const std::wstring& path) {
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::wstring FullPathOf(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

// The file a program name of an action stands for, or empty.
std::wstring FindActionProgram(std::wstring name, const std::wstring& packageFolder,
                               const std::wstring& systemFolder) {
  if (name.empty()) return {};
  size_t slash = name.find_last_of(L"\\/");
  bool bare = slash == std::wstring::npos;
  if (name.find(L'.', bare ? 0 : slash + 1) == std::wstring::npos) name += L".exe";
  if (IsAbsolutePath(name)) {
    std::wstring full = FullPathOf(name);
    return FileExists(full) ? full : std::wstring();
  }
  // Inside the package, also after ".." is resolved.
  std::wstring inPackage = FullPathOf(packageFolder + name);
  if (StartsText(packageFolder, inPackage) && FileExists(inPackage)) return inPackage;
  if (bare && FileExists(systemFolder + name)) return systemFolder + name;
  return {};
}

}  // namespace

TActionProgram ResolveActionProgram(const std::wstring& commandLine, const std::wstring& packageFolder,
                                    const std::wstring& systemFolder) {
  const std::wstring package = IncludeTrailingBackslash(FullPathOf(packageFolder));
  const std::wstring system = IncludeTrailingBackslash(systemFolder);
  const wchar_t* blanks = L" \t";
  TActionProgram result;
  std::wstring arguments;
  size_t start = commandLine.find_first_not_of(blanks);
  if (start == std::wstring::npos) return result;
  if (commandLine[start] == L'"') {
    size_t close = commandLine.find(L'"', start + 1);
    std::wstring name = commandLine.substr(start + 1, close == std::wstring::npos ? std::wstring::npos
                                                                                  : close - start - 1);
    result.Application = FindActionProgram(name, package, system);
    if (close != std::wstring::npos) arguments = commandLine.substr(close + 1);
  } else {
    // Shortest candidate first: "C:\Pasta Nova\a.exe /s" tries "C:\Pasta.exe",
    // then "C:\Pasta Nova\a.exe".
    size_t end = start;
    while (result.Application.empty()) {
      end = commandLine.find_first_of(blanks, end);
      std::wstring name = commandLine.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      result.Application = FindActionProgram(name, package, system);
      if (!result.Application.empty() && end != std::wstring::npos) arguments = commandLine.substr(end);
      if (end == std::wstring::npos) break;
      end = commandLine.find_first_not_of(blanks, end);
      if (end == std::wstring::npos) break;
    }
  }
  if (!result.Application.empty()) result.CommandLine = L"\"" + result.Application + L"\"" + arguments;
  return result;
}

// ---------------------------------------------------------------------------
// The engine

TInstallEngine::TInstallEngine(TInstallIni& ini, IInstallUI& ui, TInstallServices& services,
                               std::wstring packageFolder)
    : FIni(ini), FUI(ui), FServices(services),
      FPackageFolder(IncludeTrailingBackslash(packageFolder)) {}

std::wstring TInstallEngine::CaminhoIniPath() const {
  return FPackageFolder + L"caminho.ini";
}

std::wstring TInstallEngine::ProgramPath() const {
  return IncludeTrailingBackslash(Destination) + FIni.Aplicativo();
}

std::function<void(const std::wstring& target)>& BeforePlacingFile() {
  static std::function<void(const std::wstring&)> hook;
  return hook;
}

std::function<void(const wchar_t* point)>& RunEndPoint() {
  static std::function<void(const wchar_t*)> hook;
  return hook;
}

TPackageSource& TInstallEngine::Package() {
  if (Source) return *Source;
  if (!FOwnSource) FOwnSource = std::make_unique<TFolderPackage>(FPackageFolder);
  return *FOwnSource;
}

std::wstring TInstallEngine::TemporaryName(const std::wstring& target) {
  return target + L".~qrxnew" + NewGuidText().substr(1, 8);
}

bool TInstallEngine::WillInstall(const TRecArquivo& entry) {
  // An archive whose copy exists is always unpacked again.
  return entry.Tipo != ftUnknown && (!entry.AlreadyExists || entry.Sobrescrever || entry.Descompactar);
}

void TInstallEngine::PlanBytes() {
  FRunBytes = 0;
  FDoneBytes = 0;
  FShownPercent = -1;
  for (const auto& entry : FIni.Arquivos()) {
    if (!WillInstall(entry)) continue;
    std::int64_t size = Package().SizeOf(entry.Nome);
    if (size > 0) FRunBytes += static_cast<std::uint64_t>(size);
  }
}

void TInstallEngine::AddBytes(std::uint64_t bytes) {
  FDoneBytes += bytes;
  int percent = FRunBytes == 0 ? 100
                               : CopyPercent(static_cast<std::int64_t>(std::min(FDoneBytes, FRunBytes)),
                                             static_cast<std::int64_t>(FRunBytes));
  if (percent != FShownPercent) {
    FShownPercent = percent;
    FUI.SetCurrentPos(percent);
  }
}

std::wstring TInstallEngine::WriteFiles(const std::vector<TPackageSource::TPlacement>& files) {
  if (files.empty()) return {};
  // The package is read on a worker thread while this thread serves the
  // window (progress, the close box) and passes a cancel on to the worker.
  struct TJob {
    TPackageSource* source;
    const std::vector<TPackageSource::TPlacement>* files;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> written{0};
    std::wstring error;
    bool damaged = false;
  } job{&Package(), &files};
  LPTHREAD_START_ROUTINE body = [](void* data) WINAPI -> DWORD {
    auto* j = static_cast<TJob*>(data);
    try {
      j->error = j->source->Write(*j->files, j->stop, [j](std::uint64_t bytes) { j->written += bytes; });
    } catch (const EPackageDamaged& e) {
      j->damaged = true;
      j->error = e.Message();
    } catch (const Exception& e) {
      j->error = e.Message();
    } catch (const std::exception& e) {
      j->error = Utf8ToWide(e.what());
    }
    return 0;
  };
  DWORD id = 0;
  unique_handle thread(CreateThread(nullptr, 0, body, &job, 0, &id));
  if (!thread) return SysErrorMessage(GetLastError());
  std::uint64_t counted = 0;
  auto update = [&] {
    std::uint64_t now = job.written.load();
    if (now > counted) {
      AddBytes(now - counted);
      counted = now;
    }
  };
  HANDLE h = thread.get();
  for (;;) {
    DWORD r = MsgWaitForMultipleObjectsEx(1, &h, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    update();
    if (r == WAIT_OBJECT_0) break;
    FUI.ProcessMessages();
    if (CopyCancelled) job.stop.store(true);
  }
  update();
  // A damaged package ends the run (rolled back by the caller): no retry
  // can read it.
  if (job.damaged) throw EPackageDamaged(job.error);
  return job.error;
}

bool TInstallEngine::CopyFiles(bool firstPhase, TUnInstallLog& log) {
  FUI.PlacingFiles(true);
  struct TPlaced {
    IInstallUI& ui;
    ~TPlaced() { ui.PlacingFiles(false); }
  } placed{FUI};
  auto& files = FIni.Arquivos();
  FUI.SetOverallPos(0);
  FUI.SetOverallMax(static_cast<int>(files.size()));
  FShownPercent = -1;
  AddBytes(0);
  // First every file of the phase is written from the package under a
  // temporary name of our own beside its target (several at once); then the
  // entries are gone through in their order and each file is put in place
  // by a rename. No file ever stands half written under its final name.
  std::vector<std::wstring> temporary(files.size());
  std::vector<TPackageSource::TPlacement> batch;
  for (auto& entry : files) {
    if ((entry.Tipo == ftFree) == firstPhase) continue;
    if (!firstPhase) {
      // A free folder text may name a folder that an action has just created.
      entry.Path = GetFileTypePath(entry.Tipo, entry.Texto);
      entry.FullName = entry.Path + entry.Nome;
    }
    // Every destination of the phase is checked before anything is written.
    CheckDestination(entry);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    auto& entry = files[i];
    bool isFree = entry.Tipo == ftFree;
    if (isFree == firstPhase) continue;
    if (!WillInstall(entry) || entry.Descompactar) continue;
    PrepareFolder(entry.Path);
    // A folder that leads elsewhere gets nothing written into it; the entry
    // reports it when its turn comes.
    if (!Redirection(entry.FullName).empty()) continue;
    temporary[i] = TemporaryName(entry.FullName);
    batch.push_back({entry.Nome, temporary[i]});
  }
  {
    // Noted in the journal together, before any of them is created.
    std::vector<std::wstring> noted;
    for (const auto& placement : batch) noted.push_back(placement.Target);
    FRecord->TemporaryFiles(noted);
  }
  if (!batch.empty() && !CopyCancelled) {
    FUI.SetStatus(L"Copiando arquivo " + batch.front().Name + L"...");
    FUI.ProcessMessages();
    WriteFiles(batch);  // a file that is missing afterwards is written again, alone, at its turn
    if (CopyCancelled) return false;
  }

  // How each written file will be put in place is noted in the journal at
  // once (one write to the disk rather than one per file).
  {
    std::vector<std::wstring> targets;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!temporary[i].empty()) targets.push_back(files[i].FullName);
    }
    FRecord->PlanTargets(targets);
  }

  // The name of the file being placed, the overall bar and the window's
  // repaint come at most twenty times a second (the first file always): a
  // product of many small files would otherwise spend more time painting
  // than placing.
  ULONGLONG lastShown = 0;
  int stepped = 0;
  struct TShowSteps {
    IInstallUI& ui;
    const int& stepped;
    ~TShowSteps() { ui.SetOverallPos(stepped); }
  } showSteps{FUI, stepped};
  for (size_t i = 0; i < files.size(); ++i) {
    auto& entry = files[i];
    bool isFree = entry.Tipo == ftFree;
    if (isFree == firstPhase) continue;
    const ULONGLONG now = GetTickCount64();
    if (lastShown == 0 || now - lastShown >= 50) {
      lastShown = now;
      FUI.SetOverallPos(stepped);
      FUI.SetStatus(L"Copiando arquivo " + entry.Nome + L"...");
      FUI.ProcessMessages();
    }
    if (CopyCancelled) return false;
    if (entry.Descompactar && entry.AlreadyExists) {
      // Moved aside rather than deleted, so that an undone run puts it back.
      FRecord->MoveAsideForDelete(entry.FullName);
      entry.AlreadyExists = false;
    }
    const bool existed = entry.AlreadyExists;
    if (WillInstall(entry)) {
      if (!InstallEntry(entry, temporary[i], log)) return false;
      if (!entry.Descompactar) {
        LogLine(std::wstring(existed ? L"Arquivo substituído: " : L"Arquivo instalado: ") + entry.FullName + L" (" +
                IntToStr(FileSize(entry.FullName)) + L" bytes)");
      }
    } else if (entry.Tipo != ftUnknown) {
      LogLine(L"Arquivo mantido: " + entry.FullName);
      // An existing file kept in place belongs to the product all the same.
      if (entry.ApagarDesinst && !entry.Descompactar) log.AddLog(entry.FullName);
    } else {
      LogLine(L"Arquivo ignorado (tipo desconhecido): " + entry.Nome);
    }
    ++stepped;
  }
  return true;
}

void TInstallEngine::PrepareFolder(const std::wstring& folder) {
  if (folder.empty() || DirectoryExists(folder)) return;
  // A folder that can't be made shows up as a copy error later.
  FRecord->FoldersToCreate(folder);
  try {
    if (!FServices.CreateFolders(folder, FMadeFolders))
      LogLine(L"Não foi possível criar a pasta " + folder + L": " + SysErrorMessage(GetLastError()));
  } catch (const Exception&) {
  }
}

std::wstring TInstallEngine::Redirection(const std::wstring& path) const {
  std::wstring link = RedirectingEntry(path, Destination);
  if (link.empty()) return {};
  return L"O caminho " + LongPathOf(link) +
         L" é um link (junção, link simbólico ou arquivo com mais de um nome) que não foi criado por esta "
         L"instalação. Por segurança nada é gravado, liberado ou apagado através dele.";
}

bool TInstallEngine::InstallEntry(TRecArquivo& entry, std::wstring& temporary, TUnInstallLog& log) {
  PrepareFolder(entry.Path);
  if (!entry.Descompactar) {
    if (!PlaceOne(entry, temporary)) return false;
    FGrant.push_back(entry.FullName);
    FPlaced.push_back(entry.FullName);
    InstalledBytes += FileSize(entry.FullName);
    if (entry.ApagarDesinst) log.AddLog(entry.FullName);
    return true;
  }
  const std::int64_t size = Package().SizeOf(entry.Nome);
  if (!UnpackOne(entry, log)) return false;
  if (size > 0) AddBytes(static_cast<std::uint64_t>(size));
  return true;
}

bool TInstallEngine::PlaceOne(TRecArquivo& entry, std::wstring& temporary) {
  for (;;) {
    std::wstring error = Redirection(entry.FullName);
    // The folder is opened once it is checked; the file is renamed into
    // place through that handle, so a folder swapped for a link from now on
    // changes nothing.
    TCheckedFolder folder;
    if (error.empty() && !folder.Open(ExtractFilePath(entry.FullName))) error = folder.Refused();
    if (error.empty() && (temporary.empty() || !FileExists(temporary))) {
      // Not written with the others (or removed since): written alone now.
      if (temporary.empty()) {
        temporary = TemporaryName(entry.FullName);
        FRecord->TemporaryFile(temporary);
      }
      error = WriteFiles({{entry.Nome, temporary}});
      if (CopyCancelled) return false;
      if (error.empty() && !FileExists(temporary)) error = SysErrorMessage(ERROR_FILE_NOT_FOUND);
    }
    if (error.empty()) {
      // A file already there is moved aside first (kept for the way back);
      // one that can't be moved (in use) is reported like a failed copy.
      // A name the run has placed before (an entry listed twice) is the
      // run's own and is replaced; any other is free once its file is aside.
      const DWORD replace = FRecord->Prepared(entry.FullName) ? MOVEFILE_REPLACE_EXISTING : 0;
      bool ready = FRecord->PrepareTarget(entry.FullName);
      if (ready && BeforePlacingFile()) BeforePlacingFile()(entry.FullName);
      if (ready && folder.Rename(ExtractFileName(temporary), ExtractFileName(entry.FullName), replace != 0)) {
        FRecord->Placed(entry.FullName);
        temporary.clear();
        return true;
      }
      const DWORD code = GetLastError();
      error = FServices.LastErrorText();
      error += InUseNote(entry.FullName, code);
    }
    int answer = FUI.Ask(TAskKind::Error,
                         L"Erro ao copiar arquivo " + entry.FullName + L" ao destino " + entry.Path + L"!" +
                             L"\r\n\r\n" + L"Erro: " + error + L"\r\n\r\n" +
                             L"Clique em Repetir para tentar novamente ou em Cancelar para abortar o processo de instalação!",
                         {abRetry, abCancel});
    if (answer != arRetry) {
      CopyCancelled = true;
      return false;
    }
    FUI.ProcessMessages();
  }
}

bool TInstallEngine::UnpackOne(TRecArquivo& entry, TUnInstallLog& log) {
  const std::wstring folder = IncludeTrailingBackslash(ExtractFilePath(entry.FullName));
  std::wstring archive;
  try {
    archive = Package().Local(entry.Nome);
  } catch (const Exception& e) {
    archive = FPackageFolder + entry.Nome;
  }
  for (;;) {
    std::vector<std::wstring> names;
    std::wstring error;
    // Stored path ('\\' separators) -> the temporary name it is written to.
    std::map<std::wstring, std::wstring> temporaries;
    TExtractCall call;
    call.Archive = archive;
    call.DestDir = folder;
    call.IsCancelled = [this]() { return CopyCancelled; };
    call.BeforeExtract = [this, &folder, &temporaries](const std::vector<std::wstring>& items, std::wstring& why) {
      // Every file of the archive is written under a temporary name of the
      // run beside its place, recorded before the first byte is written;
      // its folders are made (and recorded) first.
      for (auto name : items) {
        std::replace(name.begin(), name.end(), L'/', L'\\');
        const std::wstring path = folder + name;
        FRecord->FoldersToCreate(ExtractFilePath(path));
        try {
          FServices.CreateFolders(ExtractFilePath(path), FMadeFolders);
        } catch (const Exception&) {
        }
        if (name.empty() || name.back() == L'\\' || DirectoryExists(path)) continue;
        why = Redirection(path);
        if (!why.empty()) return false;
        const std::wstring temporary = TemporaryName(path);
        FRecord->TemporaryFile(temporary);
        temporaries[name] = temporary;
      }
      return true;
    };
    call.TargetOf = [&temporaries](const std::wstring& stored) {
      auto it = temporaries.find(stored);
      return it == temporaries.end() ? std::wstring() : it->second;
    };
    call.StatusLabel = FUI.ProgressLabel();
    call.ProgressBar = FUI.FileProgressBar();
    call.Status = [this](const std::wstring& text) { FUI.SetStatus(text); };
    call.Progress = [this](int percent) { FUI.SetCurrentPos(percent); };
    std::wstring refused = Redirection(folder);
    bool ok = refused.empty() && FServices.ExtractArchive(call, names, error);
    if (!refused.empty()) error = refused;
    // Whole files only are put in place, each by rename through the handle
    // of its folder, opened and checked once; a file already there is moved
    // aside first (kept for the way back).
    TCheckedFolder into;
    for (auto it = temporaries.begin(); ok && it != temporaries.end(); ++it) {
      const std::wstring path = folder + it->first;
      const std::wstring pathFolder = ExtractFilePath(path);
      if (!into.IsOpen() || !SameText(IncludeTrailingBackslash(into.Path()), pathFolder)) {
        if (!into.Open(pathFolder)) {
          error = into.Refused();
          ok = false;
          break;
        }
      }
      const DWORD replace = FRecord->Prepared(path) ? MOVEFILE_REPLACE_EXISTING : 0;
      if (!FRecord->PrepareTarget(path) ||
          !into.Rename(ExtractFileName(it->second), ExtractFileName(path), replace != 0)) {
        error = path + L": " + FServices.LastErrorText();
        ok = false;
      } else {
        FRecord->Placed(path);
        FPlaced.push_back(path);
      }
    }
    // What was written and not placed goes (the journal has it too).
    for (const auto& [name, temporary] : temporaries) DeleteFileW(temporary.c_str());
    if (ok) {
      LogLine(L"Arquivo compactado " + entry.Nome + L" extraído em " + folder);
      for (auto name : names) {
        std::replace(name.begin(), name.end(), L'/', L'\\');
        std::wstring path = folder + name;
        const std::int64_t size = FileSize(path);
        if (!DirectoryExists(path)) LogLine(L"Arquivo instalado: " + path + L" (" + IntToStr(size) + L" bytes)");
        InstalledBytes += size;
        if (entry.ApagarDesinst) log.AddLog(path);
      }
      return true;
    }
    int answer = FUI.Ask(TAskKind::Error,
                         L"Erro ao descompactar os arquivos do arquivo " + entry.Nome + L" ao destino " + entry.Path +
                             L"!" + L"\r\n\r\n" + L"Erro: " + error + L"\r\n\r\n" +
                             L"Clique em Repetir para tentar novamente ou em Cancelar para abortar o processo de instalação!",
                         {abRetry, abCancel});
    if (answer != arRetry) {
      CopyCancelled = true;
      return false;
    }
    FUI.ProcessMessages();
  }
}

bool TInstallEngine::EvaluateCheck(TRecAction& action) {
  switch (action.Check) {
    case ctAppRuning:
      return FServices.IsProcessRunning(action.Application);
    case ctAppNotRunning:
      return !FServices.IsProcessRunning(action.Application);
    case ctDllLoaded: {
      std::wstring name = action.Application;
      return FServices.IsDllLoaded(name);
    }
    case ctDllNotLoaded: {
      std::wstring name = action.Application;
      return !FServices.IsDllLoaded(name);
    }
    case ctMacro:
      action.Application = AsciiUpperCase(action.Application);
      if (action.Application == L"ISIBINSTALLED") {
        FRecord->Irreversible(L"a verificação do servidor de banco de dados (servidores encerrados, desinstalados ou "
                              L"removidos por ela não voltam)");
        const bool install = FServices.CheckIBInstalled(action);
        LogLine(std::wstring(L"Servidor de banco de dados: ") +
                (install ? L"instalar ou atualizar" : L"manter o que está instalado"));
        return install;
      }
      return false;
    default:
      return false;
  }
}

void TInstallEngine::RunActions() {
  FActionsRunning = true;
  struct TEnd {
    bool& running;
    ~TEnd() { running = false; }
  } end{FActionsRunning};
  for (auto& action : FIni.Processos()) {
    // A cancel asked for while the actions run takes effect here, between
    // two actions.
    if (CopyCancelled) return;
    FUI.SetStatus(L"Executando ação " + action.Nome + L"...");
    FUI.ProcessMessages();
    const bool run = EvaluateCheck(action);
    LogLine(L"Ação " + action.Nome + L" (" + action.Application + L"): " + (run ? L"executar" : L"não executar"));
    if (run) {
      switch (action.Acao) {
        case atRunFile: {
          // The program starts by its full path, so that nothing of the same
          // name elsewhere (the folder the installer was started from comes
          // first in Windows' search) runs in its place. Its exit code is not
          // examined.
          TActionProgram program =
              ResolveActionProgram(action.Livre, FPackageFolder, GetSpecialFolder(sfSystem));
          if (program.Application.empty()) {
            LogLine(L"Ação " + action.Nome + L": não foi possível executar " + action.Livre + L": " +
                    SysErrorMessage(ERROR_FILE_NOT_FOUND) + L" (o programa não está no pacote de instalação nem "
                    L"na pasta do sistema)");
            FUI.Ask(TAskKind::Error,
                    L"Não foi possível executar a ação " + action.Nome + L"!" + L"\r\n\r\n" +
                        L"O programa do comando " + action.Livre +
                        L" não foi encontrado no pacote de instalação.",
                    {abOK});
          } else {
            LogLine(L"Executando: " + program.CommandLine);
            FServices.LastStartError = 0;
            // What the program does is not undone with the run.
            FRecord->Irreversible(L"a ação " + action.Nome + L" executou " + program.CommandLine);
            const DWORD code = FServices.RunAndWait(program.Application, program.CommandLine, SW_SHOWNORMAL);
            if (FServices.LastStartError != 0)
              LogLine(L"Ação " + action.Nome + L": não foi possível iniciar " + program.Application + L": " +
                      SysErrorMessage(FServices.LastStartError));
            else
              LogLine(L"Código de saída da ação " + action.Nome + L": " + IntToStr(static_cast<long long>(code)));
          }
          break;
        }
        case atInfoMessage:
          FUI.Inform(action.Livre);
          break;
        default:
          break;
      }
      if (action.Application == L"ISIBINSTALLED") FServices.RegisterDatabaseClient();
    }
    FUI.StepOverall();
  }
}

void TInstallEngine::GrantPlaced() {
  // Files first, then the folders made, deepest first: a folder opened to
  // Users lets them change what is in it, so everything in it is done by
  // then.
  std::vector<std::wstring> all = FGrant;
  all.insert(all.end(), FMadeFolders.rbegin(), FMadeFolders.rend());
  // Users may modify the product's own tree only: nothing in the Windows
  // folder, the system folder or Fonts, nothing above the destination.
  const std::vector<std::wstring> systemFolders = ProtectedSystemFolders();
  const std::wstring destination = LongPathOf(Destination);
  for (const auto& path : all) {
    // A file that a link has taken the place of since it was placed keeps
    // the rights it has: the grant checks in place and refuses it.
    try {
      if (UsersMayModify(LongPathOf(path), destination, systemFolders)) {
        FServices.GrantFullControl(path, Destination);
      } else if (std::find(FMadeFolders.begin(), FMadeFolders.end(), path) != FMadeFolders.end()) {
        // A folder the run made elsewhere takes what its parent passes on.
        FServices.InheritFromParent(path);
      }
    } catch (const Exception&) {
    }
  }
  FGrant.clear();
  FMadeFolders.clear();
}

void TInstallEngine::FlushPlaced() {
  FUI.SetStatus(L"Gravando os arquivos no disco...");
  FUI.ProcessMessages();
  const std::vector<std::wstring> failed = FlushFilesToDisk(FPlaced);
  if (!failed.empty()) {
    std::wstring text = L"Os arquivos abaixo não puderam ser gravados no disco:";
    for (const auto& file : failed) text += L"\r\n" + file;
    throw EInOutError(text, 0);
  }
}

void TInstallEngine::RollBack() {
  FUI.SetOverallPos(0);
  FUI.SetCurrentPos(0);
  FUI.SetStatus(L"Desfazendo arquivos copiados...");
  LogLine(L"Desfazendo a instalação: arquivos, pastas e chaves criados por ela.");
  FUI.PlacingFiles(true);
  FRecord->RollBack();
  FUI.PlacingFiles(false);
  for (const auto& pending : FRecord->PendingRestores()) {
    LogLine(L"Restauração agendada para a reinicialização: " + pending.Path + L" (" + pending.Reason + L")");
  }
  if (!FRecord->Failures().empty()) {
    // The journal stays: the next start tries again, and the product is
    // not installed or removed meanwhile.
    std::wstring text = L"A instalação não pôde ser desfeita por completo. Não foi possível desfazer:";
    for (const auto& failure : FRecord->Failures()) text += L"\r\n" + failure;
    text += L"\r\n\r\nVerifique se as pastas acima estão acessíveis e execute o instalador novamente para "
            L"concluir.";
    LogLine(text);
    FUI.Inform(text);
  } else {
    LogLine(L"Instalação desfeita.");
  }
  const std::wstring kept = IrreversibleMessage(FRecord->IrreversibleSteps());
  if (!kept.empty()) LogLine(kept);
  const std::wstring note = PendingRestoreMessage(FRecord->PendingRestores());
  if (!note.empty()) FUI.Inform(note);
}

TApplicationInfo TInstallEngine::BuildApplicationInfo() {
  TApplicationInfo info;
  info.DisplayName = FIni.Nome();
  info.InstallLocation = IncludeTrailingBackslash(Destination);
  info.UnInstallFile = FServices.UninstallerPath() + L" \"" + FIni.Nome() + L"\"";
  info.QuietUnInstallFile = FServices.UninstallerPath() + L" /VERYSILENT \"" + FIni.Nome() + L"\"";
  if (!FIni.Aplicativo().empty()) info.DisplayVersion = FServices.GetFileVersionText(ProgramPath());
  info.SaveSlowInfo = true;
  info.InstalledBytes = InstalledBytes;
  info.SlowInfoCache.InstallSize = InstalledBytes;
  GetSystemTimeAsFileTime(&info.SlowInfoCache.LastUsed);
  return info;
}

void TInstallEngine::WriteCaminhoIni(const TUnInstallLog& log) {
  const std::wstring file = CaminhoIniPath();
  log.SaveToIni(file);
  WriteIni(file, kSectionInstalacao, L"Diretorio", IncludeTrailingBackslash(Destination));
  WriteIni(file, kSectionInstalacao, L"Executavel", ProgramPath());
  // The start-menu folder chosen on the folders page, so that the launcher
  // puts the shortcuts where the user said.
  WriteIni(file, kSectionInstalacao, L"Menu", MenuFolder);
  // The run's name, under which the launcher records what it registers.
  if (!RunId.empty()) WriteIni(file, kSectionInstalacao, L"Execucao", RunId);
}

TInstallEngine::TRunEnd TInstallEngine::RunInstall() {
  if (WaitForPackage) WaitForPackage();
  wchar_t saved[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(MAX_PATH * 2, saved);
  FRecord = std::make_unique<TRunRecord>();
  RunId = NewGuidText();
  FPlaced.clear();
  // Every step of the run is on the disk before it is taken, so that a run
  // that stops halfway is finished at the next start.
  FRecord->OpenJournal(RunJournalFile(FServices.JournalFolder(), FIni.Nome()), RunId);
  // Folders and files of the run are opened to Users only when it has
  // completed, so nothing can be planted in them while it works.
  FMadeFolders.clear();
  try {
    FRecord->FoldersToCreate(Destination);
    // A destination that cannot be made (a drive that is not there, a file
    // where a folder belongs) ends the run at once, with the system's reason.
    if (!FServices.CreateFolders(Destination, FMadeFolders)) {
      const DWORD error = GetLastError();
      const std::wstring text = L"Não foi possível criar a pasta destino " + Destination + L": " +
                                SysErrorMessage(error);
      LogLine(text);
      throw EInOutError(text, error);
    }
  } catch (...) {
    FRecord->RollBack();
    throw;
  }
  SetCurrentDirectoryW(FPackageFolder.c_str());
  TUnInstallLog log(FIni.Nome(), ProgramPath());
  // The database stage renames an earlier server's folder out of the way:
  // recorded like every step, and renamed back by a rollback.
  database::BeforeServerFolderRename() = [this](const std::wstring& from, const std::wstring& to) {
    FRecord->FolderRenamed(from, to);
  };
  struct TRenameHook {
    ~TRenameHook() { database::BeforeServerFolderRename() = nullptr; }
  } renameHook;

  // A cancelled run and a failed one both leave the machine as it was.
  auto cleanUp = [&](bool failed) {
    SetCurrentDirectoryW(saved);
    if (CopyCancelled || failed) RollBack();
  };

  bool completed = false;
  try {
    CopyCancelled = false;
    InstalledBytes = 0;
    FGrant.clear();
    FIni.LoadDetails();
    // A destination that is no full path ends the run before anything is
    // written or run.
    for (const auto& entry : FIni.Arquivos()) CheckDestination(entry);
    PlanBytes();
    FServices.ProvideUninstaller();
    FServices.ProvideSystemArchiveLibrary();
    if (CopyFiles(true, log) && !CopyCancelled) {
      FUI.SetCancelEnabled(false);
      FUI.SetStatus(L"Executando ações...");
      FUI.SetOverallMax(static_cast<int>(FIni.Processos().size()));
      FUI.SetOverallPos(0);
      FUI.SetCurrentPos(0);
      FUI.ProcessMessages();
      RunActions();
      if (CopyFiles(false, log) && !CopyCancelled) {
        TApplicationInfo info = BuildApplicationInfo();
        const std::wstring entryKey = FServices.UninstallKeyRoot() + info.DisplayName;
        const std::wstring cacheKey = FServices.ARPCacheKeyRoot() + info.DisplayName;
        // Recorded before they are written, like every step of the run: a
        // new key is deleted by an undo, one there before (an upgrade) gets
        // its earlier values back.
        FRecord->RegistryKeyToWrite(entryKey);
        FRecord->RegistryKeyToWrite(cacheKey);
        RegisterApplication(info, FServices);
        // The folders this run made, for the uninstaller: it removes no other.
        for (const auto& folder : FMadeFolders) log.AddFolder(folder);
        WriteCaminhoIni(log);
        GrantPlaced();
        // Every placed file is on the disk before the launcher registers
        // and before the journal's end says the run is done.
        FlushPlaced();
        if (RunEndPoint()) RunEndPoint()(L"before-register");
        if (HandOver && !HandOver(CaminhoIniPath())) {
          throw ENotRegistered(L"O registro do produto (atalhos, valores do registro e dados de desinstalação) não foi "
                          L"confirmado pelo programa de instalação que iniciou esta etapa. A instalação foi desfeita.");
        }
        if (RunEndPoint()) RunEndPoint()(L"after-register");
        completed = !CopyCancelled;
      }
    }
  } catch (...) {
    cleanUp(true);
    DeleteFileW(CaminhoIniPath().c_str());
    throw;
  }
  cleanUp(false);
  if (!completed) {
    // A run that ends cancelled leaves no hand-over for the launcher.
    DeleteFileW(CaminhoIniPath().c_str());
    return TRunEnd::Cancelled;
  }
  try {
    FRecord->MarkCompleted();
  } catch (...) {
    // The end could not be written: the run is undone like a failed one.
    RollBack();
    DeleteFileW(CaminhoIniPath().c_str());
    throw;
  }
  if (RunEndPoint()) RunEndPoint()(L"after-commit");
  FRecord->Commit();
  // A file replaced while in use keeps its earlier copy until the machine
  // restarts: the installation is complete only then.
  if (!FRecord->DeletedAtRestart().empty()) {
    for (const auto& [file, copy] : FRecord->DeletedAtRestart())
      LogLine(L"Arquivo substituído em uso: " + file + L" (a cópia anterior, " + copy +
              L", será apagada na reinicialização do computador)");
    RestartPending = true;
    WriteIni(CaminhoIniPath(), kSectionInstalacao, L"Reiniciar", L"1");
  }
  // The launcher learns that the run completed (and whether it needs a
  // restart) from this last hand-over.
  if (Completed) Completed(CaminhoIniPath());
  return TRunEnd::Completed;
}

void TInstallEngine::Finish(bool restart, bool run) {
  if (restart) {
    FServices.RestartWindows();
  } else if (run && !FIni.Aplicativo().empty()) {
    // Without a main program there is nothing to start.
    FServices.ShellOpen(ProgramPath(), Destination);
  }
}

}  // namespace qrx
