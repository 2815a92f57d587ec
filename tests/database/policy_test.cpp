// The ISIBINSTALLED check: version texts, binary paths, the decision table
// against stand-in servers and client libraries, the commands it starts, and
// the Windows version that decides whether services are looked at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "DbFixtures.h"
#include "database/DatabaseServer.h"
#include "definition/InstallConsts.h"
#include "dialogs/QRXError.h"
#include "support/HandOver.h"
#include "support/InstallLog.h"
#include "ui/TestDriver.h"

namespace qrx::database {
namespace {

using qrx::test::Fixture;
using qrx::test::PlaceFixture;
using qrx::test::RecordFile;
using qrx::test::RecordingRunner;
using qrx::test::RunningProgram;
using qrx::test::Sandbox;
using testing::HasSubstr;
using namespace qrx::ui::testing;

TEST(DatabaseText, VersionsCompareAsText) {
  struct Case {
    const wchar_t* version;
    const wchar_t* threshold;
    bool below;
  } cases[] = {
      {L"2.0.7.13318", L"2.1", true}, {L"1.5.6", L"2.1", true},         {L"10.0", L"2.1", true},
      {L"2.1", L"2.1", false},        {L"2.1.3", L"2.1", false},        {L"2.5.9.27139", L"2.1", false},
      {L"", L"2.1", true},            {L"2", L"2.1", true},             {L"6.0.1.6", L"6.3.1.17910", true},
      {L"6.3.1.17910", L"6.3.1.17910", false}, {L"7.0.0.1", L"6.3.1.17910", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionBelow(c.version, c.threshold), c.below) << WideToUtf8(c.version);
  }
}

TEST(DatabaseText, ServerProgramCutFromBinaryPath) {
  struct Case {
    const wchar_t* binaryPath;
    const wchar_t* program;
  } cases[] = {
      {L"\"C:\\Program Files\\Firebird\\Firebird_2_5\\bin\\fbserver.exe\" -s DefaultInstance",
       L"c:\\program files\\firebird\\firebird_2_5\\bin\\fbserver.exe"},
      {L"C:\\Firebird\\bin\\fbserver.exe -s", L"c:\\firebird\\bin\\fbserver.exe"},
      {L"C:\\Interbase\\bin\\ibserver -s", L"c:\\interbase\\bin\\ibserver.exe"},
      // Firebird 3 and later: firebird.exe at the server's root.
      {L"C:\\firebird\\firebird.exe -a", L"c:\\firebird\\firebird.exe"},
      {L"\"C:\\Program Files\\Firebird\\Firebird_3_0\\firebird.exe\" -s DefaultInstance",
       L"c:\\program files\\firebird\\firebird_3_0\\firebird.exe"},
      // Unquoted with blanks: up to the ".exe" that ends a word.
      {L"C:\\Program Files\\Firebird\\Firebird_2_5\\bin\\fb_inet_server.exe -i",
       L"c:\\program files\\firebird\\firebird_2_5\\bin\\fb_inet_server.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerProgramFromBinaryPath(c.binaryPath), c.program) << WideToUtf8(c.binaryPath);
  }
  EXPECT_EQ(ServiceProgramFolder(L"\"C:\\Program Files\\Firebird\\bin\\fbserver.exe\" -s C:\\x\\y"),
            L"C:\\Program Files\\Firebird\\bin\\");
  EXPECT_EQ(ServiceProgramFolder(L"C:\\Firebird\\bin\\fbserver.exe"), L"C:\\Firebird\\bin\\");
}

TEST(DatabaseText, ServiceNames) {
  EXPECT_TRUE(IsDatabaseServiceName(L"FirebirdServerDefaultInstance"));
  EXPECT_TRUE(IsDatabaseServiceName(L"FirebirdGuardianDefaultInstance"));
  EXPECT_FALSE(IsDatabaseServiceName(L"FirebirdGuardianDefaultInstance", false));
  EXPECT_TRUE(IsDatabaseServiceName(L"InterBaseServer"));
  EXPECT_FALSE(IsDatabaseServiceName(L"FirebirdTools"));
  EXPECT_FALSE(IsDatabaseServiceName(L"SQLServer"));
}

// ---------------------------------------------------------------------------
// The decision table, against stand-in programs and libraries.

enum class Present { Nothing, Firebird259, Firebird207, Interbase, WindowOnly, NoVersion, OldClient, NewClient };

struct Scene {
  Sandbox sandbox{L"qrx_db_"};
  RunningProgram server;
  std::optional<qrx::test::SystemFile> client;

  explicit Scene(Present what) {
    auto run = [this](const char* fixture, const wchar_t* name, const wchar_t* cls, const wchar_t* title) {
      server = RunningProgram(PlaceFixture(fixture, sandbox.path() + L"bin", name));
      EXPECT_TRUE(qrx::test::WaitForWindow(cls, title));
    };
    switch (what) {
      case Present::Firebird259: run(QRX_DB_FB259, L"fbserver.exe", L"FB_Server", L"FireBird Server"); break;
      case Present::Firebird207: run(QRX_DB_FB207, L"fbserver.exe", L"FB_Server", L"FireBird Server"); break;
      case Present::Interbase: run(QRX_DB_IB6, L"ibserver.exe", L"IB_Server", L"InterBase Server"); break;
      case Present::WindowOnly: run(QRX_DB_FB207, L"dbwindow.exe", L"FB_Server", L"FireBird Server"); break;
      case Present::NoVersion: run(QRX_DB_FB_NOVERSION, L"fbserver.exe", L"FB_Server", L"FireBird Server"); break;
      case Present::OldClient: client.emplace(QRX_DB_GDS32_OLD, L"gds32.dll"); break;
      case Present::NewClient: client.emplace(QRX_DB_GDS32_NEW, L"gds32.dll"); break;
      case Present::Nothing: break;
    }
  }
};

// The questions as the user reads them.
const std::wstring kFirebird207 =
    L"Foi encontrada uma instalação do banco de dados Firebird versão 2.0.7.13318.\r\n"
    L"Esta versão do banco de dados pode gerar problemas de incompatibilidade com algumas rotinas do sistema, "
    L"visto que esta é uma versão antiga do banco de dados!\r\n\r\n"
    L"Deseja atualizar a instalação do banco de dados FireBird?";
std::wstring InterbaseText(const std::wstring& version) {
  return L"Foi encontrada uma instalação do banco de dados Interbase versão " + version +
         L".\r\n"
         L"Esta versão do banco de dados pode gerar problemas de incompatibilidade com algumas rotinas do sistema, "
         L"visto que esta é uma versão antiga do banco de dados!\r\n\r\n"
         L"Deseja atualizar a instalação do banco de dados Interbase para Firebird?";
}
const std::wstring kOldClient6 =
    L"Foi encontrada uma instalação CLIENTE do banco de dados Interbase/Firebird versão 6.0.1.6.\r\n"
    L"Além desta versão poder gerar PROBLEMAS DE INCOMPATIBILIDADE devido a versão antiga do banco de dados, "
    L"esta instalação NÃO permite com que esta máquina seja servidora de dados!\r\n"
    L"Isto não é um problema, mas sim um aviso relativo a restrição de utilização do mesmo.\r\n\r\n"
    L"Deseja atualizar a instalação do banco de dados FireBird?";
const std::wstring kClient7 =
    L"Foi encontrada uma instalação CLIENTE do banco de dados Interbase/Firebird versão 7.0.0.1.\r\n"
    L"Esta instalação não permite com que esta máquina seja SERVIDORA DE DADOS!\r\n"
    L"Isto não é um problema, mas sim um aviso relativo a restrição de utilização do mesmo.\r\n\r\n"
    L"Deseja atualizar a instalação do banco de dados FireBird?";
const std::wstring kErrorHead = L"Erro ao verificar instalação do banco de dados Interbase/Firebird.\r\n\r\nErro: ";
const std::wstring kErrorTail = L"\r\n\r\nDeseja instalar do banco de dados Interbase/FireBird?";

TEST(DatabaseCheck, DecisionTable) {
  struct Row {
    const char* what;
    Present present;
    std::wstring question;  // empty: none is shown
    bool answerOk;
    bool result, removal, firewall;
  } rows[] = {
      {"nothing", Present::Nothing, L"", true, true, false, true},
      {"Firebird 2.5", Present::Firebird259, L"", true, false, false, false},
      {"Firebird 2.0, OK", Present::Firebird207, kFirebird207, true, true, true, true},
      {"Firebird 2.0, Cancel", Present::Firebird207, kFirebird207, false, false, false, false},
      {"Interbase, OK", Present::Interbase, InterbaseText(L"6.0.1.6"), true, true, true, true},
      {"Interbase, Cancel", Present::Interbase, InterbaseText(L"6.0.1.6"), false, false, false, false},
      {"server window without a server process", Present::WindowOnly, InterbaseText(L""), true, true, true, true},
      {"old client, OK", Present::OldClient, kOldClient6, true, true, true, true},
      {"client, Cancel", Present::NewClient, kClient7, false, false, false, false},
      {"client, OK", Present::NewClient, kClient7, true, true, true, true},
      {"server without version, OK", Present::NoVersion, L"", true, true, false, false},
      {"server without version, Cancel", Present::NoVersion, L"", false, false, false, false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Scene scene(row.present);
    // The error names the program as the process list gives it.
    if (row.present == Present::NoVersion) {
      row.question = kErrorHead + L"Erro ao buscar informações de versão do arquivo ";
    }
    UiDriver ui;
    std::wstring shown;
    if (!row.question.empty()) {
      ui.WhenCaption(L"Warning")
          .Expect([](WindowView& w) {
            EXPECT_EQ(w.Buttons(), (std::vector<std::wstring>{L"OK", L"Cancel"}));
            EXPECT_EQ(w.FocusedName(), L"OK");
          })
          .Read(&shown)
          .Press(row.answerOk ? L"OK" : L"Cancel");
    }
    RecordingRunner runner;
    int removals = 0;
    TCheckEnvironment env;
    env.WindowsVersionCode = [] { return static_cast<unsigned char>(wvXP); };
    env.Runner = &runner;
    env.RunRemoval = [&removals] { ++removals; };

    EXPECT_EQ(CheckIBInstalled(env), row.result);
    ui.Verify();
    if (!row.question.empty()) {
      EXPECT_THAT(shown, HasSubstr(row.question));
    }
    if (row.present == Present::NoVersion) {
      EXPECT_THAT(shown, HasSubstr(L"fbserver.exe!" + kErrorTail));
    }
    EXPECT_EQ(removals, row.removal ? 1 : 0);
    ASSERT_EQ(runner.runs.size(), row.firewall ? 1u : 0u);
    if (row.firewall) {
      EXPECT_TRUE(SameText(runner.runs[0].first, GetSpecialFolder(sfSystem) + L"netsh.exe"));
      EXPECT_EQ(runner.runs[0].second,
                L"-c firewall add portopening protocol=TCP port=3050 name=Firebird mode=ENABLE scope=SUBNET");
    }
  }
}

// A server service that can't be started: its error is shown, and the check
// goes on as when nothing was found.
TEST(DatabaseCheck, ServiceThatCannotStartIsReported) {
  Sandbox sandbox(L"qrx_db_");
  qrx::test::TestService broken(L"FirebirdServerQrxBroken", L"\"" + sandbox.path() + L"missing\\fbserver.exe\" -s");
  UiDriver ui;
  std::wstring shown;
  ui.WhenCaption(L"Error").Read(&shown).Press(L"OK");
  RecordingRunner runner;
  TCheckEnvironment env;
  env.WindowsVersionCode = [] { return static_cast<unsigned char>(wvVista); };
  env.Runner = &runner;
  env.RunRemoval = [] { ADD_FAILURE() << "nothing to remove"; };
  EXPECT_TRUE(CheckIBInstalled(env));
  ui.Verify();
  EXPECT_THAT(shown, HasSubstr(L"Instalação do banco de dados Interbase/Firebird encontrada!\r\n\r\n"
                               L"Erro ao inicializar serviço de banco de dados! Erro: "));
  EXPECT_EQ(runner.runs.size(), 1u);  // the firewall command
}

// From Windows 7 on the port is opened through netsh's advfirewall context,
// by a rule that is added once: a second run (an upgrade) finds it and adds
// no second one. netsh itself is a stand-in here: Wine's has no firewall.
TEST(DatabaseCheck, FirewallRuleAddedOnceFromWindows7On) {
  const std::wstring netsh = GetSpecialFolder(sfSystem) + L"netsh.exe";
  const std::wstring show = L"advfirewall firewall show rule name=\"Firebird\"";
  const std::wstring add =
      L"advfirewall firewall add rule name=\"Firebird\" dir=in action=allow protocol=TCP localport=3050 "
      L"remoteip=localsubnet profile=any";
  for (unsigned char code : {static_cast<unsigned char>(wv7), static_cast<unsigned char>(wv10),
                             static_cast<unsigned char>(wv11)}) {
    SCOPED_TRACE(static_cast<int>(code));
    RecordingRunner runner;
    TCheckEnvironment env;
    env.WindowsVersionCode = [code] { return code; };
    env.Runner = &runner;
    env.RunRemoval = [] { ADD_FAILURE() << "nothing to remove"; };
    EXPECT_TRUE(CheckIBInstalled(env));
    ASSERT_EQ(runner.runs.size(), 2u);
    EXPECT_TRUE(SameText(runner.runs[0].first, netsh));
    EXPECT_EQ(runner.runs[0].second, show);
    EXPECT_TRUE(SameText(runner.runs[1].first, netsh));
    EXPECT_EQ(runner.runs[1].second, add);
    runner.runs.clear();
    EXPECT_TRUE(CheckIBInstalled(env));  // the rerun
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].second, show);
  }
}

TEST(DatabaseCheck, ClientLibraryFoundByItsFullPath) {
  std::wstring name = L"gds32.dll";
  EXPECT_FALSE(IsDllLoaded(name));
  EXPECT_EQ(name, L"gds32.dll");
  qrx::test::SystemFile client(QRX_DB_GDS32_NEW, L"gds32.dll");
  ASSERT_TRUE(IsDllLoaded(name));
  EXPECT_TRUE(SameText(name, GetSpecialFolder(sfSystem) + L"gds32.dll"));
}

// A variable of the process environment, put back afterwards.
class EnvironmentValue {
 public:
  EnvironmentValue(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32767];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32767);
    had_ = length > 0 && length < 32767;
    if (had_) saved_.assign(buffer, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentValue() { SetEnvironmentVariableW(name_.c_str(), had_ ? saved_.c_str() : nullptr); }
  const std::wstring& Saved() const { return saved_; }

 private:
  std::wstring name_, saved_;
  bool had_ = false;
};

// The client library where Windows' search for a library looks besides the
// system folder: on PATH and in the current folder. Only its file is read.
TEST(DatabaseCheck, ClientLibraryFoundAlongTheSearchOrder) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring onPath = sandbox.path() + L"Fire bird\\bin";
  const std::wstring placed = PlaceFixture(QRX_DB_GDS32_OLD, onPath, L"GDS32.DLL");
  {
    EnvironmentValue path(L"PATH", L"C:\\qrx-no-such-folder;\"" + onPath + L"\";" + [] {
      wchar_t buffer[32767];
      DWORD length = GetEnvironmentVariableW(L"PATH", buffer, 32767);
      return std::wstring(buffer, length < 32767 ? length : 0);
    }());
    std::wstring name = L"gds32";  // without extension: gds32.dll
    ASSERT_TRUE(IsDllLoaded(name));
    EXPECT_TRUE(SameText(name, placed)) << WideToUtf8(name);
    EXPECT_EQ(GetFileVersionText(name), L"6.0.1.6");
    // Found, not loaded: nothing of it is in this program.
    EXPECT_EQ(GetModuleHandleW(placed.c_str()), nullptr);
  }
  // The current folder (the package folder during the actions) is not where
  // the product looks.
  const std::wstring current = sandbox.path() + L"current\\";
  PlaceFixture(QRX_DB_GDS32_NEW, current, L"gds32.dll");
  wchar_t saved[MAX_PATH * 2] = {};
  GetCurrentDirectoryW(MAX_PATH * 2, saved);
  SetCurrentDirectoryW(current.c_str());
  std::wstring name = L"gds32.dll";
  const bool found = IsDllLoaded(name);
  SetCurrentDirectoryW(saved);
  EXPECT_FALSE(found) << WideToUtf8(name);
  // A file that is not a library does not count.
  std::wstring text = sandbox.path() + L"notes.dll";
  WriteFileBytes(text, "not a library", 13);
  EXPECT_FALSE(IsDllLoaded(text));
}

// A copy of a library fixture whose header names another machine type.
void PlaceLibraryFor(const char* fixture, const std::wstring& path, WORD machine) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(qrx::test::Fixture(fixture));
  ASSERT_GT(bytes.size(), 0x40u);
  DWORD at = 0;
  memcpy(&at, bytes.data() + 0x3C, sizeof(at));
  ASSERT_LT(at + 6, bytes.size());
  memcpy(bytes.data() + at + 4, &machine, sizeof(machine));
  WriteFileBytes(path, bytes.data(), bytes.size());
}

// The library the product would load: from the system folder of its own
// bitness, and only of its machine type. A 32-bit client in SysWOW64 is not
// the 64-bit product's; a 64-bit one in System32 is not the 32-bit one's.
TEST(DatabaseCheck, ClientLibraryOfTheProductsBitness) {
  const std::wstring wow64 = GetSpecialFolder(sfSystemWow64);
  if (wow64 == L"\\") GTEST_SKIP() << "a 32-bit Windows has one system folder";
  // A 32-bit program reaches System32 only redirected to SysWOW64.
  if (sizeof(void*) == 4) GTEST_SKIP() << "places the 64-bit system folder's library from the 64-bit build only";
  const std::wstring path32 = wow64 + L"gds32.dll";
  const std::wstring path64 = GetSpecialFolder(sfSystem) + L"gds32.dll";
  struct Remove {
    std::wstring a, b;
    ~Remove() {
      DeleteFileW(a.c_str());
      DeleteFileW(b.c_str());
    }
  } remove{path32, path64};
  PlaceLibraryFor(QRX_DB_GDS32_OLD, path32, IMAGE_FILE_MACHINE_I386);
  PlaceLibraryFor(QRX_DB_GDS32_NEW, path64, IMAGE_FILE_MACHINE_AMD64);
  std::wstring name = L"gds32.dll";
  ASSERT_TRUE(IsDllLoaded(name, false));
  EXPECT_TRUE(SameText(name, path64)) << WideToUtf8(name);
  name = L"gds32.dll";
  ASSERT_TRUE(IsDllLoaded(name, true));
  EXPECT_TRUE(SameText(name, path32)) << WideToUtf8(name);
  EXPECT_EQ(GetFileVersionText(name), L"6.0.1.6");
  // A 32-bit library in the 64-bit system folder is none of the product's.
  PlaceLibraryFor(QRX_DB_GDS32_NEW, path64, IMAGE_FILE_MACHINE_I386);
  name = L"gds32.dll";
  EXPECT_FALSE(IsDllLoaded(name, false)) << WideToUtf8(name);
}

// The product's own destination folder comes first.
TEST(DatabaseCheck, ClientLibraryInTheProductsFolder) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring destination = sandbox.path() + L"Produto";
  const std::wstring placed = PlaceFixture(QRX_DB_GDS32_OLD, destination, L"gds32.dll");
  qrx::test::SystemFile system(QRX_DB_GDS32_NEW, L"gds32.dll");
  SetInstallPathProvider([destination] { return destination; });
  std::wstring name = L"gds32.dll";
  const bool found = IsDllLoaded(name);
  SetInstallPathProvider({});
  ASSERT_TRUE(found);
  EXPECT_TRUE(SameText(ExtractFileName(name), L"gds32.dll"));
  EXPECT_EQ(GetFileVersionText(name), L"6.0.1.6") << WideToUtf8(name);
}

// ---------------------------------------------------------------------------
// Commands

// The runner starts the program named by its full path, also from a folder
// with blanks, and passes the arguments unchanged.
TEST(DatabaseCommands, RunnerStartsTheNamedProgram) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring folder = sandbox.path() + L"Program Files\\Fire bird\\bin";
  const std::wstring program = PlaceFixture(QRX_DB_RECORDER, folder, L"instclient.exe");
  // A program that a command text split at the first blank would start.
  PlaceFixture(QRX_DB_RECORDER, sandbox.path(), L"Program.exe");
  RecordFile record(sandbox.path() + L"record.txt");

  ASSERT_TRUE(TProcessRunner().RunHidden(program, L"i fbclient"));
  ULONGLONG end = GetTickCount64() + 10000;
  std::vector<std::wstring> lines;
  while ((lines = record.Lines()).empty() && GetTickCount64() < end) Sleep(20);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"instclient.exe i fbclient"}));
  EXPECT_FALSE(TProcessRunner().RunHidden(sandbox.path() + L"missing.exe", L""));
}

std::wstring ShortFolder(const std::wstring& folder) {
  wchar_t buffer[MAX_PATH * 2] = {};
  GetShortPathNameW(folder.c_str(), buffer, MAX_PATH * 2);
  return buffer;
}

// instclient.exe from the server's bin folder in its short form, wherever
// the server registered itself: a 32-bit server in the 32-bit view, a 64-bit
// one in the 64-bit view.
TEST(DatabaseCommands, ClientRegistrationRunsInstclientFromTheServerFolder) {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    SCOPED_TRACE(view == KEY_WOW64_32KEY ? "32-bit view" : "64-bit view");
    Sandbox sandbox(L"qrx_db_");
    const std::wstring root = sandbox.path() + L"Firebird 2_5";
    PlaceFixture(QRX_DB_RECORDER, root + L"\\bin", L"instclient.exe");
    qrx::test::ServerRegistration registration(root + L"\\", view);
    RecordingRunner runner;
    ASSERT_TRUE(RegisterDatabaseClient(runner, [](const std::wstring& text) { ADD_FAILURE() << WideToUtf8(text); }));
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_TRUE(SameText(runner.runs[0].first, ShortFolder(root + L"\\bin") + L"\\instclient.exe"))
        << WideToUtf8(runner.runs[0].first);
    EXPECT_EQ(runner.runs[0].second, L"i fbclient");
  }
}

// An older 32-bit server (Firebird 2.0, instclient.exe in bin) and a newer
// 64-bit one (Firebird 3 layout: firebird.exe and instclient.exe at the
// root, the 32-bit client's instclient.exe in WOW64) are both registered:
// the newer is the server, and a 32-bit product registers the 32-bit client.
TEST(DatabaseCommands, ClientRegistrationOfTheNewerServerAndItsLayout) {
  if (!IsWindows64Bit()) GTEST_SKIP() << "a 32-bit Windows has one registry view";
  Sandbox sandbox(L"qrx_db_");
  const std::wstring old32 = sandbox.path() + L"Firebird_2_0";
  PlaceFixture(QRX_DB_FB207, old32 + L"\\bin", L"fbserver.exe");
  PlaceFixture(QRX_DB_RECORDER, old32 + L"\\bin", L"instclient.exe");
  const std::wstring new64 = sandbox.path() + L"Firebird_3_0";
  PlaceFixture(QRX_DB_FB259, new64, L"firebird.exe");
  PlaceFixture(QRX_DB_RECORDER, new64, L"instclient.exe");
  PlaceFixture(QRX_DB_RECORDER, new64 + L"\\WOW64", L"instclient.exe");
  qrx::test::ServerRegistration registration32(old32 + L"\\", KEY_WOW64_32KEY);
  qrx::test::ServerRegistration registration64(new64 + L"\\", KEY_WOW64_64KEY);
  for (bool product32 : {false, true}) {
    SCOPED_TRACE(product32 ? "32-bit product" : "64-bit product");
    RecordingRunner runner;
    ASSERT_TRUE(RegisterDatabaseClient(
        runner, [](const std::wstring& text) { ADD_FAILURE() << WideToUtf8(text); }, product32));
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_TRUE(SameText(runner.runs[0].first,
                         ShortFolder(new64) + (product32 ? L"\\WOW64\\instclient.exe" : L"\\instclient.exe")))
        << WideToUtf8(runner.runs[0].first);
    EXPECT_EQ(runner.runs[0].second, L"i fbclient");
  }
}

// [IBINSTALLPATH] with two registered servers: a newer one (2.5.9, 32-bit
// view) and an older one (2.0.7 in bin, 64-bit view). The older one is meant
// while it runs, as a service or as a program, or when it was registered
// only after the check decided to install a server; else the newer one.
TEST(DatabaseCommands, ServerFolderIsTheRunningOrJustInstalledServer) {
  if (!IsWindows64Bit()) GTEST_SKIP() << "a 32-bit Windows has one registry view";
  enum class Runs { Nothing, AsService, AsProgram };
  struct Case {
    const char* what;
    Runs runs;
    bool registeredAfterTheCheck;
    bool olderMeant;
  };
  const Case cases[] = {
      {"older server's service runs", Runs::AsService, false, true},
      {"older server runs as a program", Runs::AsProgram, false, true},
      {"older server installed after the check", Runs::Nothing, true, true},
      {"nothing runs, nothing installed", Runs::Nothing, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox(L"qrx_db_");
    const std::wstring newer = sandbox.path() + L"Firebird_3_0";
    PlaceFixture(QRX_DB_FB259, newer, L"firebird.exe");
    const std::wstring older = sandbox.path() + L"Firebird_2_0";
    const std::wstring program = PlaceFixture(QRX_DB_FB207, older + L"\\bin", L"fbserver.exe");
    qrx::test::ServerRegistration registration32(newer + L"\\", KEY_WOW64_32KEY);
    std::optional<qrx::test::ServerRegistration> registration64;
    if (c.registeredAfterTheCheck) {
      // Nothing runs and no client library is present: the check installs
      // without asking.
      RecordingRunner runner;
      TCheckEnvironment env;
      env.WindowsVersionCode = [] { return static_cast<unsigned char>(wv10); };
      env.Runner = &runner;
      env.RunRemoval = [] { ADD_FAILURE() << "nothing to remove"; };
      ASSERT_TRUE(CheckIBInstalled(env));
      registration64.emplace(older + L"\\", KEY_WOW64_64KEY);
    } else {
      registration64.emplace(older + L"\\", KEY_WOW64_64KEY);
      NoteServersBeforeInstall();
    }
    std::optional<qrx::test::TestService> service;
    RunningProgram process;
    if (c.runs == Runs::AsService) {
      service.emplace(L"FirebirdServerQrxFolder", L"\"" + program + L"\" -s");
      ASSERT_TRUE(service->Start());
    } else if (c.runs == Runs::AsProgram) {
      process = RunningProgram(program);
      ASSERT_TRUE(qrx::test::WaitForWindow(L"FB_Server", L"FireBird Server"));
    }
    const std::wstring meant = ShortFolder(c.olderMeant ? older : newer) + L"\\";
    const std::wstring value = GetFileTypePath(ftFree, L"[IBINSTALLPATH]");
    EXPECT_TRUE(SameText(value, meant)) << WideToUtf8(value) << " / " << WideToUtf8(meant);
  }
}

// The elevated copy reaches the desktop user's registry as the account of
// the launcher at the other end of the hand-over channel (here this very
// program plays both ends).
TEST(DatabaseCommands, DesktopUserIsTheLauncherAccount) {
  const std::wstring name = L"\\\\.\\pipe\\QRXInst_" + NewGuidText();
  handover::TChannelServer server(name);
  server.Start();
  ASSERT_TRUE(handover::ConnectTo(name));
  const std::wstring sid = handover::LauncherUserSid();
  handover::Disconnect();
  server.Finish(GetCurrentProcessId());
  EXPECT_THAT(sid, testing::StartsWith(L"S-1-5-"));
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, sid.c_str(), 0, KEY_READ, &raw), ERROR_SUCCESS) << WideToUtf8(sid);
  RegCloseKey(raw);
}

// The server's action ran but left no instclient.exe: nothing runs, and the
// user is told so.
TEST(DatabaseCommands, MissingInstclientIsReported) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring root = sandbox.path() + L"Firebird 2_5";
  ForceFolders(root + L"\\bin");
  qrx::test::ServerRegistration registration(root + L"\\", KEY_WOW64_32KEY);
  UiDriver ui;
  std::wstring shown;
  ui.WhenCaption(L"Warning")
      .Expect([](WindowView& w) { EXPECT_EQ(w.Buttons(), (std::vector<std::wstring>{L"OK"})); })
      .Read(&shown)
      .Press(L"OK");
  RecordingRunner runner;
  EXPECT_FALSE(RegisterDatabaseClient(runner));
  ui.Verify();
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_THAT(shown, HasSubstr(L"O cliente do banco de dados Firebird não foi registrado nesta máquina: o programa " +
                               ShortFolder(root + L"\\bin") + L"\\instclient.exe não foi encontrado.\r\n\r\n"
                               L"Depois da instalação, execute \"instclient.exe i fbclient\" na pasta bin do "
                               L"servidor Firebird."));
}

// Unattended (no message windows): the reason goes to the install log, and
// a registration that runs is logged with its command.
TEST(DatabaseCommands, ClientRegistrationInTheInstallLog) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring root = sandbox.path() + L"Firebird 3_0";
  ForceFolders(root + L"\\bin");
  qrx::test::ServerRegistration registration(root + L"\\", KEY_WOW64_32KEY);
  std::vector<std::wstring> lines;
  TInstallLog::Instance().Reset();
  TInstallLog::Instance().Forward([&lines](const std::wstring& line) { lines.push_back(line.substr(24)); }, L"");
  SetMessagesSuppressed(true);
  RecordingRunner runner;
  const bool missing = RegisterDatabaseClient(runner);
  PlaceFixture(QRX_DB_RECORDER, root + L"\\bin", L"instclient.exe");
  const bool registered = RegisterDatabaseClient(runner);
  SetMessagesSuppressed(false);
  TInstallLog::Instance().Reset();

  EXPECT_FALSE(missing);
  EXPECT_TRUE(registered);
  const std::wstring program = ShortFolder(root + L"\\bin") + L"\\instclient.exe";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::StartsWith(L"Aviso (sem janela, resposta OK): O cliente do banco de dados Firebird "
                                            L"não foi registrado nesta máquina: o programa "));
  EXPECT_THAT(lines[0], HasSubstr(L"instclient.exe não foi encontrado."));
  EXPECT_TRUE(SameText(lines[1], L"Registro do cliente do banco de dados: \"" + program + L"\" i fbclient"))
      << WideToUtf8(lines[1]);
}

// ---------------------------------------------------------------------------
// Services, under the Windows version that Wine reports to the program.

// The child half: runs only when started by RealWindowsVersionDecides.
TEST(DatabaseVersionChild, CheckUnderReportedVersion) {
  wchar_t expect[16] = {};
  if (!GetEnvironmentVariableW(L"QRX_DB_CHILD_CODE", expect, 16)) GTEST_SKIP() << "runs as a child program only";
  const unsigned char code = static_cast<unsigned char>(_wtoi(expect));
  ASSERT_EQ(GetWindowsVersionCode(), code);
  const std::wstring service = L"FirebirdServerQrxVersion";

  UiDriver ui;
  std::wstring shown;
  ui.WhenCaption(L"Warning").Read(&shown).Press(L"OK");
  RecordingRunner runner;
  int removals = 0;
  TCheckEnvironment env;  // the real version code
  env.Runner = &runner;
  env.RunRemoval = [&removals] { ++removals; };
  EXPECT_TRUE(CheckIBInstalled(env));
  ui.Verify();
  // On every release the stopped service was started and its program's
  // version asked; the firewall is opened the way the release has.
  EXPECT_EQ(qrx::test::ServiceState(service), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_THAT(shown, HasSubstr(kFirebird207));
  EXPECT_EQ(removals, 1);
  ASSERT_FALSE(runner.runs.empty());
  EXPECT_THAT(runner.runs.back().second, HasSubstr(code <= wvVista ? L"firewall add portopening" : L"add rule"));
}

// The tests' Windows is the one customers run.
TEST(DatabaseVersion, TestPrefixReportsWindows10) {
  EXPECT_EQ(GetWindowsVersionCode(), wv10) << "the test prefix should report Windows 10 (HKCU\\Software\\Wine "
                                              "Version=win10)";
}

TEST(DatabaseVersion, RealWindowsVersionDecides) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring server =
      PlaceFixture(QRX_DB_FB207, sandbox.path() + L"Firebird 2_0\\bin", L"fbserver.exe");
  for (auto [version, code] : {std::pair{L"winxp", wvXP}, std::pair{L"win7", wv7}}) {
    SCOPED_TRACE(WideToUtf8(version));
    qrx::test::TestService service(L"FirebirdServerQrxVersion", L"\"" + server + L"\" -s");
    const std::wstring exe = std::wstring(L"qrxdb_") + version + L".exe";
    const std::wstring child = sandbox.path() + exe;
    ASSERT_TRUE(CopyFileW(ModuleFileName().c_str(), child.c_str(), FALSE));
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + exe;
    qrx::test::RegistryValue wineVersion(HKEY_CURRENT_USER, L"\\" + key, L"Version", version, true);
    SetEnvironmentVariableW(L"QRX_DB_CHILD_CODE", IntToStr(code).c_str());
    RunningProgram run(child, L"--gtest_filter=DatabaseVersionChild.*");
    SetEnvironmentVariableW(L"QRX_DB_CHILD_CODE", nullptr);
    ASSERT_TRUE(run.WaitEnded(120000));
    EXPECT_EQ(run.ExitCode(), 0u) << "the child's test failed (see its output above)";
  }
}

// ---------------------------------------------------------------------------
// Servers that run as services, under the Windows the test prefix reports
// (Windows 10): a service has no window there.

// A current Firebird 2.5.9 runs as a service and its client library lies in
// the system folder: it is a server, not a client. No question, nothing
// stopped or removed, the server's action is skipped.
TEST(DatabaseServices, CurrentFirebirdServiceIsLeftAlone) {
  ASSERT_EQ(GetWindowsVersionCode(), wv10);
  Sandbox sandbox(L"qrx_db_");
  const std::wstring server = PlaceFixture(QRX_DB_FB259, sandbox.path() + L"Firebird_2_5\\bin", L"fbserver.exe");
  qrx::test::TestService service(L"FirebirdServerQrxCurrent", L"\"" + server + L"\" -s DefaultInstance");
  ASSERT_TRUE(service.Start());
  qrx::test::SystemFile client(QRX_DB_GDS32_NEW, L"gds32.dll");

  UiDriver ui(std::chrono::seconds(5));  // any question fails the test
  RecordingRunner runner;
  TCheckEnvironment env;  // the real version code
  env.Runner = &runner;
  env.RunRemoval = [] { ADD_FAILURE() << "a current server is not removed"; };
  EXPECT_FALSE(CheckIBInstalled(env));
  EXPECT_FALSE(ui.TimedOut()) << "a question was asked";
  EXPECT_EQ(qrx::test::ServiceState(service.Name()), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_TRUE(FileExists(server));
}

// An old Firebird 2.0.7 runs as a service: the question names its version,
// and on OK the removal stops the service through the service manager and
// deletes it (no uninstaller is registered: its folder is disabled).
TEST(DatabaseServices, OldFirebirdServiceIsStoppedAndDeleted) {
  ASSERT_EQ(GetWindowsVersionCode(), wv10);
  Sandbox sandbox(L"qrx_db_");
  const std::wstring bin = sandbox.path() + L"Firebird_2_0\\bin";
  const std::wstring server = PlaceFixture(QRX_DB_FB207, bin, L"fbserver.exe");
  // It stops slowly and leaves a mark once stopped: only a stop through
  // the service manager leaves it (an ended process leaves none).
  qrx::test::TestService service(L"FirebirdServerQrxOld", L"\"" + server + L"\" -s -slowstop");
  ASSERT_TRUE(service.Start());

  UiDriver ui;
  std::wstring shown;
  ui.WhenCaption(L"Warning").Read(&shown).Press(L"OK");
  RecordingRunner runner;
  TCheckEnvironment env;  // the real version code and the real removal window
  env.Runner = &runner;
  EXPECT_TRUE(CheckIBInstalled(env));
  ui.Verify();
  EXPECT_THAT(shown, HasSubstr(kFirebird207));
  EXPECT_TRUE(FileExists(bin + L"_\\parado.txt")) << "the service was not stopped through the service manager";
  EXPECT_FALSE(service.Exists());
  EXPECT_FALSE(DirectoryExists(bin));
}

// Firebird 3 and later: firebird.exe at the server's root, no bin folder.
// Its version comes from that program.
TEST(DatabaseServices, VersionOfAFirebird3Service) {
  Sandbox sandbox(L"qrx_db_");
  const std::wstring server = PlaceFixture(QRX_DB_FB259, sandbox.path() + L"Firebird_3_0", L"firebird.exe");
  qrx::test::TestService service(L"FirebirdServerQrxThree", L"\"" + server + L"\" -s DefaultInstance");
  ASSERT_TRUE(service.Start());
  bool isFirebird = false;
  std::wstring version;
  GetServerVersionFromServices(isFirebird, version);
  EXPECT_TRUE(isFirebird);
  EXPECT_EQ(version, L"2.5.9.27139");
}

}  // namespace
}  // namespace qrx::database
