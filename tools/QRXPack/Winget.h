// The winget manifests that QRXPack --winget writes for an installer: the
// three a winget source takes (version, default locale, installer), in the
// folder layout of the public winget repository, so that winget (and the
// tools built on it) can install the product unattended, check the download,
// read the exit codes and find the product in the program list.
#pragma once

#include <string>
#include <vector>

namespace qrx::pack {

struct TWingetInstaller {
  std::wstring Architecture;     // x86 or x64
  std::wstring InstallerUrl;
  std::wstring InstallerSha256;  // upper-case hexadecimal
};

struct TWingetPackage {
  std::wstring PackageIdentifier;  // Publisher.Product
  std::wstring PackageVersion;
  std::wstring PackageName;        // Nome of the definition
  std::wstring Publisher;          // the maker's company
  std::wstring PublisherUrl;
  std::wstring ProductCode;        // the program-list key name (Nome)
  std::wstring DisplayVersion;     // what the program list shows (empty: none)
  std::vector<TWingetInstaller> Installers;
};

// "Quarix Sistemas" + "Quarix Vendas 2.0" -> "QuarixSistemas.QuarixVendas2.0":
// each part without blanks and the characters winget refuses, at most 32
// characters.
std::wstring WingetPackageIdentifier(const std::wstring& publisher, const std::wstring& product);

// The texts of the three manifests (YAML, winget manifest schema 1.10.0).
std::wstring WingetVersionManifest(const TWingetPackage& package);
std::wstring WingetDefaultLocaleManifest(const TWingetPackage& package);
std::wstring WingetInstallerManifest(const TWingetPackage& package);

// The installers listed by an installer manifest written by
// WingetInstallerManifest (empty for any other text).
std::vector<TWingetInstaller> ReadWingetInstallers(const std::wstring& manifest);

// The folder of a package version as the public winget repository lays it
// out: manifests\<first letter, lower case>\<publisher part>\<product part>\<version>\ .
std::wstring WingetManifestFolder(const TWingetPackage& package);

// Writes the three manifests (UTF-8) below the installer's folder, in
// WingetManifestFolder, for the product folder it was packed from; `url` is
// where the installer will be downloaded from (empty: the build's download
// server followed by the installer's file name). An installer manifest
// already there for the same version keeps its installers of the other
// architecture, so that packing the x64 and the x86 installer gives one
// manifest that lists both. Gives the manifests' folder.
std::wstring WriteWingetManifests(const std::wstring& productFolder, const std::wstring& installerFile,
                                  const std::wstring& url);

}  // namespace qrx::pack
