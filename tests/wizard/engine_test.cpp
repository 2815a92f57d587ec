// Headless tests of the install engine: copy phases, actions, rollback,
// caminho.ini, program-list entry and the registration run.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "definition/InstallConsts.h"
#include "definition/MadeFolders.h"
#include "support/PendingRenames.h"
#include "support/InstallLog.h"
#include "support/QRXRegistry.h"
#include "support/RegistryValues.h"
#include "support/QRXUtil.h"
#include "support/RelativeFiles.h"
#include "support/RestartManager.h"
#include "support/Strings.h"
#include "database/UnitRemoveFIB.h"
#include "wizard/InstallEngine.h"
#include "wizard/UnattendedUI.h"
#include "WizardFakes.h"

// Failures show a registry value as its name, type and data.
namespace qrx {
void PrintTo(const TRegistryValue& value, std::ostream* out) { *out << WideToUtf8(RegistryValueText(value)); }
}  // namespace qrx

using namespace qrx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace qrx::wizardtest;

namespace {

// Windows' list of file renames at the next start (pairs of names; an empty
// second name deletes).
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The list as pairs of names, flat.
std::vector<std::wstring> PendingRenames() {
  std::vector<std::wstring> list;
  for (const auto& entry : ReadPendingRenames()) {
    list.push_back(entry.Source);
    list.push_back(entry.Target);
  }
  return list;
}

void SetPendingRenames(const std::vector<std::wstring>& list) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (list.empty()) {
    RegDeleteValueW(key, L"PendingFileRenameOperations");
  } else {
    std::wstring data;
    for (const auto& name : list) data += name + L'\0';
    data += L'\0';
    RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

class EngineTest : public ::testing::Test {
 protected:
  std::wstring root, package, dest;
  std::wstring product;
  std::unique_ptr<TInstallIni> ini;
  ScriptedUI ui;
  FakeServices services;
  std::unique_ptr<TInstallEngine> engine;

  void SetUp() override {
    root = GetSpecialFolder(sfTemp) + L"qrx_wizard_" + NewGuidText() + L"\\";
    package = root + L"pkg\\";
    dest = root + L"Destino Teste";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(package.c_str(), nullptr);
    product = L"QRX Teste Assistente " + NewGuidText().substr(0, 8);
    services.regRoot = L"\\Software\\Quarix\\Tests\\" + product + L"\\";
  }

  void TearDown() override {
    engine.reset();
    ini.reset();
    SetInstallPathProvider(nullptr);
    SetProgramMenuPathProvider(nullptr);
    try {
      DeleteFolderTree(root);
    } catch (...) {
    }
    TQRXRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    reg.DeleteKey(L"\\Software\\Quarix\\Tests\\" + product);
    reg.SetRootKey(HKEY_CURRENT_USER);
    reg.DeleteKey(L"\\Software\\Quarix\\Tests\\" + product);
    reg.DeleteKey(L"\\Software\\Quarix\\Uninstall\\" + product);
  }

  // Header plus the given detail sections.
  void Define(const std::wstring& details, const std::wstring& aplicativo = L"app.exe") {
    WriteIniFile(package + L"Install.ini", L"[Instalação]\r\nNome=" + product + L"\r\nAplicativo=" + aplicativo +
                                                L"\r\nPasta=Quarix\\Teste\r\nMenu=Quarix Teste\r\n" + details);
    ini = std::make_unique<TInstallIni>(package + L"Install.ini");
    engine = std::make_unique<TInstallEngine>(*ini, ui, services, package);
    engine->Destination = dest;
    engine->MenuFolder = L"Quarix Teste";
    TInstallEngine* e = engine.get();
    SetInstallPathProvider([e]() { return e->Destination; });
    SetProgramMenuPathProvider([e]() { return e->MenuFolder; });
  }

  void Package(const std::wstring& name, const std::string& data) { WriteText(package + name, data); }
  std::wstring D(const std::wstring& name) { return IncludeTrailingBackslash(dest) + name; }
};

// ---------------------------------------------------------------------------

TEST(EnginePlain, HexTextToBytes) {
  EXPECT_THAT(HexTextToBytes(L"0aFF10", L"v"), ElementsAre(0x0a, 0xff, 0x10));
  EXPECT_TRUE(HexTextToBytes(L"", L"v").empty());
  for (const wchar_t* bad : {L"abc", L"0g", L"0a ff", L"0x0a"}) {
    try {
      HexTextToBytes(bad, L"Chave");
      ADD_FAILURE() << "accepted " << WideToUtf8(bad);
    } catch (const Exception& e) {
      EXPECT_THAT(WideToUtf8(e.Message()), HasSubstr("Chave"));
    }
  }
}

TEST(EnginePlain, RegistryValueConversions) {
  EXPECT_EQ(RegistryNumericValue(L"10"), 10);
  EXPECT_EQ(RegistryNumericValue(L"$10"), 16);
  EXPECT_EQ(RegistryNumericValue(L"-5"), -5);
  EXPECT_THROW(RegistryNumericValue(L"dez"), Exception);
  EXPECT_THROW(RegistryNumericValue(L"99999999999"), Exception);
  EXPECT_TRUE(RegistryBooleanValue(L"TRUE"));
  EXPECT_FALSE(RegistryBooleanValue(L"false"));
  EXPECT_TRUE(RegistryBooleanValue(L"2"));
  EXPECT_FALSE(RegistryBooleanValue(L"0"));
  EXPECT_THROW(RegistryBooleanValue(L"sim"), Exception);
}

TEST(EnginePlain, MenuFolderAndSummary) {
  EXPECT_EQ(ComposeMenuFolder(L"Acessórios", L"Quarix\\Sistema"), L"Acessórios\\Sistema");
  EXPECT_EQ(ComposeMenuFolder(L"Acessórios", L"Sistema"), L"Acessórios");
  EXPECT_EQ(ComposeMenuFolder(L"Acessórios", L"Quarix\\Sistema\\"), L"Acessórios\\Sistema");
  EXPECT_EQ(ComposeMenuFolder(L"X", L""), L"X");
  EXPECT_THAT(ConfirmationLines(L"Prod", L"C:\\P", L"M"),
              ElementsAre(L"", L"O Prod será instalado na pasta:", L"> C:\\P", L"", L"Pasta no menu iniciar:", L"> M",
                          L"", L"Modo de instalação:", L"> Completo"));
  EXPECT_EQ(CopyPercent(0, 0), 100);
  EXPECT_EQ(CopyPercent(1, 3), 33);
  EXPECT_EQ(CopyPercent(3, 3), 100);
}

TEST(EnginePlain, SlowInfoCacheLayout) {
  EXPECT_EQ(sizeof(TSlowInfoCache), 552u);
  EXPECT_EQ(offsetof(TSlowInfoCache, InstallSize), 8u);
  EXPECT_EQ(offsetof(TSlowInfoCache, LastUsed), 16u);
  EXPECT_EQ(offsetof(TSlowInfoCache, Frequency), 24u);
  EXPECT_EQ(offsetof(TSlowInfoCache, Name), 28u);
}

// The two phases: fixed folders first, free folder texts second; Tipo 0,
// kept and replaced files, and the log entries each leaves.
TEST_F(EngineTest, CopyPhases) {
  Define(L"[Arquivos]\r\n"
         L"a.txt=1;;1;1;0\r\n"
         L"skip.txt=0;;1;1;0\r\n"
         L"keep.txt=1;;0;1;0\r\n"
         L"over.txt=1;;1;0;0\r\n"
         L"free.txt=9;[INSTALLPATH]\\Livre;1;1;0\r\n"
         L"empty.txt=1;;1;1;0\r\n");
  for (auto n : {L"a.txt", L"skip.txt", L"keep.txt", L"over.txt", L"free.txt"}) Package(n, "novo");
  Package(L"empty.txt", "");
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"keep.txt"), "antigo");
  WriteText(D(L"over.txt"), "antigo");
  ini->LoadDetails();
  TUnInstallLog log(product, D(L"app.exe"));

  ASSERT_TRUE(engine->CopyFiles(true, log));
  EXPECT_EQ(ui.overallMax, 6);
  EXPECT_EQ(ui.overallPos, 5);  // every entry but the free one, Tipo 0 included
  EXPECT_TRUE(FileExists(D(L"a.txt")));
  EXPECT_FALSE(FileExists(D(L"skip.txt")));
  EXPECT_EQ(ReadFileBytes(D(L"keep.txt")).size(), 6u);  // kept
  EXPECT_EQ(ReadFileBytes(D(L"over.txt")).size(), 4u);  // replaced
  EXPECT_EQ(ui.currentPos, 100);                        // the empty file counts as complete
  EXPECT_FALSE(FileExists(D(L"Livre\\free.txt")));
  EXPECT_THAT(ui.statuses, ::testing::Contains(L"Copiando arquivo a.txt..."));
  // a.txt and empty.txt were installed with ApagarDesinst, keep.txt was kept in place.
  EXPECT_EQ(log.Count(), 3);

  ASSERT_TRUE(engine->CopyFiles(false, log));
  EXPECT_EQ(ui.overallPos, 1);
  EXPECT_TRUE(FileExists(D(L"LIVRE\\free.txt")));
  EXPECT_EQ(log.Count(), 4);
  EXPECT_EQ(engine->InstalledBytes, 4 + 4 + 0 + 4);
}

// An archive entry: unpacked into its folder, three log entries, no copy of
// the archive left; an archive already at the destination is replaced. Each
// item is written under a temporary name beside its place and put there by
// rename, so a file already there is only replaced by a whole one.
TEST_F(EngineTest, ArchiveEntry) {
  Define(L"[Arquivos]\r\ndados.zip=1;;0;1;1\r\n");
  Package(L"dados.zip", "zipdata");
  services.archives[L"dados.zip"] = {{L"um.txt", "1"}, {L"dois.txt", "22"}, {L"tres.txt", "333"}};
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"dados.zip"), "old");
  WriteText(D(L"dois.txt"), "antigo");
  ini->LoadDetails();
  TUnInstallLog log(product, D(L"app.exe"));
  ASSERT_TRUE(engine->CopyFiles(true, log));
  EXPECT_FALSE(FileExists(D(L"dados.zip")));
  EXPECT_EQ(log.Count(), 3);
  auto bytes = ReadFileBytes(D(L"dois.txt"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "22");
  EXPECT_EQ(engine->InstalledBytes, 6);
  ASSERT_EQ(services.unpackedTo.size(), 3u);
  for (const auto& target : services.unpackedTo) {
    EXPECT_THAT(WideToUtf8(LongPathOf(ExtractFileDir(target))), HasSubstr(WideToUtf8(ExtractFileName(dest))));
    EXPECT_THAT(WideToUtf8(ExtractFileName(target)), ::testing::MatchesRegex(".*\\.txt\\.~qrxnew.*"));
    EXPECT_FALSE(FileExists(target));
  }
}

// Unattended, an archive that keeps failing is tried ten times more and then
// given up (the run fails and is undone), also when the system's reason
// differs from one try to the next.
TEST_F(EngineTest, UnattendedArchiveErrorGivesUpAfterTenTries) {
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\ndados.zip=1;;1;1;1\r\n");
  Package(L"app.exe", "app");
  Package(L"dados.zip", "zipdata");
  int tries = 0;
  TUnattendedInstallUI unattended(ui);
  unattended.RetryDelayMs = 0;
  TInstallEngine run(*ini, unattended, services, package);
  services.extractError = [&] {
    if (tries >= 50) run.CopyCancelled = true;  // a loop without end is stopped here
    return D(L"um.txt.~qrxnew") + std::to_wstring(++tries) + L": Access denied.";
  };
  run.Destination = dest;
  run.MenuFolder = engine->MenuFolder;
  SetInstallPathProvider([&run]() { return run.Destination; });
  EXPECT_EQ(run.RunInstall(), TInstallEngine::TRunEnd::Cancelled);
  EXPECT_TRUE(unattended.GaveUp());
  EXPECT_EQ(tries, 11);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_FALSE(FileExists(D(L"app.exe")));  // undone
  EXPECT_FALSE(FileExists(package + L"caminho.ini"));
}

// A folder text whose macro is unknown gives no full path: the run refuses
// it before anything is written or run, and says why.
TEST_F(EngineTest, DestinationThatIsNoFullPathIsRefused) {
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\ndados.txt=9;[INSTALLDIR]\\Dados;1;1;0\r\n"
         L"[Ações]\r\nA=1;nada.exe;0;setup.exe\r\n");
  Package(L"app.exe", "app");
  Package(L"dados.txt", "dados");
  Package(L"setup.exe", "MZ");
  try {
    engine->RunInstall();
    ADD_FAILURE() << "the run went on";
  } catch (const Exception& e) {
    EXPECT_THAT(WideToUtf8(e.Message()),
                HasSubstr(WideToUtf8(L"A pasta destino do arquivo dados.txt não é um caminho completo: \"\\DADOS\\\" "
                                     L"(de \"[INSTALLDIR]\\Dados\")")));
  }
  EXPECT_TRUE(services.commands.empty());
  EXPECT_FALSE(FileExists(D(L"app.exe")));
  EXPECT_FALSE(FileExists(L"\\DADOS\\dados.txt"));
}

// An action whose program is missing, or cannot start, says so in the log
// with the system's reason; the run goes on.
TEST_F(EngineTest, ActionThatCannotStartIsLoggedWithItsReason) {
  Define(L"[Ações]\r\nFalta=1;nada.exe;0;falta.exe /s\r\nRuim=1;nada.exe;0;ruim.exe\r\n", L"");
  Package(L"ruim.exe", "this is no program");
  services.realRun = true;
  std::vector<std::wstring> logged;
  TInstallLog::Instance().Reset();
  TInstallLog::Instance().Forward([&](const std::wstring& line) { logged.push_back(line.substr(24)); }, L"");
  ui.answers = {arOK};
  ini->LoadDetails();
  engine->RunActions();
  TInstallLog::Instance().Reset();
  auto has = [&](const std::wstring& part) {
    return std::any_of(logged.begin(), logged.end(),
                       [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
  };
  EXPECT_TRUE(has(L"Ação Falta: não foi possível executar falta.exe /s: " + SysErrorMessage(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(has(L"Ação Ruim: não foi possível iniciar " + package + L"ruim.exe: "));
  EXPECT_FALSE(has(L"Código de saída da ação Ruim"));
  ASSERT_EQ(ui.questions.size(), 1u);  // what the window says stays
  EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr("falta.exe /s"));
}

// A destination that cannot be made (a drive that is not there, a file in
// the path) ends the run at once, with the system's reason, before any
// question or retry.
TEST_F(EngineTest, DestinationThatCannotBeMadeFailsAtOnce) {
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n");
  Package(L"app.exe", "app");
  WriteText(root + L"arquivo.txt", "um arquivo, não uma pasta");
  std::vector<std::wstring> destinations = {root + L"arquivo.txt\\Produto"};
  if (GetDriveTypeW(L"Q:\\") == DRIVE_NO_ROOT_DIR) destinations.push_back(L"Q:\\x");
  for (const auto& d : destinations) {
    SCOPED_TRACE(WideToUtf8(d));
    engine->Destination = d;
    ui.questions.clear();
    const ULONGLONG start = GetTickCount64();
    try {
      engine->RunInstall();
      ADD_FAILURE() << "the run went on";
    } catch (const Exception& e) {
      const std::wstring prefix = L"Não foi possível criar a pasta destino " + d + L": ";
      EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
      EXPECT_GT(e.Message().size(), prefix.size() + 3);  // the reason
    }
    EXPECT_LT(GetTickCount64() - start, 2000u);
    EXPECT_TRUE(ui.questions.empty());
  }
}

// A file the run cannot replace because a program holds it: the question
// and the log name that program (here the test itself), as Restart Manager
// gives it. The test program binds a stand-in Restart Manager
// (restart_manager_standin.c): Wine's names no program.
TEST_F(EngineTest, LockedFileQuestionNamesTheProgramThatHoldsIt) {
  Define(L"[Arquivos]\r\ntravado.txt=1;;1;1;0\r\n", L"");
  Package(L"travado.txt", "novo");
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"travado.txt"), "antigo");
  // Nobody holds the file: no names.
  bool available = false;
  EXPECT_TRUE(ProgramsUsingFile(D(L"travado.txt"), &available).empty());
  EXPECT_TRUE(available);
  HANDLE locked = CreateFileW(D(L"travado.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  struct TClose {
    HANDLE h;
    ~TClose() { CloseHandle(h); }
  } close{locked};
  const HMODULE standIn = GetModuleHandleW(L"qrx_rm_standin.dll");
  ASSERT_NE(standIn, nullptr) << "the test program binds the stand-in Restart Manager";
  std::vector<std::wstring> logged;
  TInstallLog::Instance().Reset();
  TInstallLog::Instance().Forward([&](const std::wstring& line) { logged.push_back(line.substr(24)); }, L"");
  ui.answers = {arCancel};
  const auto end = engine->RunInstall();
  TInstallLog::Instance().Reset();
  EXPECT_EQ(end, TInstallEngine::TRunEnd::Cancelled);
  const std::wstring holder = ExtractFileName(ModuleFileName()) + L" (processo " +
                              std::to_wstring(GetCurrentProcessId()) + L")";
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr(WideToUtf8(L"\r\n\r\nProgramas que estão usando o arquivo: " + holder)));
  EXPECT_NE(std::find(logged.begin(), logged.end(), L"Arquivo em uso: " + ini->Arquivos()[0].FullName + L", por " + holder),
            logged.end());
  // Every session the adapter started is ended.
  auto sessionOpen = reinterpret_cast<BOOL (*)()>(reinterpret_cast<void*>(GetProcAddress(standIn, "StandInSessionOpen")));
  ASSERT_NE(sessionOpen, nullptr);
  EXPECT_FALSE(sessionOpen());
}

// A copy error asks Retry/Cancel until the user cancels; Retry copies again.
TEST_F(EngineTest, CopyErrorRetryThenCancel) {
  Define(L"[Arquivos]\r\nok.txt=1;;1;1;0\r\nfalta.txt=1;;1;1;0\r\n");
  Package(L"ok.txt", "ok");
  ini->LoadDetails();
  TUnInstallLog log(product, D(L"app.exe"));
  ui.answers = {arRetry, arCancel};
  EXPECT_FALSE(engine->CopyFiles(true, log));
  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_THAT(WideToUtf8(ui.questions[0]),
              HasSubstr(WideToUtf8(L"Erro ao copiar arquivo " + D(L"falta.txt") + L" ao destino ")));
  EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr("Clique em Repetir para tentar novamente"));
  EXPECT_TRUE(engine->CopyCancelled);
  EXPECT_EQ(ui.overallPos, 1);  // the failed entry is not counted

  // Retry succeeds once the source is there.
  ui.questions.clear();
  engine->CopyCancelled = false;
  ui.answers = {arRetry};
  services.onRun = nullptr;
  ui.onProcessMessages = [&]() {
    if (!ui.questions.empty() && !FileExists(package + L"falta.txt")) Package(L"falta.txt", "x");
  };
  EXPECT_TRUE(engine->CopyFiles(true, log));
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_TRUE(FileExists(D(L"falta.txt")));
}

// The condition table of the action loop, and what each action does.
TEST_F(EngineTest, ActionTable) {
  Define(L"[Ações]\r\n"
         L"Rodando=0;running.exe;0;cmd0\r\n"
         L"NaoRodando=0;stopped.exe;0;cmd-never-0\r\n"
         L"Parado=1;stopped.exe;0;cmd1\r\n"
         L"ParadoNao=1;running.exe;0;cmd-never-1\r\n"
         L"Carregada=2;loaded.dll;0;cmd2\r\n"
         L"CarregadaNao=2;missing.dll;0;cmd-never-2\r\n"
         L"NaoCarregada=3;missing.dll;1;Mensagem;com;pontos\r\n"
         L"NaoCarregadaNao=3;loaded.dll;0;cmd-never-3\r\n"
         L"Macro=4;isibinstalled;0;fbsetup.exe /silent\r\n"
         L"OutraMacro=4;OTHER;0;cmd-never-4\r\n"
         L"Desconhecida=7;running.exe;0;cmd-never-7\r\n"
         L"AcaoDesconhecida=0;running.exe;5;nada\r\n");
  for (const wchar_t* program : {L"cmd0.exe", L"cmd1.exe", L"cmd2.exe", L"fbsetup.exe"}) Package(program, "MZ");
  services.running = {L"RUNNING.EXE"};
  services.loaded = {L"loaded.dll"};
  ini->LoadDetails();
  engine->RunActions();
  auto quoted = [&](const wchar_t* program) { return L"\"" + package + program + L"\""; };
  EXPECT_THAT(services.commands, ElementsAre(quoted(L"cmd0.exe"), quoted(L"cmd1.exe"), quoted(L"cmd2.exe"),
                                             quoted(L"fbsetup.exe") + L" /silent"));
  EXPECT_THAT(ui.informed, ElementsAre(L"Mensagem;com;pontos"));
  EXPECT_EQ(services.ibChecks, 1);
  EXPECT_EQ(services.clientRegistrations, 1);
  EXPECT_EQ(ui.steps, 12);
  EXPECT_THAT(ui.statuses, ::testing::Contains(L"Executando ação Macro..."));

  // A macro check that says no runs neither the action nor the client registration.
  services.commands.clear();
  services.ibAnswer = false;
  services.clientRegistrations = 0;
  engine->RunActions();
  EXPECT_THAT(services.commands, ElementsAre(quoted(L"cmd0.exe"), quoted(L"cmd1.exe"), quoted(L"cmd2.exe")));
  EXPECT_EQ(services.clientRegistrations, 0);
}

// Where the program of an action is looked for: the package folder for a
// relative name, the system folder for a bare name, an absolute path as
// written; never outside the package for a relative name.
TEST_F(EngineTest, ActionProgramLocations) {
  Package(L"setup.exe", "MZ");
  CreateDirectoryW((package + L"Sub Pasta").c_str(), nullptr);
  Package(L"Sub Pasta\\inst.exe", "MZ");
  WriteText(root + L"fora.exe", "MZ");
  const std::wstring system = GetSpecialFolder(sfSystem);
  ASSERT_TRUE(FileExists(system + L"cmd.exe"));
  struct Case {
    std::wstring line, application, commandLine;
  } cases[] = {
      {L"setup.exe /s", package + L"setup.exe", L"\"" + package + L"setup.exe\" /s"},
      {L"  \"setup.exe\"/s", package + L"setup.exe", L"\"" + package + L"setup.exe\"/s"},
      {L"setup /s", package + L"setup.exe", L"\"" + package + L"setup.exe\" /s"},
      {L"Sub Pasta\\inst.exe -q", package + L"Sub Pasta\\inst.exe", L"\"" + package + L"Sub Pasta\\inst.exe\" -q"},
      {L"\"Sub Pasta\\inst.exe\"", package + L"Sub Pasta\\inst.exe", L"\"" + package + L"Sub Pasta\\inst.exe\""},
      {L"cmd.exe /c exit 3", system + L"cmd.exe", L"\"" + system + L"cmd.exe\" /c exit 3"},
      {root + L"fora.exe /x", root + L"fora.exe", L"\"" + root + L"fora.exe\" /x"},
      {L"..\\fora.exe", L"", L""},
      {L"fora.exe", L"", L""},
      {L"Sub Pasta\\cmd.exe", L"", L""},
      {L"naoexiste.exe /s", L"", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.line));
    TActionProgram program = ResolveActionProgram(c.line, package, system);
    EXPECT_TRUE(SameText(program.Application, c.application)) << WideToUtf8(program.Application);
    EXPECT_TRUE(SameText(program.CommandLine, c.commandLine)) << WideToUtf8(program.CommandLine);
  }
}

// Through the real services: an action naming a bare program runs the
// package's copy, not the one beside the running program (the first place
// Windows searches); a program that is in neither place is refused with an
// error and the loop goes on.
TEST_F(EngineTest, ActionRunsThePackageProgram) {
  const std::wstring probe = L"qrx_action_probe.exe";
  ASSERT_TRUE(FileExists(ModuleFolder() + probe));
  ASSERT_TRUE(CopyFileW((ModuleFolder() + probe).c_str(), (package + probe).c_str(), FALSE));
  const std::wstring marker = root + L"marcador.txt";
  Define(L"[Ações]\r\nFalta=1;nada.exe;0;naoexiste.exe /s\r\nSonda=1;nada.exe;0;" + probe + L" \"" + marker +
         L"\"\r\n");
  ini->LoadDetails();
  TInstallServices real;
  TInstallEngine runner(*ini, ui, real, package);
  runner.RunActions();
  ASSERT_TRUE(FileExists(marker));
  auto bytes = ReadFileBytes(marker);
  std::wstring started(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  EXPECT_TRUE(SameText(started, package + probe)) << WideToUtf8(started);
  EXPECT_THAT(ui.questions, ElementsAre(L"Não foi possível executar a ação Falta!\r\n\r\nO programa do comando "
                                        L"naoexiste.exe /s não foi encontrado no pacote de instalação."));
}

// A completed run: files, caminho.ini with the hand-over values, the
// program-list entry and its cache record.
TEST_F(EngineTest, CompletedRun) {
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\nleia.txt=1;;1;0;0\r\n[Ações]\r\nA=1;nada.exe;0;setup.exe\r\n");
  Package(L"app.exe", std::string(3000, 'x'));
  Package(L"leia.txt", "leia");
  Package(L"setup.exe", "MZ");
  engine->MenuFolder = L"Outro Menu";
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed);
  EXPECT_EQ(services.uninstallerProvided, 1);
  EXPECT_FALSE(ui.cancelEnabled);
  EXPECT_THAT(services.commands, ElementsAre(L"\"" + package + L"setup.exe\""));

  const std::wstring caminho = package + L"caminho.ini";
  ASSERT_TRUE(FileExists(caminho));
  EXPECT_EQ(IniValue(caminho, L"Instalacao", L"Diretorio"), dest + L"\\");
  EXPECT_EQ(IniValue(caminho, L"Instalacao", L"Executavel"), dest + L"\\app.exe");
  EXPECT_EQ(IniValue(caminho, L"Instalacao", L"Menu"), L"Outro Menu");
  EXPECT_EQ(IniValue(caminho, L"Uninstall", L"Exe"), dest + L"\\app.exe");
  EXPECT_EQ(IniValue(caminho, L"Uninstall", L"0"), GetFileTypePath(1, L"") + L"app.exe");  // resolved, short form
  EXPECT_EQ(IniValue(caminho, L"Uninstall", L"1"), L"<none>");  // leia.txt is not removed on uninstall

  TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(services.UninstallKeyRoot() + product));
  EXPECT_EQ(reg.ReadString(L"DisplayName"), product);
  EXPECT_EQ(reg.ReadString(L"UninstallString"), L"C:\\WINDOWS\\QRXUNI~1.EXE \"" + product + L"\"");
  EXPECT_EQ(reg.ReadString(L"DisplayVersion"), L"2.5.0.7");
  EXPECT_FALSE(reg.ReadString(L"Publisher").empty());
  EXPECT_FALSE(reg.ValueExists(L"HelpLink"));
  EXPECT_EQ(reg.ReadInteger(L"EstimatedSize", 0), 3);  // 3004 bytes in KiB, rounded up
  ASSERT_TRUE(reg.OpenKeyReadOnly(services.ARPCacheKeyRoot() + product));
  auto cache = reg.ReadBinaryData(L"SlowInfoCache");
  ASSERT_EQ(cache.size(), 552u);
  TSlowInfoCache record;
  memcpy(&record, cache.data(), sizeof(record));
  EXPECT_EQ(record.cbSize, 552u);
  EXPECT_EQ(record.InstallSize, 3004);
  EXPECT_NE(record.LastUsed.dwHighDateTime, 0u);
}

// Cancel in the copy error question of the first phase: no action runs, the
// files logged so far are deleted, nothing is handed over.
TEST_F(EngineTest, CancelledRunRollsBack) {
  Define(L"[Arquivos]\r\num.txt=1;;1;1;0\r\nmantido.txt=1;;1;0;0\r\nfalta.txt=1;;1;1;0\r\n"
         L"[Ações]\r\nA=1;nada.exe;0;setup.exe\r\n");
  Package(L"um.txt", "1");
  Package(L"mantido.txt", "2");
  ui.answers = {arCancel};
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Cancelled);
  EXPECT_FALSE(FileExists(D(L"um.txt")));
  EXPECT_FALSE(FileExists(D(L"mantido.txt")));  // created by the run, though not in the log
  EXPECT_FALSE(DirectoryExists(dest));           // so was the destination folder
  EXPECT_TRUE(services.commands.empty());
  EXPECT_FALSE(FileExists(package + L"caminho.ini"));
  EXPECT_EQ(ui.statuses.back(), L"Desfazendo arquivos copiados...");
  TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKeyReadOnly(services.UninstallKeyRoot() + product));
}

// The user confirms cancelling while an action's program runs: the loop
// stops after that action (the next one does not run), then the run rolls
// back; no entry, no caminho.ini.
TEST_F(EngineTest, CancelDuringActionsStopsAfterTheCurrentOne) {
  Define(L"[Arquivos]\r\num.txt=1;;1;1;0\r\nlivre.txt=9;[INSTALLPATH]\\L;1;1;0\r\n"
         L"[Ações]\r\nA=1;nada.exe;0;setup.exe\r\nB=1;nada.exe;0;outro.exe\r\n");
  Package(L"um.txt", "1");
  Package(L"livre.txt", "2");
  Package(L"setup.exe", "MZ");
  Package(L"outro.exe", "MZ");
  services.onRun = [&]() { engine->CopyCancelled = true; };
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Cancelled);
  EXPECT_THAT(services.commands, ElementsAre(L"\"" + package + L"setup.exe\""));
  EXPECT_FALSE(FileExists(D(L"um.txt")));
  EXPECT_FALSE(FileExists(D(L"L\\livre.txt")));
  EXPECT_FALSE(FileExists(package + L"caminho.ini"));
  TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKeyReadOnly(services.UninstallKeyRoot() + product));
}

// Every file is written under a temporary name and renamed into place: at
// the moment a file is put in place, the earlier one is aside, the new one
// is whole under its temporary name, and its final name is free.
TEST_F(EngineTest, FilesArePlacedByRename) {
  Define(L"[Arquivos]\r\ntroca.txt=1;;1;1;0\r\n", L"");
  Package(L"troca.txt", std::string(100000, 'n'));
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"troca.txt"), "antigo");
  std::vector<std::wstring> seen;
  BeforePlacingFile() = [&](const std::wstring& target) {
    seen.push_back(target);
    EXPECT_FALSE(FileExists(target));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((target + L".~qrxnew*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 100000u);
    FindClose(find);
  };
  struct TUnhook {
    ~TUnhook() { BeforePlacingFile() = nullptr; }
  } unhook;
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed);
  EXPECT_THAT(seen, ElementsAre(ini->Arquivos()[0].FullName));
  EXPECT_EQ(ReadFileBytes(D(L"troca.txt")).size(), 100000u);
}

// A file replaced while a program holds its earlier copy (a running
// program on Windows: renamed aside, not deletable): the run completes, the
// copy goes at the next restart, the log says so and the registration ends
// with a restart needed. (Wine deletes a running program's file, so the
// earlier copy is held open without delete sharing once it is aside.)
TEST_F(EngineTest, FileReplacedWhileInUseNeedsARestart) {
  Define(L"[Arquivos]\r\ntroca.txt=1;;1;1;0\r\n", L"");
  Package(L"troca.txt", "novo");
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"troca.txt"), "antigo");
  HANDLE held = INVALID_HANDLE_VALUE;
  BeforePlacingFile() = [&](const std::wstring& target) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((target + L".~qrx*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
      const std::wstring name = data.cFileName;
      if (name.find(L".~qrxnew") != std::wstring::npos) continue;
      held = CreateFileW((ExtractFilePath(target) + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    } while (held == INVALID_HANDLE_VALUE && FindNextFileW(find, &data));
    FindClose(find);
  };
  struct TUnhook {
    ~TUnhook() { BeforePlacingFile() = nullptr; }
  } unhook;
  const std::vector<std::wstring> before = PendingRenames();
  std::vector<std::wstring> logged;
  TInstallLog::Instance().Reset();
  TInstallLog::Instance().Forward([&](const std::wstring& line) { logged.push_back(line.substr(24)); }, L"");
  const auto end = engine->RunInstall();
  TInstallLog::Instance().Reset();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CloseHandle(held);
  SetPendingRenames(before);
  ASSERT_EQ(end, TInstallEngine::TRunEnd::Completed);
  const auto placed = ReadFileBytes(D(L"troca.txt"));
  EXPECT_EQ(std::string(placed.begin(), placed.end()), "novo");
  EXPECT_TRUE(engine->RestartPending);
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::wstring& line) {
    return StartsText(L"Arquivo substituído em uso: " + ini->Arquivos()[0].FullName + L" (a cópia anterior, ", line);
  }));
  EXPECT_EQ(IniValue(package + L"caminho.ini", L"Instalacao", L"Reiniciar"), L"1");
  TInstallIni launcherIni(package + L"Install.ini");
  TInstallEngine launcher(launcherIni, ui, services, package);
  SetInstallPathProvider([&]() { return launcher.Destination; });
  launcher.RunRegistration();
  EXPECT_TRUE(launcher.RestartPending);
}

// A package found damaged while the run writes it (its checksum fails) ends
// the run: no Retry/Cancel question (no retry can read it), the run is
// undone, and the damage passes out for the wizard to show and close.
TEST_F(EngineTest, DamagedPackageEndsTheRunUndoneWithoutAQuestion) {
  Define(L"[Arquivos]\r\num.txt=1;;1;1;0\r\ndois.txt=1;;1;1;0\r\n", L"");
  Package(L"um.txt", "1");
  Package(L"dois.txt", "2");
  // Writes what it is asked for, then meets damaged data.
  struct TDamagedSource : TFolderPackage {
    using TFolderPackage::TFolderPackage;
    std::wstring Write(const std::vector<TPlacement>& files, const std::atomic<bool>& stop,
                       const std::function<void(std::uint64_t)>& progress) override {
      TFolderPackage::Write(files, stop, progress);
      throw EPackageDamaged(kDamagedPackageText);
    }
  } damaged(package);
  engine->Source = &damaged;
  EXPECT_THROW(engine->RunInstall(), EPackageDamaged);
  EXPECT_TRUE(ui.questions.empty()) << WideToUtf8(ui.questions.front());
  EXPECT_FALSE(DirectoryExists(dest));
  engine->Source = nullptr;
}

// Nothing the run makes is opened to Users while it works (a standard user
// could plant a link in an open folder): the folders it made and the files
// it placed get their rights once the run has completed.
TEST_F(EngineTest, UsersGetAccessOnlyWhenTheRunHasCompleted) {
  Define(L"[Arquivos]\r\na.txt=9;[INSTALLPATH]\\sub;1;1;0\r\nb.txt=1;;1;1;0\r\n", L"");
  Package(L"a.txt", "a");
  Package(L"b.txt", "b");
  std::vector<std::wstring> grantedWhilePlacing;
  BeforePlacingFile() = [&](const std::wstring&) {
    grantedWhilePlacing.insert(grantedWhilePlacing.end(), services.granted.begin(), services.granted.end());
  };
  struct TUnhook {
    ~TUnhook() { BeforePlacingFile() = nullptr; }
  } unhook;
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed)
      << (ui.questions.empty() ? std::string() : WideToUtf8(ui.questions.front()));
  EXPECT_TRUE(grantedWhilePlacing.empty()) << WideToUtf8(grantedWhilePlacing.front());
  auto granted = [&](const std::wstring& path) {
    for (const auto& g : services.granted)
      if (SameText(ExcludeTrailingBackslash(LongPathOf(g)), ExcludeTrailingBackslash(LongPathOf(path)))) return true;
    return false;
  };
  EXPECT_TRUE(granted(dest));
  EXPECT_TRUE(granted(D(L"sub")));
  EXPECT_TRUE(granted(D(L"sub\\a.txt")));
  EXPECT_TRUE(granted(D(L"b.txt")));
}

// Users may modify the product's own files, never a file the run puts in
// the system folder: a standard user could otherwise replace a library that
// administrators' and services' processes load. Which rights the grant
// gives is checked on the list it builds (utilfiles_test), as Wine keeps no
// access lists.
TEST_F(EngineTest, FilesInTheSystemFolderGiveUsersNoRights) {
  const std::wstring systemName = L"qrx_sys_" + NewGuidText().substr(0, 8) + L".dll";
  const std::wstring systemFile = GetSpecialFolder(sfSystem) + systemName;
  struct TRemove {
    std::wstring path;
    ~TRemove() { DeleteFileW(path.c_str()); }
  } remove{systemFile};
  Define(L"[Arquivos]\r\n" + systemName + L"=3;;1;1;0\r\na.txt=1;;1;1;0\r\n", L"");
  Package(systemName, "s");
  Package(L"a.txt", "a");
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed)
      << (ui.questions.empty() ? std::string() : WideToUtf8(ui.questions.front()));
  ASSERT_TRUE(FileExists(systemFile));
  auto granted = [&](const std::wstring& path) {
    for (const auto& g : services.granted)
      if (SameText(ExcludeTrailingBackslash(LongPathOf(g)), ExcludeTrailingBackslash(LongPathOf(path)))) return true;
    return false;
  };
  EXPECT_TRUE(granted(D(L"a.txt")));
  EXPECT_FALSE(granted(systemFile));
  for (const auto& g : services.granted) {
    EXPECT_TRUE(InFolderTree(LongPathOf(g), LongPathOf(dest))) << WideToUtf8(g);
  }
}

// The names in a folder, sorted.
std::vector<std::wstring> NamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (data.cFileName[0] != L'.') names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// A run that stopped for good halfway (the process killed: neither undone
// nor completed) is undone from its journal at the next start: the earlier
// file is back, the run's file, its temporary file and the folder it made
// are gone, and so is the journal.
TEST(RunJournal, StoppedRunIsUndoneFromItsJournal) {
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_journal_" + NewGuidText() + L"\\";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring journal = RunJournalFile(root, L"Produto: teste/1");
  EXPECT_EQ(ExtractFileName(journal), L"Produto_ teste_1.qrxjournal");
  const std::wstring earlier = root + L"troca.txt", made = root + L"Nova\\novo.txt";
  WriteText(earlier, "antigo");
  {
    TRunRecord record;
    record.OpenJournal(journal);
    record.FoldersToCreate(root + L"Nova");
    CreateDirectoryW((root + L"Nova").c_str(), nullptr);
    record.TemporaryFile(made + L".~qrxnew1");
    WriteText(made + L".~qrxnew1", "novo");
    ASSERT_TRUE(record.PrepareTarget(made));
    ASSERT_TRUE(MoveFileW((made + L".~qrxnew1").c_str(), made.c_str()));
    record.TemporaryFile(earlier + L".~qrxnew2");
    WriteText(earlier + L".~qrxnew2", "nov");  // cut short
    ASSERT_TRUE(record.PrepareTarget(earlier));
    EXPECT_FALSE(FileExists(earlier));
  }  // the process ends here: no RollBack, no Commit
  ASSERT_TRUE(FileExists(journal));
  std::vector<TPendingRestore> pending;
  EXPECT_EQ(TRunRecord::Recover(journal, &pending), TRunRecord::TRecovery::RolledBack);
  EXPECT_TRUE(pending.empty());
  auto bytes = ReadFileBytes(earlier);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "antigo");
  EXPECT_FALSE(FileExists(made));
  EXPECT_FALSE(DirectoryExists(root + L"Nova"));
  EXPECT_FALSE(FileExists(journal));
  EXPECT_THAT(NamesIn(root), ElementsAre(L"troca.txt"));
  EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::None);
  EXPECT_EQ(RecoveryMessage(L"Quarix Vendas", TRunRecord::TRecovery::RolledBack, {}),
            L"A instalação anterior do Quarix Vendas foi interrompida antes de terminar. O que ela havia alterado "
            L"foi desfeito.");
  DeleteFolderTree(root);
}

// Steps noted in the journal ahead of time and never taken undo nothing:
// a file that was still to be replaced keeps its content, one still to be
// created is not looked for. A file that appears where none was noted is
// moved aside under a step noted then, and comes back.
TEST(RunJournal, StepsNotedAheadAndNeverTakenUndoNothing) {
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_journal_" + NewGuidText() + L"\\";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring journal = RunJournalFile(root, L"Produto");
  const std::wstring taken = root + L"troca.txt", untaken = root + L"manter.txt", fresh = root + L"novo.txt",
                     appeared = root + L"surgiu.txt";
  WriteText(taken, "antigo 1");
  WriteText(untaken, "antigo 2");
  {
    TRunRecord record;
    record.OpenJournal(journal);
    record.TemporaryFiles({taken + L".~qrxnew1", untaken + L".~qrxnew2", fresh + L".~qrxnew3", appeared + L".~qrxnew4"});
    WriteText(taken + L".~qrxnew1", "novo 1");
    WriteText(untaken + L".~qrxnew2", "novo 2");
    WriteText(appeared + L".~qrxnew4", "novo 4");
    record.PlanTargets({taken, untaken, fresh, appeared});
    ASSERT_TRUE(record.PrepareTarget(taken));
    ASSERT_TRUE(MoveFileW((taken + L".~qrxnew1").c_str(), taken.c_str()));
    WriteText(appeared, "de outro programa");
    ASSERT_TRUE(record.PrepareTarget(appeared));
    ASSERT_TRUE(MoveFileW((appeared + L".~qrxnew4").c_str(), appeared.c_str()));
  }  // stopped before manter.txt and novo.txt were placed
  EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::RolledBack);
  auto content = [](const std::wstring& path) {
    auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(content(taken), "antigo 1");
  EXPECT_EQ(content(untaken), "antigo 2");
  EXPECT_EQ(content(appeared), "de outro programa");
  EXPECT_FALSE(FileExists(fresh));
  EXPECT_THAT(NamesIn(root), ElementsAre(L"manter.txt", L"surgiu.txt", L"troca.txt"));
  DeleteFolderTree(root);
}

// The program-list entry of an upgrade, and a key the run makes, from the
// journal of a run that stopped after writing them: the entry's values come
// back exactly (names, types, data; the run's additions gone, a value the run
// deleted back, the key made again if it went), the new key goes. A journal
// whose note of the earlier values was cut short names a key the run never
// wrote: it is left as it is.
namespace {
std::vector<TRegistryValue> ValuesOfMachineKey(const std::wstring& key) {
  HKEY open = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.substr(1).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &open) !=
      ERROR_SUCCESS)
    return {};
  std::vector<TRegistryValue> values = RegistryValuesOf(open);
  RegCloseKey(open);
  std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return values;
}

void SetMachineValue(const std::wstring& key, const TRegistryValue& value) {
  HKEY open = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.substr(1).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, &open, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(open, value.Name.c_str(), 0, value.Type, value.Data.empty() ? nullptr : value.Data.data(),
                 static_cast<DWORD>(value.Data.size()));
  RegCloseKey(open);
}

TRegistryValue Text(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
  return {name, type, std::vector<std::uint8_t>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}
}  // namespace

TEST(RunJournal, ProgramListEntryOfAnUpgradeComesBackExactly) {
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_journal_" + NewGuidText() + L"\\";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring tests = L"\\Software\\Quarix\\Tests\\QRX Journal " + NewGuidText().substr(1, 8);
  const std::wstring entry = tests + L"\\Entrada", made = tests + L"\\Nova", cut = tests + L"\\Cortada";
  const std::vector<TRegistryValue> earlier = {
      Text(L"", L"padrão"),
      Text(L"DisplayVersion", L"1.0"),
      Text(L"Nome\tcom tab %41\r\n", L"estranho"),
      Text(L"Pasta", L"%ProgramFiles%\\Quarix", REG_EXPAND_SZ),
      {L"Removido", REG_BINARY, {0x00, 0xff, 0x10}},
      {L"Tamanho", REG_DWORD, {0x2a, 0, 0, 0}},
      {L"Vazio", REG_BINARY, {}},
      Text(L"Vários", std::wstring(L"um\0dois\0", 8), REG_MULTI_SZ),
  };
  for (const auto& value : earlier) SetMachineValue(entry, value);
  SetMachineValue(cut, Text(L"Valor", L"antes"));
  ASSERT_EQ(ValuesOfMachineKey(entry), earlier);
  const std::wstring journal = RunJournalFile(root, L"Produto");
  {
    TRunRecord record;
    record.OpenJournal(journal);
    record.RegistryKeyToWrite(entry);
    record.RegistryKeyToWrite(made);
    SetMachineValue(entry, Text(L"DisplayVersion", L"2.0"));
    SetMachineValue(entry, {L"Tamanho", REG_SZ, {0x31, 0, 0, 0}});
    SetMachineValue(entry, Text(L"Novo", L"da execução"));
    HKEY open = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.substr(1).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &open),
              ERROR_SUCCESS);
    RegDeleteValueW(open, L"Removido");
    RegCloseKey(open);
    SetMachineValue(made, Text(L"Valor", L"novo"));
  }  // the process ends here: no RollBack, no Commit
  ASSERT_TRUE(FileExists(journal));
  EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::RolledBack);
  EXPECT_EQ(ValuesOfMachineKey(entry), earlier);
  TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists(made));

  // The key itself deleted after the note: made again with its values.
  {
    TRunRecord record;
    record.OpenJournal(journal);
    record.RegistryKeyToWrite(entry);
    TQRXRegistry all;
    all.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(all.DeleteKey(entry));
  }
  EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::RolledBack);
  EXPECT_EQ(ValuesOfMachineKey(entry), earlier);

  // A note of two values of which the journal holds one: never written.
  {
    TRunRecord record;
    record.OpenJournal(journal);
  }
  {
    const std::wstring lines = L"E\t" + cut + L"\t2\r\nV\t" + RegistryValueText(Text(L"Outro", L"x")) + L"\r\n";
    HANDLE h = CreateFileW(journal.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, lines.data(), static_cast<DWORD>(lines.size() * sizeof(wchar_t)), &put, nullptr);
    CloseHandle(h);
  }
  EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::RolledBack);
  EXPECT_EQ(ValuesOfMachineKey(cut), std::vector<TRegistryValue>{Text(L"Valor", L"antes")});

  TQRXRegistry all;
  all.SetRootKey(HKEY_LOCAL_MACHINE);
  all.DeleteKey(tests);
  DeleteFolderTree(root);
}

// A journal whose files lie on a drive that is gone (a share no longer
// connected): "not found" there says nothing of the files, so those steps
// are not taken as undone. The recovery says which, keeps its journal for
// the next start, and still undoes what it can reach.
TEST(RunJournal, FilesOnADriveThatIsGoneAreNotTakenAsUndone) {
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    const std::wstring drive = std::wstring(1, letter) + L":\\";
    if (GetFileAttributesW(drive.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_journal_" + NewGuidText() + L"\\";
    CreateDirectoryW(root.c_str(), nullptr);
    const std::wstring journal = RunJournalFile(root, L"Produto"), local = root + L"novo.txt";
    WriteText(local, "da execução");
    const std::wstring gone = drive + L"Produto\\app.exe", goneReplaced = drive + L"Produto\\dados.txt";
    const std::wstring text = L"\xFEFFI\t1234\r\nN\t" + local + L"\r\nN\t" + gone + L"\r\nR\t" + goneReplaced + L"\t" +
                              goneReplaced + L".~qrx12345678\r\n";
    WriteFileBytes(journal, text.data(), text.size() * sizeof(wchar_t));
    TRunRecord::TRecoveryReport report;
    EXPECT_EQ(TRunRecord::Recover(journal, nullptr, &report), TRunRecord::TRecovery::Failed);
    ASSERT_EQ(report.Failures.size(), 2u);
    EXPECT_TRUE(StartsText(goneReplaced + L" (", report.Failures[0])) << WideToUtf8(report.Failures[0]);
    EXPECT_TRUE(StartsText(gone + L" (", report.Failures[1])) << WideToUtf8(report.Failures[1]);
    EXPECT_FALSE(FileExists(local));
    EXPECT_TRUE(FileExists(journal));
    const std::wstring message = RecoveryReportMessage(L"Quarix Vendas", TRunRecord::TRecovery::Failed, report);
    EXPECT_TRUE(StartsText(L"A instalação anterior do Quarix Vendas foi interrompida antes de terminar e não pôde ser "
                           L"desfeita por completo.\r\n\r\nNão foi possível desfazer:\r\n" + goneReplaced + L" (",
                           message))
        << WideToUtf8(message);
    EXPECT_TRUE(EndsText(L"Enquanto isso o Quarix Vendas não pode ser instalado nem desinstalado.", message));
    // Asked again, the same.
    EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::Failed);
    EXPECT_TRUE(FileExists(journal));
    DeleteFolderTree(root);
    return;
  }
  GTEST_SKIP() << "every drive letter from Q to Y is taken";
}

// A folder of the destination swapped after the run has checked it (on
// Windows a standard user swaps it for a junction to the system folder; Wine
// shows no link made from outside, so the folder is renamed away and another
// one, standing for a folder outside the destination, takes its place). The
// run's work lands in the folder it checked, or is refused: the other folder
// keeps what it holds.
namespace {
std::string Content(const std::wstring& path) {
  if (!FileExists(path)) return "<missing>";
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The first name in `folder` that starts with `prefix`; empty when none.
std::wstring FirstNamed(const std::wstring& folder, const std::wstring& prefix) {
  for (const auto& name : NamesIn(IncludeTrailingBackslash(folder)))
    if (StartsText(prefix, name)) return name;
  return {};
}
}  // namespace

TEST_F(EngineTest, FolderSwappedBetweenCheckAndRenameWritesNothingOutside) {
  Define(L"[Arquivos]\r\na.txt=9;[INSTALLPATH]\\sub;1;1;0\r\n", L"");
  Package(L"a.txt", "novo");
  const std::wstring victim = root + L"vitima", moved = root + L"movida";
  CreateDirectoryW(victim.c_str(), nullptr);
  WriteText(victim + L"\\a.txt", "do sistema");
  bool swapped = false;
  BeforePlacingFile() = [&](const std::wstring&) {
    if (swapped) return;
    swapped = true;
    ASSERT_TRUE(MoveFileW(D(L"sub").c_str(), moved.c_str()));
    ASSERT_TRUE(MoveFileW(victim.c_str(), D(L"sub").c_str()));
  };
  struct TUnhook {
    ~TUnhook() { BeforePlacingFile() = nullptr; }
  } unhook;
  ui.answers = {arCancel};
  try {
    engine->RunInstall();
  } catch (const Exception& e) {
    ADD_FAILURE() << WideToUtf8(e.Message());
  }
  ASSERT_TRUE(swapped);
  // The other folder (now at dest\sub) holds its own file only, unchanged.
  EXPECT_EQ(Content(D(L"sub\\a.txt")), "do sistema");
  EXPECT_THAT(NamesIn(D(L"sub\\")), ElementsAre(L"a.txt"));
  // The run's file went where the run had checked, into the folder it
  // opened; or the rename was refused (Wine loses a folder handle whose
  // folder is renamed) and the run was cancelled.
  if (ui.questions.empty()) {
    EXPECT_EQ(Content(moved + L"\\a.txt"), "novo");
  }
}

TEST_F(EngineTest, FolderSwappedBeforeCommitDeletesNothingOutside) {
  Define(L"[Arquivos]\r\na.txt=9;[INSTALLPATH]\\sub;1;1;0\r\n", L"");
  Package(L"a.txt", "novo");
  CreateDirectoryW(dest.c_str(), nullptr);
  CreateDirectoryW(D(L"sub").c_str(), nullptr);
  WriteText(D(L"sub\\a.txt"), "antigo");
  const std::wstring victim = root + L"vitima", moved = root + L"movida";
  CreateDirectoryW(victim.c_str(), nullptr);
  std::wstring asideName;
  auto swapFolders = [&] {
    // The earlier file lies aside in sub; the folder outside gets a file of
    // that very name before the swap.
    asideName = FirstNamed(D(L"sub"), L"a.txt.~qrx");
    ASSERT_FALSE(asideName.empty());
    WriteText(victim + L"\\" + asideName, "do sistema");
    ASSERT_TRUE(MoveFileW(D(L"sub").c_str(), moved.c_str()));
    ASSERT_TRUE(MoveFileW(victim.c_str(), D(L"sub").c_str()));
  };
  engine->HandOver = [&](const std::wstring&) {
    swapFolders();
    return true;
  };
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed)
      << (ui.questions.empty() ? std::string() : WideToUtf8(ui.questions.front()));
  // Commit deleted nothing in the folder that took sub's place.
  ASSERT_FALSE(asideName.empty());
  EXPECT_EQ(Content(D(L"sub\\") + asideName), "do sistema");
}

TEST_F(EngineTest, FolderSwappedBeforeRollbackDeletesAndWritesNothingOutside) {
  Define(L"[Arquivos]\r\na.txt=9;[INSTALLPATH]\\sub;1;1;0\r\n", L"");
  Package(L"a.txt", "novo");
  CreateDirectoryW(dest.c_str(), nullptr);
  CreateDirectoryW(D(L"sub").c_str(), nullptr);
  WriteText(D(L"sub\\a.txt"), "antigo");
  const std::wstring victim = root + L"vitima", moved = root + L"movida";
  CreateDirectoryW(victim.c_str(), nullptr);
  WriteText(victim + L"\\a.txt", "do sistema");
  std::wstring asideName;
  auto swapFolders = [&] {
    asideName = FirstNamed(D(L"sub"), L"a.txt.~qrx");
    ASSERT_FALSE(asideName.empty());
    WriteText(victim + L"\\" + asideName, "outro do sistema");
    ASSERT_TRUE(MoveFileW(D(L"sub").c_str(), moved.c_str()));
    ASSERT_TRUE(MoveFileW(victim.c_str(), D(L"sub").c_str()));
    throw Exception(L"falha simulada na entrega");
  };
  engine->HandOver = [&](const std::wstring&) {
    swapFolders();
    return true;
  };
  EXPECT_THROW(engine->RunInstall(), Exception);
  ASSERT_FALSE(asideName.empty());
  // The rollback neither deleted nor replaced anything in the other folder.
  EXPECT_EQ(Content(D(L"sub\\a.txt")), "do sistema");
  EXPECT_EQ(Content(D(L"sub\\") + asideName), "outro do sistema");
}

// A recovery whose journal names files that are no longer the ones the run
// made or moved aside (another file of the same name stands there now)
// leaves them alone.
TEST(RunJournal, RecoveryRefusesFilesWhoseIdentityChanged) {
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_journal_" + NewGuidText() + L"\\";
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring journal = RunJournalFile(root, L"Produto");
  const std::wstring earlier = root + L"troca.txt", made = root + L"novo.txt";
  WriteText(earlier, "antigo");
  std::wstring aside;
  {
    TRunRecord record;
    record.OpenJournal(journal);
    record.TemporaryFiles({made + L".~qrxnew1", earlier + L".~qrxnew2"});
    WriteText(made + L".~qrxnew1", "novo");
    WriteText(earlier + L".~qrxnew2", "novo");
    ASSERT_TRUE(record.PrepareTarget(made));
    ASSERT_TRUE(MoveFileW((made + L".~qrxnew1").c_str(), made.c_str()));
    record.Placed(made);
    ASSERT_TRUE(record.PrepareTarget(earlier));
    aside = record.MovedAsideCopy(earlier);
    ASSERT_TRUE(MoveFileW((earlier + L".~qrxnew2").c_str(), earlier.c_str()));
    record.Placed(earlier);
    record.FlushIdentities();
  }  // stopped before commit
  // Other files take the names of the run's file and of the moved-aside
  // copy (each written beside and renamed over it, so it is another file).
  WriteText(made + L".outro", "de outro");
  ASSERT_TRUE(MoveFileExW((made + L".outro").c_str(), made.c_str(), MOVEFILE_REPLACE_EXISTING));
  WriteText(aside + L".outro", "de outro");
  ASSERT_TRUE(MoveFileExW((aside + L".outro").c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(TRunRecord::Recover(journal), TRunRecord::TRecovery::RolledBack);
  auto content = [](const std::wstring& path) {
    auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(content(made), "de outro");
  EXPECT_EQ(content(aside), "de outro");
  EXPECT_EQ(content(earlier), "novo");  // not replaced by a copy that is not the earlier file
  EXPECT_FALSE(FileExists(journal));
  DeleteFolderTree(root);
}

// A rollback that can't put an earlier file back now (the run's new file is
// held open by another program) schedules the restore for the next restart
// and tells the user which file it is.
TEST_F(EngineTest, RestoreThatCannotHappenNowIsScheduled) {
  Define(L"[Arquivos]\r\ntroca.txt=1;;1;1;0\r\ntravado.txt=1;;1;1;0\r\n");
  Package(L"troca.txt", "novo");
  Package(L"travado.txt", "novo");
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"troca.txt"), "antigo");
  WriteText(D(L"travado.txt"), "antigo");
  // travado.txt is in use (the run asks Retry/Cancel, the user cancels);
  // meanwhile another program opens the new troca.txt.
  HANDLE locked = CreateFileW(D(L"travado.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  HANDLE held = INVALID_HANDLE_VALUE;
  services.onLastError = [&]() {
    if (held == INVALID_HANDLE_VALUE)
      held = CreateFileW(D(L"troca.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  ui.answers = {arCancel};
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Cancelled);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CloseHandle(held);
  CloseHandle(locked);
  // (Windows' list names the file as the definition resolved it: the folder
  // in its short form; the user is shown its long form)
  const std::wstring troca = ini->Arquivos()[0].FullName;
  ASSERT_EQ(ui.informed.size(), 1u);
  EXPECT_TRUE(StartsText(L"O arquivo abaixo não pôde ser restaurado agora:\r\n\r\n" + D(L"troca.txt") + L" (",
                         ui.informed[0]))
      << WideToUtf8(ui.informed[0]);
  EXPECT_TRUE(EndsText(L")\r\n\r\nEle será restaurado quando o computador for reiniciado. Reinicie o computador para "
                       L"concluir.",
                       ui.informed[0]));
  // Windows' list of renames at the next start names the moved-aside copy;
  // the test's own pairs are taken out of it again.
  std::vector<std::wstring> renames = PendingRenames();
  bool named = false;
  std::vector<std::wstring> kept;
  for (size_t i = 0; i + 1 < renames.size(); i += 2) {
    if (renames[i].find(ExtractFilePath(troca)) == std::wstring::npos &&
        renames[i + 1].find(ExtractFilePath(troca)) == std::wstring::npos) {
      kept.insert(kept.end(), {renames[i], renames[i + 1]});
    } else if (renames[i].find(troca + L".~qrx") != std::wstring::npos &&
               renames[i + 1].find(troca) != std::wstring::npos) {
      named = true;
    }
  }
  SetPendingRenames(kept);
  EXPECT_TRUE(named);
}

// An upgrade over files the user changed: whichever way the run ends early
// (Cancel at the Retry/Cancel question of a file another program holds
// open, cancel confirmed on the progress page, an error at the program-list
// step), every file that was there comes back with its earlier content,
// nothing the run created stays, and no moved-aside copy is left behind.
TEST_F(EngineTest, UpgradeEndedEarlyLeavesEarlierFiles) {
  enum class End { LockedFileCancel, CancelOnProgressPage, ErrorAtProgramList };
  for (End end : {End::LockedFileCancel, End::CancelOnProgressPage, End::ErrorAtProgramList}) {
    SCOPED_TRACE(static_cast<int>(end));
    dest = root + L"Destino " + IntToStr(static_cast<int>(end));
    ui = ScriptedUI();
    services.commands.clear();
    services.onRun = nullptr;
    Define(L"[Arquivos]\r\n"
           L"troca.txt=1;;1;1;0\r\n"
           L"mantem.txt=1;;0;1;0\r\n"
           L"novo.txt=1;;1;1;0\r\n"
           L"novo2.txt=9;[INSTALLPATH]\\Sub\\Fundo;1;1;0\r\n"
           L"dados.zip=1;;0;1;1\r\n"
           L"travado.txt=1;;1;1;0\r\n"
           L"[Ações]\r\nA=1;nada.exe;0;setup.exe\r\n",
           end == End::ErrorAtProgramList ? L"naoexiste.exe" : L"app.exe");
    for (auto n : {L"troca.txt", L"mantem.txt", L"novo.txt", L"novo2.txt", L"travado.txt", L"dados.zip"}) Package(n, "novo");
    Package(L"setup.exe", "MZ");
    services.archives[L"dados.zip"] = {{L"item.txt", "item novo"}, {L"item2.txt", "item2"}};
    CreateDirectoryW(dest.c_str(), nullptr);
    const std::map<std::wstring, std::string> before = {{L"troca.txt", "do usuario 1"},
                                                       {L"mantem.txt", "do usuario 2"},
                                                       {L"travado.txt", "do usuario 3"},
                                                       {L"item.txt", "do usuario 4"},
                                                       {L"dados.zip", "zip antigo"}};
    for (const auto& [name, text] : before) WriteText(D(name), text);

    HANDLE held = INVALID_HANDLE_VALUE;
    if (end == End::LockedFileCancel) {
      held = CreateFileW(D(L"travado.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
      ui.answers = {arCancel};
    } else if (end == End::CancelOnProgressPage) {
      services.onRun = [&]() { engine->CopyCancelled = true; };
    }
    if (end == End::ErrorAtProgramList) {
      EXPECT_THROW(engine->RunInstall(), Exception);
    } else {
      EXPECT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Cancelled);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (end == End::LockedFileCancel) {
      ASSERT_EQ(ui.questions.size(), 1u);
      EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr("travado.txt"));
      EXPECT_TRUE(services.commands.empty());
    } else {
      EXPECT_THAT(services.commands, ElementsAre(L"\"" + package + L"setup.exe\""));
    }

    std::vector<std::wstring> left;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((D(L"*")).c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
      if (data.cFileName[0] != L'.') left.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre(L"dados.zip", L"item.txt", L"mantem.txt", L"travado.txt", L"troca.txt"));
    for (const auto& [name, text] : before) {
      auto bytes = ReadFileBytes(D(name));
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << WideToUtf8(name);
    }
    EXPECT_FALSE(FileExists(package + L"caminho.ini"));
    TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKeyReadOnly(services.UninstallKeyRoot() + product));
  }
}

// A completed upgrade keeps the new files and deletes the moved-aside copies.
TEST_F(EngineTest, CompletedUpgradeDropsMovedAsideCopies) {
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\ntroca.txt=1;;1;1;0\r\n");
  Package(L"app.exe", "MZ novo");
  Package(L"troca.txt", "novo");
  CreateDirectoryW(dest.c_str(), nullptr);
  WriteText(D(L"troca.txt"), "antigo");
  SetFileAttributesW(D(L"troca.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed);
  EXPECT_EQ(ReadFileBytes(D(L"troca.txt")).size(), 4u);
  EXPECT_EQ(engine->Record().Count(), 0u);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(D(L"*~qrx*").c_str(), &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

// A full disk: the copy that does not fit asks Retry/Cancel with the
// system's reason, and Cancel leaves nothing of the run on that drive.
TEST_F(EngineTest, FullDiskAsksAndLeavesNothing) {
  ULARGE_INTEGER total{};
  if (!GetDiskFreeSpaceExW(L"Q:\\", nullptr, &total, nullptr) || total.QuadPart > (4u << 20)) {
    GTEST_SKIP() << "no small drive Q: (the test mounts a 1 MB tmpfs there, which needs root)";
  }
  dest = L"Q:\\Produto\\Sistema";
  Define(L"[Arquivos]\r\npequeno.txt=1;;1;1;0\r\ngrande.bin=1;;1;1;0\r\n");
  Package(L"pequeno.txt", "cabe");
  Package(L"grande.bin", std::string(2 << 20, 'g'));
  ui.answers = {arRetry, arCancel};
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Cancelled);
  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr(WideToUtf8(L"Erro ao copiar arquivo " + D(L"grande.bin"))));
  // The reason names the temporary file the copy was writing beside its target.
  EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr("grande.bin.~qrxnew"));
  EXPECT_THAT(WideToUtf8(ui.questions[0]), HasSubstr("Disk full."));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"Q:\\*", &data);
  bool empty = true;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (data.cFileName[0] != L'.') empty = false;
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  EXPECT_TRUE(empty);
}

// The launcher's registration: registry values of every type with %n%
// expansion, shortcuts (new, existing, uninstall) and the uninstall log.
TEST_F(EngineTest, Registration) {
  const std::wstring key = L"Software\\Quarix\\Tests\\" + product;
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n"
         L"[Atalhos]\r\n1=Programa;1;Programa.lnk;0\r\n2=Desinstalar;1;Desinstalar.lnk;999\r\n3=Existe;1;Existe.lnk;0\r\n"
         L"[Registros]\r\n"
         L"1=$80000001;" + key + L";Texto;0;%1%Dados;%4%\r\n"
         L"2=$80000001;" + key + L";Numero;1;10\r\n"
         L"3=$80000001;" + key + L";Logico;2;True\r\n"
         L"4=$80000001;" + key + L";Binario;3;0aff\r\n"
         L"5=$80000001;" + key + L";;0;padrao\r\n"
         L"6=$80000001;" + key + L";Outro;9;ignorado\r\n");
  Package(L"app.exe", "MZ");
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Completed);
  WriteText(D(L"Existe.lnk"), "old");

  // A fresh engine, as in the launcher: the destination comes from caminho.ini.
  TInstallIni launcherIni(package + L"Install.ini");
  TInstallEngine launcher(launcherIni, ui, services, package);
  launcher.MenuFolder = L"Quarix Teste";
  SetInstallPathProvider([&]() { return launcher.Destination; });
  std::vector<std::wstring> logged;
  TInstallLog::Instance().Reset();
  TInstallLog::Instance().Forward([&](const std::wstring& line) { logged.push_back(line.substr(24)); }, L"");
  launcher.RunRegistration();
  TInstallLog::Instance().Reset();
  EXPECT_EQ(launcher.Destination, dest + L"\\");
  // The log names the hive of each value.
  EXPECT_NE(std::find(logged.begin(), logged.end(), L"Registro: HKEY_CURRENT_USER\\" + key + L" \"Numero\" = 10"),
            logged.end());
  // The folders the run made are recorded for the uninstaller; the
  // start-menu folder is kept for the next installation to propose.
  std::vector<std::wstring> made;
  ASSERT_TRUE(ReadMadeFolderRecord(product, made));
  EXPECT_NE(std::find(made.begin(), made.end(), dest + L"\\"), made.end());
  EXPECT_EQ(LastMenuFolder(product), L"Quarix Teste");
  EXPECT_EQ(ui.statuses.back(), L"Finalizado com sucesso...");

  TQRXRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(L"\\" + key));
  EXPECT_EQ(reg.ReadString(L"Texto"), GetFileTypePath(1, L"") + L"Dados;" + GetSpecialFolder(sfTemp));
  EXPECT_EQ(reg.ReadInteger(L"Numero", 0), 10);
  EXPECT_EQ(reg.ReadInteger(L"Logico", 0), 1);
  EXPECT_THAT(reg.ReadBinaryData(L"Binario"), ElementsAre(0x0a, 0xff));
  EXPECT_EQ(reg.ReadString(L""), L"padrao");
  EXPECT_FALSE(reg.ValueExists(L"Outro"));

  const std::wstring linkFolder = GetFileTypePath(1, L"");
  ASSERT_EQ(services.shortcuts.size(), 2u);  // Existe.lnk was already there
  EXPECT_EQ(services.shortcuts[0], dest + L"\\app.exe|" + linkFolder + L"Programa.lnk|" + dest + L"\\|Programa|");
  EXPECT_EQ(services.shortcuts[1],
            L"C:\\WINDOWS\\QRXUNI~1.EXE|" + linkFolder + L"Desinstalar.lnk||Desinstalar|\"" + product + L"\"");

  TQRXRegistry log;
  ASSERT_TRUE(log.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product));
  EXPECT_EQ(log.ReadString(L""), dest + L"\\app.exe");
  EXPECT_TRUE(log.ValueExists(linkFolder + L"Existe.lnk"));
  EXPECT_TRUE(log.ValueExists(linkFolder + L"Programa.lnk"));
  EXPECT_TRUE(log.ValueExists(dest + L"\\app.exe"));

  // "Finalizar": restart wins over running the program.
  services.commands.clear();
  launcher.Finish(true, false);
  launcher.Finish(false, true);
  EXPECT_THAT(services.commands, ElementsAre(L"<restart>", L"<open>" + dest + L"\\app.exe|" + dest + L"\\"));
}

// An upgrade whose registration is not confirmed by the launcher is undone:
// the program-list entry and its cache record hold their earlier values
// again, and nothing the run wrote into them stays.
TEST_F(EngineTest, UndoneUpgradeGivesTheProgramListEntryItsEarlierValues) {
  Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n");
  Package(L"app.exe", std::string(3000, 'x'));
  const std::wstring entry = services.UninstallKeyRoot() + product, cache = services.ARPCacheKeyRoot() + product;
  const std::vector<TRegistryValue> earlier = {Text(L"DisplayName", product), Text(L"DisplayVersion", L"1.0"),
                                               Text(L"Legado", L"da versão anterior"),
                                               Text(L"UninstallString", L"antigo.exe")};
  for (const auto& value : earlier) SetMachineValue(entry, value);
  SetMachineValue(cache, {L"SlowInfoCache", REG_BINARY, {1, 2, 3}});
  engine->HandOver = [](const std::wstring&) { return false; };
  EXPECT_THROW(engine->RunInstall(), Exception);
  EXPECT_FALSE(FileExists(D(L"app.exe")));
  EXPECT_EQ(ValuesOfMachineKey(entry), earlier);
  EXPECT_EQ(ValuesOfMachineKey(cache), (std::vector<TRegistryValue>{{L"SlowInfoCache", REG_BINARY, {1, 2, 3}}}));
}

// The database stage renames an earlier server's folder out of the way (as
// the real stage does, through the rename hook); the run is cancelled after
// it: the rollback renames the folder back.
TEST_F(EngineTest, ServerFolderRenameIsUndoneWithTheRun) {
  Define(L"[Arquivos]\r\num.txt=1;;1;1;0\r\n[Ações]\r\nMacro=4;isibinstalled;0;fbsetup.exe\r\n");
  Package(L"um.txt", "1");
  Package(L"fbsetup.exe", "MZ");
  const std::wstring server = root + L"Servidor";
  ASSERT_TRUE(CreateDirectoryW(server.c_str(), nullptr));
  WriteText(server + L"\\fbserver.exe", "MZ");
  services.onIbCheck = [&] {
    ASSERT_TRUE(database::BeforeServerFolderRename());
    database::BeforeServerFolderRename()(server, server + L"_");
    ASSERT_TRUE(MoveFileW(server.c_str(), (server + L"_").c_str()));
  };
  services.onRun = [&]() { engine->CopyCancelled = true; };
  ASSERT_EQ(engine->RunInstall(), TInstallEngine::TRunEnd::Cancelled);
  EXPECT_TRUE(FileExists(server + L"\\fbserver.exe"));
  EXPECT_FALSE(DirectoryExists(server + L"_"));
  EXPECT_FALSE(FileExists(D(L"um.txt")));
  EXPECT_FALSE(database::BeforeServerFolderRename());  // only while a run works
}

// Faults that end the registration run with their errors.
TEST_F(EngineTest, RegistrationErrors) {
  const std::wstring key = L"Software\\Quarix\\Tests\\" + product;
  struct Case {
    std::wstring details;
    std::string message;
  } cases[] = {
      {L"[Atalhos]\r\n1=Programa;1;Programa.lnk;5\r\n", "List index out of bounds (5)"},
      {L"[Registros]\r\n1=$80000001;" + key + L";N;1;dez\r\n", "'dez' is not a valid integer value"},
      {L"[Registros]\r\n1=$80000001;" + key + L";B;3;abc\r\n", "B"},
  };
  for (const auto& c : cases) {
    Define(L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n" + c.details);
    WriteText(package + L"caminho.ini", "[Instalacao]\r\nDiretorio=C:\\x\\\r\n");
    try {
      engine->RunRegistration();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Exception& e) {
      EXPECT_THAT(WideToUtf8(e.Message()), HasSubstr(c.message));
    }
  }
}

}  // namespace

// The answers of an unattended run: Retry questions are retried a set number
// of times and then given up (the run failed), any other question takes its
// first button, action messages go to the log; nothing reaches the window's
// own question.
TEST(UnattendedAnswers, RetryThenGiveUpFirstButtonAndMessagesToTheLog) {
  wizardtest::ScriptedUI window;
  TUnattendedInstallUI ui(window);
  ui.Retries = 3;
  ui.RetryDelayMs = 0;
  TInstallLog::Instance().Reset();
  std::vector<std::wstring> logged;
  TInstallLog::Instance().Forward([&](const std::wstring& line) { logged.push_back(line.substr(24)); }, L"");
  const std::wstring locked = L"Erro ao copiar arquivo C:\\Destino\\dados.txt ao destino C:\\Destino\\!";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ui.Ask(TAskKind::Error, locked, {abRetry, abCancel}), arRetry) << i;
  EXPECT_FALSE(ui.GaveUp());
  EXPECT_EQ(ui.Ask(TAskKind::Error, locked, {abRetry, abCancel}), arCancel);
  EXPECT_TRUE(ui.GaveUp());
  EXPECT_EQ(ui.Ask(TAskKind::Warning, L"Deseja atualizar?", {abOK, abCancel}), arOK);
  EXPECT_EQ(ui.Ask(TAskKind::Confirmation, L"Encerrar?", {abCancel, abOK}), arCancel);
  ui.Inform(L"Reinicie o servidor de banco de dados.");
  TInstallLog::Instance().Reset();
  EXPECT_TRUE(window.questions.empty());
  EXPECT_TRUE(window.informed.empty());
  const std::vector<std::wstring> expected = {
      L"Erro: " + locked, L"Nova tentativa 1 de 3 em 0 ms.", L"Erro: " + locked, L"Nova tentativa 2 de 3 em 0 ms.",
      L"Erro: " + locked, L"Nova tentativa 3 de 3 em 0 ms.", L"Erro: " + locked,
      L"Desistindo após 3 tentativas: a instalação falhou e será desfeita.",
      L"Pergunta sem janela (resposta padrão 1): Deseja atualizar?",
      L"Pergunta sem janela (resposta padrão 2): Encerrar?", L"Mensagem: Reinicie o servidor de banco de dados."};
  EXPECT_EQ(logged, expected);
}
