// The program-list entry of an installed product (HKLM, 32-bit view).
#include "wizard/InstallEngine.h"

#include <algorithm>

#include "QRXSettings.h"
#include "support/DiskFlush.h"
#include "support/Exceptions.h"
#include "support/InstallLog.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

// Needs a display name and either an uninstall command or a modify path. Returns false when either
// is blank or the key can't be opened or made, and true otherwise, even when the cache key below
// fails.
bool RegisterApplication(const TApplicationInfo& info, TInstallServices& services) {
  if (Trim(info.DisplayName).empty()) return false;
  if (Trim(info.UnInstallFile).empty() && Trim(info.ModifyPath).empty()) return false;
  TQRXRegistry reg;  // KEY_ALL_ACCESS in the 32-bit view
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // The key is the services' uninstall root with the display name appended; the `true` argument
  // creates it when absent.
  if (!reg.OpenKey(services.UninstallKeyRoot() + info.DisplayName, true)) return false;
  reg.WriteString(L"DisplayName", info.DisplayName);
  // Written even when empty, which happens when only ModifyPath was given.
  reg.WriteString(L"UninstallString", info.UnInstallFile);
  if (!info.QuietUnInstallFile.empty()) reg.WriteString(L"QuietUninstallString", info.QuietUnInstallFile);
  LogLine(L"Lista de programas: HKEY_LOCAL_MACHINE" + services.UninstallKeyRoot() + info.DisplayName);
  LogLine(L"  UninstallString = " + info.UnInstallFile);
  if (!info.QuietUnInstallFile.empty()) LogLine(L"  QuietUninstallString = " + info.QuietUnInstallFile);
  if (!info.DisplayVersion.empty()) LogLine(L"  DisplayVersion = " + info.DisplayVersion);
  const std::pair<const wchar_t*, const std::wstring*> optional[] = {
      {L"DisplayIcon", &info.DisplayIcon},       {L"ModifyPath", &info.ModifyPath},
      {L"ProductID", &info.ProductID},           {L"DisplayVersion", &info.DisplayVersion},
      {L"HelpLink", &info.HelpLink},             {L"ReadMe", &info.ReadMe},
      {L"URLUpdateInfo", &info.URLUpdateInfo},   {L"Comments", &info.Comments},
      {L"InstallLocation", &info.InstallLocation}};
  // Each optional value goes in only when non-empty, so a value left blank here keeps whatever the
  // existing entry holds.
  for (const auto& [name, value] : optional) {
    if (!value->empty()) reg.WriteString(name, *value);
  }
  reg.WriteString(L"Contact", std::wstring(settings::MakerContact) + L" - " + settings::MakerUrl);
  reg.WriteString(L"RegCompany", settings::MakerCompany);
  reg.WriteString(L"RegOwner", settings::MakerCompany);
  reg.WriteString(L"Publisher", settings::MakerCompany);
  if (info.InstalledBytes > 0) {
    // The program list shows this as the product's size (KiB, rounded up).
    std::int64_t kib = (info.InstalledBytes + 1023) / 1024;
    // Example: 1025 bytes give (1025 + 1023) / 1024 = 2; the cap keeps a huge size within an int.
    reg.WriteInteger(L"EstimatedSize", static_cast<int>(std::min<std::int64_t>(kib, 0x7FFFFFFF)));
  }
  // On the disk before the run is taken as done.
  if (!FlushRegistryKey(reg.CurrentKey())) LogLine(L"A entrada da lista de programas não foi gravada no disco: " + LastErrorText());
  reg.CloseKey();
  // Reuses the HKLM root. A cache key that can't be opened is skipped without a log line.
  // Otherwise the raw bytes of SlowInfoCache are stored as they lie in memory.
  if (info.SaveSlowInfo) {
    if (reg.OpenKey(services.ARPCacheKeyRoot() + info.DisplayName, true)) {
      reg.WriteBinaryData(L"SlowInfoCache", &info.SlowInfoCache, sizeof(info.SlowInfoCache));
      FlushRegistryKey(reg.CurrentKey());
      reg.CloseKey();
    }
  }
  return true;
}

}  // namespace qrx
