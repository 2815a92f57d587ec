// QRXPack <product folder> <output installer> [<installer to copy>]
//
// Checks that Install.ini is at the top of the product folder and that every
// file it names is there, packs the folder into Data.zip with the package
// password, copies the installer (by default QRXInstaller.exe beside this
// program) and writes the package into the copy as RCDATA "ZIPDATA".
#include <windows.h>

#include <cstdio>

#include "QRXSettings.h"
#include "support/Exceptions.h"
#include "support/Strings.h"
#include "PackBuilder.h"

namespace {

void Print(FILE* f, const std::wstring& text) {
  std::string s = qrx::WideToUtf8(text);
  fputs(s.c_str(), f);
  fputc('\n', f);
  fflush(f);
}

std::wstring FullPath(const std::wstring& p) {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(p.c_str(), MAX_PATH * 4, buf, nullptr);
  return n ? std::wstring(buf, n) : p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  using namespace qrx;
  if (argc < 3 || argc > 4) {
    Print(stderr, L"usage: QRXPack <product folder> <output installer> [<installer to copy>]");
    return 2;
  }
  std::wstring folder = IncludeTrailingBackslash(FullPath(argv[1]));
  std::wstring output = FullPath(argv[2]);
  std::wstring installer = argc == 4 ? FullPath(argv[3]) : ModuleFolder() + L"QRXInstaller.exe";
  try {
    if (!DirectoryExists(ExcludeTrailingBackslash(folder))) {
      Print(stderr, L"QRXPack: the product folder " + folder + L" does not exist");
      return 1;
    }
    auto missing = pack::MissingFiles(folder);
    if (!missing.empty()) {
      Print(stderr, L"QRXPack: files missing in " + folder + L":");
      for (const auto& m : missing) Print(stderr, L"  " + m);
      return 1;
    }
    if (!FileExists(installer)) {
      Print(stderr, L"QRXPack: the installer " + installer + L" does not exist");
      return 1;
    }
    pack::LoadEmbeddedArchiveLibrary();
    std::wstring zip = output + L".Data.zip";
    pack::BuildPackageZip(folder, zip, settings::PackagePassword);
    try {
      pack::WritePackageResource(installer, output, zip);
    } catch (...) {
      DeleteFileW(zip.c_str());
      throw;
    }
    DeleteFileW(zip.c_str());
    Print(stdout, L"QRXPack: " + output + L" written");
    return 0;
  } catch (const Exception& e) {
    Print(stderr, L"QRXPack: " + e.Message());
  } catch (const std::exception& e) {
    Print(stderr, L"QRXPack: " + Utf8ToWide(e.what()));
  }
  DeleteFileW(output.c_str());
  return 1;
}
