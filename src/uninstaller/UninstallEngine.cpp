#include "uninstaller/UninstallEngine.h"

#include "support/CommandLine.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"

namespace qrx {

std::wstring UninstallLogKey(const std::wstring& name) {
  return L"Software\\Quarix\\Uninstall\\" + name;
}
std::wstring ProgramListKey(const std::wstring& name) {
  return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
}
std::wstring ProgramListCacheKey(const std::wstring& name) {
  return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + name;
}

std::wstring TUninstaller::NotFoundText(const std::wstring& name) {
  return L"Configurações para desinstalação do programa '" + ReplaceAll(name, L"'", L"''") +
         L"' não encontrado!";
}
std::wstring TUninstaller::ConfirmText(const std::wstring& name) {
  return L"Deseja desinstalar o programa " + name + L" ?";
}
std::wstring TUninstaller::InUseText(const std::wstring& name) {
  return L"O programa " + name + L" que sera desinstalado, ainda esta execução." + L"\r\r" +
         L"Finalize-o antes de iniciar o processo de desinstalação!";
}
std::wstring TUninstaller::RetryText(const std::wstring& path, const std::wstring& error) {
  return L"Erro ao excluir arquivo " + path + L"!" + L"\r\n\r\n" + L"Erro: " + error +
         L"\r\n\r\n" +
         L"Clique em Repetir para tentar excluir novamente este arquivo ou em Cancelar para ignorá-lo!";
}
std::wstring TUninstaller::SummaryText(int errors, const std::wstring& name) {
  return Format(L"Houve(ram) %.3d erro(s) durante o processo de desinstalação do programa %s.\r\r"
                L"Clique no botão detalhes da janela principal para maiores informações.",
                errors, name.c_str());
}

std::wstring TUninstaller::EntryLineText() {
  return L"Removendo a entrada do programa na lista de programas do Windows...";
}

TUninstaller::TUninstaller(std::wstring productName) : FProductName(std::move(productName)) {}

bool IsValidProductName(const std::wstring& name) {
  return !Trim(name).empty() && name.find(L'\\') == std::wstring::npos;
}

namespace {

// Deletes one key of HKEY_LOCAL_MACHINE's 32-bit view with its subkeys;
// a key that is not there counts as deleted.
DWORD DeleteMachineKey(const std::wstring& key) {
  HKEY handle = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0,
                             DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE |
                                 KEY_WOW64_32KEY,
                             &handle);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  unique_hkey opened(handle);
  rc = RegDeleteTreeW(opened.get(), nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
}

}  // namespace

bool NamesOurUninstaller(const std::wstring& uninstallString, const std::wstring& name) {
  const std::vector<std::wstring> args = SplitCommandLine(uninstallString);
  if (args.size() != 2 || args[1] != name) return false;
  const std::wstring ours = GetSpecialFolder(sfWindows) + L"QRXUninstall.exe";
  if (SameText(args[0], ours)) return true;
  // The installer registers the short (8.3) form; compare the long forms.
  auto longForm = [](const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD n = GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buffer, n) : path;
  };
  return SameText(longForm(args[0]), longForm(ours));
}

namespace {

// The entry's UninstallString; false when there is no entry.
bool ReadUninstallString(const std::wstring& name, std::wstring& value) {
  TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(L"\\" + ProgramListKey(name))) return false;
  value = reg.ReadString(L"UninstallString", L"");
  return true;
}

}  // namespace

DWORD DeleteProgramListEntry(const std::wstring& name) {
  if (!IsValidProductName(name)) return ERROR_INVALID_NAME;
  // This runs with administrator rights for whoever started the removal:
  // an entry of another program (the same name, another uninstaller) stays.
  std::wstring uninstall;
  if (ReadUninstallString(name, uninstall) && !NamesOurUninstaller(uninstall, name)) return ERROR_INVALID_DATA;
  DWORD entry = DeleteMachineKey(ProgramListKey(name));
  DWORD cache = DeleteMachineKey(ProgramListCacheKey(name));
  return entry != ERROR_SUCCESS ? entry : cache;
}

bool TUninstaller::LoadConfig() {
  // An empty name, or one holding a '\', would address the parent key or a
  // key of another product: the removal would then delete the uninstall
  // keys of every program on the machine. Such a name has no configuration.
  if (!IsValidProductName(FProductName)) return false;
  TQRXRegistry reg;
  if (!reg.OpenKeyReadOnly(UninstallLogKey(FProductName))) return false;
  FProgramPath = reg.ReadString(L"", L"");
  // The unnamed value holds the program path; every named value is a logged
  // path. The installer writes the unnamed value first, so it is the first
  // name in the usual enumeration order; taking it out by name keeps every
  // path even where the enumeration order differs.
  FPaths.clear();
  for (std::wstring& n : reg.GetValueNames())
    if (!n.empty()) FPaths.push_back(std::move(n));
  std::vector<std::wstring> made;
  FRemovable = ReadMadeFolderRecord(FProductName, made) ? TRemovableFolders::FromRecord(made)
                                                         : TRemovableFolders::Legacy(FProgramPath, FPaths);
  return true;
}

bool TUninstaller::ProgramInUse() const {
  if (FProgramPath.empty() || !FileExists(FProgramPath)) return false;
  unique_handle h(CreateFileW(FProgramPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !h;
}

bool TUninstaller::FolderIsEmpty(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  unique_find f(FindFirstFileW((IncludeTrailingBackslash(folder) + L"*").c_str(), &fd));
  if (!f) return false;
  do {
    if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) return false;
  } while (FindNextFileW(f.get(), &fd));
  return true;
}

void TUninstaller::ClimbFrom(std::wstring folder, TUninstallView& view) {
  while (!folder.empty()) {
    // A folder that is a link (junction or symbolic link) ends the climb:
    // its emptiness would be that of the folder it points to, and what lies
    // above it was not made by this product's deletions.
    // A folder the installation did not make (the administrator's, the
    // desktop) stays, empty or not, and so does everything above it.
    DWORD attrs = GetFileAttributesW(folder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !FRemovable.MayRemove(folder) || !FolderIsEmpty(folder))
      break;
    view.SetStatus(L"Deletando " + folder + L"...");
    view.ProcessMessages();
    std::wstring line = L"Deletando pasta " + folder + L"...";
    if (RemoveDirectoryW(folder.c_str())) {
      line += L" OK";
    } else {
      ++FErrorCount;
      line += L" Erro: " + LastErrorText();
    }
    FLog.push_back(std::move(line));
    std::wstring up = ExcludeTrailingBackslash(folder);
    size_t p = up.rfind(L'\\');
    folder = p == std::wstring::npos ? std::wstring() : up.substr(0, p + 1);
  }
}

void TUninstaller::Remove(TUninstallView& view) {
  FErrorCount = 0;
  view.SetProgressMax(static_cast<int>(FPaths.size()));
  for (const std::wstring& path : FPaths) {
    view.SetStatus(L"Deletando " + path + L"...");
    view.ProcessMessages();
    std::wstring line = L"Deletando arquivo " + path + L"...";
    bool givenUp = false;
    std::wstring error;
    while (FileExists(path) && !DeleteFileW(path.c_str())) {
      error = LastErrorText();
      if (view.AskRetryDelete(RetryText(path, error)) != IDRETRY) {
        givenUp = true;
        break;
      }
      view.ProcessMessages();
    }
    if (givenUp) {
      ++FErrorCount;
      line += L" Erro: " + error;
    } else {
      line += L" OK";
    }
    FLog.push_back(std::move(line));
    ClimbFrom(ExtractFilePath(path), view);
    view.StepProgress();
    view.ProcessMessages();
  }
  // Folders the installation made that held no logged file (an archive's
  // empty folder) go too, deepest first, when they are empty.
  if (FRemovable.HasRecord())
    for (const auto& folder : FRemovable.DeepestFirst()) ClimbFrom(folder, view);

  // The program-list entry lives under HKEY_LOCAL_MACHINE. Started from the
  // program list by a user without administrator rights, this process may
  // not delete it; an elevated copy of the uninstaller then deletes just
  // that entry. An entry left in place counts as an error, with its reason
  // in the log, and the uninstall log stays so that the removal can be run
  // again; otherwise the entry would point at a product nothing can remove.
  FEntryLeft = false;
  DWORD result = DeleteEntry(FProductName);
  if (result == ERROR_ACCESS_DENIED) {
    std::wstring line = EntryLineText();
    result = view.RunElevated(std::wstring(kRemoveProgramListEntryArgument) + L" \"" + FProductName + L"\"");
    line += result == ERROR_SUCCESS ? L" OK" : L" Erro: " + SysErrorMessage(result);
    FLog.push_back(std::move(line));
  } else if (result != ERROR_SUCCESS) {
    FLog.push_back(EntryLineText() + L" Erro: " + SysErrorMessage(result));
  }
  if (result != ERROR_SUCCESS) {
    ++FErrorCount;
    FEntryLeft = true;
    return;
  }
  TQRXRegistry reg;  // HKEY_CURRENT_USER
  reg.DeleteKey(UninstallLogKey(FProductName));
}

}  // namespace qrx
