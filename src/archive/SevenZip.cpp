/*
 * Wraps the 7-Zip library's COM-style interfaces to read, test and write zip archives, and limits
 * where extracted items may land. SevenZipLibrary::Load checks a DLL's version and SHA-256 through
 * a handle it keeps open until LoadLibrary, and one current instance is shared under a mutex.
 * ZipReader lists items through the direct reader when the archive is held in memory and that
 * reader can parse it, and through the library otherwise. ExtractAll then checks every stored
 * path, splits the items into size-balanced sets and runs one set per thread, each through its own
 * archive object or the direct reader; the sets share a halt mark so the failure reported is the
 * earliest item's. CreateZip writes through UpdateCallback into a temporary file that replaces the
 * target only when everything succeeded.
 */
#include "archive/SevenZip.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "QRXSettings.h"
#include "archive/SevenZipApi.h"
#include "archive/ZipDirect.h"
#include "support/LateBinding.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXSha256.h"
#include "support/Strings.h"

namespace qrx::archive {

using namespace qrx::sevenzip;

namespace {

// ---------------------------------------------------------------------------
// Small COM object base: reference count and QueryInterface over a fixed list.

template <typename Derived>
class ComObject {
 public:
  virtual ~ComObject() = default;

 protected:
  // Used by the QRX_COM_REFCOUNT macro below, which each stream and callback class expands to
  // forward IUnknown::AddRef and Release here.
  ULONG AddRefImpl() { return ++refs_; }
  // When the count reaches zero the object deletes itself as its most-derived type, so every
  // instance must be created with new and never on the stack.
  ULONG ReleaseImpl() {
    ULONG n = --refs_;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }
  // The end of every QueryInterface: the interface found (or none).
  HRESULT Answer(void* itf, void** out) {
    *out = itf;
    if (!itf) return E_NOINTERFACE;
    AddRefImpl();
    return S_OK;
  }

 private:
  // Counting starts at 1: the reference of whoever called new. Handing that pointer to a holder or
  // to the archive library passes this reference on, and an extra AddRef is needed only when the
  // creator keeps its own copy, as GetStream does with file_.
  std::atomic<ULONG> refs_{1};
};

#define QRX_COM_REFCOUNT                                                 \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }    \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

// IsEqualGUID returns a BOOL; the comparison turns it into a plain bool for the helpers below.
bool SameGuid(REFIID a, const GUID& b) { return IsEqualGUID(a, b) != 0; }
bool AnyGuid(REFIID a, std::initializer_list<GUID> list) {
  for (const GUID& g : list) {
    if (SameGuid(a, g)) return true;
  }
  return false;
}

// Built from the explicit length, so the whole string is copied even if it holds a NUL; returns
// null when allocation fails, which every caller turns into E_OUTOFMEMORY.
BSTR AllocBstr(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// A Win32-facility HRESULT gives the message of its embedded error code:
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) yields the text for error 5. Other codes are looked up
// whole, and a code the system has no text for is shown in hexadecimal.
std::wstring HResultText(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) return L"Not enough memory";
  if (hr == E_ABORT) return L"Operation aborted";
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return SysErrorMessage(HRESULT_CODE(hr));
  std::wstring text = SysErrorMessage(static_cast<DWORD>(hr));
  if (text.empty()) text = Format(L"Error 0x%08X", static_cast<unsigned>(hr));
  return text;
}

// ---------------------------------------------------------------------------
// File streams

// The interfaces every input stream here answers to (null: none of them).
void* InStreamInterface(IInStream* stream, IStreamGetSize* size, REFIID iid) {
  // Both interfaces are base classes of the same object; returning the right subobject pointer is
  // what makes QueryInterface valid for each.
  if (AnyGuid(iid, {IID_IUnknown, IID_ISequentialInStream, IID_IInStream})) return stream;
  if (SameGuid(iid, IID_IStreamGetSize)) return size;
  return nullptr;
}

class FileInStream final : public ComObject<FileInStream>, public IInStream, public IStreamGetSize {
 public:
  explicit FileInStream(unique_handle h) : h_(std::move(h)) {}
  QRX_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(InStreamInterface(this, this, iid), out);
  }
  // ReadFile at end of file succeeds with zero bytes, which reaches the archive layer as S_OK with
  // *processed 0, its sign of end of stream.
  HRESULT STDMETHODCALLTYPE Read(void* data, UInt32 size, UInt32* processed) override {
    DWORD got = 0;
    BOOL ok = ReadFile(h_.get(), data, size, &got, nullptr);
    if (processed) *processed = got;
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  // The stream origins 0, 1 and 2 have the same values as FILE_BEGIN, FILE_CURRENT and FILE_END,
  // so origin is passed to SetFilePointerEx as is; any larger value is refused first.
  HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 origin, UInt64* newPos) override {
    LARGE_INTEGER dist;
    dist.QuadPart = offset;
    LARGE_INTEGER pos{};
    if (origin > 2) return STG_E_INVALIDFUNCTION;
    if (!SetFilePointerEx(h_.get(), dist, &pos, origin)) return HRESULT_FROM_WIN32(GetLastError());
    if (newPos) *newPos = static_cast<UInt64>(pos.QuadPart);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSize(UInt64* size) override {
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h_.get(), &s)) return HRESULT_FROM_WIN32(GetLastError());
    *size = static_cast<UInt64>(s.QuadPart);
    return S_OK;
  }

 private:
  unique_handle h_;
};

// Reads an archive held in memory (a module's resource): each reader has its
// own position over the shared bytes.
class MemoryInStream final : public ComObject<MemoryInStream>, public IInStream, public IStreamGetSize {
 public:
  // The stream only points at the bytes and owns none of them, so the buffer must outlive every
  // reader and archive object opened over it.
  MemoryInStream(const void* data, std::uint64_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  QRX_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(InStreamInterface(this, this, iid), out);
  }
  HRESULT STDMETHODCALLTYPE Read(void* data, UInt32 size, UInt32* processed) override {
    // A Seek may leave pos_ past the end; left is then 0 and the read returns S_OK with nothing
    // copied. With size_ 100, pos_ 90 and 64 bytes asked, n is 10 and pos_ becomes 100.
    std::uint64_t left = pos_ < size_ ? size_ - pos_ : 0;
    UInt32 n = left < size ? static_cast<UInt32>(left) : size;
    if (n) memcpy(data, data_ + pos_, n);
    pos_ += n;
    if (processed) *processed = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 origin, UInt64* newPos) override {
    // -1 marks an unknown origin; origins 0, 1 and 2 take the start, the current position and the
    // end as base.
    Int64 base = origin == 0 ? 0 : origin == 1 ? static_cast<Int64>(pos_) : origin == 2 ? static_cast<Int64>(size_) : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    // Seeking before the start is refused, while a position past the end is accepted: with pos_
    // 10, origin 1 and offset -20 the result would be -10, giving ERROR_NEGATIVE_SEEK.
    if (base + offset < 0) return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    pos_ = static_cast<std::uint64_t>(base + offset);
    if (newPos) *newPos = pos_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSize(UInt64* size) override {
    *size = size_;
    return S_OK;
  }

 private:
  const unsigned char* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Writes to a file; the failure of a write is kept so the caller can name it.
class FileOutStream final : public ComObject<FileOutStream>, public IOutStream {
 public:
  explicit FileOutStream(unique_handle h) : h_(std::move(h)) {}
  QRX_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Only the output interfaces are answered; IOutStream derives from ISequentialOutStream, so
    // the one pointer serves all three IIDs.
    bool known = AnyGuid(iid, {IID_IUnknown, IID_ISequentialOutStream, IID_IOutStream});
    return Answer(known ? static_cast<IOutStream*>(this) : nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, UInt32 size, UInt32* processed) override {
    DWORD put = 0;
    // A zero-length write skips WriteFile and counts as success with nothing written.
    BOOL ok = size == 0 || WriteFile(h_.get(), data, size, &put, nullptr);
    if (processed) *processed = put;
    // error_ holds the code of the latest failed write; SetOperationResult reads it to tell a
    // write failure apart from a data failure.
    if (!ok) {
      error_ = GetLastError();
      return HRESULT_FROM_WIN32(error_);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 origin, UInt64* newPos) override {
    LARGE_INTEGER dist;
    dist.QuadPart = offset;
    LARGE_INTEGER pos{};
    if (origin > 2) return STG_E_INVALIDFUNCTION;
    if (!SetFilePointerEx(h_.get(), dist, &pos, origin)) return HRESULT_FROM_WIN32(GetLastError());
    if (newPos) *newPos = static_cast<UInt64>(pos.QuadPart);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(UInt64 newSize) override {
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(newSize);
    // Moving the end-of-file mark both truncates and extends the file to newSize.
    if (!SetFileInformationByHandle(h_.get(), FileEndOfFileInfo, &info, sizeof(info)))
      return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }
  HANDLE Handle() const { return h_.get(); }
  DWORD Error() const { return error_; }
  // Closes the file; false (with the error kept) when closing fails.
  bool Close() {
    if (!h_) return true;
    HANDLE h = h_.release();
    if (!CloseHandle(h)) {
      if (!error_) error_ = GetLastError();
      return false;
    }
    return true;
  }

 private:
  unique_handle h_;
  DWORD error_ = 0;
};

// Callers pass FILE_SHARE_READ, so while this handle is open other openers may read but not write
// or delete the file; Load relies on this between the identity check and the load.
unique_handle OpenForRead(const std::wstring& path, DWORD share) {
  return unique_handle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// g_libMutex guards g_lib. Callers receive shared_ptr copies, so a library in use stays loaded
// even after SetCurrentLibrary replaces it.
std::mutex g_libMutex;
std::shared_ptr<SevenZipLibrary> g_lib;

// Reads a property as text / number / bool.
struct PropVar {
  // PropVariantClear in the destructor frees whatever GetProperty put in (such as a BSTR), so each
  // query uses a fresh PropVar in its own scope.
  PROPVARIANT v;
  PropVar() { PropVariantInit(&v); }
  ~PropVar() { PropVariantClear(&v); }
  PropVar(const PropVar&) = delete;
  PropVar& operator=(const PropVar&) = delete;
};

// Any unsigned or signed integer variant widens to 64 bits; negative values and every other type,
// including VT_EMPTY, give 0.
std::uint64_t PropToU64(const PROPVARIANT& v) {
  switch (v.vt) {
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UI8: return v.uhVal.QuadPart;
    case VT_I4: return v.lVal < 0 ? 0 : static_cast<std::uint64_t>(v.lVal);
    case VT_I8: return v.hVal.QuadPart < 0 ? 0 : static_cast<std::uint64_t>(v.hVal.QuadPart);
    default: return 0;
  }
}

// Parent folders of path (below base) are created as needed.
bool CreateParentFolders(const std::wstring& base, const std::wstring& relative) {
  // Each prefix of relative that ends just before a backslash is created below base, which must
  // end with a backslash; the last component is never created. base "C:\d\" and "a\b\f.txt" create
  // C:\d\a and then C:\d\a\b.
  size_t pos = 0;
  while ((pos = relative.find(L'\\', pos)) != std::wstring::npos) {
    std::wstring dir = base + relative.substr(0, pos);
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    ++pos;
  }
  return true;
}

// Turns forward slashes into backslashes, then rebuilds the path from its non-empty parts other
// than ".": "./a//b/c" gives "a\b\c" and "/x" gives "x". ".." parts are kept here and refused by
// IsSafeStoredPath.
std::wstring NormalizeStoredPath(std::wstring p) {
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  // collapse doubled separators and drop "." components
  std::wstring out;
  size_t i = 0;
  // Running to i == size lets the part after the last separator be taken too; an empty path
  // returns empty.
  while (i <= p.size()) {
    size_t j = p.find(L'\\', i);
    if (j == std::wstring::npos) j = p.size();
    std::wstring part = p.substr(i, j - i);
    if (!part.empty() && part != L".") {
      if (!out.empty()) out += L'\\';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Callbacks of reading

class OpenCallback final : public ComObject<OpenCallback>, public IArchiveOpenCallback, public ICryptoGetTextPassword {
 public:
  // The password is copied, so the callback can outlive the caller's string.
  explicit OpenCallback(const std::wstring& password) : password_(password) {}
  QRX_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    void* itf = nullptr;
    if (AnyGuid(iid, {IID_IUnknown, IID_IArchiveOpenCallback})) {
      itf = static_cast<IArchiveOpenCallback*>(this);
    } else if (SameGuid(iid, IID_ICryptoGetTextPassword)) {
      itf = static_cast<ICryptoGetTextPassword*>(this);
    }
    return Answer(itf, out);
  }
  HRESULT STDMETHODCALLTYPE SetTotal(const UInt64*, const UInt64*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64*, const UInt64*) override { return S_OK; }
  // Without a password, opening an encrypted archive is aborted instead of being sent an empty
  // key.
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override {
    if (password_.empty()) return E_ABORT;
    *password = AllocBstr(password_);
    return *password ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring password_;
};

// Extraction of one set of items by one archive object. Several of these run
// side by side on one archive (each over its own archive object); they share
// the halt mark: the lowest archive index that has failed. A set stops at
// items after it, so an earlier item that would fail is still met.
class ExtractCallback final : public ComObject<ExtractCallback>,
                              public IArchiveExtractCallback,
                              public ICryptoGetTextPassword {
 public:
  // items, dest, password and targets are held by reference, so they must stay alive until the
  // callback is released; arc_ is used but not owned.
  ExtractCallback(IInArchive* arc, const std::vector<ArchiveItem>& items, const std::wstring& dest,
                  const std::wstring& password, ProgressFn progress, const std::atomic<bool>* stop,
                  std::atomic<UInt32>* halt, const TargetFn& targets)
      : arc_(arc), items_(items), dest_(dest), password_(password), progress_(std::move(progress)), stop_(stop),
        halt_(halt), targets_(targets) {}
  QRX_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    void* itf = nullptr;
    if (AnyGuid(iid, {IID_IUnknown, IID_IProgress, IID_IArchiveExtractCallback})) {
      itf = static_cast<IArchiveExtractCallback*>(this);
    } else if (SameGuid(iid, IID_ICryptoGetTextPassword)) {
      itf = static_cast<ICryptoGetTextPassword*>(this);
    }
    return Answer(itf, out);
  }

  // The total is known before the work starts (the sizes of the item list);
  // progress is the bytes written so far.
  HRESULT STDMETHODCALLTYPE SetTotal(UInt64) override { return Stopped() ? E_ABORT : S_OK; }
  // Only the bytes done so far are passed on (maximum 0); the report function built in ExtractAll
  // ignores the maximum and uses the total it computed itself.
  HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* value) override {
    if (value && progress_) progress_(*value, 0);
    return Stopped() ? E_ABORT : S_OK;
  }

  // current_ is set before any early return so that SetFailure and SetOperationResult attribute
  // what follows to this index. Test and skip requests get no stream and S_OK.
  HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askMode) override {
    *outStream = nullptr;
    current_ = index;
    if (Stopped()) return E_ABORT;
    if (askMode != kAskExtract) return S_OK;
    if (index >= items_.size()) return E_INVALIDARG;
    const ArchiveItem& item = items_[index];
    // With a target function, the folder-below-dest logic is skipped entirely and the caller's
    // file name is used.
    if (targets_) return OpenTarget(index, outStream);
    std::wstring rel = NormalizeStoredPath(item.Path);
    // Checked again per item on the normalized path, in addition to the check ExtractAll makes of
    // every item before writing starts.
    if (!IsSafeStoredPath(rel)) {
      SetFailure(L"The stored path is not allowed: " + item.Path);
      return E_FAIL;
    }
    // Fail reads GetLastError, so nothing that might change the error code may run between the
    // failing call and this one.
    if (!MakeParentFolders(rel)) return Fail(item, GetLastError());
    std::wstring full = dest_ + rel;
    if (item.IsDir) {
      if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(item, GetLastError());
      return S_OK;
    }
    // CREATE_ALWAYS replaces an existing file; sharing 0 keeps others from opening it while it is
    // being written.
    unique_handle h(CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
      // A read-only file left by an earlier run refuses to be replaced.
      DWORD attrs = GetFileAttributesW(full.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
          SetFileAttributesW(full.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
        h.reset(CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      } else {
        // Restores the first call's error so Fail reports access denied and not the code left by
        // the attribute calls.
        SetLastError(ERROR_ACCESS_DENIED);
      }
    }
    if (!h) return Fail(item, GetLastError());
    // file_ keeps the new object's initial reference; the AddRef hands a second one to the
    // library, which releases its own copy after the item.
    file_ = new FileOutStream(std::move(h));
    filePath_ = full;
    file_->AddRef();
    *outStream = file_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PrepareOperation(Int32) override { return S_OK; }

  // Called once per item after its data. For a file, the modification time is set while the handle
  // is still open, and the write error is read before Close because Close may record an error of
  // its own.
  HRESULT STDMETHODCALLTYPE SetOperationResult(Int32 res) override {
    HRESULT hr = S_OK;
    if (file_) {
      if (res == kResOK) SetTimeOf(current_);
      DWORD writeErr = file_->Error();
      bool closed = file_->Close();
      // A write or close failure is reported only for an item whose data was good; bad data is
      // reported below instead. With writeErr 112 and a successful close, the message names error
      // 112.
      if (res == kResOK && (!closed || writeErr)) {
        SetFailure(Format(L"Cannot write %s: %s", filePath_.c_str(), SysErrorMessage(file_->Error()).c_str()));
        hr = E_FAIL;
      }
      file_->Release();
      file_ = nullptr;
    }
    // Any result other than OK sets a failure even for items that got no stream, such as folders
    // or items skipped by the caller's target function.
    if (res != kResOK) {
      const std::wstring name = current_ < items_.size() ? items_[current_].Path : std::wstring();
      // Counts as a data failure only when no write failure was recorded first, so a disk error
      // followed by a bad result still reads as a write failure.
      if (failure_.empty()) dataFailure_ = true;
      SetFailure(ResultText(res) + L": " + name);
      // the partly written file is damaged; don't leave it behind
      if (!filePath_.empty()) DeleteFileW(filePath_.c_str());
      hr = E_FAIL;
    }
    filePath_.clear();
    return hr;
  }

  // An empty password records why extraction stopped and aborts, rather than trying an empty key.
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override {
    if (password_.empty()) {
      SetFailure(L"The archive is encrypted and no password was given");
      return E_ABORT;
    }
    *password = AllocBstr(password_);
    return *password ? S_OK : E_OUTOFMEMORY;
  }

  // An item written to a file the caller named: created new, never through
  // a link that stands in its place.
  HRESULT OpenTarget(UInt32 index, ISequentialOutStream** outStream) {
    // targets_ gets the archive index; an empty name or a folder yields no stream and S_OK, so the
    // library skips that item without writing anything.
    const ArchiveItem& item = items_[index];
    std::wstring full = targets_(index);
    if (full.empty() || item.IsDir) return S_OK;
    // CREATE_NEW fails when any file already has that name, and FILE_FLAG_OPEN_REPARSE_POINT keeps
    // a link from being followed, so an item never overwrites an existing file or writes through a
    // link.
    unique_handle h(CreateFileW(full.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
      DWORD err = GetLastError();
      SetFailure(Format(L"Cannot write %s: %s", full.c_str(), SysErrorMessage(err).c_str()));
      // A zero error code is turned into ERROR_WRITE_FAULT because HRESULT_FROM_WIN32(0) would be
      // S_OK.
      return HRESULT_FROM_WIN32(err ? err : ERROR_WRITE_FAULT);
    }
    file_ = new FileOutStream(std::move(h));
    filePath_ = full;
    *outStream = file_;
    file_->AddRef();
    return S_OK;
  }

  // Only the first failure of this set; ExtractAll compares the sets by FailedIndex to pick the
  // earliest one.
  const std::wstring& Failure() const { return failure_; }
  // The failure was the archive's data (checksum, damaged or cut data, wrong
  // password), not writing the file.
  bool DataFailure() const { return dataFailure_; }
  // The archive index of the item that failed (meaningful with a failure).
  UInt32 FailedIndex() const { return failedIndex_; }
  // A stream still open here means its item never got SetOperationResult; the partly written file
  // is closed and removed.
  ~ExtractCallback() override {
    if (file_) {
      file_->Close();
      file_->Release();
      if (!filePath_.empty()) DeleteFileW(filePath_.c_str());
    }
  }

 private:
  // A set keeps going for indexes up to and including the halt mark, so an earlier failing item is
  // still reached: with halt 7, index 5 continues and index 9 aborts. The cancel flag stops every
  // item.
  bool Stopped() const {
    return (stop_ && stop_->load(std::memory_order_relaxed)) || (halt_ && current_ > halt_->load(std::memory_order_relaxed));
  }

  // Keeps the first failure of this set and stops the other sets.
  void SetFailure(std::wstring text) {
    // Later failures of the same set keep the first text and index, but each one is still passed
    // to LowerHalt.
    if (failure_.empty()) {
      failure_ = std::move(text);
      failedIndex_ = current_;
    }
    if (halt_) LowerHalt(*halt_, current_);
  }

  // The displayed path is rebuilt from dest_ and the stored path, as GetStream builds it. Zero
  // becomes ERROR_WRITE_FAULT so that the result is still a failure HRESULT.
  HRESULT Fail(const ArchiveItem& item, DWORD err) {
    SetFailure(Format(L"Cannot write %s: %s", (dest_ + NormalizeStoredPath(item.Path)).c_str(),
                      SysErrorMessage(err).c_str()));
    return HRESULT_FROM_WIN32(err ? err : ERROR_WRITE_FAULT);
  }

  // Creates the parent folders of a stored path once per folder.
  bool MakeParentFolders(const std::wstring& rel) {
    // Remembers each parent already made, so items sharing a folder create it once: "a\b\f.txt"
    // and "a\b\g.txt" share the parent "a\b". A file at the top level needs nothing.
    size_t slash = rel.rfind(L'\\');
    if (slash == std::wstring::npos) return true;
    std::wstring parent = rel.substr(0, slash);
    if (madeFolders_.count(parent)) return true;
    if (!CreateParentFolders(dest_, rel)) return false;
    madeFolders_.insert(std::move(parent));
    return true;
  }

  // Maps the library's per-item result codes to text; unknown codes are shown as a number.
  static std::wstring ResultText(Int32 res) {
    switch (res) {
      case kResUnsupportedMethod: return L"Unsupported compression method";
      case kResDataError: return L"Data error";
      case kResCRCError: return L"CRC error";
      case kResUnavailable: return L"Data unavailable";
      case kResUnexpectedEnd: return L"Unexpected end of data";
      case kResDataAfterEnd: return L"Data after the end of the payload";
      case kResIsNotArc: return L"Not an archive";
      case kResHeadersError: return L"Headers error";
      case kResWrongPassword: return L"Wrong password";
      default: return Format(L"Extraction error %d", static_cast<int>(res));
    }
  }

  // Uses the archive's own modification time of the item; an item without a FILETIME keeps the
  // time of writing.
  void SetTimeOf(UInt32 index) {
    PropVar p;
    if (arc_->GetProperty(index, kpidMTime, &p.v) == S_OK && p.v.vt == VT_FILETIME)
      SetFileTime(file_->Handle(), nullptr, nullptr, &p.v.filetime);
  }

  IInArchive* arc_;
  const std::vector<ArchiveItem>& items_;
  const std::wstring& dest_;
  const std::wstring& password_;
  ProgressFn progress_;
  const std::atomic<bool>* stop_;
  std::atomic<UInt32>* halt_;
  const TargetFn& targets_;
  // The index of the item currently handled; it is set in GetStream and read in SetOperationResult
  // and SetFailure.
  UInt32 current_ = 0;
  UInt32 failedIndex_ = 0;
  bool dataFailure_ = false;
  FileOutStream* file_ = nullptr;
  std::wstring filePath_;
  std::wstring failure_;
  std::unordered_set<std::wstring> madeFolders_;
};

// ---------------------------------------------------------------------------
// Callback of writing

class UpdateCallback final : public ComObject<UpdateCallback>,
                             public IArchiveUpdateCallback,
                             public ICryptoGetTextPassword2 {
 public:
  // The data field holds the source file's attributes as read in CreateZip, before the archive is
  // written.
  struct Entry {
    std::wstring source, stored;
    WIN32_FILE_ATTRIBUTE_DATA data;
  };
  // progress_ is kept as a reference to the caller's function, so that function must outlive the
  // callback.
  UpdateCallback(std::vector<Entry> entries, std::wstring password, const ProgressFn& progress)
      : entries_(std::move(entries)), password_(std::move(password)), progress_(progress) {}
  QRX_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    void* itf = nullptr;
    if (AnyGuid(iid, {IID_IUnknown, IID_IProgress, IID_IArchiveUpdateCallback})) {
      itf = static_cast<IArchiveUpdateCallback*>(this);
    } else if (SameGuid(iid, IID_ICryptoGetTextPassword2)) {
      itf = static_cast<ICryptoGetTextPassword2*>(this);
    }
    return Answer(itf, out);
  }
  // The total is stored so that every later SetCompleted can report progress against it.
  HRESULT STDMETHODCALLTYPE SetTotal(UInt64 total) override {
    total_ = total;
    if (progress_) progress_(0, total_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* value) override {
    if (value && progress_) progress_(*value, total_);
    return S_OK;
  }
  // Every item is new: its data and properties come from this callback, and none comes from an
  // existing archive (index -1).
  HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UInt32, Int32* newData, Int32* newProps, UInt32* indexInArchive) override {
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (indexInArchive) *indexInArchive = static_cast<UInt32>(-1);
    return S_OK;
  }
  // value is initialized first, so a property not handled below goes back as VT_EMPTY with S_OK,
  // meaning not given. Items are always reported as files, never as folders.
  HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID id, PROPVARIANT* value) override {
    PropVariantInit(value);
    if (index >= entries_.size()) return E_INVALIDARG;
    const Entry& e = entries_[index];
    switch (id) {
      case kpidPath:
        value->vt = VT_BSTR;
        value->bstrVal = AllocBstr(e.stored);
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
      case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_FALSE;
        return S_OK;
      case kpidSize:
        value->vt = VT_UI8;
        // The two 32-bit halves form the size: high 1 and low 0 give 4294967296.
        value->uhVal.QuadPart = (static_cast<UInt64>(e.data.nFileSizeHigh) << 32) | e.data.nFileSizeLow;
        return S_OK;
      case kpidAttrib:
        value->vt = VT_UI4;
        // Only read-only, hidden, system and archive bits are stored; other attribute bits of the
        // source are dropped.
        value->ulVal = e.data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        return S_OK;
      case kpidMTime:
        value->vt = VT_FILETIME;
        value->filetime = e.data.ftLastWriteTime;
        return S_OK;
      default:
        return S_OK;  // VT_EMPTY: not given
    }
  }
  // The new stream's initial reference goes to the library with *inStream. A failure keeps its
  // text so CreateZip can name the file that could not be read.
  HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialInStream** inStream) override {
    *inStream = nullptr;
    if (index >= entries_.size()) return E_INVALIDARG;
    unique_handle h = OpenForRead(entries_[index].source, FILE_SHARE_READ);
    if (!h) {
      DWORD err = GetLastError();
      failure_ = Format(L"Cannot read %s: %s", entries_[index].source.c_str(), SysErrorMessage(err).c_str());
      return HRESULT_FROM_WIN32(err);
    }
    *inStream = static_cast<IInStream*>(new FileInStream(std::move(h)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOperationResult(Int32) override { return S_OK; }
  // With no password, defined is 0 and an empty BSTR is still returned, so success here does not
  // mean encryption.
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword2(Int32* defined, BSTR* password) override {
    *defined = password_.empty() ? 0 : 1;
    *password = AllocBstr(password_);
    return *password ? S_OK : E_OUTOFMEMORY;
  }
  const std::wstring& Failure() const { return failure_; }

 private:
  std::vector<Entry> entries_;
  std::wstring password_;
  const ProgressFn& progress_;
  UInt64 total_ = 0;
  std::wstring failure_;
};

}  // namespace

// ---------------------------------------------------------------------------

std::wstring ReadFileVersion(const std::wstring& path) {
  // dummy is only the out-parameter the API requires; size 0 means the file has no version
  // resource.
  DWORD dummy = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &dummy);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The root block "\" is the VS_FIXEDFILEINFO; the length check ensures the whole structure is
  // present before its fields are read.
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof(*info))
    return {};
  return Format(L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

// The identity required of any loaded library comes from the program's settings.
LibraryIdentity EmbeddedLibraryIdentity() {
  return LibraryIdentity{settings::ArchiveLibraryVersion, settings::ArchiveLibrarySha256};
}

namespace {
// Checks the file behind an open handle (which keeps writers out).
bool CheckIdentity(const std::wstring& path, HANDLE h, const LibraryIdentity& id, std::wstring* why) {
  // The version is compared first as exact text, so a wrong or missing version is reported without
  // hashing the file; the digest is then computed over the already open handle.
  std::wstring version = ReadFileVersion(path);
  if (version != id.Version) {
    if (why) *why = version.empty() ? L"no version information" : L"version " + version + L" instead of " + id.Version;
    return false;
  }
  std::wstring digest;
  try {
    digest = Sha256OfHandle(h);
  } catch (const Exception& e) {
    if (why) *why = e.Message();
    return false;
  }
  if (!SameText(digest, id.Sha256)) {
    if (why) *why = L"SHA-256 digest does not match";
    return false;
  }
  return true;
}
}  // namespace

// Only answers whether the file matches; the handle closes on return, so nothing keeps the file
// unchanged afterwards, unlike in Load.
bool MatchesLibraryIdentity(const std::wstring& path, const LibraryIdentity& id, std::wstring* why) {
  unique_handle h = OpenForRead(path, FILE_SHARE_READ);
  if (!h) {
    if (why) *why = SysErrorMessage(GetLastError());
    return false;
  }
  return CheckIdentity(path, h.get(), id, why);
}

// h lives until the function returns, across LoadLibraryByPath, so the checked file cannot be
// rewritten or deleted in between. Each failure throws with a message naming the file.
std::shared_ptr<SevenZipLibrary> SevenZipLibrary::Load(const std::wstring& path, const LibraryIdentity& id) {
  // Held open without write or delete sharing from the check until the load,
  // so the file that was checked is the file that gets mapped.
  unique_handle h = OpenForRead(path, FILE_SHARE_READ);
  if (!h) throw Exception(L"Cannot open " + path + L": " + SysErrorMessage(GetLastError()));
  std::wstring why;
  if (!CheckIdentity(path, h.get(), id, &why)) throw Exception(L"The library " + path + L" is not usable: " + why);
  HMODULE m = LoadLibraryByPath(path);
  if (!m) throw Exception(L"Cannot load " + path + L": " + SysErrorMessage(GetLastError()));
  std::shared_ptr<SevenZipLibrary> lib(new SevenZipLibrary());
  lib->path_ = path;
  lib->module_ = m;
  lib->create_ = reinterpret_cast<void*>(GetProcAddress(m, "CreateObject"));
  // Throwing here destroys lib, whose destructor frees the module that was just loaded.
  if (!lib->create_) throw Exception(L"The library " + path + L" has no CreateObject");
  return lib;
}

SevenZipLibrary::~SevenZipLibrary() {
  if (module_) FreeLibrary(module_);
}

// create_ is known to be non-null, since Load refuses a library without CreateObject.
HRESULT SevenZipLibrary::CreateObject(const GUID& clsid, const GUID& iid, void** out) const {
  auto fn = reinterpret_cast<CreateObjectFunc>(create_);
  return fn(&clsid, &iid, out);
}

// Returns a copy, so the caller keeps its library alive even if another thread replaces it.
std::shared_ptr<SevenZipLibrary> CurrentLibrary() {
  std::lock_guard<std::mutex> lock(g_libMutex);
  return g_lib;
}

void SetCurrentLibrary(std::shared_ptr<SevenZipLibrary> lib) {
  std::lock_guard<std::mutex> lock(g_libMutex);
  g_lib = std::move(lib);
}

namespace {
// A name Windows gives to a device in every folder (CON, NUL, COM1,
// LPT1.txt...): a file of that name would be the device, not a file in the
// destination.
bool IsDeviceName(std::wstring_view part) {
  // Only the part before the first dot counts, with trailing blanks removed and ASCII upper-cased:
  // "lpt1 .txt" becomes "LPT1" and is refused, while "COM10" is five characters and allowed.
  std::wstring base(part.substr(0, part.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  for (const wchar_t* d : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (base == d) return true;
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
  wchar_t n = base[3];
  // COM and LPT followed by one digit, including 0, or one of the superscript digits ¹, ² and ³,
  // name devices.
  return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
}
}  // namespace

// Besides the rules of the header, a component that names a device is
// refused as well.
bool IsSafeStoredPath(std::wstring_view path) {
  // An empty path is refused; leading separators and colons are checked once on the whole path
  // before the parts are examined.
  if (path.empty()) return false;
  if (path.front() == L'\\' || path.front() == L'/') return false;  // absolute or UNC
  if (path.find(L':') != std::wstring_view::npos) return false;     // drive or stream
  size_t i = 0;
  // Splits on both separator kinds so the function also works on paths that were not normalized; i
  // reaching size handles the final part.
  while (i <= path.size()) {
    size_t j = path.find_first_of(L"\\/", i);
    if (j == std::wstring_view::npos) j = path.size();
    std::wstring_view part = path.substr(i, j - i);
    if (part == L"..") return false;
    // Windows drops trailing dots and blanks: "..." or ".. " would climb as well
    if (!part.empty() && part.find_first_not_of(L". ") == std::wstring_view::npos && part != L".") return false;
    if (IsDeviceName(part)) return false;
    i = j + 1;
  }
  return true;
}

// At least one worker, and never more than kMaxExtractWorkers, whatever the processor count.
unsigned DefaultExtractWorkers() {
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
  unsigned n = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
  return n < kMaxExtractWorkers ? n : kMaxExtractWorkers;
}

// Files are dealt largest first to the set with the least load so far, each costing its size plus
// kPerFile. With files of 100 KB, 10 KB and 10 KB and two workers, the first goes to set 0 (load
// 164 KB) and both others to set 1 (74 KB, then 148 KB).
std::vector<std::vector<std::uint32_t>> SplitForWorkers(const std::vector<ArchiveItem>& items, unsigned workers) {
  std::vector<UInt32> files;
  std::vector<UInt32> folders;
  for (UInt32 i = 0; i < items.size(); ++i) (items[i].IsDir ? folders : files).push_back(i);
  if (workers == 0) workers = 1;
  // No more sets than files, since an extra set would be empty; with no files at all there is one
  // set.
  if (workers > files.size()) workers = files.empty() ? 1 : static_cast<unsigned>(files.size());
  std::vector<std::vector<UInt32>> parts(workers);
  // Largest first, each to the set with the least work so far. Creating a
  // file costs about as much as unpacking a few dozen kilobytes.
  constexpr std::uint64_t kPerFile = 64 * 1024;
  std::sort(files.begin(), files.end(), [&](UInt32 a, UInt32 b) {
    return items[a].Size != items[b].Size ? items[a].Size > items[b].Size : a < b;
  });
  std::vector<std::uint64_t> load(workers, 0);
  for (UInt32 i : files) {
    size_t least = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    parts[least].push_back(i);
    load[least] += items[i].Size + kPerFile;
  }
  // Folders all go to set 0; they cost no data and are made by whichever path handles set 0.
  parts[0].insert(parts[0].end(), folders.begin(), folders.end());
  // the archive layer takes the indices of one run in ascending order
  for (auto& p : parts) std::sort(p.begin(), p.end());
  return parts;
}

namespace {

// One archive object over the file, opened for one set of items.
// Where an archive is read from: a file, or memory.
struct ArchiveSource {
  // fileName is held by reference, so the source must not outlive the string it was built from.
  const std::wstring& fileName;
  const void* memory;
  std::uint64_t size;
};

// With memory the stream reads the buffer and fileName only names the archive in messages. Every
// call makes a new archive object; nothing is cached here.
ComPtr<IInArchive> OpenArchive(const SevenZipLibrary& lib, const ArchiveSource& source, const std::wstring& password) {
  const std::wstring& fileName = source.fileName;
  ComPtr<IInStream> stream;
  if (source.memory) {
    stream = ComPtr<IInStream>(new MemoryInStream(source.memory, source.size));
  } else {
    unique_handle h = OpenForRead(fileName, FILE_SHARE_READ);
    if (!h) throw EInOutError(L"Cannot open " + fileName + L": " + SysErrorMessage(GetLastError()), GetLastError());
    stream = ComPtr<IInStream>(new FileInStream(std::move(h)));
  }
  IInArchive* raw = nullptr;
  HRESULT hr = lib.CreateObject(CLSID_FormatZip, IID_IInArchive, reinterpret_cast<void**>(&raw));
  if (FAILED(hr) || !raw) throw Exception(L"The archive library cannot read zip archives: " + HResultText(hr));
  ComPtr<IInArchive> arc(raw);
  ComPtr<IArchiveOpenCallback> cb(new OpenCallback(password));
  const UInt64 maxStart = 0;
  hr = arc->Open(stream.get(), &maxStart, cb.get());
  // S_FALSE is not a failure code but also not an open, so it gives the message without HRESULT
  // text.
  if (hr != S_OK)
    throw Exception(L"Cannot open " + fileName + L" as a zip archive" +
                    (FAILED(hr) ? L": " + HResultText(hr) : std::wstring()));
  return arc;
}

}  // namespace

struct ZipReader::DirectIndex {
  std::vector<direct::Member> members;
  // Indexed by item, as ListItems or ExtractAll number them.
  std::vector<int> ofItem;  // the member of each item; -1: none the direct reader takes
  bool usable = false;      // the members could be read
};

// Built once and cached, even when the members could not be read, so a failing read is not
// repeated; only archives held in memory have one.
const ZipReader::DirectIndex* ZipReader::Direct() {
  if (!memory_) return nullptr;
  if (!direct_) {
    auto d = std::make_unique<DirectIndex>();
    if (direct::ReadMembers(static_cast<const std::uint8_t*>(memory_), size_, d->members)) {
      d->usable = true;
      // An item is taken when its name, kind and size are those of exactly
      // one member: the names the library reports are then the stored ones.
      std::unordered_map<std::wstring, int> byName;
      std::unordered_set<std::wstring> twice;
      for (size_t m = 0; m < d->members.size(); ++m) {
        // A name met a second time goes into twice, and items of such a name are never mapped,
        // because their member could not be told apart.
        if (!byName.emplace(d->members[m].Name, static_cast<int>(m)).second) twice.insert(d->members[m].Name);
      }
      d->ofItem.assign(items_.size(), -1);
      for (size_t i = 0; i < items_.size(); ++i) {
        auto it = byName.find(items_[i].Path);
        if (it == byName.end() || twice.count(items_[i].Path)) continue;
        const direct::Member& m = d->members[static_cast<size_t>(it->second)];
        // Folders match on name and kind alone; files must also have the same size the library
        // reported.
        if (m.IsDir == items_[i].IsDir && (m.IsDir || m.Size == items_[i].Size)) d->ofItem[i] = it->second;
      }
    }
    direct_ = std::move(d);
  }
  return direct_->usable ? direct_.get() : nullptr;
}

// True only when this item's data can come from the direct reader.
bool ZipReader::ReadsDirectly(std::uint32_t index) {
  const DirectIndex* d = Direct();
  return d && index < d->ofItem.size() && d->ofItem[index] >= 0;
}

ZipReader::ZipReader(std::shared_ptr<SevenZipLibrary> lib, std::wstring fileName)
    : lib_(std::move(lib)), fileName_(std::move(fileName)) {}

ZipReader::ZipReader(std::shared_ptr<SevenZipLibrary> lib, const void* data, std::uint64_t size, std::wstring name)
    : lib_(std::move(lib)), fileName_(std::move(name)), memory_(data), size_(size) {}

// The library is not loaded here: libFn_ is called by Library() on first need, so a reader that
// goes entirely through the direct path never loads it.
ZipReader::ZipReader(LibraryFn lib, const void* data, std::uint64_t size, std::wstring name)
    : libFn_(std::move(lib)), fileName_(std::move(name)), memory_(data), size_(size) {}

const SevenZipLibrary& ZipReader::Library() {
  // libFn_ runs only while lib_ is empty; if it returns null, the next call tries again.
  if (!lib_ && libFn_) lib_ = libFn_();
  if (!lib_) throw Exception(L"The archive library is not loaded");
  return *lib_;
}

// The archive object is opened once under openLock_ and shared. The extra AddRef keeps it alive
// after the ComPtr goes, until the destructor or ListItems releases it.
void* ZipReader::Opened() {
  std::lock_guard<std::mutex> lock(openLock_);
  if (!archive_) {
    ComPtr<IInArchive> opened = OpenArchive(Library(), ArchiveSource{fileName_, memory_, size_}, password_);
    opened->AddRef();
    archive_ = opened.get();
  }
  return archive_;
}

// Compares normalized paths with SameText by a linear scan; the first match wins, and -1 means
// none.
int ZipReader::IndexOf(const std::wstring& storedPath) const {
  const std::wstring wanted = NormalizeStoredPath(storedPath);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (SameText(NormalizeStoredPath(items_[i].Path), wanted)) return static_cast<int>(i);
  }
  return -1;
}

ZipReader::~ZipReader() {
  if (archive_) {
    auto* arc = static_cast<IInArchive*>(archive_);
    arc->Close();
    arc->Release();
  }
}

// Listing again discards the open archive, the items and the direct index, so every index given
// out earlier may change.
void ZipReader::ListItems() {
  if (archive_) {
    static_cast<IInArchive*>(archive_)->Close();
    static_cast<IInArchive*>(archive_)->Release();
    archive_ = nullptr;
  }
  items_.clear();
  direct_.reset();
  listed_ = listedDirectly_ = false;
  if (memory_) {
    // Named, sized and marked as folders as the library lists them.
    auto d = std::make_unique<DirectIndex>();
    if (direct::ReadMembers(static_cast<const std::uint8_t*>(memory_), size_, d->members)) {
      d->usable = true;
      items_.reserve(d->members.size());
      for (size_t m = 0; m < d->members.size(); ++m) {
        ArchiveItem item;
        item.Path = d->members[m].Name;
        item.IsDir = d->members[m].IsDir;
        // A folder member's name loses its last character, so the path matches the library's
        // listing of folders.
        if (item.IsDir) item.Path.pop_back();
        item.Size = d->members[m].Size;
        items_.push_back(std::move(item));
        d->ofItem.push_back(static_cast<int>(m));
      }
      direct_ = std::move(d);
      listed_ = listedDirectly_ = true;
      return;
    }
  }
  // Fallback when the archive is a file or the direct reader could not parse the memory: the
  // library opens it and lists it.
  auto* arc = static_cast<IInArchive*>(Opened());
  listed_ = true;
  UInt32 n = 0;
  HRESULT hr = arc->GetNumberOfItems(&n);
  if (FAILED(hr)) throw Exception(L"Cannot read the items of " + fileName_ + L": " + HResultText(hr));
  items_.reserve(n);
  for (UInt32 i = 0; i < n; ++i) {
    ArchiveItem item;
    {
      PropVar p;
      // A property the library does not give leaves the item's default, such as an empty path or
      // size 0.
      if (arc->GetProperty(i, kpidPath, &p.v) == S_OK && p.v.vt == VT_BSTR && p.v.bstrVal)
        item.Path.assign(p.v.bstrVal, SysStringLen(p.v.bstrVal));
    }
    {
      PropVar p;
      if (arc->GetProperty(i, kpidSize, &p.v) == S_OK) item.Size = PropToU64(p.v);
    }
    {
      PropVar p;
      if (arc->GetProperty(i, kpidIsDir, &p.v) == S_OK && p.v.vt == VT_BOOL) item.IsDir = p.v.boolVal != VARIANT_FALSE;
    }
    items_.push_back(std::move(item));
  }
}

void ZipReader::ExtractAll(const std::wstring& dest, bool /*createDirs*/, const ProgressFn& progress,
                           const std::atomic<bool>* stop, unsigned workers,
                           const std::vector<std::uint32_t>* only, const TargetFn& targets) {
  // Every item is checked, including those not selected by only, so one bad path refuses the whole
  // extraction before anything is written.
  if (!listed_) ListItems();
  // Every stored path is checked before anything is written.
  for (const auto& item : items_) {
    if (!IsSafeStoredPath(NormalizeStoredPath(item.Path)))
      throw Exception(L"The archive " + fileName_ + L" holds an item outside its folder: " + item.Path);
  }
  // With a target function no destination folder is made; TestAll passes one for that reason.
  std::wstring base = IncludeTrailingBackslash(dest);
  if (!targets && !DirectoryExists(ExcludeTrailingBackslash(base)) && !CreateDirectoryW(base.c_str(), nullptr))
    throw EInOutError(L"Cannot create " + base + L": " + SysErrorMessage(GetLastError()), GetLastError());

  // With `only`, the other items are left out of the sets and of the total.
  auto selected = [only](UInt32 index) { return !only || std::binary_search(only->begin(), only->end(), index); };
  // only must be ascending, since selected uses binary_search; the total counts only the selected
  // items.
  std::uint64_t total = 0;
  for (UInt32 i = 0; i < items_.size(); ++i) {
    if (selected(i)) total += items_[i].Size;
  }
  // Small totals run on one thread; larger ones use DefaultExtractWorkers unless the caller gave a
  // count.
  if (workers == 0) workers = total < kParallelExtractMinimum ? 1 : DefaultExtractWorkers();
  // The sets are balanced over all items and only then filtered by only, so a filtered set may be
  // left with little or no work.
  std::vector<std::vector<UInt32>> parts = SplitForWorkers(items_, workers);
  if (only) {
    for (auto& part : parts) part.erase(std::remove_if(part.begin(), part.end(), [&](UInt32 i) { return !selected(i); }), part.end());
  }

  // Each set reports the bytes it has written; the caller sees their sum,
  // one report at a time.
  std::mutex progressLock;
  // written holds the latest byte count reported by each set, so each report adds only its
  // increase to sum.
  std::vector<std::uint64_t> written(parts.size(), 0);
  std::uint64_t sum = 0;
  if (progress) progress(0, total);

  // The result of one set: its HRESULT, its failure text, the archive index it failed at and
  // whether the data was at fault.
  struct Outcome {
    HRESULT hr = S_OK;
    std::wstring failure;
    UInt32 index = 0;
    bool data = false;
  };
  std::vector<Outcome> outcomes(parts.size());
  // The largest UInt32 means nothing has failed; Stopped compares current_ > halt, and no index is
  // larger.
  std::atomic<UInt32> halt{0xFFFFFFFFu};

  // The installer's own package (held in memory, written to named files or
  // checked) goes through the direct reader when it takes every item asked
  // for and the password is plain ASCII (the bytes the cipher uses are then
  // the same in every code page).
  const DirectIndex* direct = (targets || testOnly_ || listedDirectly_) ? Direct() : nullptr;
  // The direct reader is used only for a target function, a test, or a direct listing, and it is
  // dropped below unless the password is ASCII and every selected file is mapped.
  std::string directPassword;
  // A NUL or any character at or above 0x80 rules out the direct reader; ASCII characters narrow
  // to the same byte.
  for (wchar_t c : password_) {
    if (c == 0 || c >= 0x80) direct = nullptr;
    directPassword += static_cast<char>(c);
  }
  // A single selected file without a direct member sends the whole extraction through the library.
  for (const auto& part : parts) {
    for (UInt32 i : part) {
      if (direct && !items_[i].IsDir && direct->ofItem[i] < 0) direct = nullptr;
    }
  }
  // The shared archive object is opened before any thread starts; set 0 uses it and, on the
  // library path, the other sets open their own.
  if (!direct) Opened();
  // Below dest, the direct reader writes to the names the library would:
  // folders made first, a file of the same name removed.
  std::vector<std::wstring> below;
  // belowDest stays empty unless the direct reader writes below dest; below is indexed by item.
  TargetFn belowDest;
  if (direct && !targets && !testOnly_) {
    below.resize(items_.size());
    for (const auto& part : parts) {
      for (UInt32 i : part) {
        const std::wstring rel = NormalizeStoredPath(items_[i].Path);
        const std::wstring full = base + rel;
        // Folders are made here, before the threads, because runDirect skips folder items.
        if (!CreateParentFolders(base, rel) ||
            (items_[i].IsDir && !CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS))
          throw EInOutError(L"Cannot write " + full + L": " + SysErrorMessage(GetLastError()), GetLastError());
        if (items_[i].IsDir) continue;
        const DWORD attrs = GetFileAttributesW(full.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
          if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
          // The direct reader creates files only as new ones, so an existing file of the same name
          // is removed first, read-only or not.
          DeleteFileW(full.c_str());  // one that stays makes the write fail, naming it
        }
        below[i] = full;
      }
    }
    belowDest = [&below](std::uint32_t index) { return below[index]; };
  }
  const TargetFn& direction = targets ? targets : belowDest;
  // Times come from the library when the archive was opened through it, otherwise from the direct
  // member's own record.
  std::vector<std::pair<bool, FILETIME>> times;
  if (direct && !testOnly_) {
    times.resize(items_.size());
    auto* arc = static_cast<IInArchive*>(archive_);
    for (const auto& part : parts) {
      for (UInt32 i : part) {
        if (!arc) {
          const direct::Member& m = direct->members[static_cast<size_t>(direct->ofItem[i])];
          times[i] = {m.HasTime, m.Time};
          continue;
        }
        PropVar p;
        if (arc->GetProperty(i, kpidMTime, &p.v) == S_OK && p.v.vt == VT_FILETIME) times[i] = {true, p.v.filetime};
      }
    }
  }
  // Builds the jobs of set w: folders are left out, since they were made above, and an item whose
  // target name is empty is skipped.
  auto runDirect = [&](size_t w, const ProgressFn& report) {
    Outcome& out = outcomes[w];
    std::vector<direct::Job> jobs;
    for (UInt32 i : parts[w]) {
      if (items_[i].IsDir) continue;
      direct::Job job;
      job.M = &direct->members[static_cast<size_t>(direct->ofItem[i])];
      job.Index = i;
      if (!testOnly_) {
        job.Target = direction(i);
        if (job.Target.empty()) continue;
        job.HasTime = times[i].first;
        job.Time = times[i].second;
      }
      jobs.push_back(std::move(job));
    }
    std::uint64_t mine = 0;
    std::function<void(std::uint64_t)> count;
    if (report) {
      // The direct reader reports single chunks; count adds them up, so report always receives
      // this set's running total.
      count = [&](std::uint64_t bytes) {
        mine += bytes;
        report(mine, 0);
      };
    }
    direct::Failure f = direct::Run(static_cast<const std::uint8_t*>(memory_), jobs, directPassword, stop, halt, count);
    out.failure = std::move(f.Text);
    out.index = f.Index;
    out.data = f.Data;
    out.hr = out.failure.empty() ? S_OK : E_FAIL;
  };

  // Exceptions are caught inside, so no helper thread ends through one; each outcome is filled in
  // by its own set alone.
  auto run = [&](size_t w) {
    Outcome& out = outcomes[w];
    try {
      ComPtr<IInArchive> own;
      IInArchive* arc = static_cast<IInArchive*>(archive_);
      // One archive object serves one Extract at a time, so every set but set 0 opens its own.
      if (w > 0 && !direct) {
        own = OpenArchive(Library(), ArchiveSource{fileName_, memory_, size_}, password_);
        arc = own.get();
      }
      ProgressFn report;
      if (progress) {
        // Turns each set's running total into the overall sum: set 0 reporting 100 and then 250,
        // with set 1 reporting 80, gives 100, 250 and 330. A value not above the last one adds
        // nothing, and the sum is capped at total.
        report = [&, w](std::uint64_t value, std::uint64_t) {
          std::lock_guard<std::mutex> lock(progressLock);
          if (value <= written[w]) return;
          sum += value - written[w];
          written[w] = value;
          progress(sum < total ? sum : total, total);
        };
      }
      if (direct) {
        runDirect(w, report);
        if (!out.failure.empty()) LowerHalt(halt, out.index);
        return;
      }
      auto* cb = new ExtractCallback(arc, items_, base, password_, std::move(report), stop, &halt, targets);
      // holder owns the initial reference, so cb stays valid below while the callback's failure
      // details are read.
      ComPtr<IArchiveExtractCallback> holder(cb);
      const std::vector<UInt32>& indices = parts[w];
      if (indices.empty()) return;
      // testOnly_ asks the library to test instead of extract, and GetStream then writes nothing.
      out.hr = arc->Extract(indices.data(), static_cast<UInt32>(indices.size()), testOnly_ ? 1 : 0, cb);
      out.failure = cb->Failure();
      out.index = cb->FailedIndex();
      out.data = cb->DataFailure();
    } catch (const Exception& e) {
      out.hr = E_FAIL;
      out.failure = e.Message();
      out.index = parts[w].empty() ? 0 : parts[w].front();
    } catch (const std::exception& e) {
      out.hr = E_FAIL;
      out.failure = Utf8ToWide(e.what());
      out.index = parts[w].empty() ? 0 : parts[w].front();
    }
    // A set that only stopped for the mark (or a cancel) leaves it as it is;
    // a failure without an item stops every set.
    if (!out.failure.empty()) {
      LowerHalt(halt, out.index);
    } else if (out.hr != S_OK && out.hr != E_ABORT) {
      LowerHalt(halt, 0);
    }
  };
  std::vector<std::thread> helpers;
  // Sets 1 and up get threads; set 0 runs on the calling thread.
  for (size_t w = 1; w < parts.size(); ++w) {
    try {
      helpers.emplace_back(run, w);
    } catch (const std::system_error&) {
      // If a thread cannot be made, the set runs synchronously right here, before set 0 and before
      // the remaining threads are started.
      run(w);  // no thread to spare: that set runs here, after the others have started
    }
  }
  run(0);
  for (auto& t : helpers) t.join();

  // Cancellation is checked only after every set has finished, and a cancel outranks any failure
  // found.
  if (stop && stop->load()) throw EAbort();
  // The failure reported is the one of the earliest item in archive order;
  // sets that only stopped because another failed report nothing of their own.
  const Outcome* first = nullptr;
  // The earliest archive index among the sets that recorded a failure is reported, as one item's
  // failure would be in a single run.
  for (const auto& o : outcomes) {
    if (o.failure.empty()) continue;
    if (!first || o.index < first->index) first = &o;
  }
  // With no failure text anywhere, the first set with a bad HRESULT is reported through
  // HResultText.
  if (!first) {
    for (const auto& o : outcomes) {
      if (o.hr != S_OK) {
        first = &o;
        break;
      }
    }
  }
  if (first) {
    std::wstring msg = first->failure.empty() ? HResultText(first->hr) : first->failure;
    // A data failure raises EArchiveData, which a caller can tell apart from a failure to write.
    if (first->data) throw EArchiveData(L"Cannot extract " + fileName_ + L": " + msg);
    throw Exception(L"Cannot extract " + fileName_ + L": " + msg);
  }
}

void ZipReader::TestAll(const std::atomic<bool>* stop, const std::vector<std::uint32_t>* only, unsigned workers) {
  // Reset clears testOnly_ on every way out, including an exception from ExtractAll.
  testOnly_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{testOnly_};
  // In test mode the handler asks for no stream; the target function only
  // keeps ExtractAll from making a destination folder.
  ExtractAll(std::wstring(), false, {}, stop, workers, only, [](std::uint32_t) { return std::wstring(); });
}

// Only a library-opened archive has error flags; an archive listed only by the direct reader
// always answers false.
bool ZipReader::StructureDamaged(std::wstring* why) const {
  if (!archive_) return false;
  PropVar p;
  if (static_cast<IInArchive*>(archive_)->GetArchiveProperty(kpidErrorFlags, &p.v) != S_OK) return false;
  const std::uint64_t flags = PropToU64(p.v);
  // Only these three flags count as damage; an unexpected end takes precedence in the message.
  const std::uint64_t damage = kErrorFlagIsNotArc | kErrorFlagHeadersError | kErrorFlagUnexpectedEnd;
  if (!(flags & damage)) return false;
  if (why) {
    *why = (flags & kErrorFlagUnexpectedEnd) ? L"the archive ends before its last item"
                                              : L"the archive's headers are damaged";
  }
  return true;
}

// Every stored path and source file is checked before any archive object or file is created, so a
// bad entry writes nothing.
void CreateZip(const SevenZipLibrary& lib, const std::wstring& zipPath, const std::vector<ZipSource>& files,
               const std::wstring& password, const ProgressFn& progress) {
  std::vector<UpdateCallback::Entry> entries;
  for (const auto& f : files) {
    UpdateCallback::Entry e;
    e.source = f.SourcePath;
    e.stored = NormalizeStoredPath(f.StoredPath);
    if (!IsSafeStoredPath(e.stored)) throw Exception(L"Not a relative stored path: " + f.StoredPath);
    if (!GetFileAttributesExW(f.SourcePath.c_str(), GetFileExInfoStandard, &e.data))
      throw EInOutError(L"Cannot read " + f.SourcePath + L": " + SysErrorMessage(GetLastError()), GetLastError());
    entries.push_back(std::move(e));
  }
  IOutArchive* out = nullptr;
  HRESULT hr = lib.CreateObject(CLSID_FormatZip, IID_IOutArchive, reinterpret_cast<void**>(&out));
  if (FAILED(hr) || !out) throw Exception(L"The archive library cannot write zip archives: " + HResultText(hr));
  ComPtr<IOutArchive> arc(out);
  {
    ComPtr<ISetProperties> props;
    // The settings are applied only if the archive object offers ISetProperties.
    if (SUCCEEDED(arc->QueryInterface(IID_ISetProperties, props.put_void())) && props) {
      // m chooses Deflate and em ZipCrypto; with an empty password only the first is passed, so no
      // encryption method is set.
      const wchar_t* names[2] = {L"m", L"em"};
      PROPVARIANT values[2];
      PropVariantInit(&values[0]);
      PropVariantInit(&values[1]);
      values[0].vt = VT_BSTR;
      values[0].bstrVal = SysAllocString(L"Deflate");
      values[1].vt = VT_BSTR;
      values[1].bstrVal = SysAllocString(L"ZipCrypto");
      hr = props->SetProperties(names, values, password.empty() ? 1 : 2);
      PropVariantClear(&values[0]);
      PropVariantClear(&values[1]);
      if (FAILED(hr)) throw Exception(L"The archive library refused the zip settings: " + HResultText(hr));
    }
  }
  // The archive is written to zipPath plus ".tmp" and moved over zipPath only after success, so an
  // existing zip stays untouched by a failed run.
  std::wstring tmp = zipPath + L".tmp";
  unique_handle h(CreateFileW(tmp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) throw EInOutError(L"Cannot create " + tmp + L": " + SysErrorMessage(GetLastError()), GetLastError());
  auto* stream = new FileOutStream(std::move(h));
  ComPtr<IOutStream> streamHolder(stream);
  auto* cb = new UpdateCallback(std::move(entries), password, progress);
  ComPtr<IArchiveUpdateCallback> cbHolder(cb);
  hr = arc->UpdateItems(stream, static_cast<UInt32>(files.size()), cb);
  // Closed before the result is checked, so a close error counts as failure and the file can be
  // deleted or moved.
  bool closed = stream->Close();
  if (hr != S_OK || !closed) {
    DeleteFileW(tmp.c_str());
    // The message prefers a source file that could not be read, then the output file's write or
    // close error, then the library's HRESULT.
    std::wstring msg = !cb->Failure().empty() ? cb->Failure()
                       : stream->Error()      ? SysErrorMessage(stream->Error())
                                              : HResultText(hr);
    throw Exception(L"Cannot create " + zipPath + L": " + msg);
  }
  // MOVEFILE_REPLACE_EXISTING replaces an existing archive; if the move fails, the temporary file
  // is removed.
  if (!MoveFileExW(tmp.c_str(), zipPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    throw EInOutError(L"Cannot create " + zipPath + L": " + SysErrorMessage(err), err);
  }
}

}  // namespace qrx::archive
