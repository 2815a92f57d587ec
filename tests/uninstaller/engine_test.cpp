#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "definition/InstallConsts.h"
#include "definition/MadeFolders.h"
#include "support/QRXUtil.h"
#include "support/Exceptions.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "uninstaller/UninstallEngine.h"
#include "Product.h"

using namespace qrx;
using qrx::test::Product;

namespace {

// Answers the removal's questions from a script and records what it shows.
class ScriptedView : public TUninstallView {
 public:
  std::deque<int> answers;
  std::vector<std::wstring> statuses;
  std::vector<std::wstring> questions;
  int max = -1, steps = 0;
  std::function<void()> onQuestion;

  void SetStatus(const std::wstring& t) override { statuses.push_back(t); }
  void SetProgressMax(int m) override { max = m; }
  void StepProgress() override { ++steps; }
  void ProcessMessages() override {}
  // Elevation: the arguments asked for, answered with `elevatedResult`.
  std::vector<std::wstring> elevated;
  DWORD elevatedResult = ERROR_CANCELLED;
  std::function<void()> onElevated;
  DWORD RunElevated(const std::wstring& arguments) override {
    elevated.push_back(arguments);
    if (onElevated) onElevated();
    return elevatedResult;
  }
  int AskRetryDelete(const std::wstring& text) override {
    questions.push_back(text);
    if (onQuestion) onQuestion();
    if (answers.empty()) return IDCANCEL;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace

TEST(UninstallEngine, RemovesFilesEmptiedFoldersAndKeys) {
  Product p(L"Remove");
  p.Install();
  TUninstaller u(p.name);
  ASSERT_TRUE(u.LoadConfig());
  EXPECT_EQ(u.ProgramPath(), p.exe);
  EXPECT_EQ(u.Paths().size(), p.logged.size());
  EXPECT_FALSE(u.ProgramInUse());

  ScriptedView view;
  u.Remove(view);
  EXPECT_EQ(u.ErrorCount(), 0);
  EXPECT_TRUE(view.questions.empty());
  EXPECT_EQ(view.max, static_cast<int>(p.logged.size()));
  EXPECT_EQ(view.steps, view.max);
  for (const std::wstring& f : p.logged) EXPECT_FALSE(FileExists(f)) << f;
  EXPECT_FALSE(DirectoryExists(p.dest));
  EXPECT_FALSE(DirectoryExists(p.menu));
  EXPECT_TRUE(DirectoryExists(p.root));  // holds the sentinel: the climb stops there
  EXPECT_TRUE(FileExists(p.root + L"sentinela.txt"));
  EXPECT_FALSE(p.KeysExist().any());

  // One line per file and one per removed folder, in the order of the work.
  size_t files = 0, folders = 0;
  for (const std::wstring& line : u.Log()) {
    if (line.rfind(L"Deletando arquivo ", 0) == 0) ++files;
    if (line.rfind(L"Deletando pasta ", 0) == 0) ++folders;
    EXPECT_EQ(line.substr(line.size() - 3), L" OK") << line;
  }
  EXPECT_EQ(files, p.logged.size());
  EXPECT_EQ(folders, 3u);  // sub, dest, menu
  auto pos = [&](const std::wstring& line) {
    return std::find(u.Log().begin(), u.Log().end(), line) - u.Log().begin();
  };
  EXPECT_LT(pos(L"Deletando pasta " + p.dest + L"sub\\... OK"),
            pos(L"Deletando pasta " + p.dest + L"... OK"));
  EXPECT_LT(pos(L"Deletando pasta " + p.dest + L"... OK"), static_cast<long>(u.Log().size()));
}

// Only folders the installation made go. A folder the administrator made
// before (C:\Ferramentas) and the desktop stay in place, also when the
// removal leaves them empty; with the record of made folders, and with an
// older log that has none (its climb ends at the product's own folder).
TEST(UninstallEngine, FoldersTheInstallationDidNotMakeStay) {
  for (const bool withRecord : {true, false}) {
    SCOPED_TRACE(withRecord ? "record of made folders" : "older log without the record");
    Product p(withRecord ? L"Feitas" : L"Antigo");
    const std::wstring tools = p.root + L"Ferramentas\\";  // the administrator's
    const std::wstring dest = tools + L"Produto\\";
    CreateDirectoryW(p.root.c_str(), nullptr);
    CreateDirectoryW(tools.c_str(), nullptr);
    CreateDirectoryW(dest.c_str(), nullptr);
    CreateDirectoryW((dest + L"dados").c_str(), nullptr);
    const std::wstring desktop = GetSpecialFolder(sfDesktop);
    const std::wstring shortcut = desktop + p.name + L".lnk";
    const std::vector<std::wstring> files = {dest + L"app.exe", dest + L"dados\\d.txt", shortcut};
    TUnInstallLog log(p.name, dest + L"app.exe");
    for (const auto& f : files) {
      qrx::test::WriteText(f, "x");
      log.AddLog(f);
    }
    if (withRecord) {
      log.AddFolder(dest);
      log.AddFolder(dest + L"dados");
      log.AddFolder(dest + L"vazia");  // made by the run, never held a file
      CreateDirectoryW((dest + L"vazia").c_str(), nullptr);
    }
    log.SaveLog();
    // A log of an older installer has no record at all.
    if (!withRecord)
      RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(TUnInstallLog::KeyPrefix) + p.name + L"\\Pastas").c_str());
    TUninstaller u(p.name);
    ASSERT_TRUE(u.LoadConfig());
    EXPECT_EQ(u.Removable().HasRecord(), withRecord);
    ScriptedView view;
    u.Remove(view);
    EXPECT_EQ(u.ErrorCount(), 0);
    for (const auto& f : files) EXPECT_FALSE(FileExists(f)) << WideToUtf8(f);
    EXPECT_FALSE(DirectoryExists(dest));
    EXPECT_TRUE(DirectoryExists(tools));
    EXPECT_TRUE(DirectoryExists(desktop));
    for (const auto& line : u.Log()) EXPECT_EQ(line.find(L"Deletando pasta " + tools + L"."), std::wstring::npos);
  }
}

// The system's own folders are never the product's to remove.
TEST(UninstallEngine, KnownFoldersAndRootsAreProtected) {
  for (const std::wstring& folder :
       {GetSpecialFolder(sfDesktop), GetSpecialFolder(sfCommonDesktop), GetSpecialFolder(sfPrograms),
        GetSpecialFolder(sfCommonPrograms), GetSpecialFolder(sfProgramFiles), GetSpecialFolder(sfWindows),
        GetSpecialFolder(sfSystem), GetSpecialFolder(sfAppData), GetSpecialFolder(sfTemp),
        ExtractFilePath(ExcludeTrailingBackslash(GetSpecialFolder(sfPrograms))),  // the start menu
        std::wstring(L"C:\\"), std::wstring(L"\\\\servidor\\dados\\")}) {
    EXPECT_TRUE(IsProtectedFolder(folder)) << WideToUtf8(folder);
  }
  wchar_t profile[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH));
  EXPECT_TRUE(IsProtectedFolder(profile));
  EXPECT_TRUE(IsProtectedFolder(ExtractFilePath(profile)));  // the profiles' folder
  EXPECT_FALSE(IsProtectedFolder(GetSpecialFolder(sfPrograms) + L"Quarix Vendas\\"));
  EXPECT_FALSE(IsProtectedFolder(L"C:\\Ferramentas\\"));
  EXPECT_FALSE(IsProtectedFolder(std::wstring(profile) + L"\\Ferramentas\\"));
}

// The record travels with the log: from the elevated run to the launcher
// (caminho.ini) and into the registry, where the uninstaller reads it; a
// new save replaces the record whole.
TEST(UninstallEngine, MadeFolderRecordRoundTrip) {
  Product p(L"Registro");
  CreateDirectoryW(p.root.c_str(), nullptr);
  TUnInstallLog log(p.name, p.exe);
  log.AddLog(p.exe);
  log.AddFolder(p.dest);
  log.AddFolder(p.dest + L"sub");
  log.AddFolder(p.dest + L"SUB\\");  // the same folder
  const std::wstring ini = p.root + L"caminho.ini";
  log.SaveToIni(ini);
  TUnInstallLog back(p.name, L"");
  back.LoadFromIni(ini);
  EXPECT_EQ(back.Folders(), (std::vector<std::wstring>{p.dest, p.dest + L"sub\\"}));
  back.SaveLog();
  std::vector<std::wstring> record;
  ASSERT_TRUE(ReadMadeFolderRecord(p.name, record));
  std::sort(record.begin(), record.end());
  EXPECT_EQ(record, (std::vector<std::wstring>{p.dest, p.dest + L"sub\\"}));
  TUnInstallLog smaller(p.name, p.exe);
  smaller.AddFolder(p.menu);
  smaller.SaveLog();
  ASSERT_TRUE(ReadMadeFolderRecord(p.name, record));
  EXPECT_EQ(record, std::vector<std::wstring>{p.menu});
  TUninstaller u(p.name);
  ASSERT_TRUE(u.LoadConfig());
  EXPECT_EQ(u.Paths(), std::vector<std::wstring>{p.exe});  // the record is no logged path
}

TEST(UninstallEngine, MissingFilesAreOkAndLockedFilesAskThenCount) {
  Product p(L"Locked");
  p.Install();
  DeleteFileW(p.logged[0].c_str());  // gone before the uninstall: listed as OK
  HANDLE lockA = CreateFileW(p.logged[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE lockB = CreateFileW(p.logged[2].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lockA, INVALID_HANDLE_VALUE);
  ASSERT_NE(lockB, INVALID_HANDLE_VALUE);

  TUninstaller u(p.name);
  ASSERT_TRUE(u.LoadConfig());
  ScriptedView view;
  // First locked file: Retry (still locked), then Cancel. Second: Cancel.
  view.answers = {IDRETRY, IDCANCEL, IDCANCEL};
  u.Remove(view);
  CloseHandle(lockA);
  CloseHandle(lockB);

  EXPECT_EQ(u.ErrorCount(), 2);
  ASSERT_EQ(view.questions.size(), 3u);
  EXPECT_EQ(view.questions[0].rfind(L"Erro ao excluir arquivo " + p.logged[1] + L"!\r\n\r\nErro: ", 0), 0u);
  EXPECT_NE(view.questions[0].find(L"Clique em Repetir para tentar excluir novamente este arquivo ou em "
                                   L"Cancelar para ignorá-lo!"),
            std::wstring::npos);
  EXPECT_TRUE(FileExists(p.logged[1]));
  EXPECT_TRUE(FileExists(p.logged[2]));
  int errors = 0;
  for (const std::wstring& line : u.Log()) {
    if (line.find(L" Erro: ") != std::wstring::npos) ++errors;
  }
  EXPECT_EQ(errors, 2);
  EXPECT_NE(std::find(u.Log().begin(), u.Log().end(), L"Deletando arquivo " + p.logged[0] + L"... OK"),
            u.Log().end());
  EXPECT_EQ(TUninstaller::SummaryText(u.ErrorCount(), p.name),
            L"Houve(ram) 002 erro(s) durante o processo de desinstalação do programa " + p.name +
                L".\r\rClique no botão detalhes da janela principal para maiores informações.");
  EXPECT_TRUE(DirectoryExists(p.dest));  // still holds the two files
  EXPECT_FALSE(p.KeysExist().any());
}

TEST(UninstallEngine, RetrySucceedsOnceTheFileIsFree) {
  Product p(L"Retry");
  p.Install();
  HANDLE lock = CreateFileW(p.logged[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  TUninstaller u(p.name);
  ASSERT_TRUE(u.LoadConfig());
  ScriptedView view;
  view.answers = {IDRETRY};
  view.onQuestion = [&] { CloseHandle(lock); };
  u.Remove(view);
  EXPECT_EQ(u.ErrorCount(), 0);
  EXPECT_EQ(view.questions.size(), 1u);
  EXPECT_FALSE(FileExists(p.logged[1]));
}

TEST(UninstallEngine, ProgramInUseAndNamesWithoutConfiguration) {
  Product p(L"InUse");
  p.Install();
  TUninstaller u(p.name);
  ASSERT_TRUE(u.LoadConfig());
  HANDLE h = CreateFileW(p.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(u.ProgramInUse());
  CloseHandle(h);
  EXPECT_FALSE(u.ProgramInUse());

  for (const wchar_t* bad : {L"", L" ", L"QRX Nao Instalado", L"..\\Uninstall"}) {
    TUninstaller none(bad);
    EXPECT_FALSE(none.LoadConfig()) << bad;
  }
  EXPECT_EQ(TUninstaller::NotFoundText(L"D'Ávila"),
            L"Configurações para desinstalação do programa 'D''Ávila' não encontrado!");
  EXPECT_EQ(TUninstaller::ConfirmText(L"App"), L"Deseja desinstalar o programa App ?");
  EXPECT_EQ(TUninstaller::InUseText(L"App"),
            L"O programa App que sera desinstalado, ainda esta execução.\r\rFinalize-o antes de iniciar "
            L"o processo de desinstalação!");
}

TEST(UninstallEngine, ClimbDoesNotRemoveALinkedFolder) {
  Product p(L"Link");
  CreateDirectoryW(p.root.c_str(), nullptr);
  std::wstring target = p.root + L"alvo\\";
  CreateDirectoryW(target.c_str(), nullptr);
  std::wstring link = p.root + L"ligacao";
  if (!CreateSymbolicLinkW(link.c_str(), ExcludeTrailingBackslash(target).c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !DirectoryExists(link + L"\\"))
    GTEST_SKIP() << "no directory links here (error " << GetLastError() << ")";
  std::wstring file = link + L"\\f.txt";
  qrx::test::WriteText(file, "x");
  TUnInstallLog log(p.name, p.exe);
  log.AddLog(file);
  log.SaveLog();
  TUninstaller u(p.name);
  ASSERT_TRUE(u.LoadConfig());
  ScriptedView view;
  u.Remove(view);
  EXPECT_FALSE(FileExists(target + L"f.txt"));
  EXPECT_TRUE(DirectoryExists(link));    // the link stays
  EXPECT_TRUE(DirectoryExists(target));  // and so does what it points to
  EXPECT_EQ(u.ErrorCount(), 0);
  RemoveDirectoryW(link.c_str());
}

// The program-list entry under HKEY_LOCAL_MACHINE refused to this process
// (the seam stands for a user without administrator rights): an elevated copy
// is asked to delete just that entry. Declined, the step is an error with its
// reason in the log, the entry and the uninstall log stay; done, everything
// is gone.
TEST(UninstallEngine, RefusedProgramListEntryGoesThroughAnElevatedCopy) {
  struct Case {
    const char* what;
    DWORD elevatedResult;
  } cases[] = {{"declined", ERROR_CANCELLED}, {"done", ERROR_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Product p(L"Elevar");
    p.Install();
    TUninstaller u(p.name);
    ASSERT_TRUE(u.LoadConfig());
    int refusals = 0;
    u.DeleteEntry = [&](const std::wstring&) {
      ++refusals;
      return static_cast<DWORD>(ERROR_ACCESS_DENIED);
    };
    ScriptedView view;
    view.elevatedResult = c.elevatedResult;
    if (c.elevatedResult == ERROR_SUCCESS) {
      // The elevated copy's work, as QRXUninstall.exe does it for that argument.
      view.onElevated = [&] { DeleteProgramListEntry(p.name); };
    }
    u.Remove(view);
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(view.elevated,
              std::vector<std::wstring>{L"/RemoverEntradaListaProgramas \"" + p.name + L"\""});
    for (const std::wstring& f : p.logged) EXPECT_FALSE(FileExists(f)) << f;
    ASSERT_FALSE(u.Log().empty());
    if (c.elevatedResult == ERROR_SUCCESS) {
      EXPECT_EQ(u.ErrorCount(), 0);
      EXPECT_FALSE(u.ProgramListEntryLeft());
      EXPECT_EQ(u.Log().back(), TUninstaller::EntryLineText() + L" OK");
      EXPECT_EQ(p.KeysExist().to_ulong(), 0u);
    } else {
      EXPECT_EQ(u.ErrorCount(), 1);
      EXPECT_TRUE(u.ProgramListEntryLeft());
      EXPECT_EQ(u.Log().back(), TUninstaller::EntryLineText() + L" Erro: " + SysErrorMessage(ERROR_CANCELLED));
      EXPECT_EQ(p.KeysExist().to_ulong(), 7u);  // entry, cache and the uninstall log for a later run
    }
  }
}

// The elevated step deletes a program-list entry only when it is ours: our
// uninstaller in the Windows folder with exactly that product name.
TEST(UninstallEngine, ProgramListEntryOfAnotherProgramIsRefused) {
  Product p(L"Alheio");
  p.Install();
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring longForm = std::wstring(windows) + L"\\QRXUninstall.exe";
  struct Case {
    std::wstring uninstall;
    bool ours;
  } cases[] = {
      {Product::OurUninstallString(p.name), true},
      {longForm + L" \"" + p.name + L"\"", true},
      {L"\"C:\\Program Files\\Outro\\desinstalar.exe\" \"" + p.name + L"\"", false},
      {L"C:\\Temp\\QRXUninstall.exe \"" + p.name + L"\"", false},
      {longForm + L" \"Outro Produto\"", false},
      {longForm + L" \"" + p.name + L"\" /X", false},
      {longForm, false},
      {L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesOurUninstaller(c.uninstall, p.name), c.ours) << WideToUtf8(c.uninstall);
  }
  for (const Case& c : cases) {
    if (c.ours) continue;
    p.SetUninstallString(c.uninstall);
    EXPECT_EQ(DeleteProgramListEntry(p.name), static_cast<DWORD>(ERROR_INVALID_DATA)) << WideToUtf8(c.uninstall);
    EXPECT_EQ(p.KeysExist().to_ulong(), 7u) << WideToUtf8(c.uninstall);
  }
}

// Only a name that names one product reaches the registry.
TEST(UninstallEngine, ProgramListEntryDeletionNeedsAValidName) {
  Product p(L"Nome");
  p.Install();
  for (const wchar_t* bad : {L"", L"  ", L"\\", L"..\\Uninstall"})
    EXPECT_EQ(DeleteProgramListEntry(bad), static_cast<DWORD>(ERROR_INVALID_NAME)) << WideToUtf8(bad);
  EXPECT_EQ(p.KeysExist().to_ulong(), 7u);
  EXPECT_EQ(DeleteProgramListEntry(p.name), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(p.KeysExist().to_ulong(), 1u);  // the uninstall log is not the entry's
  EXPECT_EQ(DeleteProgramListEntry(p.name), static_cast<DWORD>(ERROR_SUCCESS));  // already gone
}
