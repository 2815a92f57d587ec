// Benchmark helper for the archive code (not shipped).
//
//   QRXBench zip <folder> <zip> <password>       packs a folder like QRXPack does
//   QRXBench extract <zip> <folder> <password>   ExtractArchive, then prints the
//                                                GUI thread's CPU time and the peak memory
//                                                (QRX_EXTRACT_WORKERS=n: n threads)
//   QRXBench direct <zip> <folder>|- <password>  the direct reader on a zip held in memory
//   QRXBench kernels                             the cipher kernels this machine runs
#include <windows.h>

#include <cstdio>

#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "archive/ZipDirect.h"
#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/Psapi.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Forms.h"

namespace {

std::vector<std::wstring> FilesBelow(const std::wstring& base, const std::wstring& rel = L"") {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((base + rel + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      auto sub = FilesBelow(base, rel + name + L"\\");
      out.insert(out.end(), sub.begin(), sub.end());
    } else {
      out.push_back(rel + name);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

double Seconds(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<double>(u.QuadPart) / 1e7;
}

double ThreadCpu() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return Seconds(k) + Seconds(u);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qrx::RestrictLibrarySearch();
  using namespace qrx;
  if (argc == 2 && std::wstring(argv[1]) == L"kernels") {
    // The cipher kernels this processor and system run, one a line.
    using archive::direct::Kernel;
    for (Kernel k : {Kernel::Avx512, Kernel::Avx2, Kernel::Portable}) {
      if (archive::direct::KernelSupported(k)) printf("%s\n", WideToUtf8(archive::direct::KernelName(k)).c_str());
    }
    return 0;
  }
  if (argc != 5) {
    fputs("usage: QRXBench zip|extract|direct <from> <to> <password>\n       QRXBench kernels\n", stderr);
    return 2;
  }
  std::wstring mode = argv[1];
  try {
    // the library: 7z.dll beside this program, checked like the installer does
    ArchiveEnvironment().ProgramFolder = ModuleFolder();
    ArchiveEnvironment().ShowError = [](const std::wstring& m) { fprintf(stderr, "%s\n", WideToUtf8(m).c_str()); };
    EnsureArchiveLibrary();
    if (mode == L"zip") {
      std::wstring base = IncludeTrailingBackslash(argv[2]);
      std::vector<archive::ZipSource> files;
      for (const auto& f : FilesBelow(base)) files.push_back({base + f, f});
      archive::CreateZip(*archive::CurrentLibrary(), argv[3], files, argv[4]);
      printf("zipped %zu files\n", files.size());
      return 0;
    }
    if (mode == L"direct") {
      // The zip held in memory, as the installer holds its package: every
      // member written to <to>\<n>.bin (or only checked when <to> is "-").
      // QRX_BENCH_KERNEL=avx512|avx2|portable limits the reader's kernel
      // (bench/kernel_switch.cpp).
      // QRX_DIRECT_MAP=1 maps the file as the installer maps its own image.
      std::vector<std::uint8_t> read;
      const std::uint8_t* data = nullptr;
      size_t size = 0;
      if (GetEnvironmentVariableW(L"QRX_DIRECT_MAP", nullptr, 0)) {
        HANDLE f = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER li{};
        GetFileSizeEx(f, &li);
        HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
        data = static_cast<const std::uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
        size = static_cast<size_t>(li.QuadPart);
      } else {
        read = ReadFileBytes(argv[2]);
        data = read.data();
        size = read.size();
      }
      const std::wstring to = argv[3];
      FILETIME c0, e0, k0, u0, k1, u1;
      GetProcessTimes(GetCurrentProcess(), &c0, &e0, &k0, &u0);
      ULONGLONG t0 = GetTickCount64();
      archive::ZipReader r(archive::CurrentLibrary(), data, size, L"ZIPDATA");
      r.SetPassword(argv[4]);
      r.ListItems();
      std::atomic<bool> stop{false};
      std::vector<std::uint32_t> all;
      for (std::uint32_t i = 0; i < r.Items().size(); ++i) all.push_back(i);
      if (to == L"-") {
        r.TestAll(&stop, nullptr, 0);
      } else {
        CreateDirectoryW(to.c_str(), nullptr);
        r.ExtractAll(L"", false, nullptr, &stop, 0, &all,
                     [&](std::uint32_t i) { return IncludeTrailingBackslash(to) + std::to_wstring(i) + L".bin"; });
      }
      ULONGLONG ms = GetTickCount64() - t0;
      GetProcessTimes(GetCurrentProcess(), &c0, &e0, &k1, &u1);
      auto secs = [](const FILETIME& a, const FILETIME& b) {
        auto v = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return (v(b) - v(a)) / 1e7;
      };
      printf("direct=%s cipher=%s wall=%.3fs user=%.3fs kernel=%.3fs\n", r.ReadsDirectly(0) ? "yes" : "no",
             WideToUtf8(archive::direct::KernelName(archive::direct::ActiveKernel())).c_str(), ms / 1000.0,
             secs(u0, u1), secs(k0, k1));
      return 0;
    }
    if (mode == L"extract") {
      wchar_t workers[16] = {};
      if (GetEnvironmentVariableW(L"QRX_EXTRACT_WORKERS", workers, 16))
        ArchiveEnvironment().ExtractWorkers = static_cast<unsigned>(_wtoi(workers));
      // a form with a label and a bar, as the start-up form passes them
      ui::Application();
      ui::TForm form;
      ui::TLabel label(&form);
      ui::TProgressBar bar(&form);
      form.Show();
      double cpu0 = ThreadCpu();
      ULONGLONG t0 = GetTickCount64();
      int polls = 0;
      bool ok = ExtractArchive(argv[2], argv[3], argv[4], {}, [&](TZipArchive&, int) { ++polls; }, {}, &label,
                               &bar, nullptr, false);
      double cpu = ThreadCpu() - cpu0;
      ULONGLONG ms = GetTickCount64() - t0;
      PROCESS_MEMORY_COUNTERS pmc{};
      pmc.cb = sizeof(pmc);
      GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
      printf("result=%s wall=%.3fs gui_thread_cpu=%.3fs polls=%d peak_working_set=%.1fMB\n", ok ? "ok" : "failed",
             ms / 1000.0, cpu, polls, pmc.PeakWorkingSetSize / 1048576.0);
      if (!ok) fprintf(stderr, "%s\n", WideToUtf8(LastExtractArchiveError()).c_str());
      return ok ? 0 : 1;
    }
  } catch (const Exception& e) {
    fprintf(stderr, "%s\n", WideToUtf8(e.Message()).c_str());
    return 1;
  }
  return 2;
}
