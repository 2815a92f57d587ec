// QRXPack [--check] <product folder> [<output installer> [<installer to copy>]]
// QRXPack --winget[=<download address>] <product folder> <output installer> [<installer to copy>]
//
// Reads the product folder's Install.ini with the installer's own reader and
// reports every line the installer would reject or that cannot work (one line
// per finding, like a compiler); with an error nothing is written. Otherwise
// packs the folder into Data.zip with the package password, copies the
// installer (by default QRXInstaller.exe beside this program), writes the
// package into the copy as RCDATA "ZIPDATA" and, when a certificate is given
// through the environment (see Signing.h), signs the result. With --winget it
// then writes the three winget manifests below the installer's folder
// (Winget.h).
#include <windows.h>

#include <cstdio>

#include "PackBuilder.h"
#include "PackCheck.h"
#include "QRXSettings.h"
#include "Signing.h"
#include "Winget.h"
#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/Strings.h"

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

constexpr const wchar_t* kUsage =
    L"usage: QRXPack <product folder> <output installer> [<installer to copy>]\n"
    L"       QRXPack --winget[=<download address>] <product folder> <output installer> [<installer to copy>]\n"
    L"       QRXPack --check <product folder>";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qrx::RestrictLibrarySearch();
  using namespace qrx;
  // --winget[=address] goes first; the rest is read as without it.
  bool winget = false;
  std::wstring wingetUrl;
  if (argc >= 2 && (std::wstring(argv[1]) == L"--winget" || std::wstring(argv[1]).rfind(L"--winget=", 0) == 0)) {
    winget = true;
    const std::wstring option = argv[1];
    if (option.size() > 9) wingetUrl = option.substr(9);
    ++argv;
    --argc;
  }
  const bool checkOnly = argc >= 2 && std::wstring(argv[1]) == L"--check";
  if (checkOnly ? (argc != 3 || winget) : (argc < 3 || argc > 4)) {
    Print(stderr, kUsage);
    return 2;
  }
  const int first = checkOnly ? 2 : 1;
  std::wstring folder = IncludeTrailingBackslash(FullPath(argv[first]));
  std::wstring output = checkOnly ? L"" : FullPath(argv[2]);
  std::wstring installer = argc == 4 ? FullPath(argv[3]) : ModuleFolder() + L"QRXInstaller.exe";
  bool outputStarted = false;
  try {
    if (!DirectoryExists(ExcludeTrailingBackslash(folder))) {
      Print(stderr, L"QRXPack: the product folder " + folder + L" does not exist");
      return 1;
    }
    pack::LoadEmbeddedArchiveLibrary();
    auto findings = pack::CheckProduct(folder);
    // Like a compiler: the first findings in full, then how many more there are.
    constexpr size_t kShownFindings = 100;
    size_t errors = 0;
    for (size_t i = 0; i < findings.size(); ++i) {
      if (i < kShownFindings) Print(stderr, pack::FormatFinding(folder + L"Install.ini", findings[i]));
      errors += findings[i].Severity == pack::TFinding::TSeverity::Error ? 1 : 0;
    }
    if (findings.size() > kShownFindings)
      Print(stderr, L"QRXPack: " + IntToStr(static_cast<long long>(findings.size() - kShownFindings)) +
                        L" more finding(s) not shown");
    if (errors > 0 || checkOnly) {
      Print(errors ? stderr : stdout,
            L"QRXPack: " + IntToStr(static_cast<long long>(errors)) + L" error(s), " +
                IntToStr(static_cast<long long>(findings.size() - errors)) + L" warning(s)" +
                (errors && !checkOnly ? L"; nothing written" : L""));
      return errors ? 1 : 0;
    }
    if (!FileExists(installer)) {
      Print(stderr, L"QRXPack: the installer " + installer + L" does not exist");
      return 1;
    }
    const auto signing = pack::SignSettingsFromEnvironment();
    std::wstring zip = output + L".Data.zip";
    pack::BuildPackageZip(folder, zip, settings::PackagePassword);
    outputStarted = true;
    try {
      pack::WritePackageResource(installer, output, zip);
    } catch (...) {
      DeleteFileW(zip.c_str());
      throw;
    }
    DeleteFileW(zip.c_str());
    // Signed last, so that the signature covers the package.
    if (signing.Enabled()) pack::SignFile(output, signing, ExtractFileName(output));
    Print(stdout, L"QRXPack: " + output + L" written" + (signing.Enabled() ? L" and signed" : L""));
    if (winget)
      Print(stdout, L"QRXPack: winget manifests written in " + pack::WriteWingetManifests(folder, output, wingetUrl));
    return 0;
  } catch (const Exception& e) {
    Print(stderr, L"QRXPack: " + e.Message());
  } catch (const std::exception& e) {
    Print(stderr, L"QRXPack: " + Utf8ToWide(e.what()));
  }
  if (outputStarted) DeleteFileW(output.c_str());
  return 1;
}
