// The COM-style interfaces of the 7-Zip archive module (7z.dll) that this
// program uses, declared from their published layout: interface ids follow
// 7-Zip's scheme {23170F69-40C1-278A-0000-00gg00ii0000} (gg = group, ii =
// interface), methods are __stdcall and appear in vtable order.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <propidl.h>

#include <cstdint>

namespace qrx::sevenzip {

using UInt32 = std::uint32_t;
using Int32 = std::int32_t;
using UInt64 = std::uint64_t;
using Int64 = std::int64_t;

// Builds an interface id at compile time: `group` goes into the fourth byte of Data4, `id` into
// the sixth, and every other byte is fixed. For example, MakeIid(0x06, 0x60) gives Data4 {0, 0, 0,
// 0x06, 0, 0x60, 0, 0}. Because the function is constexpr, the ids below are constant-initialized
// and already hold their values before any dynamic initializer runs.
constexpr GUID MakeIid(unsigned char group, unsigned char id) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

// Class id of the zip handler: {23170F69-40C1-278A-1000-000110010000}.
inline constexpr GUID CLSID_FormatZip = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x01, 0x00, 0x00}};

// Each id must equal the one the module answers to in QueryInterface. A wrong group or id byte
// makes the query fail, with no other sign of the mistake.
inline constexpr GUID IID_IProgress = MakeIid(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = MakeIid(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = MakeIid(0x03, 0x02);
inline constexpr GUID IID_IInStream = MakeIid(0x03, 0x03);
inline constexpr GUID IID_IOutStream = MakeIid(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = MakeIid(0x03, 0x06);
inline constexpr GUID IID_ICryptoGetTextPassword = MakeIid(0x05, 0x10);
// The second password interface reports through passwordIsDefined whether a password is set at
// all, while the first only hands back the text.
inline constexpr GUID IID_ICryptoGetTextPassword2 = MakeIid(0x05, 0x11);
inline constexpr GUID IID_ISetProperties = MakeIid(0x06, 0x03);
inline constexpr GUID IID_IArchiveOpenCallback = MakeIid(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = MakeIid(0x06, 0x20);
inline constexpr GUID IID_IInArchive = MakeIid(0x06, 0x60);
inline constexpr GUID IID_IArchiveUpdateCallback = MakeIid(0x06, 0x80);
inline constexpr GUID IID_IOutArchive = MakeIid(0x06, 0xA0);

// Property ids used here.
enum : PROPID {
  // These ids are passed as they stand to GetProperty and GetArchiveProperty, so each value must
  // match the module's numbering; a wrong one silently reads a different property.
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidErrorFlags = 71,
};

// Bits of the archive's kpidErrorFlags: what the handler met while opening.
enum : UInt32 {
  // Each name is a single bit, so one kpidErrorFlags value may carry several of them at once; bits
  // 2 to 4 have no name here.
  kErrorFlagIsNotArc = 1u << 0,
  kErrorFlagHeadersError = 1u << 1,
  kErrorFlagUnexpectedEnd = 1u << 5,
  kErrorFlagDataAfterEnd = 1u << 6,
};

// Ask modes of IArchiveExtractCallback::GetStream.
enum : Int32 { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

// Results of IArchiveExtractCallback::SetOperationResult.
enum : Int32 {
  // Only kResOK has an explicit value, and each later name is one more than the one before
  // (kResWrongPassword is 9). Inserting or reordering a name therefore changes every value after
  // it.
  kResOK = 0,
  kResUnsupportedMethod,
  kResDataError,
  kResCRCError,
  kResUnavailable,
  kResUnexpectedEnd,
  kResDataAfterEnd,
  kResIsNotArc,
  kResHeadersError,
  kResWrongPassword,
};

// Each interface declares its virtual methods in vtable order, after the three IUnknown methods it
// inherits. Adding, removing or reordering one shifts every later slot, so calls into the module
// land on the wrong function.
struct IProgress : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(UInt64 total) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* completeValue) = 0;
};

struct ISequentialInStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* data, UInt32 size, UInt32* processedSize) = 0;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UInt32 size, UInt32* processedSize) = 0;
};

// Deriving from ISequentialInStream puts Read before Seek in the table, so an IInStream can also
// be handed where a sequential stream is wanted.
struct IInStream : ISequentialInStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) = 0;
};

struct IOutStream : ISequentialOutStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(UInt64 newSize) = 0;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(UInt64* size) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) = 0;
};

struct ICryptoGetTextPassword2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password) = 0;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetTotal(const UInt64* files, const UInt64* bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* files, const UInt64* bytes) = 0;
};

// GetStream, PrepareOperation and SetOperationResult follow the two slots inherited from
// IProgress. askExtractMode takes kAskExtract, kAskTest or kAskSkip, and opRes takes one of the
// kRes values.
struct IArchiveExtractCallback : IProgress {
  virtual HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialOutStream** outStream,
                                              Int32 askExtractMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareOperation(Int32 askExtractMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(Int32 opRes) = 0;
};

struct IInArchive : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const UInt64* maxCheckStartPosition,
                                         IArchiveOpenCallback* openCallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UInt32* numItems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Extract(const UInt32* indices, UInt32 numItems, Int32 testMode,
                                            IArchiveExtractCallback* extractCallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UInt32* numProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UInt32 index, BSTR* name, PROPID* propID,
                                                    VARTYPE* varType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UInt32* numProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UInt32 index, BSTR* name, PROPID* propID,
                                                           VARTYPE* varType) = 0;
};

struct IArchiveUpdateCallback : IProgress {
  virtual HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps,
                                                      UInt32* indexInArchive) = 0;
  // This GetProperty is a slot of the update callback, separate from IInArchive::GetProperty, and
  // sits after the two IProgress slots and GetUpdateItemInfo.
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UInt32 index, PROPID propID, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialInStream** inStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(Int32 operationResult) = 0;
};

struct IOutArchive : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE UpdateItems(ISequentialOutStream* outStream, UInt32 numItems,
                                                IArchiveUpdateCallback* updateCallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFileTimeType(UInt32* type) = 0;
};

struct ISetProperties : IUnknown {
  // names and values are parallel arrays with numProps entries each; entry i of one pairs with
  // entry i of the other.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                                  UInt32 numProps) = 0;
};

// Export of 7z.dll that creates a handler object.
using CreateObjectFunc = HRESULT(WINAPI*)(const GUID* clsid, const GUID* iid, void** outObject);

}  // namespace qrx::sevenzip
