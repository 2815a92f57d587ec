// The registration run of the completion page, in the launcher: registry
// values of the definition, shortcuts and the uninstall log.
#include "wizard/InstallEngine.h"
#include "wizard/RegistrationRecord.h"

#include <algorithm>

#include "QRXSettings.h"
#include "definition/MadeFolders.h"
#include "support/Exceptions.h"
#include "support/InstallLog.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

constexpr const wchar_t* kSectionInstalacao = L"Instalacao";

// The hive of a registry line's root number, as the log names it.
std::wstring RootKeyText(std::uint32_t root) {
  switch (root) {
    case 0x80000000u: return L"HKEY_CLASSES_ROOT";
    case 0x80000001u: return L"HKEY_CURRENT_USER";
    case 0x80000002u: return L"HKEY_LOCAL_MACHINE";
    case 0x80000003u: return L"HKEY_USERS";
    case 0x80000005u: return L"HKEY_CURRENT_CONFIG";
    // Any other root is shown as '$' and eight hex digits: 0x80000004 gives $80000004.
    default: return Format(L"$%08X", root);
  }
}

// Value of a key, and whether the key exists at all.
bool ReadIniKey(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                std::wstring& value) {
  // The default returned for a missing key; a real value equal to it would also read as missing.
  static constexpr wchar_t kMissing[] = L"\x01missing\x01";
  wchar_t buffer[2048];
  // Values longer than the 2047 characters that fit are cut short by the API.
  GetPrivateProfileStringW(section, key, kMissing, buffer, 2048, file.c_str());
  if (std::wstring_view(buffer) == kMissing) {
    value.clear();
    return false;
  }
  value = buffer;
  return true;
}

}  // namespace

void TInstallEngine::WriteRegistryEntries() {
  auto& entries = FIni.Registros();
  // With no entries, the status and progress stay untouched.
  if (entries.empty()) return;
  FUI.SetStatus(L"Registrando produto...");
  FUI.SetOverallMax(static_cast<int>(entries.size()));
  FUI.SetOverallPos(0);
  FUI.SetCurrentPos(0);
  FUI.ProcessMessages();
  TQRXRegistry reg;
  for (const auto& entry : entries) {
    reg.CloseKey();
    reg.SetRootKey(entry.RootKey());
    std::wstring key = entry.Chave;
    // Software\App becomes \Software\App, the form the record and the log use.
    if (key.empty() || key.front() != L'\\') key = L"\\" + key;
    // The value as it was (and whether its key was there) is recorded first.
    if (Registration) Registration->BeforeValue(entry.RootKey(), key, entry.Nome);
    if (reg.OpenKey(key, true)) {
      LogLine(L"Registro: " + RootKeyText(entry.Root) + key + L" \"" + entry.Nome + L"\" = " + entry.Valor);
      switch (entry.Tipo) {
        case rtString:
          reg.WriteString(entry.Nome, entry.Valor);
          break;
        case rtNumeric:
          reg.WriteInteger(entry.Nome, RegistryNumericValue(entry.Valor));
          break;
        case rtBoolean:
          reg.WriteBool(entry.Nome, RegistryBooleanValue(entry.Valor));
          break;
        case rtBinary: {
          auto bytes = HexTextToBytes(entry.Valor, entry.Nome);
          reg.WriteBinaryData(entry.Nome, bytes.data(), bytes.size());
          break;
        }
        // Other types still create the key but write no value.
        default:
          break;
      }
      reg.CloseKey();
    }
    // Counted whether or not the key opened.
    FUI.StepOverall();
  }
}

// Runs in this order: ini values, registry entries, shortcuts, then the uninstall log. When
// Registration is set, each change is recorded before it is made.
void TInstallEngine::RunRegistration() {
  const std::wstring file = CaminhoIniPath();
  std::wstring destination, menu;
  ReadIniKey(file, kSectionInstalacao, L"Diretorio", destination);
  Destination = destination;
  // A missing Menu key keeps MenuFolder as it was; a missing Diretorio makes Destination empty.
  if (ReadIniKey(file, kSectionInstalacao, L"Menu", menu)) MenuFolder = menu;
  std::wstring restart;
  // Only the exact text 1 asks for a restart.
  RestartPending = ReadIniKey(file, kSectionInstalacao, L"Reiniciar", restart) && restart == L"1";
  FUI.DestinationRead(Destination, MenuFolder);

  TUnInstallLog log(FIni.Nome(), ProgramPath());
  log.LoadFromIni(file);
  CopyCancelled = false;
  FIni.LoadDetails();
  WriteRegistryEntries();

  auto& links = FIni.Atalhos();
  FUI.SetStatus(L"Criando atalhos...");
  FUI.SetOverallMax(links.Count());
  FUI.SetOverallPos(0);
  FUI.SetCurrentPos(0);
  FUI.ProcessMessages();
  const auto& files = FIni.Arquivos();
  for (int i = 0; i < links.Count(); ++i) {
    const TAtalho& link = links.Items(i);
    const std::wstring fullLink = link.FullLink();
    // A link that already exists is neither recreated nor recorded for undo, yet it is still
    // logged and added to the uninstall log below.
    if (!FileExists(fullLink)) {
      if (Registration) {
        Registration->BeforeFolders(link.Path());
        Registration->BeforeShortcut(fullLink);
      }
      if (!DirectoryExists(link.Path())) {
        // Taken before the folders are made, so the uninstall log gets only the folders this step
        // created.
        const auto missing = MissingFolders(link.Path());
        FServices.ForceFolders(link.Path());
        for (const auto& folder : missing)
          if (DirectoryExists(folder)) log.AddFolder(folder);
      }
      if (link.Tipo == atUninstallLink) {
        // The uninstaller is started with the product name, quoted, as its argument.
        FServices.CreateShortcut(FServices.UninstallerPath(), fullLink, L"", link.Descricao,
                                 L"\"" + FIni.Nome() + L"\"");
      } else {
        // Arquivo indexes the definition's file list; an index out of range raises out of
        // RunRegistration and leaves Registered false.
        if (link.Arquivo < 0 || static_cast<size_t>(link.Arquivo) >= files.size()) {
          throw Exception(Format(L"List index out of bounds (%d)", link.Arquivo));
        }
        FServices.CreateShortcut(IncludeTrailingBackslash(Destination) + files[link.Arquivo].Nome, fullLink,
                                 Destination, link.Descricao, L"");
      }
    }
    LogLine(L"Atalho: " + fullLink);
    log.AddLog(fullLink);
    FUI.StepOverall();
  }

  // An earlier installation's folders stay the product's.
  for (const auto& folder : CarriedFolders(FIni.Nome())) log.AddFolder(folder);
  FUI.SetStatus(L"Salvando dados de desinstalação...");
  FUI.SetOverallPos(0);
  FUI.SetCurrentPos(0);
  FUI.ProcessMessages();
  // The uninstall log key is recorded whole before SaveLog rewrites it, so an undo restores its
  // earlier values.
  if (Registration) Registration->BeforeKey(HKEY_CURRENT_USER, L"\\" + std::wstring(TUnInstallLog::KeyPrefix) + FIni.Nome());
  log.SaveLog();
  if (!MenuFolder.empty()) SaveLastMenuFolder(FIni.Nome(), MenuFolder);
  LogLine(L"Dados de desinstalação gravados: HKEY_CURRENT_USER\\Software\\Quarix\\Uninstall\\" + FIni.Nome());
  FUI.ProcessMessages();
  FUI.SetStatus(L"Finalizado com sucesso...");
  // Reached only when no step raised.
  Registered = true;
}

}  // namespace qrx
