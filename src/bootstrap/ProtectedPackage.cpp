#include "bootstrap/ProtectedPackage.h"

#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "bootstrap/UnitInstallRead.h"
#include "definition/InstallConsts.h"
#include "support/Exceptions.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

namespace {

// P: the DACL is protected (no entry inherited from the parent folder).
// OICI: the entries pass on to files and subfolders. FA: full control.
constexpr wchar_t kProtectedSddl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

}  // namespace

unique_local ProtectedFolderSecurity() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1, &sd, nullptr)) {
    throw EOSError::FromLastError();
  }
  return unique_local(sd);
}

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

std::wstring CreateProtectedFolder(const std::wstring& base) {
  unique_local sd = ProtectedFolderSecurity();
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
  std::wstring folder = IncludeTrailingBackslash(base) + L"QRXPkg_" + NewGuidText();
  // Fails on a name that exists already: a folder someone prepared is never used.
  if (!CreateDirectoryW(folder.c_str(), &sa)) {
    throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
  }
  return folder + L"\\";
}

TProtectedPackage::TProtectedPackage(const std::wstring& base, HMODULE module)
    : folder_(CreateProtectedFolder(base)), module_(module) {
  // 7z.dll comes from the program's own carried copy, written into this
  // folder and loaded from here; the installer's folder is never used.
  ArchiveEnvironment().OwnFolder = folder_;
}

TProtectedPackage::~TProtectedPackage() {
  if (worker_) {
    stop_.store(true);
    WaitForSingleObject(worker_.get(), INFINITE);
  }
  archive_.reset();
  ReleaseArchiveLibraryIn(folder_);
  if (SameText(ArchiveEnvironment().OwnFolder, folder_)) ArchiveEnvironment().OwnFolder.clear();
  try {
    DeleteFolderTree(folder_);
  } catch (...) {
  }
}

void TProtectedPackage::Begin() {
  const std::wstring dataZip = folder_ + L"Data.zip";
  WritePackageResource(module_, dataZip);
  EnsureArchiveLibrary();
  archive_ = std::make_unique<TZipArchive>(TZipArchive::TKind::Decompress, dataZip);
  archive_->SetPassword(settings::PackagePassword);
  archive_->ListFiles();
  // Install.ini (read at once by the wizard), then the read-me it names.
  auto indexOf = [this](const std::wstring& name) -> int {
    for (size_t i = 0; i < archive_->ItemCount(); ++i) {
      if (SameText(archive_->Item(i).Path, name)) return static_cast<int>(i);
    }
    return -1;
  };
  std::vector<std::uint32_t> first;
  int ini = indexOf(L"Install.ini");
  if (ini >= 0) {
    first.push_back(static_cast<std::uint32_t>(ini));
    archive_->ExtractAll(folder_, false, &stop_, 0, &first);
    TInstallIni header(folder_ + L"Install.ini");
    int readMe = header.ReadMeFile().empty() ? -1 : indexOf(header.ReadMeFile());
    if (readMe >= 0 && readMe != ini) {
      std::vector<std::uint32_t> second{static_cast<std::uint32_t>(readMe)};
      archive_->ExtractAll(folder_, false, &stop_, 0, &second);
      first.push_back(second[0]);
    }
  }
  for (size_t i = 0; i < archive_->ItemCount(); ++i) {
    bool done = false;
    for (auto f : first) done = done || f == i;
    if (!done) rest_.push_back(static_cast<std::uint32_t>(i));
  }
  DWORD id = 0;
  worker_.reset(CreateThread(nullptr, 0, WorkerProc, this, 0, &id));
  if (!worker_) throw EOSError::FromLastError();
}

DWORD WINAPI TProtectedPackage::WorkerProc(void* self) {
  auto* me = static_cast<TProtectedPackage*>(self);
  try {
    if (!me->rest_.empty()) me->archive_->ExtractAll(me->folder_, false, &me->stop_, 0, &me->rest_);
  } catch (const Exception& e) {
    me->error_ = e.Message();
  } catch (const std::exception& e) {
    me->error_ = Utf8ToWide(e.what());
  } catch (...) {
    me->error_ = L"?";
  }
  if (me->error_.empty() && me->stop_.load()) me->error_ = L"Operação cancelada pelo usuário";
  return 0;
}

void TProtectedPackage::FillFrom(const std::wstring& sourceFolder) {
  if (!CopyFolderTree(IncludeTrailingBackslash(sourceFolder), folder_)) {
    error_ = SysErrorMessage(GetLastError());
  }
}

void TProtectedPackage::WaitReady() {
  if (worker_) {
    ui::WaitWithMessages(worker_.get());
    worker_.reset();
    archive_.reset();  // closes Data.zip
    DeleteFileW((folder_ + L"Data.zip").c_str());
  }
  if (!error_.empty()) {
    throw Exception(L"Erro ao extrair dados da instalação.\r\n\r\nErro: " + error_);
  }
}

}  // namespace qrx
