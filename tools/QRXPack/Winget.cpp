/*
 * Builds the three winget manifests as YAML text from a TWingetPackage and writes them as UTF-8
 * files. WriteWingetManifests fills the package from the product folder's Install.ini, the product
 * program's file version and the installer's own bytes (its PE machine type and SHA-256 hash),
 * then derives a repository-style folder from the identifier and version. Before writing, it reads
 * back any installer manifest already in that folder with ReadWingetInstallers and keeps the
 * entries of the other architecture, so two packing runs end with one list. Header and Footer
 * frame every manifest, and Unquoted reverses Quoted so the reader can parse what the writer
 * produced.
 */
#include "Winget.h"

#include <windows.h>

#include <algorithm>

#include "QRXSettings.h"
#include "definition/InstallConsts.h"
#include "support/Exceptions.h"
#include "support/QRXSha256.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx::pack {

namespace {

// Keeps only characters above the blank that are not in the excluded set; for example "A/B Soft"
// becomes "ABSoft".
std::wstring IdentifierPart(const std::wstring& text) {
  std::wstring part;
  for (wchar_t c : text) {
    if (c <= L' ' || std::wstring_view(L".\\/:*?\"<>|").find(c) != std::wstring_view::npos) continue;
    part.push_back(c);
  }
  // The cut happens after filtering, so the limit counts kept characters; text with nothing left
  // falls back to "Produto".
  if (part.size() > 32) part.resize(32);
  return part.empty() ? std::wstring(L"Produto") : part;
}

// A YAML scalar in single quotes: taken literally, quotes doubled.
std::wstring Quoted(const std::wstring& text) { return L"'" + ReplaceAll(text, L"'", L"''") + L"'"; }

// The machine the installer is built for, from its PE header.
std::wstring ArchitectureOf(const std::wstring& exe) {
  // The whole file is read; only the header bytes are looked at.
  auto bytes = ReadFileBytes(exe);
  // 0x40 bytes is the smallest size that holds the DOS header field at 0x3C, which gives the file
  // offset of the "PE" signature.
  if (bytes.size() >= 0x40) {
    const DWORD pe = *reinterpret_cast<const DWORD*>(&bytes[0x3C]);
    // The bounds test covers the signature and the machine field, which sits 4 bytes after the
    // signature and is read little-endian.
    if (pe + 6 <= bytes.size() && bytes[pe] == 'P' && bytes[pe + 1] == 'E') {
      const WORD machine = static_cast<WORD>(bytes[pe + 4] | bytes[pe + 5] << 8);
      if (machine == IMAGE_FILE_MACHINE_AMD64) return L"x64";
      if (machine == IMAGE_FILE_MACHINE_I386) return L"x86";
    }
  }
  // Any other machine, a missing signature or a file that is too short ends here, so no manifest
  // is written for it.
  throw Exception(L"the installer " + exe + L" is not a Windows program for x86 or x64");
}

}  // namespace

std::wstring WingetPackageIdentifier(const std::wstring& publisher, const std::wstring& product) {
  return IdentifierPart(publisher) + L"." + IdentifierPart(product);
}

namespace {

// Written into every manifest's footer.
constexpr const wchar_t* kManifestVersion = L"1.10.0";
constexpr const wchar_t* kLocale = L"pt-BR";

// Every manifest starts with the same comment, identifier and version lines; the values are quoted
// so YAML reads them as strings.
std::wstring Header(const TWingetPackage& p, const wchar_t* type) {
  std::wstring y;
  y += L"# Written by QRXPack --winget (" + std::wstring(type) + L" manifest).\n";
  y += L"PackageIdentifier: " + Quoted(p.PackageIdentifier) + L"\n";
  y += L"PackageVersion: " + Quoted(p.PackageVersion) + L"\n";
  return y;
}

std::wstring Footer(const wchar_t* type) {
  return L"ManifestType: " + std::wstring(type) + L"\nManifestVersion: " + kManifestVersion + L"\n";
}

// A single-quoted YAML scalar back to its text (as Quoted writes it).
std::wstring Unquoted(std::wstring text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == L'\'' && text.back() == L'\'')
    return ReplaceAll(text.substr(1, text.size() - 2), L"''", L"'");
  return text;
}

}  // namespace

std::wstring WingetVersionManifest(const TWingetPackage& p) {
  return Header(p, L"version") + L"DefaultLocale: " + kLocale + L"\n" + Footer(L"version");
}

std::wstring WingetDefaultLocaleManifest(const TWingetPackage& p) {
  std::wstring y = Header(p, L"defaultLocale");
  y += L"PackageLocale: " + std::wstring(kLocale) + L"\n";
  y += L"Publisher: " + Quoted(p.Publisher) + L"\n";
  if (!p.PublisherUrl.empty()) y += L"PublisherUrl: " + Quoted(p.PublisherUrl) + L"\n";
  y += L"PackageName: " + Quoted(p.PackageName) + L"\n";
  // Every package is given the same fixed license text.
  y += L"License: " + Quoted(L"Proprietária") + L"\n";
  y += L"ShortDescription: " + Quoted(p.PackageName + L", de " + p.Publisher) + L"\n";
  return y + Footer(L"defaultLocale");
}

// Exit code 3010 asks for a restart, and the switches below all carry /NORESTART, so the installer
// never restarts the machine by itself.
std::wstring WingetInstallerManifest(const TWingetPackage& p) {
  // Exit codes of the installer (0 is success and is not listed).
  static const struct {
    int code;
    const wchar_t* response;
  } kCodes[] = {{1602, L"cancelledByUser"},
                {1603, L"contactSupport"},
                {1618, L"installInProgress"},
                {1639, L"invalidParameter"},
                {3010, L"rebootRequiredToFinish"}};
  std::wstring y = Header(p, L"installer");
  y += L"InstallerLocale: " + std::wstring(kLocale) + L"\n";
  y += L"Platform:\n- Windows.Desktop\n";
  y += L"MinimumOSVersion: 6.0.0.0\n";
  y += L"InstallerType: exe\n";
  y += L"Scope: machine\n";
  y += L"ElevationRequirement: elevatesSelf\n";
  y += L"InstallModes:\n- interactive\n- silent\n- silentWithProgress\n";
  // winget restarts nothing itself: an installer that needs a restart says
  // so with 3010, and the administrator decides when.
  y += L"InstallerSwitches:\n";
  y += L"  Silent: /VERYSILENT /NORESTART\n";
  y += L"  SilentWithProgress: /SILENT /NORESTART\n";
  // Quoted because the value contains double quotes; winget replaces the <INSTALLPATH> and
  // <LOGPATH> tokens.
  y += L"  InstallLocation: " + Quoted(L"/DIR=\"<INSTALLPATH>\"") + L"\n";
  y += L"  Log: " + Quoted(L"/LOG=\"<LOGPATH>\"") + L"\n";
  y += L"ExpectedReturnCodes:\n";
  for (const auto& c : kCodes) {
    y += L"- InstallerReturnCode: " + IntToStr(c.code) + L"\n  ReturnResponse: " + c.response + L"\n";
  }
  y += L"UpgradeBehavior: install\n";
  y += L"ProductCode: " + Quoted(p.ProductCode) + L"\n";
  // The program-list entry the installer writes, so that winget finds the
  // product installed (and its version) however it was installed.
  y += L"AppsAndFeaturesEntries:\n";
  y += L"- DisplayName: " + Quoted(p.ProductCode) + L"\n";
  y += L"  Publisher: " + Quoted(p.Publisher) + L"\n";
  if (!p.DisplayVersion.empty()) y += L"  DisplayVersion: " + Quoted(p.DisplayVersion) + L"\n";
  y += L"  ProductCode: " + Quoted(p.ProductCode) + L"\n";
  y += L"  InstallerType: exe\n";
  y += L"Installers:\n";
  // Architecture is written unquoted; ReadWingetInstallers depends on the exact indentation and
  // key names used here.
  for (const auto& i : p.Installers) {
    y += L"- Architecture: " + i.Architecture + L"\n";
    y += L"  InstallerUrl: " + Quoted(i.InstallerUrl) + L"\n";
    y += L"  InstallerSha256: " + Quoted(i.InstallerSha256) + L"\n";
  }
  return y + Footer(L"installer");
}

std::vector<TWingetInstaller> ReadWingetInstallers(const std::wstring& manifest) {
  std::vector<TWingetInstaller> list;
  bool inList = false;
  // Only lines after "Installers:" count, so the "- InstallerReturnCode" and "- DisplayName" items
  // earlier in the manifest are ignored.
  for (const auto& raw : SplitText(manifest, L'\n')) {
    std::wstring line = raw;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line == L"Installers:") {
      inList = true;
      continue;
    }
    if (!inList) continue;
    // The prefix lengths 15, 15 and 18 are the lengths of "- Architecture:", "  InstallerUrl:" and
    // "  InstallerSha256:", so substr keeps just the value.
    if (StartsText(L"- Architecture:", line)) {
      list.push_back({Unquoted(line.substr(15)), L"", L""});
    } else if (!list.empty() && StartsText(L"  InstallerUrl:", line)) {
      list.back().InstallerUrl = Unquoted(line.substr(15));
    } else if (!list.empty() && StartsText(L"  InstallerSha256:", line)) {
      list.back().InstallerSha256 = Unquoted(line.substr(18));
    } else if (!line.empty() && line[0] != L' ' && line[0] != L'-') {
      inList = false;
    }
  }
  return list;
}

std::wstring WingetManifestFolder(const TWingetPackage& p) {
  const size_t dot = p.PackageIdentifier.find(L'.');
  const std::wstring publisher = p.PackageIdentifier.substr(0, dot);
  const std::wstring product = dot == std::wstring::npos ? std::wstring() : p.PackageIdentifier.substr(dot + 1);
  std::wstring first = LowerCase(publisher.substr(0, 1));
  // Folder names: dots of the product part are folders in the repository's
  // layout (Publisher.Product.Part -> Publisher\Product\Part).
  return L"manifests\\" + first + L"\\" + publisher + L"\\" + ReplaceAll(product, L".", L"\\") + L"\\" +
         p.PackageVersion + L"\\";
}

std::wstring WriteWingetManifests(const std::wstring& productFolder, const std::wstring& installerFile,
                                  const std::wstring& url) {
  TInstallIni ini(IncludeTrailingBackslash(productFolder) + L"Install.ini");
  TWingetPackage p;
  p.ProductCode = ini.Nome();
  p.PackageName = ini.Nome();
  p.Publisher = settings::MakerCompany;
  p.PublisherUrl = settings::MakerUrl;
  p.PackageIdentifier = WingetPackageIdentifier(settings::MakerCompany, ini.Nome());
  // Used when the product has no program or its version cannot be read.
  p.PackageVersion = L"1.0.0";
  // The version of the product's program, when it carries one: the
  // installer puts the same text in the program list.
  const std::wstring program = IncludeTrailingBackslash(productFolder) + ini.Aplicativo();
  if (!ini.Aplicativo().empty() && FileExists(program)) {
    // A program without version information keeps the defaults: PackageVersion 1.0.0 and no
    // DisplayVersion.
    try {
      p.DisplayVersion = GetFileVersionText(program);
      p.PackageVersion = p.DisplayVersion;
    } catch (const Exception&) {
    }
  }
  TWingetInstaller mine;
  mine.Architecture = ArchitectureOf(installerFile);
  // Without a url, the build's download server plus the installer's file name, for example
  // <server>/Setup.exe.
  mine.InstallerUrl = url.empty() ? std::wstring(settings::DownloadServer) + L"/" + ExtractFileName(installerFile) : url;
  mine.InstallerSha256 = UpperCase(Sha256File(installerFile));

  // The path is relative to the installer's folder and includes the version, so a merge happens
  // only with a manifest of the same version.
  const std::wstring folder = ExtractFilePath(installerFile) + WingetManifestFolder(p);
  if (!DirectoryExists(folder) && !ForceFolders(folder))
    throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
  const std::wstring base = folder + p.PackageIdentifier;
  const std::wstring installerManifest = base + L".installer.yaml";
  // The other architecture's installer, packed before, stays listed.
  if (FileExists(installerManifest)) {
    const auto bytes = ReadFileBytes(installerManifest);
    for (const auto& other : ReadWingetInstallers(Utf8ToWide(std::string(bytes.begin(), bytes.end()))))
      if (other.Architecture != mine.Architecture) p.Installers.push_back(other);
  }
  p.Installers.push_back(mine);
  // x86 before x64, whichever was packed first.
  std::stable_sort(p.Installers.begin(), p.Installers.end(),
                   [](const TWingetInstaller& a, const TWingetInstaller& b) { return a.Architecture > b.Architecture; });
  auto write = [](const std::wstring& file, const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    WriteFileBytes(file, utf8.data(), utf8.size());
  };
  // The file names follow the identifier: <id>.yaml, <id>.locale.pt-BR.yaml and
  // <id>.installer.yaml.
  write(base + L".yaml", WingetVersionManifest(p));
  write(base + L".locale." + kLocale + L".yaml", WingetDefaultLocaleManifest(p));
  write(installerManifest, WingetInstallerManifest(p));
  return folder;
}

}  // namespace qrx::pack
