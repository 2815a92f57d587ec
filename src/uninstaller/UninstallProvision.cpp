/*
 * Unpacks the uninstaller program carried as a zlib-compressed RCDATA resource of this module and
 * writes it into the Windows folder. ProvideUninstallerTo first clears leftovers of a cut-short
 * write, then keeps an existing file whose version text compares at or above the minimum, and
 * otherwise ExtractUninstallerTo loads the resource, inflates it and writes the whole result in
 * one durable write.
 */
#include "uninstaller/UninstallProvision.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "support/DiskFlush.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "support/QRXUtilFiles.h"
#include "support/Exceptions.h"
#include "support/Handles.h"

namespace qrx {

namespace {
constexpr size_t kBlock = 32768;

// Owns the zlib stream state; the destructor calls inflateEnd on every exit from InflateZlib,
// including when inflation throws.
struct Inflater {
  z_stream s{};
  bool open = false;
  Inflater() {
    int rc = inflateInit(&s);
    if (rc != Z_OK) throw EDecompressionError(Utf8ToWide(zError(rc)));
    open = true;
  }
  ~Inflater() {
    if (open) inflateEnd(&s);
  }
};

std::wstring ZMessage(const z_stream& s, int rc) {
  return Utf8ToWide(s.msg ? s.msg : zError(rc));
}
}  // namespace

bool UninstallerVersionIsCurrent(std::wstring_view version) {
  // Ordinal comparison, code unit by code unit.
  return version.compare(UninstallerMinVersion) >= 0;
}

// Empty input fails at once. Input is fed one block at a time. The inner loop keeps draining
// output while zlib fills the whole buffer. For example, a 70,000-byte stream is fed as 32,768,
// 32,768 and 4,464 bytes. Input running out before Z_STREAM_END raises "buffer error".
std::string InflateZlib(const void* data, size_t size) {
  if (size == 0) throw EDecompressionError(L"buffer error");
  Inflater z;
  std::string out;
  static thread_local unsigned char in[kBlock];
  static thread_local unsigned char buf[kBlock];
  const auto* src = static_cast<const unsigned char*>(data);
  size_t pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.s.avail_in == 0) {
      if (pos >= size) throw EDecompressionError(L"buffer error");  // input used up before the end
      size_t n = std::min(kBlock, size - pos);
      std::memcpy(in, src + pos, n);
      pos += n;
      z.s.next_in = in;
      z.s.avail_in = static_cast<uInt>(n);
    }
    do {
      z.s.next_out = buf;
      z.s.avail_out = kBlock;
      rc = inflate(&z.s, Z_NO_FLUSH);
      // A stream that asks for a preset dictionary can't be inflated here, so it is treated as bad
      // data.
      if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
      // Z_BUF_ERROR only means no progress was possible with the current buffers, so it leads to
      // the next refill instead of an error.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw EDecompressionError(ZMessage(z.s, rc));
      // Appends only what this call produced: the block size minus the output space left free.
      out.append(reinterpret_cast<const char*>(buf), kBlock - z.s.avail_out);
    } while (z.s.avail_out == 0 && rc != Z_STREAM_END);
  }
  return out;
}

std::wstring UninstallerTargetPath() {
  return GetSpecialFolder(sfWindows) + UninstallerFileName;
}

void ExtractUninstallerTo(const std::wstring& path) {
  HRSRC res = FindResourceW(nullptr, L"QRXUNINSTALL", RT_RCDATA);
  if (!res) throw EOSError(L"Resource QRXUNINSTALL not found", ERROR_RESOURCE_NAME_NOT_FOUND);
  HGLOBAL g = LoadResource(nullptr, res);
  const void* data = g ? LockResource(g) : nullptr;
  DWORD size = SizeofResource(nullptr, res);
  // A missing or unlockable resource is passed as size 0, so InflateZlib raises "buffer error"
  // without touching the null pointer.
  std::string exe = InflateZlib(data, data ? size : 0);
  // Replaced whole or not at all (never a cut program under its name).
  WriteFileDurably(path, exe.data(), exe.size());
}

void ExtractUninstaller() { ExtractUninstallerTo(UninstallerTargetPath()); }

void ProvideUninstallerTo(const std::wstring& path) {
  // What a write of the uninstaller cut short by a crash left beside it.
  RemoveAbandonedTemporaries(path);
  if (FileExists(path) && UninstallerVersionIsCurrent(GetFileVersionText(path))) return;
  ExtractUninstallerTo(path);
}

void ProvideUninstaller() { ProvideUninstallerTo(UninstallerTargetPath()); }

}  // namespace qrx
