// The installer's reader of a large definition: TInstallIni and LoadDetails
// over an Install.ini, timed inside the process (the installer reads it in a
// running process), beside the floor of reading the same four sections
// through the profile functions in one call each.
//
//   definition_bench.exe <Install.ini> [runs]
//
// Prints per run:
//   reader entries=<n> seconds=<s>
//   plain sections lines=<n> seconds=<s>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "definition/InstallConsts.h"
#include "support/Strings.h"

using namespace qrx;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

size_t PlainSections(const std::wstring& ini, std::vector<wchar_t>& buf) {
  size_t lines = 0;
  for (const wchar_t* section : {SecArquivos, SecAtalhos, SecAcoes, SecRegistros}) {
    auto start = std::chrono::steady_clock::now();
    DWORD n = GetPrivateProfileSectionW(section, buf.data(), static_cast<DWORD>(buf.size()), ini.c_str());
    size_t here = 0;
    for (DWORD i = 0; i < n; ++i) here += buf[i] == L'\0' ? 1 : 0;
    if (std::getenv("QRX_BENCH_DETAIL"))
      std::printf("  section %ls lines=%zu seconds=%.3f\n", section, here, Seconds(start));
    lines += here;
  }
  return lines;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: definition_bench <Install.ini> [runs]\n");
    return 2;
  }
  wchar_t full[MAX_PATH * 4];
  GetFullPathNameW(argv[1], MAX_PATH * 4, full, nullptr);
  const std::wstring ini = full;
  const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
  SetInstallPathProvider([] { return std::wstring(L"C:\\Program Files (x86)\\Quarix\\Banco"); });
  SetProgramMenuPathProvider([] { return std::wstring(L"C:\\ProgramData\\Menu\\Quarix"); });
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    TInstallIni def(ini);
    def.LoadDetails();
    double reader = Seconds(start);
    size_t entries = def.Arquivos().size() + static_cast<size_t>(def.Atalhos().Count()) + def.Processos().size() +
                     def.Registros().size();
    std::printf("reader entries=%zu seconds=%.3f\n", entries, reader);
    std::vector<wchar_t> buf(16u << 20);  // room for every section, made before the clock starts
    start = std::chrono::steady_clock::now();
    size_t lines = PlainSections(ini, buf);
    std::printf("plain sections lines=%zu seconds=%.3f\n", lines, Seconds(start));
    std::fflush(stdout);
  }
  return 0;
}
