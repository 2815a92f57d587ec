// Times the uninstall log and the uninstaller on a product of many files.
//
//   uninstall_bench.exe <QRXUninstall.exe> [files] [--headless | --baseline]
//
// Lays out a product with `files` logged files (default 10,000) in a
// destination folder and 100 subfolders, then reports:
//   - SaveToIni / LoadFromIni of the log through caminho.ini and SaveLog to
//     the registry (what the installer and the launcher do with it);
//   - the real QRXUninstall.exe removing it: from the confirmation until the
//     window says "Operação finalizada!", driven through its windows;
//   - with --headless instead: the removal engine alone, without windows;
//   - with --baseline instead: the same tree removed by "cmd /c rd /s /q".
// Everything it makes is removed again.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "definition/InstallConsts.h"
#include "uninstaller/UninstallEngine.h"
#include "support/Strings.h"
#include "../tests/uninstaller/Product.h"
#include "../tests/uninstaller/RemoteWindows.h"

using namespace qrx;
using namespace qrx::test;
using Clock = std::chrono::steady_clock;

static double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: uninstall_bench <QRXUninstall.exe> [files]\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::wstring exe = argv[1];
  int files = argc > 2 ? _wtoi(argv[2]) : 10000;

  Product p(L"Bench");
  CreateDirectoryW(p.root.c_str(), nullptr);
  CreateDirectoryW(p.dest.c_str(), nullptr);
  WriteText(p.root + L"sentinela.txt", "fica");
  std::vector<std::wstring> paths;
  for (int d = 0; d < 100; ++d) CreateDirectoryW((p.dest + L"pasta" + std::to_wstring(d)).c_str(), nullptr);
  for (int i = 0; i < files; ++i)
    paths.push_back(p.dest + L"pasta" + std::to_wstring(i % 100) + L"\\arquivo_" + std::to_wstring(i) + L".dat");
  for (const std::wstring& f : paths) WriteText(f, "x");
  WriteText(p.exe, "x");

  std::wstring ini = p.root + L"caminho.ini";
  auto t0 = Clock::now();
  TUnInstallLog out(p.name, p.exe);
  for (const std::wstring& f : paths) out.AddLog(f);
  auto t1 = Clock::now();
  out.SaveToIni(ini);
  auto t2 = Clock::now();
  TUnInstallLog in(p.name, p.exe);
  in.LoadFromIni(ini);
  auto t3 = Clock::now();
  in.SaveLog();
  auto t4 = Clock::now();
  std::printf("log of %d paths: AddLog %.0f ms, SaveToIni %.0f ms, LoadFromIni %.0f ms, SaveLog %.0f ms\n",
              in.Count(), Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4));

  if (argc > 3 && std::wstring(argv[3]) == L"--headless") {
    struct NullView : TUninstallView {
      void SetStatus(const std::wstring&) override {}
      void SetProgressMax(int) override {}
      void StepProgress() override {}
      void ProcessMessages() override {}
      int AskRetryDelete(const std::wstring&) override { return IDCANCEL; }
      DWORD RunElevated(const std::wstring&) override { return ERROR_CANCELLED; }
    } view;
    TUninstaller u(p.name);
    auto h0 = Clock::now();
    u.LoadConfig();
    auto h1 = Clock::now();
    u.Remove(view);
    auto h2 = Clock::now();
    std::printf("engine alone: LoadConfig %.0f ms, Remove %.0f ms, errors %d\n", Ms(h0, h1), Ms(h1, h2),
                u.ErrorCount());
    return 0;
  }
  if (argc > 3 && std::wstring(argv[3]) == L"--baseline") {
    // The same tree removed by the system's own command, for comparison.
    RemoteProcess rd;
    auto b0 = Clock::now();
    if (!rd.Start(L"cmd.exe /c rd /s /q \"" + ExcludeTrailingBackslash(p.dest) + L"\"")) return 1;
    rd.WaitExit(std::chrono::minutes(10));
    auto b1 = Clock::now();
    std::printf("baseline rd /s /q of the same tree: %.0f ms (destination %s)\n", Ms(b0, b1),
                DirectoryExists(p.dest) ? "still there" : "removed");
    return 0;
  }
  RemoteProcess proc;
  if (!proc.Start(L"\"" + exe + L"\" \"" + p.name + L"\"")) {
    std::printf("cannot start %ls\n", exe.c_str());
    return 1;
  }
  RemoteWindow confirm = proc.WaitFor(L"Confirm", L"Deseja desinstalar");
  if (!confirm) {
    std::printf("no confirmation\n");
    return 1;
  }
  auto u0 = Clock::now();
  confirm.Press(L"OK");
  RemoteWindow done = proc.WaitFor(L"Desinstalar programa", L"Operação finalizada!", std::chrono::minutes(30));
  auto u1 = Clock::now();
  if (!done) {
    RemoteWindow main = proc.Find(L"Desinstalar programa");
    std::printf("the uninstaller did not finish; its window shows: %ls\n",
                main ? main.AllText().c_str() : L"(none)");
    return 1;
  }
  done.Press(L"Concluído");
  proc.WaitExit();
  int left = 0;
  for (const std::wstring& f : paths) left += FileExists(f) ? 1 : 0;
  std::printf("uninstall of %d files: %.0f ms (files left: %d, destination %s)\n", in.Count(), Ms(u0, u1), left,
              DirectoryExists(p.dest) ? "still there" : "removed");
  return left == 0 ? 0 : 1;
}
