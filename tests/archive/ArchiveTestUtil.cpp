#include "ArchiveTestUtil.h"

#include <algorithm>
#include <stdexcept>

#include "../../tools/QRXPack/PackBuilder.h"
#include "Sandbox.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::test {

namespace {
// Bitwise CRC-32 as zip stores it: reflected polynomial 0xEDB88320, start value all ones, result
// inverted. (0u - (crc & 1u)) is all ones when the low bit is set and zero otherwise, so the
// polynomial is XORed in without a branch. An empty string gives ~0xFFFFFFFF = 0.
std::uint32_t Crc32(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
// Writes the low 16 bits little-endian, as zip fields are stored: 0x0021 becomes the bytes 21 00.
void Put16(std::vector<std::uint8_t>& v, unsigned x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Low half first, so 0x04034b50 becomes 50 4b 03 04.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void PutBytes(std::vector<std::uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

}  // namespace

ScratchFolder::ScratchFolder() {
  // A name no other test program can hold (several run side by side in one
  // prefix), and a folder that is really there: a test must not go on to
  // fail later with an error about a missing path.
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The trailing '\' lets operator/ and callers append a name directly.
  path_ = std::wstring(tmp) + L"qrx-archive-" + NewGuidText() + L"\\";
  // Fails at once, with the system's text for GetLastError, when the folder cannot be made.
  if (!CreateDirectoryW(path_.c_str(), nullptr))
    throw std::runtime_error("cannot create the scratch folder " + WideToUtf8(path_) + ": " +
                             WideToUtf8(SysErrorMessage(GetLastError())));
}

ScratchFolder::~ScratchFolder() { RemoveFolderQuietly(path_); }

std::wstring MakeFolder(const std::wstring& path) {
  // CreateDirectoryW's result is not looked at, so a folder that already exists is returned as
  // well; only the last level is created, so its parent must exist.
  std::wstring p = IncludeTrailingBackslash(path);
  CreateDirectoryW(p.c_str(), nullptr);
  return p;
}

// Bytes pass through unchanged, with no encoding or line-end conversion, so a std::string can
// carry binary data.
void WriteText(const std::wstring& path, const std::string& text) { WriteFileBytes(path, text.data(), text.size()); }

std::string ReadText(const std::wstring& path) {
  auto b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

std::vector<std::wstring> ListTree(const std::wstring& folder) {
  std::vector<std::wstring> out = pack::PackageFiles(folder);
  // Sorted so tests can compare against a literal vector whatever order PackageFiles returns.
  std::sort(out.begin(), out.end());
  return out;
}

// Each member's local header and bytes go to out while its central record collects in central;
// afterwards central is appended and closed by the end record. Packed and unpacked sizes are equal
// since nothing is compressed. Example: member "a" with "xy" gives 30+1+2 local bytes, a 46+1 byte
// central record at offset 33, then a 22-byte end record.
std::vector<std::uint8_t> MakeStoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::uint8_t> out, central;
  for (const auto& [name, data] : members) {
    // Offset of this member's local header, written into its central record.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = Crc32(data);
    Put32(out, 0x04034b50);
    Put16(out, 10);
    Put16(out, 0);
    Put16(out, 0);  // stored
    Put16(out, 0);
    Put16(out, 0x21);  // 1980-01-01
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(data.size()));
    Put32(out, static_cast<std::uint32_t>(data.size()));
    Put16(out, static_cast<unsigned>(name.size()));
    Put16(out, 0);
    PutBytes(out, name);
    PutBytes(out, data);

    // Central record: version made by 20, needed 10, then the same method, date, CRC, sizes and
    // name length, with zero extra, comment, disk and attribute fields.
    Put32(central, 0x02014b50);
    Put16(central, 20);
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<std::uint32_t>(data.size()));
    Put32(central, static_cast<std::uint32_t>(data.size()));
    Put16(central, static_cast<unsigned>(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    PutBytes(central, name);
  }
  // The central directory starts right after the last member's data; the end record carries its
  // size and this offset.
  std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  // End record with the member count twice (this disk and total), no comment; an empty list yields
  // only these 22 bytes.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(members.size()));
  Put16(out, static_cast<unsigned>(members.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

ProvisioningSandbox::ProvisioningSandbox() {
  prog_ = MakeFolder(root_ / L"prog");
  sys_ = MakeFolder(root_ / L"sys");
  // Reset before anything is set, so no setting of an earlier test carries over.
  ResetArchiveEnvironment();
  TArchiveEnvironment& env = ArchiveEnvironment();
  env.ProgramFolder = prog_;
  env.SystemFolder = sys_;
  env.ShowError = [this](const std::wstring& m) { Messages.push_back(m); };
  // Each call records its target. A nonzero DownloadOutcome is returned with ERROR_NOT_CONNECTED
  // as last error and nothing written; otherwise DownloadBytes, or the embedded module when that
  // is empty, is written to dest and 0 returned.
  env.DownloadFile = [this](const std::wstring& url, const std::wstring& dest, bool, unsigned) {
    DownloadTargets.push_back(dest);
    if (DownloadOutcome != 0) {
      SetLastError(ERROR_NOT_CONNECTED);
      return DownloadOutcome;
    }
    std::vector<std::uint8_t> bytes = DownloadBytes.empty() ? EmbeddedArchiveLibrary() : DownloadBytes;
    WriteFileBytes(dest, bytes.data(), bytes.size());
    return 0;
  };
}

// The callbacks set in the constructor capture this, so the environment is reset before the object
// is gone.
ProvisioningSandbox::~ProvisioningSandbox() { ResetArchiveEnvironment(); }

}  // namespace qrx::test
