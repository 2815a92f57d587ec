#include "PackBuilder.h"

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

std::wstring ProfileString(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
  std::wstring buf(2048, L'\0');
  DWORD n = GetPrivateProfileStringW(section, key, L"", buf.data(), static_cast<DWORD>(buf.size()), ini.c_str());
  buf.resize(n);
  return buf;
}

// The key=value lines of a section, in file order.
std::vector<std::wstring> SectionLines(const std::wstring& ini, const wchar_t* section) {
  std::vector<wchar_t> buf(32768);
  for (;;) {
    DWORD n = GetPrivateProfileSectionW(section, buf.data(), static_cast<DWORD>(buf.size()), ini.c_str());
    if (n < buf.size() - 2) break;
    buf.resize(buf.size() * 2);
  }
  std::vector<std::wstring> lines;
  for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) lines.emplace_back(p);
  return lines;
}

void Collect(const std::wstring& base, const std::wstring& rel, std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW fd;
  unique_find h(FindFirstFileW((base + rel + L"*").c_str(), &fd));
  if (!h) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Collect(base, rel + name + L"\\", out);
    else
      out.push_back(rel + name);
  } while (FindNextFileW(h.get(), &fd));
}

}  // namespace

std::vector<std::wstring> NamedFiles(const std::wstring& iniPath) {
  std::vector<std::wstring> names;
  std::wstring readme = Trim(ProfileString(iniPath, L"Instalação", L"Readme"));
  if (!readme.empty()) names.push_back(readme);
  for (const auto& line : SectionLines(iniPath, L"Arquivos")) {
    size_t eq = line.find(L'=');
    std::wstring name = Trim(eq == std::wstring::npos ? line : line.substr(0, eq));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::vector<std::wstring> MissingFiles(const std::wstring& productFolder) {
  std::wstring base = IncludeTrailingBackslash(productFolder);
  if (!FileExists(base + L"Install.ini")) return {L"Install.ini"};
  std::vector<std::wstring> missing;
  for (const auto& name : NamedFiles(base + L"Install.ini")) {
    if (!archive::IsSafeStoredPath(name) || !FileExists(base + name)) missing.push_back(name);
  }
  return missing;
}

std::vector<std::wstring> PackageFiles(const std::wstring& productFolder) {
  std::vector<std::wstring> files;
  Collect(IncludeTrailingBackslash(productFolder), L"", files);
  std::stable_partition(files.begin(), files.end(), [](const std::wstring& f) { return SameText(f, L"Install.ini"); });
  return files;
}

void BuildPackageZip(const std::wstring& productFolder, const std::wstring& zipPath, const std::wstring& password) {
  auto lib = archive::CurrentLibrary();
  if (!lib) throw Exception(L"The archive library is not loaded");
  std::wstring base = IncludeTrailingBackslash(productFolder);
  std::vector<archive::ZipSource> sources;
  for (const auto& f : PackageFiles(base)) sources.push_back({base + f, f});
  archive::CreateZip(*lib, zipPath, sources, password);
}

void WritePackageResource(const std::wstring& installer, const std::wstring& output, const std::wstring& zipPath) {
  std::vector<std::uint8_t> data = ReadFileBytes(zipPath);
  if (!CopyFileW(installer.c_str(), output.c_str(), FALSE))
    throw EInOutError(L"Cannot copy " + installer + L" to " + output + L": " + SysErrorMessage(GetLastError()),
                      GetLastError());
  HANDLE upd = BeginUpdateResourceW(output.c_str(), FALSE);
  if (!upd) throw EOSError(L"Cannot open " + output + L" for resources: " + SysErrorMessage(GetLastError()), GetLastError());
  if (!UpdateResourceW(upd, RT_RCDATA, L"ZIPDATA", kLanguage, data.data(), static_cast<DWORD>(data.size()))) {
    DWORD err = GetLastError();
    EndUpdateResourceW(upd, TRUE);
    throw EOSError(L"Cannot write the package into " + output + L": " + SysErrorMessage(err), err);
  }
  if (!EndUpdateResourceW(upd, FALSE))
    throw EOSError(L"Cannot write the package into " + output + L": " + SysErrorMessage(GetLastError()), GetLastError());
}

void LoadEmbeddedArchiveLibrary() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring folder = Format(L"%sqrxpack-%lu-%lu\\", tmp, GetCurrentProcessId(), GetTickCount());
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
  std::wstring dll = folder + L"7z.dll";
  auto bytes = EmbeddedArchiveLibrary(GetModuleHandleW(nullptr));
  WriteFileBytes(dll, bytes.data(), bytes.size());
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
  static Cleanup cleanup{dll, folder};
}

}  // namespace qrx::pack
