// The database server step of a whole installation: the real installer
// (test build) over a "Firebird 2.0.7" that runs as a service, as servers do
// on the Windows of today (the test prefix reports Windows 10), with an
// uninstall entry. The question appears and is answered OK, the removal
// window stops the old service through the service manager and runs its
// uninstaller (which removes the server's program but leaves its service
// registered), the package's server installer runs, and then the new
// server's instclient.exe registers the client. The new server is a 32-bit
// one: it registers itself in the 32-bit registry view, where the 64-bit
// installer finds it too.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../e2e/TraceCheck.h"
#include "../e2e/WizardRemote.h"
#include "DbFixtures.h"
#include "support/QRXRegistry.h"
#include "support/RelativeFiles.h"

namespace qrx::test {
namespace {

using namespace qrx::remote;
using testing::ElementsAre;

constexpr wchar_t kUninstallKey[] = L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void WriteUtf16(const std::wstring& path, const std::wstring& text) {
  std::wstring data = L"\xFEFF" + text;
  WriteFileBytes(path, data.data(), data.size() * sizeof(wchar_t));
}

TEST(DatabaseE2E, InstallOverFirebird207Service) {
  ASSERT_EQ(GetWindowsVersionCode(), wv10);
  Sandbox box(L"qrx_db_e2e_");
  const std::wstring product = L"Quarix Banco E2E " + NewGuidText().substr(0, 8);
  const std::wstring menu = L"Quarix Banco " + NewGuidText().substr(0, 8);
  const std::wstring pkg = box.path() + L"pkg\\";
  const std::wstring dest = box.path() + L"Destino";

  // The earlier installation: its server runs as a service (which leaves a
  // mark when it is stopped through the service manager), its uninstaller
  // is registered and removes the server's program.
  const std::wstring oldBin = box.path() + L"Firebird_2_0\\bin";
  const std::wstring oldProgram = PlaceFixture(QRX_DB_FB207, oldBin, L"fbserver.exe");
  TestService oldService(L"FirebirdServerQrxE2E", L"\"" + oldProgram + L"\" -s -slowstop");
  ASSERT_TRUE(oldService.Start());
  SetEnvironmentVariableW(L"QRX_DB_RECORD_DELETE", oldProgram.c_str());
  const std::wstring uninstaller = PlaceFixture(QRX_DB_RECORDER, box.path() + L"Firebird_2_0", L"unins000.exe");
  const std::wstring entry = kUninstallKey + std::wstring(L"QrxE2EFirebird207");
  RegistryValue name(HKEY_LOCAL_MACHINE, entry, L"DisplayName", L"Firebird 2.0.7", true);
  RegistryValue quiet(HKEY_LOCAL_MACHINE, entry, L"QuietUninstallString", L"\"" + uninstaller + L"\" /SILENT");
  // Where the new server's installer puts it.
  ServerRegistration newServer(box.path() + L"Firebird_2_5\\", KEY_WOW64_32KEY);
  PlaceFixture(QRX_DB_RECORDER, box.path() + L"Firebird_2_5\\bin", L"instclient.exe");
  RecordFile record(box.path() + L"record.txt");

  // The package: a program and the server installer behind the check.
  PlaceFixture(QRX_DB_RECORDER, pkg, L"fbsetup.exe");
  ASSERT_TRUE(CopyFileW(ModuleFileName().c_str(), (pkg + L"app.exe").c_str(), FALSE));
  WriteUtf16(pkg + L"Install.ini", L"[Instalação]\r\nNome=" + product +
                                       L"\r\nAplicativo=app.exe\r\nPasta=Quarix\\Banco\r\nMenu=" + menu +
                                       L"\r\n[Opções]\r\nExecutar=0\r\nReiniciar=0\r\n"
                                       L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n[Atalhos]\r\n"
                                       L"[Ações]\r\nServidor Firebird=4;isibinstalled;0;fbsetup.exe /SILENT\r\n"
                                       L"[Registros]\r\n");
  SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", pkg.c_str());
  struct CleanUp {
    std::wstring product, menu;
    ~CleanUp() {
      SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", nullptr);
      SetEnvironmentVariableW(L"QRX_DB_RECORD_DELETE", nullptr);
      RemoveFolderQuietly(GetSpecialFolder(sfPrograms) + menu);
      TQRXRegistry reg;
      reg.DeleteKey(L"\\Software\\Quarix\\Uninstall\\" + product);
      reg.SetRootKey(HKEY_LOCAL_MACHINE);
      reg.DeleteKey(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product);
      reg.DeleteKey(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + product);
    }
  } cleanUp{product, menu};

  // What the elevated copy touches in the database step is recorded.
  const std::wstring trace = box.path() + L"trace.txt", runRecord = box.path() + L"run-record.txt";
  SetEnvironmentVariableW(L"QRX_TEST_TRACE", trace.c_str());
  SetEnvironmentVariableW(L"QRX_TEST_RECORD", runRecord.c_str());
  RunningProgram installer(BuildPath(QRX_DB_INSTALLER));
  SetEnvironmentVariableW(L"QRX_TEST_TRACE", nullptr);
  SetEnvironmentVariableW(L"QRX_TEST_RECORD", nullptr);
  const std::wstring caption = L"Instalação do " + product + L" - Quarix";
  HWND w = WaitFor(caption, L"Bem vindo ao programa de instalação do");
  ASSERT_TRUE(w);
  ASSERT_TRUE(Press(w, L"Avançar  >"));
  w = WaitFor(caption, L"Instalar em:");
  ASSERT_TRUE(w);
  SetEditText(ChildOfClass(w, L"Edit", 0), dest);
  ASSERT_TRUE(Press(w, L"Avançar  >"));
  HWND q = WaitForText(L"A pasta destino " + dest + L" não existe.");
  ASSERT_TRUE(q);
  ASSERT_TRUE(Press(q, L"OK"));
  w = WaitFor(caption, L"Configurações:");
  ASSERT_TRUE(w);
  ASSERT_TRUE(Press(w, L"Avançar  >"));

  HWND question = WaitForText(
      L"Foi encontrada uma instalação do banco de dados Firebird versão 2.0.7.13318.\r\n"
      L"Esta versão do banco de dados pode gerar problemas de incompatibilidade com algumas rotinas do sistema, "
      L"visto que esta é uma versão antiga do banco de dados!\r\n\r\n"
      L"Deseja atualizar a instalação do banco de dados FireBird?");
  ASSERT_TRUE(question);
  ASSERT_TRUE(Press(question, L"OK"));

  HWND done = WaitFor(caption, L"Instalação concluída com êxito !!", std::chrono::seconds(120));
  ASSERT_TRUE(done);
  ASSERT_TRUE(Press(done, L"Finalizar"));
  EXPECT_TRUE(installer.WaitEnded(60000));

  // The old server was stopped through the service manager, uninstalled,
  // and its service no longer registered; the new one installed, and its
  // client registered (that one is not waited for).
  EXPECT_TRUE(FileExists(oldBin + L"\\parado.txt")) << "the old service was not stopped through the service manager";
  EXPECT_FALSE(oldService.Exists());
  EXPECT_TRUE(WaitUntil([&] { return record.Lines().size() >= 3; }, std::chrono::seconds(20)));
  EXPECT_THAT(record.Lines(),
              ElementsAre(L"unins000.exe /SILENT", L"fbsetup.exe /SILENT", L"instclient.exe i fbclient"));

  // The database step adds to what the run may touch: the servers'
  // registrations (read), the old server's program-list entry and the
  // servers' own folders (read and run), the server's uninstaller and
  // client registration programs it starts.
  TraceCheck check;
  check.Places(runRecord, dest, product);
  const std::wstring oldServerFolder = TraceCheck::Long(box.path() + L"Firebird_2_0"),
                     newServerFolder = TraceCheck::Long(box.path() + L"Firebird_2_5");
  check.readable.push_back(TraceCheck::Long(pkg));
  check.extra.push_back([&](const std::wstring& op, const std::wstring& target) {
    const std::wstring key = ReplaceAll(target, L"\\\\", L"\\");
    if (op == L"reg-read")
      for (const std::wstring& k : {std::wstring(L"HKLM\\SOFTWARE\\Firebird Project"), std::wstring(L"HKLM\\SOFTWARE\\Borland"),
                                    std::wstring(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
                                    std::wstring(L"HKLM\\SYSTEM\\CurrentControlSet\\Services"),
                                    // The desktop user's own entries and autostart values (never run).
                                    L"HKU\\" + ProcessUserSid()})
        if (TraceCheck::Within(key, k)) return true;
    if (op == L"file-read" || op == L"process-start")
      return TraceCheck::Within(target, oldServerFolder) || TraceCheck::Within(target, newServerFolder);
    return false;
  });
  check.Run(trace);
  EXPECT_GT(check.kinds[L"process-start"], 0u) << "the database step was not traced";
  EXPECT_TRUE(check.outside.empty()) << check.Report();
}

}  // namespace
}  // namespace qrx::test
