/*
 * Builds an installer package from a product folder. PackageFiles lists the folder in a fixed
 * order with the top-level Install.ini first. BuildPackageZip passes that list to
 * WriteReproducibleZip as pairs of a path to read and a name to store. WritePackageResource copies
 * the installer, strips any Authenticode signature from the copy with RemoveSignature, and stores
 * the zip bytes there as an RCDATA resource. LoadEmbeddedArchiveLibrary writes the 7-Zip module
 * this program carries into a new temporary folder and makes it the current archive library; a
 * function-local static releases the library and deletes the file and folder at exit.
 */
#include "PackBuilder.h"
#include "PackZip.h"

#include <windows.h>

#include <algorithm>

#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/Strings.h"

namespace qrx::pack {

namespace {

constexpr WORD kLanguage = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);  // 1046

// Walks the tree depth first and appends each file's path relative to base. rel gains one folder
// name and a backslash per level, so it is empty at the top and base must end with '\'. A folder
// that cannot be listed adds nothing and raises nothing.
void Collect(const std::wstring& base, const std::wstring& rel, std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW fd;
  unique_find h(FindFirstFileW((base + rel + L"*").c_str(), &fd));
  if (!h) return;
  do {
    std::wstring name = fd.cFileName;
    // FindFirstFileW reports the folder itself and its parent as entries; recursing into them
    // would never end.
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Collect(base, rel + name + L"\\", out);
    else
      out.push_back(rel + name);
  } while (FindNextFileW(h.get(), &fd));
}

}  // namespace

std::vector<std::wstring> PackageFiles(const std::wstring& productFolder) {
  std::vector<std::wstring> files;
  Collect(IncludeTrailingBackslash(productFolder), L"", files);
  // The same folder gives the same list whatever order the file system
  // lists it in.
  std::sort(files.begin(), files.end(), [](const std::wstring& a, const std::wstring& b) {
    // An ordinal, case-insensitive comparison ignores the user's locale, so the order depends only
    // on the names.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  // Compares the whole relative path, so only a top-level Install.ini moves to the front; one in a
  // subfolder keeps its sorted place, and the rest keep their sorted order.
  std::stable_partition(files.begin(), files.end(), [](const std::wstring& f) { return SameText(f, L"Install.ini"); });
  return files;
}

// Each source pairs the full path to read with the relative name stored in the zip.
void BuildPackageZip(const std::wstring& productFolder, const std::wstring& zipPath, const std::wstring& password) {
  std::wstring base = IncludeTrailingBackslash(productFolder);
  std::vector<TZipInput> sources;
  for (const auto& f : PackageFiles(base)) sources.push_back({base + f, f});
  WriteReproducibleZip(zipPath, sources, password);
}

void WritePackageResource(const std::wstring& installer, const std::wstring& output, const std::wstring& zipPath) {
  // The zip is read before output is created or overwritten.
  std::vector<std::uint8_t> data = ReadFileBytes(zipPath);
  // FALSE lets an existing output file be overwritten.
  if (!CopyFileW(installer.c_str(), output.c_str(), FALSE))
    throw EInOutError(L"Cannot copy " + installer + L" to " + output + L": " + SysErrorMessage(GetLastError()),
                      GetLastError());
  // Stripped before the resource is added, so the copy carries no signature over bytes that are
  // about to change.
  RemoveSignature(output);
  // FALSE keeps the copy's other resources; only ZIPDATA is added or replaced.
  HANDLE upd = BeginUpdateResourceW(output.c_str(), FALSE);
  if (!upd) throw EOSError(L"Cannot open " + output + L" for resources: " + SysErrorMessage(GetLastError()), GetLastError());
  if (!UpdateResourceW(upd, RT_RCDATA, L"ZIPDATA", kLanguage, data.data(), static_cast<DWORD>(data.size()))) {
    DWORD err = GetLastError();
    // TRUE discards the pending update, so the file stays as copied and unsigned.
    EndUpdateResourceW(upd, TRUE);
    throw EOSError(L"Cannot write the package into " + output + L": " + SysErrorMessage(err), err);
  }
  if (!EndUpdateResourceW(upd, FALSE))
    throw EOSError(L"Cannot write the package into " + output + L": " + SysErrorMessage(GetLastError()), GetLastError());
}

// Works on the whole file in memory. Every header read goes through u16, which throws when an
// offset runs past the end, so a short or truncated file is reported as not a program instead of
// being read out of bounds.
bool RemoveSignature(const std::wstring& exe) {
  std::vector<std::uint8_t> b = ReadFileBytes(exe);
  auto u16 = [&](size_t at) -> std::uint32_t {
    if (at + 2 > b.size()) throw Exception(exe + L" is not a Windows program");
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
  };
  // Reads a little-endian 32-bit value from two 16-bit halves.
  auto u32 = [&](size_t at) -> std::uint32_t { return u16(at) | u16(at + 2) << 16; };
  if (u16(0) != 0x5A4D) throw Exception(exe + L" is not a Windows program");
  // Offset 0x3C of the DOS header holds the file offset of the PE signature.
  const size_t pe = u32(0x3C);
  if (u32(pe) != 0x00004550) throw Exception(exe + L" is not a Windows program");
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const size_t optional = pe + 24;
  const std::uint32_t magic = u16(optional);
  if (magic != 0x10B && magic != 0x20B) throw Exception(exe + L" is not a Windows program");
  // The data directories start 96 bytes into a PE32 optional header (0x10B) and 112 bytes into a
  // PE32+ one (0x20B). Each entry holds 8 bytes; the security entry's address is a file offset.
  // Example: a PE32+ file with its signature at 0x80 has its optional header at 0x98 and its
  // security entry at 0x98 + 112 + 4*8 = 0x128.
  const size_t security = optional + (magic == 0x20B ? 112 : 96) + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
  const std::uint32_t offset = u32(security), size = u32(security + 4);
  // No certificate table: the file is left as it is.
  if (offset == 0 && size == 0) return false;
  // The table is the last thing in a signed file; anything else is a damaged program.
  if (offset > b.size() || size > b.size() - offset || offset + size != b.size())
    throw Exception(exe + L": its signature is not at the end of the file");
  // Cuts the file where the table starts; the check above ensures nothing follows the table.
  b.resize(offset);
  // Clears the directory entry's offset and size, so the file no longer points at a table.
  for (size_t i = 0; i < 8; ++i) b[security + i] = 0;
  for (size_t i = 0; i < 4; ++i) b[optional + 64 + i] = 0;  // the checksum covered the table too
  WriteFileBytes(exe, b.data(), b.size());
  return true;
}

void LoadEmbeddedArchiveLibrary() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The process id and tick count keep folders apart between runs; CreateDirectoryW fails instead
  // of reusing a folder that already exists.
  std::wstring folder = Format(L"%sqrxpack-%lu-%lu\\", tmp, GetCurrentProcessId(), GetTickCount());
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
  std::wstring dll = folder + L"7z.dll";
  auto bytes = EmbeddedArchiveLibrary(GetModuleHandleW(nullptr));
  WriteFileBytes(dll, bytes.data(), bytes.size());
  // The module is loaded by full path from this folder, with the expected identity passed for
  // checking.
  archive::SetCurrentLibrary(archive::SevenZipLibrary::Load(dll, archive::EmbeddedLibraryIdentity()));
  // The loaded module keeps its file; it goes when the library is released.
  struct Cleanup {
    std::wstring dll, folder;
    ~Cleanup() {
      archive::SetCurrentLibrary(nullptr);
      DeleteFileW(dll.c_str());
      RemoveDirectoryW(folder.c_str());
    }
  };
  // A function-local static is destroyed at normal exit. Its destructor releases the library
  // first, so that the module's file can be deleted, and then removes the emptied folder.
  static Cleanup cleanup{dll, folder};
}

}  // namespace qrx::pack
