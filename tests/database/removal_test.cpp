// The removal window against stand-in installations: services that run
// (one refuses the stop control), server processes, uninstall entries,
// a stray gds32.dll, autostart values, a folder that can't be renamed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>

#include "DbFixtures.h"
#include "database/UnitRemoveFIB.h"
#include "ui/Application.h"
#include "ui/TestDriver.h"

using namespace qrx::ui::testing;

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

  // setup: adjusts the window before it is shown; onStatus: called with
  // each status text as it appears.
  explicit RemovalRun(unsigned char versionCode, const std::function<void(TFormRemoveFIB&)>& setup = {},
                      const std::function<void(const std::wstring&)>& onStatus = {}) {
    auto& app = ui::Application();
    app.OnException = [this](const std::wstring& message) { errors.push_back(message); };
    TFormRemoveFIB form(versionCode);
    form.OnStatusShown = [this, &form, &onStatus](const std::wstring& text) {
      statuses.push_back(text);
      positions.push_back(form.ProgressBar->Position());
      if (onStatus) onStatus(text);
    };
    if (setup) setup(form);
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
// command first, those of a 64-bit server (64-bit view) too; the folder stage
// is then skipped although a folder is known.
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
  const std::wstring key64 = kUninstallKey + std::wstring(L"QrxTestFirebird64");
  RegistryValue name64(HKEY_LOCAL_MACHINE, key64, L"DisplayName", L"Firebird 3.0.10 (x64)", true, KEY_WOW64_64KEY);
  RegistryValue command64(HKEY_LOCAL_MACHINE, key64, L"UninstallString", L"\"" + uninstaller + L"\" /X64", false,
                          KEY_WOW64_64KEY);

  // The per-user entry is not run; the user is told once the window has
  // closed.
  UiDriver ui;
  std::wstring told;
  ui.WhenCaption(L"Warning").Read(&told).Press(L"OK");

  RemovalRun run(wv10);
  ui.Verify();

  EXPECT_TRUE(run.errors.empty());
  EXPECT_THAT(record.Lines(), ElementsAre(L"unins000.exe /SILENT", L"unins000.exe /X64"));
  EXPECT_TRUE(run.Shown(L"Desinstalando \"" + uninstaller + L"\" /SILENT..."));
  EXPECT_THAT(told, HasSubstr(L"A desinstalação destes programas não foi executada pelo instalador:\r\n"
                              L"InterBase 6: registrada só para o usuário\r\n\r\n"
                              L"Se necessário, desinstale-os pelo Painel de Controle antes de usar o novo servidor "
                              L"Firebird."));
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

// A server service that takes a few seconds to stop (it closes its
// databases, then leaves a mark beside its program): the removal waits for
// it, so it ends by itself before the processes are ended and the folder is
// renamed, and its mark lands in the renamed folder.
TEST(DatabaseRemoval, SlowlyStoppingServiceEndsBeforeTheRename) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring bin = sandbox.path() + L"Firebird 2_0\\bin";
  const std::wstring server = PlaceFixture(QRX_DB_FB207, bin, L"fbserver.exe");
  TestService service{L"FirebirdServerQrxSlow", L"\"" + server + L"\" -s -slowstop"};
  ASSERT_TRUE(service.Start());

  RemovalRun run(wvVista);

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_TRUE(run.Shown(L"Finalizando serviço FirebirdServerQrxSlow..."));
  EXPECT_TRUE(FileExists(bin + L"_\\parado.txt")) << "the server was ended before it had stopped";
  EXPECT_FALSE(DirectoryExists(bin));
  EXPECT_FALSE(service.Exists());
  EXPECT_EQ(run.finalPosition, 5);
}

// What the removal asks of Windows to reach other processes. Wine grants
// every right and ignores the privileges, so a real Windows' refusal can't
// be seen here: the recorder notes every request and then makes it.
struct AccessRecorder : TProcessAccess {
  std::vector<std::wstring> calls;
  bool debugEnabledAtEveryEnd = true;  // the privilege was on at each terminate
  std::function<bool(HANDLE)> terminate;  // replaces the termination when set

  static bool DebugPrivilegeEnabled() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    unique_handle token(raw);
    PRIVILEGE_SET set{};
    set.PrivilegeCount = 1;
    set.Control = PRIVILEGE_SET_ALL_NECESSARY;
    LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &set.Privilege[0].Luid);
    BOOL enabled = FALSE;
    return PrivilegeCheck(token.get(), &set, &enabled) && enabled;
  }
  void EnablePrivilege(const wchar_t* name) override {
    calls.push_back(std::wstring(L"enable ") + name);
    TProcessAccess::EnablePrivilege(name);
  }
  void RestorePrivilege(const wchar_t* name) override {
    calls.push_back(std::wstring(L"restore ") + name);
    TProcessAccess::RestorePrivilege(name);
  }
  HANDLE OpenProcess(DWORD access, DWORD processId) override {
    HANDLE process = TProcessAccess::OpenProcess(access, processId);
    if (process) calls.push_back(Format(L"open %08X", access));
    return process;
  }
  bool TerminateProcess(HANDLE process) override {
    calls.push_back(L"terminate");
    if (!DebugPrivilegeEnabled()) debugEnabledAtEveryEnd = false;
    return terminate ? terminate(process) : TProcessAccess::TerminateProcess(process);
  }
};

// The debug privilege is on only while the processes stage opens processes,
// which it opens with the rights to end, await and name them and no more;
// a stopped service's process is only watched.
TEST(DatabaseRemoval, ProcessesAreOpenedWithNarrowRightsUnderTheDebugPrivilege) {
  OldServer old;
  ASSERT_TRUE(old.serverService.Start());
  ASSERT_TRUE(old.guardService.Start());  // refuses the stop: ended by stage 2
  const bool enabledBefore = AccessRecorder::DebugPrivilegeEnabled();
  AccessRecorder recorder;

  RemovalRun run(wvVista, [&recorder](TFormRemoveFIB& form) { form.ProcessAccess = &recorder; });

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  // Stage 1 watches the stopped server's process; stage 2 opens every
  // process it can see, and ends the guardian.
  const auto enable = std::find(recorder.calls.begin(), recorder.calls.end(), L"enable SeDebugPrivilege");
  const auto restore = std::find(recorder.calls.begin(), recorder.calls.end(), L"restore SeDebugPrivilege");
  ASSERT_NE(enable, recorder.calls.end());
  ASSERT_NE(restore, recorder.calls.end());
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), L"enable SeDebugPrivilege"), 1);
  EXPECT_EQ(std::vector<std::wstring>(recorder.calls.begin(), enable), std::vector<std::wstring>{L"open 00101000"});
  EXPECT_EQ(std::count(enable, restore, L"terminate"), 1);
  for (auto call = enable + 1; call != restore; ++call) {
    EXPECT_TRUE(*call == L"open 00101001" || *call == L"terminate") << WideToUtf8(*call);
  }
  EXPECT_EQ(restore + 1, recorder.calls.end());
  EXPECT_TRUE(recorder.debugEnabledAtEveryEnd);
  EXPECT_EQ(AccessRecorder::DebugPrivilegeEnabled(), enabledBefore);
  EXPECT_FALSE(DirectoryExists(old.bin));
}

// A server process that takes a few seconds to go after its termination:
// the folder is renamed only once it has gone.
TEST(DatabaseRemoval, SlowlyEndingProcessIsAwaitedBeforeTheRename) {
  OldServer old;
  ASSERT_TRUE(old.serverService.Start());
  ASSERT_TRUE(old.guardService.Start());  // refuses the stop: ended by stage 2
  std::vector<std::thread> enders;
  std::vector<unique_handle> ended;
  AccessRecorder recorder;
  recorder.terminate = [&](HANDLE process) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    ended.emplace_back(copy);
    enders.emplace_back([copy] {
      Sleep(2000);
      ::TerminateProcess(copy, 0);
    });
    return true;
  };
  bool goneAtRename = false;
  RemovalRun run(
      wvVista, [&recorder](TFormRemoveFIB& form) { form.ProcessAccess = &recorder; },
      [&](const std::wstring& status) {
        if (status != L"Excluindo diretórios...") return;
        goneAtRename = !ended.empty();
        for (const auto& process : ended) {
          if (WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) goneAtRename = false;
        }
      });
  for (auto& ender : enders) ender.join();

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_TRUE(goneAtRename);
  EXPECT_FALSE(DirectoryExists(old.bin));
  EXPECT_TRUE(FileExists(old.bin + L"_\\fbguard.exe"));
  EXPECT_FALSE(old.guardService.Exists());
}

// A server process that does not end: the stage fails with a message that
// names it, and the folder, the services and the autostart values stay.
TEST(DatabaseRemoval, ProcessThatDoesNotEndKeepsTheFolder) {
  OldServer old;
  ASSERT_TRUE(old.guardService.Start());  // no stop control accepted
  RegistryValue quoted(HKEY_CURRENT_USER, kRunKey, L"QrxTestFbGuardStays", L"\"" + old.guard + L"\" -a");
  AccessRecorder recorder;
  recorder.terminate = [](HANDLE) { return true; };  // accepted, but it goes on

  RemovalRun run(wvVista, [&recorder](TFormRemoveFIB& form) {
    form.ProcessAccess = &recorder;
    form.EndWaitMs = 2000;
  });

  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(SameText(run.errors[0], L"Erro ao finalizar o processo " + old.guard +
                                          L"!\r\n\r\nO processo não terminou em 2 segundos."))
      << WideToUtf8(run.errors[0]);
  EXPECT_EQ(run.finalPosition, 1);
  EXPECT_TRUE(DirectoryExists(old.bin));
  EXPECT_TRUE(old.guardService.Exists());
  EXPECT_TRUE(quoted.Exists());
  EXPECT_TRUE(run.closedItself);
}

// A 64-bit server registers its autostart value in the 64-bit view: it is
// found as well as one of the 32-bit view.
TEST(DatabaseRemoval, AutostartValuesOfBothRegistryViews) {
  if (!IsWindows64Bit()) GTEST_SKIP() << "a 32-bit Windows has one registry view";
  OldServer old;
  RegistryValue run64(HKEY_LOCAL_MACHINE, kRunKey, L"QrxTestFbGuard64", L"\"" + old.guard + L"\" -a", false,
                      KEY_WOW64_64KEY);
  RegistryValue run32(HKEY_LOCAL_MACHINE, kRunKey, L"QrxTestFbGuard32", L"\"" + old.guard + L"\" -a");

  RemovalRun run(wvVista);
  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_FALSE(DirectoryExists(old.bin));
  EXPECT_FALSE(run64.Exists());
  EXPECT_FALSE(run32.Exists());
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

// ---------------------------------------------------------------------------
// The Windows of today (10): servers that run as services, every server
// program, services that depend on the server, and commands that must not
// run with administrator rights.

// Firebird 3 and later (firebird.exe at the root, no bin folder) as a
// service, and a Classic server (one fb_inet_server.exe per connection):
// the service is stopped, every server process ended, the root renamed.
TEST(DatabaseRemoval, Firebird3AndClassicServers) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring root = sandbox.path() + L"Firebird_3_0";
  const std::wstring server = PlaceFixture(QRX_DB_FB207, root, L"firebird.exe");
  TestService service(L"FirebirdServerQrxThree", L"\"" + server + L"\" -s DefaultInstance");
  ASSERT_TRUE(service.Start());
  const std::wstring classic = PlaceFixture(QRX_DB_FB207, sandbox.path() + L"Classic\\bin", L"fb_inet_server.exe");
  RunningProgram first(classic), second(classic);
  const std::wstring plain = PlaceFixture(QRX_DB_FB207, sandbox.path() + L"Plain", L"firebird.exe");
  RunningProgram third(plain);
  ASSERT_TRUE(first.Running() && second.Running() && third.Running());
  // The folder is renamed by its short (8.3) name.
  wchar_t shortRoot[MAX_PATH * 2] = {};
  ASSERT_NE(GetShortPathNameW(root.c_str(), shortRoot, MAX_PATH * 2), 0u);

  RemovalRun run(wv10);

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_TRUE(run.Shown(L"Finalizando serviço FirebirdServerQrxThree..."));
  EXPECT_TRUE(first.WaitEnded());
  EXPECT_TRUE(second.WaitEnded());
  EXPECT_TRUE(third.WaitEnded());
  EXPECT_FALSE(DirectoryExists(root));
  EXPECT_TRUE(FileExists(std::wstring(shortRoot) + L"_\\firebird.exe"));
  EXPECT_FALSE(service.Exists());
}

// A service that depends on the server runs: it is stopped first (the
// service manager refuses to stop a server whose dependents run).
TEST(DatabaseRemoval, DependentServiceIsStoppedFirst) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring server = PlaceFixture(QRX_DB_FB207, sandbox.path() + L"Firebird_2_0\\bin", L"fbserver.exe");
  const std::wstring agent = PlaceFixture(QRX_DB_FB207, sandbox.path() + L"Agent", L"qrxagent.exe");
  TestService service(L"FirebirdServerQrxDep", L"\"" + server + L"\" -s");
  TestService dependent(L"QrxDbBackupAgent", L"\"" + agent + L"\" -s", L"FirebirdServerQrxDep");
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(dependent.Start());

  RemovalRun run(wv10);

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_EQ(qrx::test::ServiceState(dependent.Name()), static_cast<DWORD>(SERVICE_STOPPED));
  const auto agentAt = std::find(run.statuses.begin(), run.statuses.end(), L"Finalizando serviço QrxDbBackupAgent...");
  const auto serverAt =
      std::find(run.statuses.begin(), run.statuses.end(), L"Finalizando serviço FirebirdServerQrxDep...");
  ASSERT_NE(agentAt, run.statuses.end());
  ASSERT_NE(serverAt, run.statuses.end());
  EXPECT_LT(agentAt, serverAt);
  EXPECT_FALSE(service.Exists());
  EXPECT_TRUE(dependent.Exists());  // not a database service: only stopped
}

// A service still starting when the removal comes: its start is awaited by
// its checkpoint, then it is stopped through the service manager (it leaves
// its mark), not merely ended as a process.
TEST(DatabaseRemoval, StartingServiceIsAwaitedThenStopped) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring bin = sandbox.path() + L"Firebird_2_0\\bin";
  const std::wstring server = PlaceFixture(QRX_DB_FB207, bin, L"fbserver.exe");
  TestService service(L"FirebirdServerQrxStarting", L"\"" + server + L"\" -s -slowstart -slowstop");
  ASSERT_TRUE(service.StartNoWait());

  RemovalRun run(wv10);

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_TRUE(FileExists(bin + L"_\\parado.txt")) << "the service was not stopped through the service manager";
  EXPECT_FALSE(service.Exists());
}

// Wine grants every process right and has no debug privilege to lack, so a
// server that can't be opened is shown through the access seam: the stage
// fails with the server's name, the reason and the missing privilege, and
// the folder, the services and the autostart values stay.
TEST(DatabaseRemoval, ServerThatCannotBeOpenedKeepsTheFolder) {
  OldServer old;
  ASSERT_TRUE(old.guardService.Start());  // no stop control accepted: left to stage 2
  RegistryValue quoted(HKEY_CURRENT_USER, kRunKey, L"QrxTestFbGuardKept", L"\"" + old.guard + L"\" -a");
  struct Refusing : TProcessAccess {
    HANDLE OpenProcess(DWORD access, DWORD processId) override {
      if (access == kEndProcessRights) {
        unique_handle look(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
        wchar_t path[MAX_PATH * 2] = {};
        DWORD size = MAX_PATH * 2;
        if (look && QueryFullProcessImageNameW(look.get(), 0, path, &size) &&
            SameText(ExtractFileName(path), L"fbguard.exe")) {
          SetLastError(ERROR_ACCESS_DENIED);
          return nullptr;
        }
      }
      return TProcessAccess::OpenProcess(access, processId);
    }
    bool PrivilegeHeld() const override { return false; }
  } refusing;

  RemovalRun run(wv10, [&refusing](TFormRemoveFIB& form) {
    form.ProcessAccess = &refusing;
    form.EndWaitMs = 2000;
  });

  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0], L"Erro ao finalizar o processo fbguard.exe!\r\n\r\n" + SysErrorMessage(ERROR_ACCESS_DENIED) +
                               L"\r\nO usuário desta instalação não tem o privilégio \"Depurar programas\", "
                               L"necessário para finalizar um servidor que roda como serviço.");
  EXPECT_EQ(run.finalPosition, 1);
  EXPECT_TRUE(DirectoryExists(old.bin));
  EXPECT_TRUE(old.guardService.Exists());
  EXPECT_TRUE(quoted.Exists());
}

// A deleted service that another program still holds open goes only with
// a restart: that is said, and the installation's exit code will say it.
TEST(DatabaseRemoval, ServiceHeldOpenIsLeftForTheRestart) {
  OldServer old;
  unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  unique_schandle held(OpenServiceW(manager.get(), old.serverService.Name().c_str(), SERVICE_QUERY_STATUS));
  ASSERT_TRUE(held);
  UiDriver ui;
  std::wstring told;
  ui.WhenCaption(L"Warning").Read(&told).Press(L"OK");

  RemovalRun run(wv10, [](TFormRemoveFIB& form) { form.EndWaitMs = 1500; });
  ui.Verify();
  held.reset();

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_FALSE(DirectoryExists(old.bin));
  EXPECT_THAT(told, HasSubstr(L"A remoção do serviço do banco de dados anterior só termina quando o computador "
                              L"for reiniciado.\r\n\r\nReinicie o computador depois da instalação."));
  EXPECT_TRUE(DatabaseRestartNeeded());
}

// A file in the server folder held open for a moment after the server ended
// (a virus scanner): the rename is tried again until it succeeds.
TEST(DatabaseRemoval, RenameIsRetriedWhileTheFolderIsInUse) {
  OldServer old;
  auto holdFolder = [](const std::wstring& folder) {
    // Without FILE_SHARE_DELETE: a rename of the folder must wait for it.
    return unique_handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  {
    const std::wstring probe = old.sandbox.path() + L"probe";
    ForceFolders(probe);
    unique_handle hold = holdFolder(probe);
    ASSERT_TRUE(hold);
    if (MoveFileW(probe.c_str(), (probe + L"_").c_str())) GTEST_SKIP() << "Wine renames a folder that is held open";
  }
  unique_handle hold = holdFolder(old.bin);
  ASSERT_TRUE(hold);
  std::thread release;
  RemovalRun run(wv10, {}, [&](const std::wstring& status) {
    if (status != L"Excluindo diretórios...") return;
    release = std::thread([&hold] {
      Sleep(1500);
      hold.reset();
    });
  });
  if (release.joinable()) release.join();

  EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : WideToUtf8(run.errors[0]));
  EXPECT_FALSE(DirectoryExists(old.bin));
  EXPECT_TRUE(FileExists(old.bin + L"_\\fbserver.exe"));
}

// Uninstall commands run with an explicit program path: msiexec.exe of the
// system folder, any other program only by an existing full path.
TEST(DatabaseRemoval, UninstallCommandsNameTheirProgram) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring system = GetSpecialFolder(sfSystem);
  const std::wstring spaced = PlaceFixture(QRX_DB_RECORDER, sandbox.path() + L"Fire bird", L"unins000.exe");
  const std::wstring other = PlaceFixture(QRX_DB_RECORDER, sandbox.path() + L"Three", L"unins000.exe");
  // "...\Two" and "...\Two two\unins000.exe": two programs the text could mean.
  PlaceFixture(QRX_DB_RECORDER, sandbox.path(), L"Two");
  const std::wstring ambiguous = PlaceFixture(QRX_DB_RECORDER, sandbox.path() + L"Two two", L"unins000.exe");
  struct Case {
    std::wstring command;
    bool resolved;
    std::wstring program, arguments;
  } cases[] = {
      {L"MsiExec.exe /X{0F1E2D3C-0000-4000-8000-000000000001}", true, system + L"msiexec.exe",
       L"/X{0F1E2D3C-0000-4000-8000-000000000001}"},
      {L"msiexec /I{1}", true, system + L"msiexec.exe", L"/I{1}"},
      {L"\"MsiExec.exe\" /X{1}", true, system + L"msiexec.exe", L"/X{1}"},
      {L"\"" + spaced + L"\" /SILENT", true, spaced, L"/SILENT"},
      {spaced + L" /SILENT", true, spaced, L"/SILENT"},
      {other, true, other, L""},
      {ambiguous + L" /S", false, L"", L""},
      {L"unins000.exe /SILENT", false, L"", L""},
      {L"\"" + sandbox.path() + L"missing.exe\" /S", false, L"", L""},
      {L"..\\Fire bird\\unins000.exe", false, L"", L""},
      {L"", false, L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.command));
    std::wstring program, arguments;
    ASSERT_EQ(ResolveUninstallCommand(c.command, program, arguments), c.resolved);
    if (!c.resolved) continue;
    EXPECT_TRUE(SameText(program, c.program)) << WideToUtf8(program);
    EXPECT_EQ(arguments, c.arguments);
  }
}

// A bare "MsiExec.exe" command with an MsiExec.exe planted beside the
// installer and in the current folder: the planted program never runs.
TEST(DatabaseRemoval, PlantedMsiExecIsNeverRun) {
  Sandbox sandbox(L"qrx_db_");
  RecordFile record(sandbox.path() + L"record.txt");
  const std::wstring besideUs = ExtractFilePath(ModuleFileName()) + L"MsiExec.exe";
  ASSERT_TRUE(CopyFileW(qrx::test::Fixture(QRX_DB_RECORDER).c_str(), besideUs.c_str(), FALSE));
  struct Remove {
    std::wstring path;
    ~Remove() { DeleteFileW(path.c_str()); }
  } remove{besideUs};
  const std::wstring current = sandbox.path() + L"current\\";
  PlaceFixture(QRX_DB_RECORDER, current, L"MsiExec.exe");
  const std::wstring key = kUninstallKey + std::wstring(L"QrxTestFirebirdMsi");
  RegistryValue name(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"Firebird 1.5 (MSI)", true);
  RegistryValue command(HKEY_LOCAL_MACHINE, key, L"UninstallString",
                        L"MsiExec.exe /qn /X{0F1E2D3C-0000-4000-8000-0000000000F1}");
  wchar_t saved[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(MAX_PATH * 2, saved);
  SetCurrentDirectoryW(current.c_str());

  RemovalRun run(wv10);
  SetCurrentDirectoryW(saved);

  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.Shown(L"Desinstalando MsiExec.exe /qn /X{0F1E2D3C-0000-4000-8000-0000000000F1}..."));
  EXPECT_TRUE(record.Lines().empty()) << "a planted MsiExec.exe ran";
}

}  // namespace
}  // namespace qrx::database
