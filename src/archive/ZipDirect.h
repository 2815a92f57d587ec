// Direct reading of a zip archive held in memory (the installer's own
// package) without the archive library: members stored or deflated, plain or
// with zip's traditional encryption.
//
// That cipher is a serial chain: each byte's key depends on the byte before,
// so one member decrypts at one byte per chain step however fast the
// processor is. The reader therefore works on several members side by side
// on one thread, interleaving their chains so that the processor overlaps
// them (with AVX-512, sixteen members in the lanes of one register; with
// AVX2, eight in each of two); zlib inflates, and every member's size and
// CRC are checked.
//
// Internal to the archive layer: ZipReader uses it when every item it is
// asked for is one of these members, and the archive library otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrx::archive {

// Lowers a shared halt mark (the lowest archive index that has failed) to
// index when it is lower.
void LowerHalt(std::atomic<std::uint32_t>& halt, std::uint32_t index);

namespace direct {

struct Member {
  std::wstring Name;              // stored name, '\' separators
  std::uint64_t DataOffset = 0;   // first byte after the local header
  std::uint64_t PackSize = 0;     // bytes from DataOffset (encryption header included)
  std::uint64_t Size = 0;         // unpacked size
  std::uint32_t Crc = 0;
  std::uint16_t Method = 0;       // 0 stored, 8 deflate
  bool Encrypted = false;         // traditional encryption
  std::uint8_t Check = 0;         // last byte of the plain encryption header
  bool IsDir = false;
  bool HasTime = false;           // the modification time the archive library would report
  FILETIME Time{};
};

// The members of a zip held in memory, in central-directory order, named,
// sized and timed as the archive library lists them (a folder's name keeps
// its trailing '\\' here). False when the archive has anything this reader
// does not take (another method, strong or AES encryption, a name that is
// neither plain ASCII nor marked UTF-8 or holds a '\\', a folder marked only
// by its attributes, a time kept in a form the reader does not decode, a
// split archive, a record outside the buffer); `out` is then empty.
bool ReadMembers(const std::uint8_t* data, std::uint64_t size, std::vector<Member>& out);

// One member to unpack.
struct Job {
  const Member* M = nullptr;
  std::uint32_t Index = 0;  // archive index: failures and the halt mark use it
  std::wstring Target;      // file to create new; empty: read and check only
  FILETIME Time{};
  bool HasTime = false;
};

struct Failure {
  std::wstring Text;  // empty: none
  std::uint32_t Index = 0;
  bool Data = false;  // the archive's data, not a write
};

// Unpacks the jobs on the calling thread, in their order, several members
// at a time. Each target is created new (CREATE_NEW, a link in its place is
// not followed); a target left unfinished (failure, stop) is deleted.
// `password` is the package password's bytes. Jobs after the halt mark are
// left; a failure lowers it. `written` gets the bytes written (or checked)
// since its last call. Returns the first failure met.
Failure Run(const std::uint8_t* data, const std::vector<Job>& jobs, const std::string& password,
            const std::atomic<bool>* stop, std::atomic<std::uint32_t>& halt,
            const std::function<void(std::uint64_t bytes)>& written);

// The kernels of the cipher, narrowest first. The reader runs the widest one
// that the processor and the system support.
enum class Kernel { Portable, Avx2, Avx512 };
// True when the processor and the system run `kernel`.
bool KernelSupported(Kernel kernel);
// The kernel the reader runs now.
Kernel ActiveKernel();
// For tests and the benchmark build only: the widest kernel the reader may
// run (Avx512, the default, leaves the choice to the processor).
void LimitKernel(Kernel widest);
const wchar_t* KernelName(Kernel kernel);

}  // namespace direct
}  // namespace qrx::archive
