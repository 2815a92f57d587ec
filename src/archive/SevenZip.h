// Our client of the 7-Zip archive module (7z.dll): loading a verified copy of
// the module, reading zip archives (password, item list, extract all with
// progress and per-item results) and writing zip archives (deflate, zip's
// traditional encryption).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/Exceptions.h"

namespace qrx::archive {

// The file version of a module's version resource as a.b.c.d; empty when the
// file is missing or has no version block.
std::wstring ReadFileVersion(const std::wstring& path);

// What a 7z.dll on disk must match before it is loaded.
struct LibraryIdentity {
  std::wstring Version;  // file version text, compared exactly
  std::wstring Sha256;   // hex digest of the whole file (either case)
};
// The identity of the module this program carries (build settings).
LibraryIdentity EmbeddedLibraryIdentity();

// True when the file at path exists and matches the identity. On false, why
// (when given) receives a short English reason.
bool MatchesLibraryIdentity(const std::wstring& path, const LibraryIdentity& id, std::wstring* why = nullptr);

// A loaded, verified 7z.dll.
class SevenZipLibrary {
 public:
  // Checks version text and digest while the file is held open against
  // writers, then loads it by its full path. Raises qrx::Exception when the
  // file does not match or can't be loaded.
  static std::shared_ptr<SevenZipLibrary> Load(const std::wstring& path, const LibraryIdentity& id);
  ~SevenZipLibrary();
  SevenZipLibrary(const SevenZipLibrary&) = delete;
  SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;

  const std::wstring& Path() const { return path_; }
  HRESULT CreateObject(const GUID& clsid, const GUID& iid, void** out) const;

 private:
  SevenZipLibrary() = default;
  std::wstring path_;
  HMODULE module_ = nullptr;
  void* create_ = nullptr;
};

// The library in use by this process (set by the provisioning); null until then.
std::shared_ptr<SevenZipLibrary> CurrentLibrary();
void SetCurrentLibrary(std::shared_ptr<SevenZipLibrary> lib);

struct ArchiveItem {
  std::wstring Path;  // stored path, '\' separators
  std::uint64_t Size = 0;
  bool IsDir = false;
};

// Progress of a long operation: (value, maximum) in bytes. Runs on the
// thread that does the work.
using ProgressFn = std::function<void(std::uint64_t value, std::uint64_t maximum)>;

// True when a stored path may be unpacked below a destination folder: not
// empty, not absolute, no drive or stream (':'), no ".." component.
bool IsSafeStoredPath(std::wstring_view path);

// Threads of one extraction: one per processor, at most kMaxExtractWorkers.
inline constexpr unsigned kMaxExtractWorkers = 4;
unsigned DefaultExtractWorkers();
// Archives that unpack to less than this use one thread.
inline constexpr std::uint64_t kParallelExtractMinimum = 4ull << 20;

// Shares the items among at most `workers` sets balanced by unpacked size
// (plus a fixed cost per file); folders go to the first set; each set in
// ascending index order; never more sets than files (at least one set).
std::vector<std::vector<std::uint32_t>> SplitForWorkers(const std::vector<ArchiveItem>& items, unsigned workers);

// Where an item goes when the caller picks the file itself: the full path of
// a file that must not exist yet (it is created new, and a link in its place
// is never followed). Empty: the item is left out.
using TargetFn = std::function<std::wstring(std::uint32_t index)>;

// An extraction failed on the archive's own data: a checksum or data error,
// data cut short, a wrong password; not a file that could not be written.
class EArchiveData : public Exception {
 public:
  using Exception::Exception;
};

// Gives the archive library when a reader first needs it; it may provide
// the library then, and raises when it can't.
using LibraryFn = std::function<std::shared_ptr<SevenZipLibrary>()>;

// Reading a zip archive.
class ZipReader {
 public:
  ZipReader(std::shared_ptr<SevenZipLibrary> lib, std::wstring fileName);
  // An archive held in memory (a resource of a loaded module): `data` must
  // stay mapped while the reader lives; `name` is what messages call it.
  ZipReader(std::shared_ptr<SevenZipLibrary> lib, const void* data, std::uint64_t size, std::wstring name);
  // The same, asking for the library only when the direct reader can't do
  // the work: a package that it takes whole is listed and unpacked without it.
  ZipReader(LibraryFn lib, const void* data, std::uint64_t size, std::wstring name);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::wstring& FileName() const { return fileName_; }
  void SetPassword(std::wstring password) { password_ = std::move(password); }

  // Opens the archive and reads its item list (archive order). Raises
  // qrx::Exception when the file can't be read or isn't a zip archive. An
  // archive held in memory whose every record the direct reader takes is
  // listed by it; the archive library opens the archive only when a later
  // step needs it.
  void ListItems();
  const std::vector<ArchiveItem>& Items() const { return items_; }

  // Extracts every item below dest (stored sub-folders become sub-folders,
  // a file of the same name is replaced)
  // on `workers` threads (0: DefaultExtractWorkers, or one for a small
  // archive), each with its own archive object over the file and its own
  // share of the items (SplitForWorkers). Raises qrx::Exception naming the
  // item that failed (unsupported method, data or CRC error, wrong password,
  // a file that can't be written; of several, the earliest in archive order)
  // or an unsafe stored path (checked before anything is written). When stop
  // becomes true the extraction ends with EAbort. The progress event gets
  // the bytes written by all threads together, one call at a time.
  // With `targets`, each item of `only` is written to the file the function
  // names instead of below dest (dest is then not used).
  void ExtractAll(const std::wstring& dest, bool createDirs, const ProgressFn& progress,
                  const std::atomic<bool>* stop, unsigned workers = 0,
                  const std::vector<std::uint32_t>* only = nullptr, const TargetFn& targets = {});
  // Reads every item (of `only`, when given) as an extraction would, writes
  // nothing, and checks each item's data and checksum. Raises like
  // ExtractAll, naming the earliest item that failed; EAbort when stop
  // becomes true.
  void TestAll(const std::atomic<bool>* stop, const std::vector<std::uint32_t>* only = nullptr,
               unsigned workers = 0);
  // What the archive handler met while opening (ListItems): true when the
  // archive's headers are damaged or its end is missing, so that items may
  // be lost from the list. `why` gets a short reason.
  bool StructureDamaged(std::wstring* why = nullptr) const;
  // True when extracting that item to a named file (or checking it) goes
  // through the direct reader (an archive held in memory) rather than the
  // archive library.
  bool ReadsDirectly(std::uint32_t index);
  // Index of the item with that stored path (case-insensitive, '\' or '/'),
  // or -1.
  int IndexOf(const std::wstring& storedPath) const;

 private:
  std::shared_ptr<SevenZipLibrary> lib_;
  LibraryFn libFn_;
  std::wstring fileName_;
  const void* memory_ = nullptr;
  std::uint64_t size_ = 0;
  std::wstring password_;
  std::vector<ArchiveItem> items_;
  void* archive_ = nullptr;  // IInArchive*, opened when first needed
  std::mutex openLock_;
  bool listed_ = false;
  bool listedDirectly_ = false;
  bool testOnly_ = false;
  // Which items the direct reader can take (an archive held in memory).
  struct DirectIndex;
  std::unique_ptr<DirectIndex> direct_;
  const DirectIndex* Direct();
  // The library's archive object over the archive, opened on first use.
  void* Opened();
  const SevenZipLibrary& Library();
};

// One file to store in a new zip archive.
struct ZipSource {
  std::wstring SourcePath;  // file on disk
  std::wstring StoredPath;  // name inside the archive ('\' or '/' separators)
};

// Writes a new zip archive with the deflate method; with a password the items
// are encrypted with zip's traditional encryption. Raises qrx::Exception.
void CreateZip(const SevenZipLibrary& lib, const std::wstring& zipPath, const std::vector<ZipSource>& files,
               const std::wstring& password, const ProgressFn& progress = {});

}  // namespace qrx::archive
