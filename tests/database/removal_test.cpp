// The removal window against stand-in installations: services that run
// (one refuses the stop control), server processes, uninstall entries,
// a stray gds32.dll, autostart values, a folder that can't be renamed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "DbFixtures.h"
#include "database/UnitRemoveFIB.h"
#include "ui/Application.h"
#include "ui/TestDriver.h"

namespace qrx::database {
namespace {

using qrx::test::PlaceFixture;
using qrx::test::RecordFile;
using qrx::test::RegistryValue;
using qrx::test::RunningProgram;
using qrx::test::Sandbox;
using qrx::test::TestService;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSupersetOf;

constexpr wchar_t kRunKey[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUninstallKey[] = L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Runs the real window with the given version code; collects the status
// texts read back from its label, the bar's positions, the error boxes.
struct RemovalRun {
  std::vector<std::wstring> statuses;
  std::vector<int> positions;
  std::vector<std::wstring> errors;
  int finalPosition = -1;
  bool closedItself = false;

  explicit RemovalRun(unsigned char versionCode) {
    auto& app = ui::Application();
    app.OnException = [this](const std::wstring& message) { errors.push_back(message); };
    TFormRemoveFIB form(versionCode);
    form.OnStatusShown = [this, &form](const std::wstring& text) {
      statuses.push_back(text);
      positions.push_back(form.ProgressBar->Position());
    };
    // The user's close is refused while the removal runs.
    form.OnShow = [&form] { PostMessageW(form.Handle(), WM_CLOSE, 0, 0); };
    form.ShowModal();
    closedItself = !form.Visible();
    finalPosition = form.ProgressBar->Position();
    app.OnException = nullptr;
  }
  bool Shown(const std::wstring& status) const {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
  }
};

TEST(DatabaseRemoval, WindowLayout) {
  TFormRemoveFIB form(wv10);
  EXPECT_EQ(form.Caption(), L"Removendo Interbase/Firebird");
  EXPECT_EQ(form.ClientWidth(), 297);
  EXPECT_EQ(form.ClientHeight(), 89);
  EXPECT_EQ(form.GroupBox1->Caption(), L" Desinstalação ");
  EXPECT_EQ(form.Label1->Caption(), L"Removendo instalação...");
  EXPECT_EQ(form.ProgressBar->Max(), 5);
  EXPECT_EQ(form.ProgressBar->Step, 1);
  EXPECT_EQ(form.Image1->Width(), 32);
}

// Nothing installed (Windows 7: no services looked at): the five stages pass,
// the bar reaches 5 and the window closes by itself although a close was asked.
TEST(DatabaseRemoval, NothingInstalledRunsTheFiveStages) {
  RemovalRun run(wv7);
  EXPECT_THAT(run.statuses, ElementsAre(L"Finalizando serviços...", L"Finalizando processos...", L"Desinstalando...",
                                        L"Apagando gds32.dll...", L"Excluindo diretórios..."));
  EXPECT_THAT(run.positions, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(run.finalPosition, 5);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.closedItself);
}

// An old server without uninstall entry: services stopped (the guardian
// refuses the stop control), processes ended, gds32.dll deleted, the server
// folder renamed, the services and its autostart values deleted.
struct OldServer {
  Sandbox sandbox{L"qrx_db_"};
  std::wstring root = sandbox.path() + L"Firebird 2_0";
  std::wstring bin = root + L"\\bin";
  std::wstring server = PlaceFixture(QRX_DB_FB207, bin, L"fbserver.exe");
  std::wstring guard = PlaceFixture(QRX_DB_FB207, bin, L"fbguard.exe");
  TestService serverService{L"FirebirdServerQrxRemoval", L"\"" + server + L"\" -s"};
  TestService guardService{L"FirebirdGuardianQrxRemoval", L"\"" + guard + L"\" -s -nostop"};

  std::wstring ShortBin() const {
    wchar_t buffer[MAX_PATH * 2] = {};
    GetShortPathNameW(bin.c_str(), buffer, MAX_PATH * 2);
    return buffer;
  }
};

TEST(DatabaseRemoval, OldServerWithoutUninstallerIsDisabled) {
  OldServer old;
  ASSERT_TRUE(old.serverService.Start());
  ASSERT_TRUE(old.guardService.Start());
  // A server started from elsewhere, and a program whose name only contains
  // a server program's name.
  const std::wstring other = PlaceFixture(QRX_DB_FB207, old.sandbox.path() + L"other", L"ibserver.exe");
  const std::wstring lookalike = PlaceFixture(QRX_DB_FB207, old.sandbox.path() + L"other", L"myfbserver.exe");
  RunningProgram otherRun(other), lookalikeRun(lookalike);
  // The stray client library in the current folder.
  const std::wstring package = old.sandbox.path() + L"package\\";
  ForceFolders(package);
  PlaceFixture(QRX_DB_GDS32_OLD, package, L"gds32.dll");
  wchar_t savedDir[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(MAX_PATH * 2, savedDir);
  SetCurrentDirectoryW(package.c_str());

  RegistryValue quoted(HKEY_CURRENT_USER, kRunKey, L"QrxTestFbGuard", L"\"" + old.guard + L"\" -a");
  RegistryValue shortForm(HKEY_CURRENT_USER, kRunKey, L"QrxTestFbShort", old.ShortBin() + L"\\fbserver.exe -a");
  RegistryValue sibling(HKEY_CURRENT_USER, kRunKey, L"QrxTestSibling", old.root + L"\\bin2\\tool.exe");
  RegistryValue elsewhere(HKEY_CURRENT_USER, kRunKey, L"QrxTestOther", L"C:\\windows\\notepad.exe");

  RemovalRun run(wvVista);
  SetCurrentDirectoryW(savedDir);

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_THAT(run.statuses, IsSupersetOf({
                                std::wstring(L"Verificando serviço FirebirdServerQrxRemoval..."),
                                std::wstring(L"Finalizando serviço FirebirdServerQrxRemoval..."),
                                std::wstring(L"Verificando serviço FirebirdGuardianQrxRemoval..."),
                                std::wstring(L"Finalizando serviço FirebirdGuardianQrxRemoval..."),
                                std::wstring(L"Excluindo serviço FirebirdServerQrxRemoval..."),
                                std::wstring(L"Excluindo serviço FirebirdGuardianQrxRemoval..."),
                                std::wstring(L"Excluindo registro QrxTestFbGuard..."),
                                std::wstring(L"Excluindo registro QrxTestFbShort..."),
                            }));
  EXPECT_EQ(run.finalPosition, 5);
  EXPECT_TRUE(otherRun.WaitEnded());
  EXPECT_TRUE(lookalikeRun.Running());
  EXPECT_FALSE(FileExists(package + L"gds32.dll"));
  EXPECT_FALSE(DirectoryExists(old.bin));
  EXPECT_TRUE(FileExists(old.bin + L"_\\fbserver.exe"));
  EXPECT_FALSE(old.serverService.Exists());
  EXPECT_FALSE(old.guardService.Exists());
  EXPECT_FALSE(quoted.Exists());
  EXPECT_FALSE(shortForm.Exists());
  EXPECT_TRUE(sibling.Exists());
  EXPECT_TRUE(elsewhere.Exists());
}

// Uninstall entries of Firebird and Interbase (any case) run, the quiet
// command first; the folder stage is then skipped although a folder is known.
TEST(DatabaseRemoval, RegisteredUninstallersRunInsteadOfTheFolderStage) {
  OldServer old;
  RecordFile record(old.sandbox.path() + L"record.txt");
  const std::wstring uninstaller =
      PlaceFixture(QRX_DB_RECORDER, old.sandbox.path() + L"Firebird 2_0\\unins", L"unins000.exe");
  const std::wstring quietKey = kUninstallKey + std::wstring(L"QrxTestFirebird207");
  RegistryValue name1(HKEY_LOCAL_MACHINE, quietKey, L"DisplayName", L"FIREBIRD 2.0.7 (Win32)", true);
  RegistryValue quiet(HKEY_LOCAL_MACHINE, quietKey, L"QuietUninstallString", L"\"" + uninstaller + L"\" /SILENT");
  RegistryValue loud(HKEY_LOCAL_MACHINE, quietKey, L"UninstallString", L"\"" + uninstaller + L"\" /LOUD");
  const std::wstring ibKey = kUninstallKey + std::wstring(L"QrxTestInterbase");
  RegistryValue name2(HKEY_CURRENT_USER, ibKey, L"DisplayName", L"InterBase 6", true);
  RegistryValue plain(HKEY_CURRENT_USER, ibKey, L"UninstallString", L"\"" + uninstaller + L"\" /IB");
  const std::wstring toolKey = kUninstallKey + std::wstring(L"QrxTestTools");
  RegistryValue name3(HKEY_LOCAL_MACHINE, toolKey, L"DisplayName", L"Tools for Firebird", true);
  RegistryValue other(HKEY_LOCAL_MACHINE, toolKey, L"UninstallString", L"\"" + uninstaller + L"\" /TOOLS");

  RemovalRun run(wvVista);

  EXPECT_TRUE(run.errors.empty());
  EXPECT_THAT(record.Lines(), ElementsAre(L"unins000.exe /SILENT", L"unins000.exe /IB"));
  EXPECT_TRUE(run.Shown(L"Desinstalando \"" + uninstaller + L"\" /SILENT..."));
  EXPECT_TRUE(DirectoryExists(old.bin));
  EXPECT_TRUE(old.serverService.Exists());
  EXPECT_EQ(run.finalPosition, 5);
}

// A folder that can't be renamed: the error box (application title, system
// error text), the services and autostart values stay, the window closes.
TEST(DatabaseRemoval, FolderThatCannotBeRenamed) {
  OldServer old;
  ForceFolders(old.bin + L"_");  // the new name is taken
  RegistryValue quoted(HKEY_CURRENT_USER, kRunKey, L"QrxTestFbGuard", L"\"" + old.guard + L"\" -a");

  RemovalRun run(wvVista);

  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_THAT(run.errors[0], testing::StartsWith(L"System Error.  Code: "));
  EXPECT_TRUE(DirectoryExists(old.bin));
  EXPECT_TRUE(old.serverService.Exists());
  EXPECT_TRUE(quoted.Exists());
  EXPECT_FALSE(run.Shown(L"Excluindo serviço FirebirdServerQrxRemoval..."));
  EXPECT_EQ(run.finalPosition, 4);
  EXPECT_TRUE(run.closedItself);
}

// A server service whose binary path names another program (a shared host):
// that program's folder is not renamed and the stage leaves everything.
TEST(DatabaseRemoval, FolderWithoutServerProgramIsLeftAlone) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring host = PlaceFixture(QRX_DB_RECORDER, sandbox.path() + L"shared", L"host.exe");
  TestService service(L"FirebirdServerQrxHost", L"\"" + host + L"\" -k firebird");

  RemovalRun run(wvVista);

  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(FileExists(host));
  EXPECT_TRUE(service.Exists());
  EXPECT_EQ(run.finalPosition, 5);
}

TEST(DatabaseRemoval, AutostartMatch) {
  struct Case {
    const wchar_t* command;
    bool match;
  } cases[] = {
      {L"\"c:\\program files\\firebird\\bin\\fbguard.exe\" -a", true},
      {L"C:\\Program Files\\Firebird\\bin\\fbguard.exe -a", true},
      {L"C:\\PROGRA~1\\FIREBIRD\\BIN\\fbguard.exe", true},
      {L"c:\\program files\\firebird\\bin\\tools\\x.exe", true},
      {L"c:\\program files\\firebird\\bin2\\x.exe", false},
      {L"c:\\program files\\firebird\\fb.exe", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutostartInFolder(c.command, L"c:\\program files\\firebird\\bin", L"c:\\progra~1\\firebird\\bin"),
              c.match)
        << WideToUtf8(c.command);
  }
}

}  // namespace
}  // namespace qrx::database
