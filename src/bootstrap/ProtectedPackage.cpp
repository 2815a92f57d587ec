#include "bootstrap/ProtectedPackage.h"

#include <sddl.h>
#include <shlobj.h>

#include <map>
#include <set>
#include <vector>

#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "bootstrap/UnitInstallRead.h"
#include "definition/InstallConsts.h"
#include "support/Exceptions.h"
#include "support/InstallLog.h"
#include "support/QRXUtil.h"
#include "support/RunRecord.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

unique_local ProtectedFolderSecurity() { return AdminOnlySecurity(); }

std::wstring ProtectedFolderBase() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring temp = IncludeTrailingBackslash(std::wstring(buffer, n)) + L"Temp\\";
    if (DirectoryExists(temp)) return temp;
  }
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
    return IncludeTrailingBackslash(buffer);
  }
  throw Exception(L"No system folder for the installation's own files");
}

std::wstring CreateProtectedFolder(const std::wstring& base, const std::wstring& prefix) {
  unique_local sd = ProtectedFolderSecurity();
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
  std::wstring folder = IncludeTrailingBackslash(base) + prefix + NewGuidText();
  // Fails on a name that exists already: a folder someone prepared is never used.
  if (!CreateDirectoryW(folder.c_str(), &sa)) {
    throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
  }
  return folder + L"\\";
}

// The package inside the image: files of [Arquivos] are written from it
// straight to their (temporary) names in the destination, several at once.
class TProtectedPackage::TImageSource : public TPackageSource {
 public:
  TImageSource(TProtectedPackage& owner) : owner_(owner) {}
  std::int64_t SizeOf(const std::wstring& name) override {
    int i = owner_.archive_->IndexOf(name);
    if (i < 0 || owner_.archive_->Items()[static_cast<size_t>(i)].IsDir) return -1;
    return static_cast<std::int64_t>(owner_.archive_->Items()[static_cast<size_t>(i)].Size);
  }
  std::wstring Write(const std::vector<TPlacement>& files, const std::atomic<bool>& stop,
                     const std::function<void(std::uint64_t bytes)>& progress) override {
    // One item may be asked for under several targets: each round takes
    // every item once.
    std::vector<const TPlacement*> left;
    for (const auto& f : files) left.push_back(&f);
    std::wstring first;
    while (!left.empty() && !stop.load()) {
      std::map<std::uint32_t, std::wstring> targets;
      std::vector<const TPlacement*> later;
      for (const auto* f : left) {
        int i = owner_.archive_->IndexOf(f->Name);
        if (i < 0) {
          if (first.empty()) first = f->Name + L": " + SysErrorMessage(ERROR_FILE_NOT_FOUND);
          continue;
        }
        if (!targets.emplace(static_cast<std::uint32_t>(i), f->Target).second) later.push_back(f);
      }
      std::vector<std::uint32_t> only;
      for (const auto& [index, target] : targets) only.push_back(index);
      std::uint64_t seen = 0;
      archive::ProgressFn report = [&](std::uint64_t value, std::uint64_t) {
        if (value > seen && progress) progress(value - seen);
        if (value > seen) seen = value;
      };
      try {
        owner_.archive_->ExtractAll(L"", false, report, &stop, 0, &only,
                                    [&targets](std::uint32_t index) { return targets[index]; });
      } catch (const archive::EArchiveData& e) {
        // The package itself is damaged: nothing of it can be installed.
        LogLine(L"Pacote de instalação danificado: " + e.Message());
        throw EPackageDamaged(kDamagedPackageText);
      } catch (const Exception& e) {
        if (first.empty()) first = e.Message();
      }
      left = std::move(later);
    }
    return first;
  }
  std::wstring Local(const std::wstring& name) override {
    const std::wstring path = owner_.folder_ + name;
    if (FileExists(path)) return path;
    int i = owner_.archive_->IndexOf(name);
    if (i < 0) throw Exception(name + L": " + SysErrorMessage(ERROR_FILE_NOT_FOUND));
    std::vector<std::uint32_t> only{static_cast<std::uint32_t>(i)};
    std::atomic<bool> stop{false};
    owner_.archive_->ExtractAll(owner_.folder_, false, {}, &stop, 1, &only);
    return path;
  }

 private:
  TProtectedPackage& owner_;
};

TProtectedPackage::TProtectedPackage(const std::wstring& base, HMODULE module)
    : folder_(CreateProtectedFolder(base)), module_(module) {
  // 7z.dll comes from the program's own carried copy, written into this
  // folder and loaded from here; the installer's folder is never used.
  ArchiveEnvironment().OwnFolder = folder_;
}

TProtectedPackage::~TProtectedPackage() {
  notice_->done.store(true);
  if (worker_) {
    stop_.store(true);
    testStop_.store(true);
    SetEvent(pagesShown_.get());
    WaitForSingleObject(worker_.get(), INFINITE);
  }
  source_.reset();
  archive_.reset();
  ReleaseArchiveLibraryIn(folder_);
  if (SameText(ArchiveEnvironment().OwnFolder, folder_)) ArchiveEnvironment().OwnFolder.clear();
  try {
    DeleteFolderTree(folder_);
  } catch (...) {
  }
}


TPackageSource& TProtectedPackage::Source() {
  if (!source_) source_ = std::make_unique<TFolderPackage>(folder_);
  return *source_;
}

void TProtectedPackage::Begin() {
  std::uint64_t size = 0;
  const void* data = PackageResource(module_, size);
  // 7z.dll is written into the folder and loaded only if the direct reader
  // can't take the package.
  archive::LibraryFn library = [] {
    EnsureArchiveLibrary();
    return archive::CurrentLibrary();
  };
  archive_ = std::make_unique<archive::ZipReader>(library, data, size, L"ZIPDATA");
  archive_->SetPassword(settings::PackagePassword);
  archive_->ListItems();
  std::wstring why;
  if (archive_->StructureDamaged(&why)) {
    LogLine(L"Pacote de instalação danificado: " + why);
    throw EPackageDamaged(kDamagedPackageText);
  }
  source_ = std::make_unique<TImageSource>(*this);
  const auto& items = archive_->Items();
  std::vector<bool> done(items.size(), false);
  auto unpack = [this, &done](int index) {
    if (index < 0 || done[static_cast<size_t>(index)]) return;
    std::vector<std::uint32_t> one{static_cast<std::uint32_t>(index)};
    archive_->ExtractAll(folder_, false, {}, &stop_, 1, &one);
    done[static_cast<size_t>(index)] = true;
  };
  // Install.ini (read at once by the wizard), then the read-me it names.
  int iniIndex = archive_->IndexOf(L"Install.ini");
  if (iniIndex < 0) return;
  unpack(iniIndex);
  TInstallIni header(folder_ + L"Install.ini");
  if (!header.ReadMeFile().empty()) unpack(archive_->IndexOf(header.ReadMeFile()));
  // The rest of what this copy opens itself: every file that no file entry
  // installs, and the files that an action's command names.
  // (Only the names are read here: the folders of the entries are resolved
  // when the run starts.)
  const std::wstring ini = folder_ + L"Install.ini";
  std::set<std::wstring> installed;  // upper case
  std::vector<std::wstring> commands;
  for (const auto& line : ReadIniSectionValues(ini, SecArquivos)) {
    try {
      installed.insert(UpperCase(ParseArquivoLine(line).Nome));
    } catch (const Exception&) {
    }
  }
  for (const auto& line : ReadIniSectionValues(ini, SecAcoes)) {
    try {
      commands.push_back(AsciiUpperCase(ParseActionLine(line).Livre));
    } catch (const Exception&) {
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (done[i]) continue;
    const std::wstring stored = ReplaceAll(items[i].Path, L"/", L"\\");
    const bool byEntry = installed.count(UpperCase(stored)) > 0;
    bool byAction = false;
    const std::wstring upper = AsciiUpperCase(stored);
    for (const auto& command : commands) byAction = byAction || command.find(upper) != std::wstring::npos;
    if (!byEntry || byAction) {
      rest_.push_back(static_cast<std::uint32_t>(i));
    } else if (!items[i].IsDir) {
      toTest_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (rest_.empty() && toTest_.empty()) return;
  DWORD id = 0;
  worker_.reset(CreateThread(nullptr, 0, WorkerProc, this, 0, &id));
  if (!worker_) throw EOSError::FromLastError();
}

DWORD WINAPI TProtectedPackage::WorkerProc(void* self) {
  auto* me = static_cast<TProtectedPackage*>(self);
  try {
    if (!me->rest_.empty()) me->archive_->ExtractAll(me->folder_, false, {}, &me->stop_, 0, &me->rest_);
  } catch (const Exception& e) {
    me->error_ = e.Message();
  } catch (const std::exception& e) {
    me->error_ = Utf8ToWide(e.what());
  } catch (...) {
    me->error_ = L"?";
  }
  if (me->error_.empty() && me->stop_.load()) me->error_ = L"Operação cancelada pelo usuário";
  if (!me->error_.empty() || me->toTest_.empty()) return 0;
  // The files that the install run writes from the image are read once here,
  // on one thread, from when the first page shows until the run starts, so
  // that a damaged package is known before anything is written into the
  // destination. A run that starts sooner does not wait for the rest: its
  // own reading checks the same data.
  WaitForSingleObject(me->pagesShown_.get(), INFINITE);
  try {
    if (!me->testStop_.load()) me->archive_->TestAll(&me->testStop_, &me->toTest_, 1);
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    me->testError_ = e.Message();
  } catch (const std::exception& e) {
    me->testError_ = Utf8ToWide(e.what());
  }
  if (!me->testError_.empty() && me->notice_->fn) {
    // Told on the window's thread, whatever page is up.
    std::shared_ptr<TNotice> notice = me->notice_;
    ui::QueueOnMainThread([notice, reason = me->testError_] {
      if (!notice->done.exchange(true)) notice->fn(reason);
    });
  }
  return 0;
}

std::function<void()> TProtectedPackage::PagesShownSignal() const {
  std::shared_ptr<void> event = pagesShown_;
  return [event] { SetEvent(event.get()); };
}

void TProtectedPackage::FillFrom(const std::wstring& sourceFolder) {
  if (!CopyFolderTree(IncludeTrailingBackslash(sourceFolder), folder_)) {
    error_ = SysErrorMessage(GetLastError());
  }
}

void TProtectedPackage::WaitReady() {
  if (worker_) {
    testStop_.store(true);
    SetEvent(pagesShown_.get());
    ui::WaitWithMessages(worker_.get());
    worker_.reset();
  }
  if (!testError_.empty()) {
    notice_->done.store(true);
    LogLine(L"Pacote de instalação danificado: " + testError_);
    throw EPackageDamaged(kDamagedPackageText);
  }
  if (!error_.empty()) {
    throw Exception(L"Erro ao extrair dados da instalação.\r\n\r\nErro: " + error_);
  }
}

}  // namespace qrx
