// The package zip, written by the packer itself so that the same product
// folder always gives the same bytes: members in the order given, deflated
// by zlib, times taken from the files, and zip's traditional encryption with
// its twelve header bytes derived from the password and the member (its name,
// size and CRC) instead of drawn at random.
#pragma once

#include <string>
#include <vector>

namespace qrx::pack {

struct TZipInput {
  std::wstring SourcePath;  // file on disk
  std::wstring StoredPath;  // name inside the archive ('\' or '/' separators)
};

// Writes zipPath (through a temporary file beside it). The password must be
// plain ASCII (the bytes the cipher uses are then the same in every code
// page); an empty password writes the members unencrypted. Raises
// qrx::Exception with the file at fault.
void WriteReproducibleZip(const std::wstring& zipPath, const std::vector<TZipInput>& files,
                          const std::wstring& password);

// The twelve plain header bytes of one encrypted member: eleven derived bytes,
// then the high byte of the member's CRC (the reader's password check).
std::vector<unsigned char> EncryptionHeader(const std::wstring& password, const std::wstring& storedPath,
                                            unsigned long crc, unsigned long long size);

}  // namespace qrx::pack
