// The winget installer manifest that QRXPack --winget writes beside an
// installer: what winget (and the tools built on it) needs to install the
// product unattended, check the download and read the exit codes.
#pragma once

#include <string>

namespace qrx::pack {

struct TWingetInstaller {
  std::wstring PackageIdentifier;  // Publisher.Product
  std::wstring PackageVersion;
  std::wstring ProductCode;        // the program-list key name (Nome)
  std::wstring Architecture;       // x86 or x64
  std::wstring InstallerUrl;
  std::wstring InstallerSha256;    // upper-case hexadecimal
};

// "Quarix Sistemas" + "Quarix Vendas 2.0" -> "QuarixSistemas.QuarixVendas2.0":
// each part without blanks and the characters winget refuses, at most 32
// characters.
std::wstring WingetPackageIdentifier(const std::wstring& publisher, const std::wstring& product);

// The manifest's text (YAML, winget manifest schema 1.6.0, type installer).
std::wstring WingetInstallerManifest(const TWingetInstaller& installer);

// Writes "<PackageIdentifier>.installer.yaml" (UTF-8) beside `installerFile`
// for the product folder it was packed from; `url` is where the installer
// will be downloaded from (empty: the build's download server followed by
// the installer's file name). Gives the manifest's path.
std::wstring WriteWingetManifest(const std::wstring& productFolder, const std::wstring& installerFile,
                                 const std::wstring& url);

}  // namespace qrx::pack
