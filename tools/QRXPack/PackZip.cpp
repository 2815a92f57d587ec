/*
 * Writes a zip whose bytes depend only on the listed files (content, names, modification times)
 * and the password. Each input is read twice. The first pass gets its size and CRC-32, which the
 * local header and the encryption header need before any data. The second pass deflates it,
 * through the optional traditional cipher, into the output. The local header goes out with a
 * packed size of zero and is patched once the data is written. The central directory and end
 * record are then built from the collected TMember values. All of it goes to a temporary file that
 * replaces zipPath only when complete.
 */
#include "PackZip.h"

#include <windows.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "archive/SevenZip.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXSha256.h"
#include "support/Strings.h"

namespace qrx::pack {

namespace {

// Used for both passes and for deflate output: two 1 MiB buffers, allocated once per call and
// reused for every member.
constexpr std::size_t kChunk = 1 << 20;
// Sizes, offsets and the directory position all go into 32-bit fields, so any value above this (4
// GiB minus one byte) makes the writer throw rather than truncate.
constexpr std::uint64_t kZipLimit = 0xFFFFFFFFull;  // without zip64 records

// Builds the reflected CRC-32 table at compile time. Entry i is i run through eight shift-and-xor
// steps, so kCrc[0] is 0.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc = MakeCrcTable();

// The three keys of zip's traditional encryption.
class TZipCipher {
 public:
  // The keys start at their fixed values and are stirred with each password byte in order; an
  // empty password leaves them unchanged.
  explicit TZipCipher(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  // The keystream byte comes from k2_ as it was before this byte, and the keys then advance with
  // the plain byte. Every byte must therefore be encrypted once, in stream order, or all later
  // bytes come out wrong.
  unsigned char Encrypt(unsigned char plain) {
    const std::uint32_t t = (k2_ | 2) & 0xFFFF;
    const unsigned char out = plain ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    Update(plain);
    return out;
  }

 private:
  void Update(unsigned char c) {
    k0_ = kCrc[(k0_ ^ c) & 0xFF] ^ (k0_ >> 8);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = kCrc[(k2_ ^ (k1_ >> 24)) & 0xFF] ^ (k2_ >> 8);
  }
  std::uint32_t k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

// Little-endian: Put16 with 0x1234 appends 0x34 then 0x12, and bits above 16 are dropped. Put32
// and Put64 build on it, low half first.
void Put16(std::vector<unsigned char>& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put64(std::vector<unsigned char>& b, std::uint64_t v) {
  Put32(b, static_cast<std::uint32_t>(v));
  Put32(b, static_cast<std::uint32_t>(v >> 32));
}

// Write-only output that counts its own end offset, so headers can record where each member
// starts. CREATE_ALWAYS with no sharing replaces any earlier temporary file, and every failure
// throws EInOutError naming the path.
class TOutFile {
 public:
  explicit TOutFile(const std::wstring& path) : path_(path) {
    h_.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h_) Fail(GetLastError());
  }
  void Write(const void* data, std::size_t size) {
    DWORD done = 0;
    if (size && (!WriteFile(h_.get(), data, static_cast<DWORD>(size), &done, nullptr) || done != size))
      Fail(GetLastError());
    // Patch leaves offset_ untouched, which is how it knows where the end is to return to.
    offset_ += size;
  }
  void Write(const std::vector<unsigned char>& b) { Write(b.data(), b.size()); }
  // Writes bytes at an earlier offset and comes back to the end.
  void Patch(std::uint64_t at, const std::vector<unsigned char>& b) {
    // Only correct when b is exactly as long as the bytes it replaces; otherwise it would
    // overwrite what follows. The rebuilt local header keeps the same name and extra field, so its
    // length matches.
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(at);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(offset_);
    DWORD done = 0;
    if (!SetFilePointerEx(h_.get(), pos, nullptr, FILE_BEGIN) ||
        !WriteFile(h_.get(), b.data(), static_cast<DWORD>(b.size()), &done, nullptr) || done != b.size() ||
        !SetFilePointerEx(h_.get(), end, nullptr, FILE_BEGIN))
      Fail(GetLastError());
  }
  std::uint64_t Offset() const { return offset_; }
  void Close() {
    // Flushing first makes late write errors throw here. The handle must be closed before the
    // temporary file can be moved over zipPath.
    if (!FlushFileBuffers(h_.get())) Fail(GetLastError());
    h_.reset();
  }

 private:
  [[noreturn]] void Fail(DWORD error) {
    throw EInOutError(L"Cannot write " + path_ + L": " + SysErrorMessage(error), error);
  }
  std::wstring path_;
  unique_handle h_;
  std::uint64_t offset_ = 0;
};

struct TMember {
  std::string Name;  // UTF-8, '/' separators
  // Set when any name byte is 0x80 or above; it sets bit 11 (UTF-8 name) in both headers.
  bool Utf8 = false;
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;
  // Counts every byte after the local header, including the twelve encryption header bytes when
  // the member is encrypted.
  std::uint64_t Packed = 0;
  // Where this member's local header starts, copied into its central record.
  std::uint64_t Offset = 0;
  FILETIME Time{};
  // Taken from the local-time conversion of Time, while the NTFS block keeps the UTC ticks.
  std::uint16_t DosTime = 0, DosDate = 0;
};

// The NTFS block of the extra field: the file's modification time stands
// for all three times, so nothing but the file's content and time counts.
std::vector<unsigned char> NtfsExtra(const FILETIME& t) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  std::vector<unsigned char> b;
  // Tag, then a data size of 32: four reserved bytes, attribute tag 1 with length 24, and three
  // 8-byte times (4+2+2+24). The whole block is 36 bytes.
  Put16(b, 0x000A);
  Put16(b, 32);
  Put32(b, 0);
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 3; ++i) Put64(b, ticks);
  return b;
}

// Built twice per member: first with Packed still 0, then again for the patch with the final
// sizes. The 32-bit casts lose nothing because the kZipLimit checks come first.
std::vector<unsigned char> LocalHeader(const TMember& m, bool encrypted) {
  std::vector<unsigned char> b;
  Put32(b, 0x04034B50);
  Put16(b, 20);
  // Bit 0 marks encryption and bit 11 a UTF-8 name; method 8 is deflate.
  Put16(b, (encrypted ? 1u : 0u) | (m.Utf8 ? 0x800u : 0u));
  Put16(b, 8);
  Put16(b, m.DosTime);
  Put16(b, m.DosDate);
  Put32(b, m.Crc);
  Put32(b, static_cast<std::uint32_t>(m.Packed));
  Put32(b, static_cast<std::uint32_t>(m.Size));
  Put16(b, static_cast<std::uint32_t>(m.Name.size()));
  const auto extra = NtfsExtra(m.Time);
  Put16(b, static_cast<std::uint32_t>(extra.size()));
  b.insert(b.end(), m.Name.begin(), m.Name.end());
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// Carries the same fields as the local header, plus the local header's offset; one record is
// written per member in write order.
std::vector<unsigned char> CentralRecord(const TMember& m, bool encrypted) {
  std::vector<unsigned char> b;
  Put32(b, 0x02014B50);
  Put16(b, 20);  // made by: version 2.0, FAT attributes
  Put16(b, 20);
  Put16(b, (encrypted ? 1u : 0u) | (m.Utf8 ? 0x800u : 0u));
  Put16(b, 8);
  Put16(b, m.DosTime);
  Put16(b, m.DosDate);
  Put32(b, m.Crc);
  Put32(b, static_cast<std::uint32_t>(m.Packed));
  Put32(b, static_cast<std::uint32_t>(m.Size));
  Put16(b, static_cast<std::uint32_t>(m.Name.size()));
  const auto extra = NtfsExtra(m.Time);
  Put16(b, static_cast<std::uint32_t>(extra.size()));
  Put16(b, 0);  // comment
  Put16(b, 0);  // disk
  Put16(b, 0);  // internal attributes
  Put32(b, FILE_ATTRIBUTE_ARCHIVE);
  Put32(b, static_cast<std::uint32_t>(m.Offset));
  b.insert(b.end(), m.Name.begin(), m.Name.end());
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// Read-only input opened with read sharing for sequential scanning. Fail is public so the caller
// can report time errors against this file's path.
class TInFile {
 public:
  explicit TInFile(const std::wstring& path) : path_(path) {
    h_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h_) Fail(GetLastError());
  }
  // Returns 0 at end of file, which is what ends both read loops.
  std::size_t Read(unsigned char* data, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(h_.get(), data, static_cast<DWORD>(size), &got, nullptr)) Fail(GetLastError());
    return got;
  }
  void Rewind() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_.get(), zero, nullptr, FILE_BEGIN)) Fail(GetLastError());
  }
  HANDLE Get() const { return h_.get(); }
  [[noreturn]] void Fail(DWORD error) {
    throw EInOutError(L"Cannot read " + path_ + L": " + SysErrorMessage(error), error);
  }

 private:
  std::wstring path_;
  unique_handle h_;
};

// Each character must lie between 1 and 0x7F, so each becomes one identical byte. An empty
// password gives an empty string, which turns encryption off.
std::string PasswordBytes(const std::wstring& password) {
  std::string bytes;
  for (wchar_t c : password) {
    if (c == 0 || c >= 0x80) throw Exception(L"The package password must be plain ASCII");
    bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

}  // namespace

std::vector<unsigned char> EncryptionHeader(const std::wstring& password, const std::wstring& storedPath,
                                            unsigned long crc, unsigned long long size) {
  // What the cipher needs comes from what it protects: the same member with
  // the same password gives the same header, and any change of content, name
  // or password another one.
  const std::string seed = "qrx-package-header\n" + PasswordBytes(password) + "\n" + WideToUtf8(storedPath) + "\n" +
                           std::to_string(crc) + "\n" + std::to_string(size);
  // The seed joins a fixed label, the password, the UTF-8 stored name, and the decimal CRC and
  // size, separated by newlines.
  const std::wstring hex = Sha256Bytes(seed.data(), seed.size());
  std::vector<unsigned char> header;
  // Byte i comes from hex characters 2i and 2i+1 of the digest text, so "a3" gives 0xA3.
  for (size_t i = 0; i < 11; ++i) header.push_back(static_cast<unsigned char>(std::stoul(WideToUtf8(hex.substr(i * 2, 2)), nullptr, 16)));
  // With a CRC of 0x1A2B3C4D this last byte is 0x1A.
  header.push_back(static_cast<unsigned char>(crc >> 24));
  return header;
}

void WriteReproducibleZip(const std::wstring& zipPath, const std::vector<TZipInput>& files,
                          const std::wstring& password) {
  const std::string key = PasswordBytes(password);
  const bool encrypted = !key.empty();
  // Kept beside zipPath, so the final MoveFileExW stays on the same volume.
  const std::wstring tmp = zipPath + L".tmp";
  std::vector<TMember> members;
  std::vector<unsigned char> in(kChunk), out(kChunk);
  try {
    TOutFile zip(tmp);
    for (const auto& f : files) {
      std::wstring stored = f.StoredPath;
      // Separators are normalised before the safety check, so the check and the stored name see
      // the same text.
      for (auto& c : stored)
        if (c == L'\\') c = L'/';
      if (!archive::IsSafeStoredPath(stored)) throw Exception(L"Not a relative stored path: " + f.StoredPath);
      TMember m;
      m.Name = WideToUtf8(stored);
      for (unsigned char c : m.Name) m.Utf8 |= c >= 0x80;
      TInFile source(f.SourcePath);
      FILETIME local{};
      // The member's time is the file's last-write time; a failure here throws with the source
      // path.
      if (!GetFileTime(source.Get(), nullptr, nullptr, &m.Time) || !FileTimeToLocalFileTime(&m.Time, &local) ||
          !FileTimeToDosDateTime(&local, &m.DosDate, &m.DosTime))
        source.Fail(GetLastError());
      // First pass: size and CRC (the encryption header ends with the CRC).
      uLong crc = crc32(0L, Z_NULL, 0);
      for (std::size_t got; (got = source.Read(in.data(), in.size())) > 0;) {
        crc = crc32(crc, in.data(), static_cast<uInt>(got));
        m.Size += got;
      }
      m.Crc = static_cast<std::uint32_t>(crc);
      if (m.Size > kZipLimit) throw Exception(f.SourcePath + L" is larger than a package member can be (4 GiB)");
      m.Offset = zip.Offset();
      if (m.Offset > kZipLimit) throw Exception(L"The package would be larger than 4 GiB");
      const std::vector<unsigned char> header = LocalHeader(m, encrypted);
      zip.Write(header);
      const std::uint64_t dataStart = zip.Offset();
      // A fresh cipher per member restarts the keys from the password, as a reader decrypting that
      // member alone will.
      TZipCipher cipher(key);
      // Encrypts in place, so it overwrites in and out; both are refilled before their next use.
      auto emit = [&](unsigned char* data, std::size_t n) {
        if (encrypted)
          for (std::size_t i = 0; i < n; ++i) data[i] = cipher.Encrypt(data[i]);
        zip.Write(data, n);
      };
      if (encrypted) {
        // These twelve bytes open the member's encrypted stream, ahead of the deflated data and in
        // the same keystream.
        auto plain = EncryptionHeader(password, stored, m.Crc, m.Size);
        emit(plain.data(), plain.size());
      }
      // Second pass: deflate.
      source.Rewind();
      z_stream z{};
      // windowBits -15 gives raw deflate without a zlib wrapper, as zip members need; level 9 is
      // maximum compression.
      if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception(L"zlib could not start deflating " + f.SourcePath);
      // Frees the zlib state on every exit from this iteration, including a throw.
      struct TEnd {
        z_stream& z;
        ~TEnd() { deflateEnd(&z); }
      } end{z};
      std::uint64_t read = 0;
      for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
        const std::size_t got = source.Read(in.data(), in.size());
        read += got;
        // The first empty read switches to Z_FINISH. The outer loop then ends after that round,
        // with all remaining output drained.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        // A full output buffer means deflate may have more to give, so it is called again until
        // some space is left over.
        do {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          if (deflate(&z, flush) == Z_STREAM_ERROR) throw Exception(L"zlib failed deflating " + f.SourcePath);
          emit(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
      }
      // A size different from the first pass means the CRC and the header bytes already written no
      // longer match the data.
      if (read != m.Size) throw Exception(f.SourcePath + L" changed while it was packed");
      m.Packed = zip.Offset() - dataStart;
      if (m.Packed > kZipLimit) throw Exception(f.SourcePath + L" is larger than a package member can be (4 GiB)");
      zip.Patch(m.Offset, LocalHeader(m, encrypted));
      members.push_back(std::move(m));
    }
    const std::uint64_t directory = zip.Offset();
    for (const auto& m : members) zip.Write(CentralRecord(m, encrypted));
    const std::uint64_t directorySize = zip.Offset() - directory;
    // The end record holds 16-bit member counts and 32-bit offsets, so more than 65535 members or
    // a file past 4 GiB cannot be described.
    if (members.size() > 0xFFFF || zip.Offset() > kZipLimit)
      throw Exception(L"The package would be larger than a zip without zip64 records can be");
    std::vector<unsigned char> tail;
    Put32(tail, 0x06054B50);
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, static_cast<std::uint32_t>(members.size()));
    Put16(tail, static_cast<std::uint32_t>(members.size()));
    Put32(tail, static_cast<std::uint32_t>(directorySize));
    Put32(tail, static_cast<std::uint32_t>(directory));
    Put16(tail, 0);
    zip.Write(tail);
    zip.Close();
  } catch (...) {
    // By now stack unwinding has destroyed zip and closed its handle, so the partial temporary
    // file can be deleted before rethrowing.
    DeleteFileW(tmp.c_str());
    throw;
  }
  // zipPath is replaced only by a complete file; on failure any earlier zipPath is left as it was.
  if (!MoveFileExW(tmp.c_str(), zipPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    throw EInOutError(L"Cannot create " + zipPath + L": " + SysErrorMessage(err), err);
  }
}

}  // namespace qrx::pack
