// Default TInstallServices: the real helpers of the support, archive and
// uninstaller units.
#include <windows.h>
#include <shellapi.h>

#include "database/DatabaseServer.h"
#include "dialogs/QRXUtilFilesUI.h"
#include "support/InstallLog.h"
#include "support/QRXUtil.h"
#include "wizard/WizardUtil.h"
#include "support/Strings.h"
#include "wizard/InstallEngine.h"

#include "support/RelativeFiles.h"
#include "support/RunRecord.h"
#include "wizard/WizardLinks.h"

namespace qrx {

bool TInstallServices::IsProcessRunning(const std::wstring& name) { return qrx::IsProcessRunning(name); }

bool TInstallServices::IsDllLoaded(std::wstring& name) { return database::IsDllLoaded(name); }

// Ignores `action` and answers from the database unit's own check alone.
bool TInstallServices::CheckIBInstalled(TRecAction& action) { return database::CheckIBInstalled(); }

void TInstallServices::RegisterDatabaseClient() { database::RegisterDatabaseClient(); }

DWORD TInstallServices::RunAndWait(const std::wstring& application, const std::wstring& commandLine,
                                    int showCmd) {
  // The command line goes first and the application third, the order the support helper takes;
  // that helper's start error is stored in LastStartError.
  return qrx::RunAndWait(commandLine, static_cast<WORD>(showCmd), application, &LastStartError);
}

void TInstallServices::ProvideUninstaller() { wizardlinks::ProvideUninstaller(); }

void TInstallServices::ProvideSystemArchiveLibrary() { wizardlinks::ProvideSystemArchiveLibrary(); }

bool TInstallServices::ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& itemNames,
                                      std::wstring& errorText) {
  return wizardlinks::ExtractArchive(call, itemNames, errorText);
}

std::wstring TInstallServices::GetFileVersionText(const std::wstring& file) {
  return qrx::GetFileVersionText(file);
}

bool TInstallServices::ForceFolders(const std::wstring& folder) { return qrx::ForceFolders(folder); }
bool TInstallServices::CreateFolders(const std::wstring& folder, std::vector<std::wstring>& made) {
  return qrx::CreateFolders(folder, made);
}

bool TInstallServices::GrantFullControl(const std::wstring& path, const std::wstring& root) {
  std::wstring refused;
  // The grant object is kept between calls and rebuilt only when the root changes, so all calls
  // under one root share it; it grants to UsersSid.
  if (!grant_ || !SameText(grant_->Root(), root)) grant_ = std::make_shared<TInPlaceGrant>(root, UsersSid);
  if (grant_->Grant(path, &refused)) return true;
  // A refused path is logged; when the grant fails without naming one, nothing is logged.
  if (!refused.empty()) LogLine(L"Acesso não liberado: " + refused);
  return false;
}

bool TInstallServices::InheritFromParent(const std::wstring& folder) {
  // Fails when the folder can't be opened with the rights to change its access list, when its
  // attributes can't be read, or when it is a reparse point; inheritance is reset only on a plain
  // folder.
  unique_handle h = OpenNoFollow(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES);
  FILE_BASIC_INFO basic{};
  if (!h || !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof(basic)) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  return InheritOnly(h.get());
}

void TInstallServices::CreateShortcut(const std::wstring& target, const std::wstring& link,
                                      const std::wstring& workDir, const std::wstring& description,
                                      const std::wstring& arguments) {
  qrx::CreateShortcut(target, link, workDir, description, arguments);
}

std::wstring TInstallServices::UninstallerPath() {
  std::wstring path = GetSpecialFolder(sfWindows) + L"QRXUninstall.exe";
  wchar_t shortPath[MAX_PATH * 2] = {};
  // GetShortPathNameW gives 0 on failure (for instance when the file is absent) and the needed
  // size when the buffer is too small; in both cases the long path is returned instead.
  DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return path;
  return std::wstring(shortPath, length);
}

std::wstring TInstallServices::LastErrorText() { return qrx::LastErrorText(); }

// EWX_FORCE makes the reboot close programs without asking them to save first.
void TInstallServices::RestartWindows() { qrx::RestartWindows(EWX_REBOOT | EWX_FORCE); }

void TInstallServices::ShellOpen(const std::wstring& file, const std::wstring& folder) {
  // Opens the file with its default handler, with `folder` as the working folder.
  ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, folder.c_str(), SW_SHOW);
}

std::wstring TInstallServices::JournalFolder() { return RunJournalFolder(); }

}  // namespace qrx
