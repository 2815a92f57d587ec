// QRXUninstall.exe run as a user runs it: started with the product name,
// answered through its windows, checked by files, folders and keys.
#include <gtest/gtest.h>

#include <set>

#include "dialogs/QRXUtilFilesUI.h"
#include "support/RunRecord.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "uninstaller/UninstallEngine.h"
#include "BuildPaths.h"
#include "Product.h"
#include "RemoteWindows.h"

using namespace qrx;
using namespace qrx::test;

namespace {

std::wstring Exe() { return BuildPath(QRX_UNINSTALL_EXE); }

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t p = text.find(L"\r\n", start);
    if (p == std::wstring::npos) p = text.size();
    out.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  return out;
}

// Confirms, lets the removal run, opens the details and returns the log lines;
// ends with the main window's button. errorAnswers: how many Retry/Cancel
// questions to answer with Cancel, then the summary text is returned in *summary.
std::vector<std::wstring> RunConfirmed(RemoteProcess& proc, const Product& p, int cancels,
                                       std::wstring* summary) {
  RemoteWindow confirm = proc.WaitFor(L"Confirm", L"Deseja desinstalar o programa " + p.name + L" ?");
  EXPECT_TRUE(confirm) << "no confirmation";
  if (!confirm) return {};
  RemoteWindow main = proc.Find(L"Desinstalar programa");
  EXPECT_TRUE(main);
  EXPECT_NE(main.AllText().find(L"Desinstalar:\r" + p.name), std::wstring::npos);
  EXPECT_TRUE(confirm.Press(L"OK"));
  for (int i = 0; i < cancels; ++i) {
    RemoteWindow q = proc.WaitFor(L"Error", L"Clique em Repetir");
    EXPECT_TRUE(q) << "question " << i;
    if (!q) return {};
    EXPECT_NE(q.Child(L"Retry"), nullptr);
    EXPECT_TRUE(q.Press(L"Cancel"));
    proc.WaitGone(q);
  }
  if (summary) {
    RemoteWindow s = proc.WaitFor(L"Error", L"Houve(ram)");
    EXPECT_TRUE(s);
    if (!s) return {};
    *summary = s.AllText();
    s.Press(L"OK");
  }
  RemoteWindow done = proc.WaitFor(L"Desinstalar programa", L"Operação finalizada!");
  EXPECT_TRUE(done);
  if (!done) return {};
  EXPECT_TRUE(done.Enabled(L"Concluído"));
  EXPECT_TRUE(done.Visible(L"Detalhes..."));
  EXPECT_TRUE(done.Press(L"Detalhes..."));
  RemoteWindow log = proc.WaitFor(L"Log", L"Detalhes do processo:");
  EXPECT_TRUE(log);
  std::vector<std::wstring> lines;
  if (log) {
    lines = Lines(WindowText(log.ChildOfClass(L"Edit")));
    EXPECT_TRUE(log.Press(L"Ok"));
    proc.WaitGone(log);
  }
  EXPECT_TRUE(done.Press(L"Concluído"));
  // Files given up make a failed removal.
  EXPECT_EQ(proc.WaitExit(), cancels > 0 ? 1603u : 0u);
  return lines;
}

}  // namespace

TEST(UninstallerProgram, WithoutArgumentEndsAtOnce) {
  RemoteProcess proc;
  ASSERT_TRUE(proc.Start(L"\"" + Exe() + L"\""));
  EXPECT_EQ(proc.WaitExit(), 0u);
}

TEST(UninstallerProgram, RemovesAnInstalledProduct) {
  Product p(L"Programa");
  p.Install();
  // A real shortcut in the product's start-menu folder, logged like the others.
  std::wstring link = p.menu + L"Programa.lnk";
  CreateShortcut(p.exe, link, p.dest, L"Programa", L"");
  ASSERT_TRUE(FileExists(link));
  {
    // (a save writes the record of made folders whole: the same folders again)
    TUnInstallLog log(p.name, p.exe);
    log.AddLog(link);
    for (const std::wstring& folder : {p.dest, p.dest + L"sub\\", p.menu}) log.AddFolder(folder);
    log.SaveLog();
  }
  RemoteProcess proc;
  ASSERT_TRUE(proc.Start(L"\"" + Exe() + L"\" \"" + p.name + L"\""));
  std::vector<std::wstring> lines = RunConfirmed(proc, p, 0, nullptr);

  for (const std::wstring& f : p.logged) EXPECT_FALSE(FileExists(f)) << f;
  EXPECT_FALSE(FileExists(link));
  EXPECT_FALSE(DirectoryExists(p.dest + L"sub"));
  EXPECT_FALSE(DirectoryExists(p.dest));
  EXPECT_FALSE(DirectoryExists(p.menu));
  EXPECT_TRUE(FileExists(p.root + L"sentinela.txt"));
  EXPECT_EQ(p.KeysExist().to_ulong(), 0u);

  // 6 files and 3 folders, each with its outcome.
  ASSERT_EQ(lines.size(), 9u);
  for (const std::wstring& l : lines) EXPECT_EQ(l.substr(l.size() - 3), L" OK") << l;
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deletando arquivo " + link + L"... OK"), lines.end());
  auto at = [&](const std::wstring& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at(L"Deletando pasta " + p.dest + L"sub\\... OK"), at(L"Deletando pasta " + p.dest + L"... OK"));
  EXPECT_LT(at(L"Deletando pasta " + p.dest + L"... OK"), static_cast<long>(lines.size()));
  EXPECT_LT(at(L"Deletando pasta " + p.menu + L"... OK"), static_cast<long>(lines.size()));

  // A second run only reports the missing configuration.
  RemoteProcess again;
  ASSERT_TRUE(again.Start(L"\"" + Exe() + L"\" \"" + p.name + L"\""));
  RemoteWindow err = again.WaitFor(L"Error", L"não encontrado!");
  ASSERT_TRUE(err);
  EXPECT_NE(err.AllText().find(L"Configurações para desinstalação do programa '" + p.name + L"' não encontrado!"),
            std::wstring::npos);
  err.Press(L"OK");
  EXPECT_EQ(again.WaitExit(), 1603u);
}

TEST(UninstallerProgram, CancelAtTheConfirmationChangesNothing) {
  Product p(L"Cancela");
  p.Install();
  RemoteProcess proc;
  ASSERT_TRUE(proc.Start(L"\"" + Exe() + L"\" \"" + p.name + L"\""));
  RemoteWindow confirm = proc.WaitFor(L"Confirm", L"Deseja desinstalar");
  ASSERT_TRUE(confirm);
  confirm.Press(L"Cancel");
  EXPECT_EQ(proc.WaitExit(), 1602u);
  for (const std::wstring& f : p.logged) EXPECT_TRUE(FileExists(f)) << f;
  EXPECT_EQ(p.KeysExist().to_ulong(), 7u);
}

TEST(UninstallerProgram, TwoFilesGivenUpShowTheCountAs002) {
  Product p(L"Erros");
  p.Install();
  HANDLE a = CreateFileW(p.logged[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFileW(p.logged[3].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  RemoteProcess proc;
  ASSERT_TRUE(proc.Start(L"\"" + Exe() + L"\" \"" + p.name + L"\""));
  std::wstring summary;
  std::vector<std::wstring> lines = RunConfirmed(proc, p, 2, &summary);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_NE(summary.find(L"Houve(ram) 002 erro(s) durante o processo de desinstalação do programa " + p.name +
                         L"."),
            std::wstring::npos)
      << summary;
  int errors = 0;
  for (const std::wstring& l : lines)
    if (l.find(L"... Erro: ") != std::wstring::npos) ++errors;
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(FileExists(p.logged[1]));
  EXPECT_TRUE(FileExists(p.logged[3]));
  EXPECT_TRUE(DirectoryExists(p.dest));
  EXPECT_EQ(p.KeysExist().to_ulong(), 0u);
}

TEST(UninstallerProgram, ProgramInUseRemovesNothing) {
  Product p(L"EmUso");
  p.Install();
  HANDLE h = CreateFileW(p.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  RemoteProcess proc;
  ASSERT_TRUE(proc.Start(L"\"" + Exe() + L"\" \"" + p.name + L"\""));
  RemoteWindow confirm = proc.WaitFor(L"Confirm", L"Deseja desinstalar");
  ASSERT_TRUE(confirm);
  confirm.Press(L"OK");
  RemoteWindow err = proc.WaitFor(L"Error", L"ainda esta execução");
  ASSERT_TRUE(err);
  EXPECT_NE(err.AllText().find(TUninstaller::InUseText(p.name)), std::wstring::npos);
  err.Press(L"OK");
  EXPECT_EQ(proc.WaitExit(), 1603u);
  CloseHandle(h);
  for (const std::wstring& f : p.logged) EXPECT_TRUE(FileExists(f)) << f;
  EXPECT_EQ(p.KeysExist().to_ulong(), 7u);
}

// The elevated step on its own: no window, only the named product's
// program-list entry and cache record go; a name that could address other
// keys, or an entry of that name that is not ours, is refused.
TEST(UninstallerProgram, ElevatedStepDeletesOnlyTheNamedEntry) {
  Product p(L"Passo");
  p.Install();
  RemoteProcess refused;
  ASSERT_TRUE(refused.Start(L"\"" + Exe() + L"\" /RemoverEntradaListaProgramas \"\\\""));
  EXPECT_EQ(refused.WaitExit(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(p.KeysExist().to_ulong(), 7u);
  // An entry of that name that another program wrote stays.
  p.SetUninstallString(L"\"C:\\Program Files\\Outro\\desinstalar.exe\" \"" + p.name + L"\"");
  RemoteProcess foreign;
  ASSERT_TRUE(foreign.Start(L"\"" + Exe() + L"\" /RemoverEntradaListaProgramas \"" + p.name + L"\""));
  EXPECT_EQ(foreign.WaitExit(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(p.KeysExist().to_ulong(), 7u);
  p.SetUninstallString(Product::OurUninstallString(p.name));
  RemoteProcess step;
  ASSERT_TRUE(step.Start(L"\"" + Exe() + L"\" /RemoverEntradaListaProgramas \"" + p.name + L"\""));
  EXPECT_EQ(step.WaitExit(), 0u);
  EXPECT_EQ(p.KeysExist().to_ulong(), 1u);  // the uninstall log stays
  for (const std::wstring& f : p.logged) EXPECT_TRUE(FileExists(f)) << f;
}

// The elevated step that finishes an interrupted install run of the named
// product (run by an uninstaller without administrator rights, which may
// not touch the journal): the run's file goes, the earlier one is back, the
// journal is gone, and the user reads what was done. Under Wine every
// program may delete the journal, so the uninstaller itself never needs this
// step here; the step is run the way that uninstaller starts it.
TEST(UninstallerProgram, ElevatedStepFinishesAnInterruptedInstallRun) {
  const std::wstring name = L"Quarix Interrompido " + NewGuidText().substr(0, 8);
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_interrupted_" + NewGuidText() + L"\\";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring earlier = root + L"app.exe";
  auto write = [](const std::wstring& file, const std::string& text) { WriteFileBytes(file, text.data(), text.size()); };
  auto plant = [&] {
    write(earlier, "antigo");
    TRunRecord record;
    record.OpenJournal(RunJournalFile(RunJournalFolder(), name));
    record.TemporaryFile(earlier + L".~qrxnew1");
    write(earlier + L".~qrxnew1", "novo");
    ASSERT_TRUE(record.PrepareTarget(earlier));
    ASSERT_TRUE(MoveFileW((earlier + L".~qrxnew1").c_str(), earlier.c_str()));
  };  // dropped: the run stopped there
  auto content = [&] {
    auto bytes = ReadFileBytes(earlier);
    return std::string(bytes.begin(), bytes.end());
  };

  plant();
  ASSERT_EQ(FindInterruptedRun(name), TInterruptedRun::Recoverable);
  RemoteProcess quiet;
  ASSERT_TRUE(quiet.Start(L"\"" + Exe() + L"\" /ConcluirInstalacaoInterrompida \"" + name + L"\" /SUPPRESSMSGBOXES"));
  EXPECT_EQ(quiet.WaitExit(), 0u);
  EXPECT_EQ(content(), "antigo");
  EXPECT_EQ(FindInterruptedRun(name), TInterruptedRun::None);

  plant();
  RemoteProcess told;
  ASSERT_TRUE(told.Start(L"\"" + Exe() + L"\" /ConcluirInstalacaoInterrompida \"" + name + L"\""));
  RemoteWindow note = told.WaitFor(L"Information", L"foi interrompida antes de terminar");
  ASSERT_TRUE(note);
  EXPECT_NE(note.AllText().find(L"A instalação anterior do " + name +
                                L" foi interrompida antes de terminar. O que ela havia alterado foi desfeito."),
            std::wstring::npos);
  note.Press(L"OK");
  EXPECT_EQ(told.WaitExit(), 0u);
  EXPECT_EQ(content(), "antigo");
  EXPECT_EQ(FindInterruptedRun(name), TInterruptedRun::None);
  DeleteFolderTree(root);
}

namespace {

struct CaptionCtx {
  DWORD pid;
  std::set<std::wstring>* out;
};

BOOL CALLBACK CollectCaption(HWND h, LPARAM lp) {
  auto* c = reinterpret_cast<CaptionCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  // The caption as the system keeps it (WM_GETTEXT would wait for a busy
  // window and give nothing).
  wchar_t caption[256] = {};
  GetWindowTextW(h, caption, 256);
  if (pid == c->pid && IsWindowVisible(h)) c->out->insert(caption);
  return TRUE;
}

// Runs the uninstaller to its end and gives its exit code and the captions
// of every visible top-level window it showed meanwhile.
DWORD RunWatched(const std::wstring& commandLine, std::set<std::wstring>& captions) {
  RemoteProcess proc;
  if (!proc.Start(commandLine)) return 0xFFFFFFFF;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, proc.Pid());
  CaptionCtx ctx{proc.Pid(), &captions};
  ULONGLONG end = GetTickCount64() + 120000;
  while (WaitForSingleObject(process, 15) == WAIT_TIMEOUT && GetTickCount64() < end) {
    EnumWindows(CollectCaption, reinterpret_cast<LPARAM>(&ctx));
  }
  CloseHandle(process);
  return proc.WaitExit();
}

void RemoveDefaultLogs(const std::wstring& name) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((std::wstring(tmp) + name + L" (desinstalação) *.log").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    DeleteFileW((std::wstring(tmp) + fd.cFileName).c_str());
  } while (FindNextFileW(f, &fd));
  FindClose(f);
}

}  // namespace

// /SILENT removes without asking, showing only its progress window, and
// closes by itself; the log names every deletion. /VERYSILENT for a product
// that is no longer there: 1603 and no window; a switch that only the
// installer takes: 1639.
TEST(UninstallerProgram, SilentSwitchesRemoveWithoutQuestions) {
  Product p(L"Silencioso");
  p.Install();
  const std::wstring log = p.root + L"remocao.log";
  std::set<std::wstring> captions;
  EXPECT_EQ(RunWatched(L"\"" + Exe() + L"\" /SILENT /LOG=\"" + log + L"\" \"" + p.name + L"\"", captions), 0u);
  EXPECT_EQ(captions, (std::set<std::wstring>{L"Desinstalar programa"}));
  for (const std::wstring& f : p.logged) EXPECT_FALSE(FileExists(f)) << WideToUtf8(f);
  EXPECT_EQ(p.KeysExist().to_ulong(), 0u);
  auto bytes = ReadFileBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find(WideToUtf8(L"Deletando arquivo " + p.exe + L"... OK")), std::string::npos) << text;
  EXPECT_NE(text.find(WideToUtf8(L"Código de saída: 0")), std::string::npos) << text;

  captions.clear();
  EXPECT_EQ(RunWatched(L"\"" + Exe() + L"\" -verysilent \"" + p.name + L"\"", captions), 1603u);
  EXPECT_TRUE(captions.empty());
  captions.clear();
  EXPECT_EQ(RunWatched(L"\"" + Exe() + L"\" /VERYSILENT /DIR=C:\\x \"" + p.name + L"\"", captions), 1639u);
  EXPECT_TRUE(captions.empty());
  RemoveDefaultLogs(p.name);
}
