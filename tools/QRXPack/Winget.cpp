#include "Winget.h"

#include <windows.h>

#include "QRXSettings.h"
#include "definition/InstallConsts.h"
#include "support/Exceptions.h"
#include "support/QRXSha256.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx::pack {

namespace {

std::wstring IdentifierPart(const std::wstring& text) {
  std::wstring part;
  for (wchar_t c : text) {
    if (c <= L' ' || std::wstring_view(L".\\/:*?\"<>|").find(c) != std::wstring_view::npos) continue;
    part.push_back(c);
  }
  if (part.size() > 32) part.resize(32);
  return part.empty() ? std::wstring(L"Produto") : part;
}

// A YAML scalar in single quotes: taken literally, quotes doubled.
std::wstring Quoted(const std::wstring& text) { return L"'" + ReplaceAll(text, L"'", L"''") + L"'"; }

// The machine the installer is built for, from its PE header.
std::wstring ArchitectureOf(const std::wstring& exe) {
  auto bytes = ReadFileBytes(exe);
  if (bytes.size() >= 0x40) {
    const DWORD pe = *reinterpret_cast<const DWORD*>(&bytes[0x3C]);
    if (pe + 6 <= bytes.size() && bytes[pe] == 'P' && bytes[pe + 1] == 'E') {
      const WORD machine = static_cast<WORD>(bytes[pe + 4] | bytes[pe + 5] << 8);
      if (machine == IMAGE_FILE_MACHINE_AMD64) return L"x64";
      if (machine == IMAGE_FILE_MACHINE_I386) return L"x86";
    }
  }
  throw Exception(L"the installer " + exe + L" is not a Windows program for x86 or x64");
}

}  // namespace

std::wstring WingetPackageIdentifier(const std::wstring& publisher, const std::wstring& product) {
  return IdentifierPart(publisher) + L"." + IdentifierPart(product);
}

std::wstring WingetInstallerManifest(const TWingetInstaller& i) {
  // Exit codes of the installer (0 is success and is not listed).
  static const struct {
    int code;
    const wchar_t* response;
  } kCodes[] = {{1602, L"cancelledByUser"},
                {1603, L"contactSupport"},
                {1618, L"installInProgress"},
                {1639, L"invalidParameter"},
                {3010, L"rebootRequiredToFinish"}};
  std::wstring y;
  y += L"# Written by QRXPack --winget. Check InstallerUrl before publishing.\n";
  y += L"PackageIdentifier: " + Quoted(i.PackageIdentifier) + L"\n";
  y += L"PackageVersion: " + Quoted(i.PackageVersion) + L"\n";
  y += L"InstallerLocale: pt-BR\n";
  y += L"Platform:\n- Windows.Desktop\n";
  y += L"MinimumOSVersion: 6.0.0.0\n";
  y += L"InstallerType: exe\n";
  y += L"Scope: machine\n";
  y += L"ElevationRequirement: elevatesSelf\n";
  y += L"InstallModes:\n- interactive\n- silent\n- silentWithProgress\n";
  y += L"InstallerSwitches:\n";
  y += L"  Silent: /VERYSILENT\n";
  y += L"  SilentWithProgress: /SILENT\n";
  y += L"  InstallLocation: " + Quoted(L"/DIR=\"<INSTALLPATH>\"") + L"\n";
  y += L"  Log: " + Quoted(L"/LOG=\"<LOGPATH>\"") + L"\n";
  y += L"ExpectedReturnCodes:\n";
  for (const auto& c : kCodes) {
    y += L"- InstallerReturnCode: " + IntToStr(c.code) + L"\n  ReturnResponse: " + c.response + L"\n";
  }
  y += L"UpgradeBehavior: install\n";
  y += L"ProductCode: " + Quoted(i.ProductCode) + L"\n";
  y += L"Installers:\n";
  y += L"- Architecture: " + i.Architecture + L"\n";
  y += L"  InstallerUrl: " + Quoted(i.InstallerUrl) + L"\n";
  y += L"  InstallerSha256: " + Quoted(i.InstallerSha256) + L"\n";
  y += L"ManifestType: installer\n";
  y += L"ManifestVersion: 1.6.0\n";
  return y;
}

std::wstring WriteWingetManifest(const std::wstring& productFolder, const std::wstring& installerFile,
                                 const std::wstring& url) {
  TInstallIni ini(IncludeTrailingBackslash(productFolder) + L"Install.ini");
  TWingetInstaller info;
  info.ProductCode = ini.Nome();
  info.PackageIdentifier = WingetPackageIdentifier(settings::MakerCompany, ini.Nome());
  info.PackageVersion = L"1.0.0";
  // The version of the product's program, when it carries one.
  const std::wstring program = IncludeTrailingBackslash(productFolder) + ini.Aplicativo();
  if (!ini.Aplicativo().empty() && FileExists(program)) {
    try {
      info.PackageVersion = GetFileVersionText(program);
    } catch (const Exception&) {
    }
  }
  info.Architecture = ArchitectureOf(installerFile);
  info.InstallerUrl = url.empty() ? std::wstring(settings::DownloadServer) + L"/" + ExtractFileName(installerFile) : url;
  info.InstallerSha256 = UpperCase(Sha256File(installerFile));
  const std::wstring manifest = ExtractFilePath(installerFile) + info.PackageIdentifier + L".installer.yaml";
  const std::string text = WideToUtf8(WingetInstallerManifest(info));
  WriteFileBytes(manifest, text.data(), text.size());
  return manifest;
}

}  // namespace qrx::pack
