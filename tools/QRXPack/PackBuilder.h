// The package builder: checks a product folder, packs it into Data.zip with
// the package password and writes it into a copy of the installer as RCDATA
// "ZIPDATA" (language 1046).
#pragma once

#include <string>
#include <vector>

namespace qrx::pack {

// Every file below the folder, relative paths, Install.ini first.
std::vector<std::wstring> PackageFiles(const std::wstring& productFolder);

// Writes the package zip (deflate, zip's traditional encryption): the same
// folder and password always give the same bytes (PackZip.h).
void BuildPackageZip(const std::wstring& productFolder, const std::wstring& zipPath, const std::wstring& password);

// Copies installer to output and stores the bytes of zipPath in the copy as
// RCDATA "ZIPDATA", language 1046. A signature the installer carries is taken
// off the copy first: it would no longer match, and the copy is signed anew.
void WritePackageResource(const std::wstring& installer, const std::wstring& output, const std::wstring& zipPath);

// Takes an Authenticode signature off a program: the certificate table at the
// end of the file and its entry in the optional header. False when the file
// carries none. Raises when the file is not a program.
bool RemoveSignature(const std::wstring& exe);

// Loads the 7-Zip module carried by this program (written to a private
// temporary folder, checked against its identity, loaded by full path).
void LoadEmbeddedArchiveLibrary();

}  // namespace qrx::pack
