// The package builder: checks a product folder, packs it into Data.zip with
// the package password and writes it into a copy of the installer as RCDATA
// "ZIPDATA" (language 1046).
#pragma once

#include <string>
#include <vector>

namespace qrx::pack {

// Files that Install.ini names (its read-me and every entry of Arquivos),
// relative to the product folder, in file order.
std::vector<std::wstring> NamedFiles(const std::wstring& iniPath);

// The names of NamedFiles that are not in the folder; a missing Install.ini
// gives {"Install.ini"}.
std::vector<std::wstring> MissingFiles(const std::wstring& productFolder);

// Every file below the folder, relative paths, Install.ini first.
std::vector<std::wstring> PackageFiles(const std::wstring& productFolder);

// Writes the package zip (deflate, zip's traditional encryption).
void BuildPackageZip(const std::wstring& productFolder, const std::wstring& zipPath, const std::wstring& password);

// Copies installer to output and stores the bytes of zipPath in the copy as
// RCDATA "ZIPDATA", language 1046.
void WritePackageResource(const std::wstring& installer, const std::wstring& output, const std::wstring& zipPath);

// Loads the 7-Zip module carried by this program (written to a private
// temporary folder, checked against its identity, loaded by full path).
void LoadEmbeddedArchiveLibrary();

}  // namespace qrx::pack
