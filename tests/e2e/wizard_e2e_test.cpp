// The whole installation as a user does it: the real QRXInstaller.exe (test
// build, its package taken from a prepared folder instead of the embedded
// one) under Wine, its launcher and elevated copy, the wizard's windows
// driven from outside by caption and button text, then the uninstaller from
// the program list's command.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TraceCheck.h"
#include "WizardRemote.h"
#include "support/Exceptions.h"
#include "support/PendingRenames.h"
#include "support/QRXRegistry.h"
#include "support/RegistryValues.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "support/UserProfile.h"

// Failures show a registry value as its name, type and data.
namespace qrx {
void PrintTo(const TRegistryValue& value, std::ostream* out) { *out << WideToUtf8(RegistryValueText(value)); }
}  // namespace qrx

using namespace qrx;
using namespace qrx::remote;
using qrx::test::TraceCheck;
using ::testing::HasSubstr;

namespace {

std::wstring Installer() { return ModuleFolder() + L"hooked\\QRXInstaller.exe"; }

std::wstring ReadLinkTarget(const std::wstring& link, std::wstring* arguments = nullptr) {
  IShellLinkW* sl = nullptr;
  std::wstring target;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&sl)))) {
    IPersistFile* pf = nullptr;
    if (SUCCEEDED(sl->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf)))) {
      if (SUCCEEDED(pf->Load(link.c_str(), STGM_READ))) {
        wchar_t buffer[MAX_PATH * 2] = {};
        sl->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
        target = buffer;
        if (arguments) {
          wchar_t args[MAX_PATH] = {};
          sl->GetArguments(args, MAX_PATH);
          *arguments = args;
        }
      }
      pf->Release();
    }
    sl->Release();
  }
  return target;
}

class WizardE2E : public ::testing::Test {
 protected:
  std::wstring box, pkg, dest, product, menu;
  HANDLE process = nullptr;

  void SetUp() override {
    box = GetSpecialFolder(sfTemp) + L"qrx_wiz_e2e_" + NewGuidText() + L"\\";
    pkg = box + L"pkg\\";
    dest = box + L"Destino Novo";
    product = L"Quarix Teste E2E " + NewGuidText().substr(0, 8);
    menu = L"Quarix E2E " + NewGuidText().substr(0, 8);
    CreateDirectoryW(box.c_str(), nullptr);
    CreateDirectoryW(pkg.c_str(), nullptr);
  }

  void TearDown() override {
    if (process) {
      // A test that failed half way: close what is left of the program.
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
      CloseHandle(process);
    }
    // ... and the elevated copy, found by its wizard window.
    for (HWND h : TopWindows()) {
      if (WindowText(h).find(product) == std::wstring::npos) continue;
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ProcessOf(h))) {
        TerminateProcess(p, 1);
        WaitForSingleObject(p, 10000);
        CloseHandle(p);
      }
    }
    SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", nullptr);
    try {
      DeleteFolderTree(box);
    } catch (...) {
    }
    for (const std::wstring& folder : {GetSpecialFolder(sfPrograms) + menu}) {
      try {
        if (DirectoryExists(folder)) DeleteFolderTree(folder);
      } catch (...) {
      }
    }
    DeleteFileW((GetSpecialFolder(sfDesktop) + product + L".lnk").c_str());
    TQRXRegistry reg;
    reg.DeleteKey(L"\\Software\\Quarix\\Uninstall\\" + product);
    reg.DeleteKey(L"\\Software\\Quarix\\Tests\\" + product);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    reg.DeleteKey(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product);
    reg.DeleteKey(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + product);
  }

  // The package as the start-up extraction leaves it.
  void MakePackage(bool readMe, const std::wstring& extraActions = L"", const std::wstring& extraFiles = L"") {
    CopyFileW(ModuleFileName().c_str(), (pkg + L"app.exe").c_str(), FALSE);
    WriteFileBytes(pkg + L"dados.txt", "dados", 5);
    WriteFileBytes(pkg + L"manter.txt", "manter", 6);
    if (readMe) WriteUtf16(pkg + L"LeiaMe.txt", L"Termos de uso do produto de teste.\r\nSegunda linha.");
    WriteUtf16(pkg + L"Install.ini",
               L"[Instalação]\r\nNome=" + product + L"\r\nAplicativo=app.exe\r\nPasta=Quarix\\E2E\r\nMenu=" + menu +
                   L"\r\n" + (readMe ? L"Readme=LeiaMe.txt\r\n" : L"") +
                   L"[Opções]\r\nExecutar=1\r\nReiniciar=0\r\n"
                   L"[Arquivos]\r\napp.exe=1;;1;1;0\r\ndados.txt=9;[INSTALLPATH]\\Dados;1;1;0\r\nmanter.txt=1;;1;0;0\r\n" +
                   extraFiles +
                   L"[Atalhos]\r\n1=Programa de teste;7;" + product + L".lnk;0\r\n2=Programa de teste;5;" + product +
                   L".lnk;0\r\n3=Desinstalar;7;Desinstalar.lnk;999\r\n"
                   L"[Ações]\r\n" + extraActions +
                   L"[Registros]\r\n1=$80000001;Software\\Quarix\\Tests\\" + product + L";Pasta;0;%1%\r\n"
                   L"2=$80000001;Software\\Quarix\\Tests\\" + product + L";Numero;1;42\r\n");
    SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", pkg.c_str());
  }

  void Start(const std::wstring& switches = L"") {
    std::wstring line = L"\"" + Installer() + L"\"" + (switches.empty() ? L"" : L" " + switches);
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << WideToUtf8(Installer());
    CloseHandle(pi.hThread);
    process = pi.hProcess;
  }

  DWORD WaitExit() {
    EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, std::chrono::seconds(120)));
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    return code;
  }

  // A real installer: the test build of the program with the package of
  // pkg\ inside (the elevated copy then unpacks it from its own image).
  void PackInstaller(const std::wstring& setup) {
    SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", nullptr);
    std::wstring line = L"\"" + ModuleFolder() + L"..\\..\\tools\\QRXPack\\QRXPack.exe\" \"" + pkg + L".\" \"" +
                        setup + L"\" \"" + Installer() + L"\"";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u) << "QRXPack failed";
  }

  // Starts `program` (the hooked installer when empty) with the test record
  // in box\record.txt.
  void StartRecorded(const std::wstring& program = L"", const std::wstring& switches = L"") {
    SetEnvironmentVariableW(L"QRX_TEST_RECORD", (box + L"record.txt").c_str());
    std::wstring line = L"\"" + (program.empty() ? Installer() : program) + L"\"";
    if (!switches.empty()) line += L" " + switches;
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"QRX_TEST_RECORD", nullptr);
    ASSERT_TRUE(started);
    CloseHandle(pi.hThread);
    process = pi.hProcess;
  }
  // A value of the test record ("" when not there).
  std::wstring Recorded(const std::wstring& name) const {
    auto bytes = ReadFileBytes(box + L"record.txt");
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    size_t at = text.find(name + L"=");
    if (at == std::wstring::npos) return std::wstring();
    at += name.size() + 1;
    return text.substr(at, text.find(L'\n', at) - at);
  }

  std::wstring Caption() const { return L"Instalação do " + product + L" - Quarix"; }

  // The wizard on the page that shows `text`.
  HWND Page(const std::wstring& text) { return WaitFor(Caption(), text); }

  // The launcher's completion page: "Executar o programa." off, "Finalizar",
  // the launcher ends with 0.
  void FinishOnCompletionPage() {
    HWND done = Page(L"Instalação concluída com êxito !!");
    ASSERT_TRUE(done);
    SetChecked(done, L"Executar o programa.", false);
    ASSERT_TRUE(Press(done, L"Finalizar"));
    EXPECT_EQ(WaitExit(), 0u);
    CloseHandle(process);
    process = nullptr;
  }

  // Pages 1 to 4 with the given destination; leaves the wizard running the install.
  void WalkToInstall(bool readMe, bool folderExists = false) {
    HWND w = Page(L"Bem vindo ao programa de instalação do");
    ASSERT_TRUE(w);
    ASSERT_TRUE(Press(w, L"Avançar  >"));
    if (readMe) {
      w = Page(L"Leia atentamente as instruções abaixo:");
      ASSERT_TRUE(w);
      SetChecked(w, L"Li e concordo com as condições descritas acimas.", true);
      ASSERT_TRUE(Press(w, L"Avançar  >"));
    }
    w = Page(L"Instalar em:");
    ASSERT_TRUE(w);
    SetEditText(ChildOfClass(w, L"Edit", 0), dest);
    ASSERT_TRUE(Press(w, L"Avançar  >"));
    if (!folderExists) {
      // The destination does not exist: the long question, answered OK.
      HWND q = WaitForText(L"A pasta destino " + dest + L" não existe.");
      ASSERT_TRUE(q);
      ASSERT_TRUE(Press(q, L"OK"));
    }
    w = Page(L"Configurações:");
    ASSERT_TRUE(w);
    ASSERT_TRUE(Press(w, L"Avançar  >"));
  }
};

TEST_F(WizardE2E, FullInstallThenUninstall) {
  MakePackage(true);
  Start();
  WalkToInstall(true);
  // The launcher's completion page.
  HWND done = Page(L"Instalação concluída com êxito !!");
  ASSERT_TRUE(done);
  EXPECT_TRUE(IsChecked(Child(done, L"Executar o programa.", L"Button")));
  SetChecked(done, L"Executar o programa.", false);
  ASSERT_TRUE(Press(done, L"Finalizar"));
  EXPECT_EQ(WaitExit(), 0u);

  const std::wstring d = dest + L"\\";
  EXPECT_TRUE(FileExists(d + L"app.exe"));
  EXPECT_TRUE(FileExists(d + L"manter.txt"));
  EXPECT_TRUE(FileExists(d + L"DADOS\\dados.txt"));

  // Uninstall log in the user's registry: the program and the logged files.
  TQRXRegistry log;
  ASSERT_TRUE(log.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product));
  EXPECT_THAT(WideToUtf8(log.ReadString(L"")), HasSubstr("app.exe"));
  auto names = log.GetValueNames();
  EXPECT_GE(names.size(), 5u);  // app.exe, dados.txt, three shortcuts (and the default value)
  log.CloseKey();

  // Program list entry and its cache, in the 32-bit view.
  TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
  arp.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
  EXPECT_EQ(arp.ReadString(L"DisplayName"), product);
  EXPECT_EQ(arp.ReadString(L"DisplayVersion"), L"1.0.0.0");
  const std::wstring uninstall = arp.ReadString(L"UninstallString");
  EXPECT_THAT(WideToUtf8(uninstall), HasSubstr(WideToUtf8(L"\"" + product + L"\"")));
  EXPECT_GT(arp.ReadInteger(L"EstimatedSize", 0), 0);
  ASSERT_TRUE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + product));
  EXPECT_EQ(arp.ReadBinaryData(L"SlowInfoCache").size(), 552u);

  // Registry values of the definition, with %1% expanded.
  TQRXRegistry values;
  ASSERT_TRUE(values.OpenKeyReadOnly(L"\\Software\\Quarix\\Tests\\" + product));
  EXPECT_FALSE(values.ReadString(L"Pasta").empty());
  EXPECT_EQ(values.ReadInteger(L"Numero", 0), 42);
  values.CloseKey();

  // Shortcuts: desktop and the chosen start-menu folder.
  const std::wstring startMenu = GetSpecialFolder(sfPrograms) + menu + L"\\";
  EXPECT_THAT(WideToUtf8(ReadLinkTarget(GetSpecialFolder(sfDesktop) + product + L".lnk")), HasSubstr("app.exe"));
  EXPECT_THAT(WideToUtf8(ReadLinkTarget(startMenu + product + L".lnk")), HasSubstr("app.exe"));
  std::wstring args;
  // The uninstaller in the Windows folder, by its short (8.3) name.
  wchar_t shortName[MAX_PATH] = {};
  GetShortPathNameW((GetSpecialFolder(sfWindows) + L"QRXUninstall.exe").c_str(), shortName, MAX_PATH);
  EXPECT_TRUE(SameText(ReadLinkTarget(startMenu + L"Desinstalar.lnk", &args), shortName));
  EXPECT_EQ(args, L"\"" + product + L"\"");

  // The uninstaller from the program list's command.
  if (!FileExists(GetSpecialFolder(sfWindows) + L"QRXUninstall.exe")) {
    GTEST_SKIP() << "this installer build carries no uninstaller";
  }
  CloseHandle(process);
  process = nullptr;
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  std::wstring line = uninstall;
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  process = pi.hProcess;
  HWND ask = WaitForText(L"Deseja desinstalar o programa " + product + L" ?");
  ASSERT_TRUE(ask);
  ASSERT_TRUE(Press(ask, L"OK"));
  HWND finished = WaitForIn(GetProcessId(process), L"Desinstalar programa", L"Operação finalizada!");
  ASSERT_TRUE(finished);
  ASSERT_TRUE(Press(finished, L"Concluído"));
  WaitExit();
  EXPECT_FALSE(FileExists(d + L"app.exe"));
  EXPECT_FALSE(FileExists(d + L"DADOS\\dados.txt"));
  EXPECT_TRUE(FileExists(d + L"manter.txt"));  // not in the log
  EXPECT_FALSE(FileExists(startMenu + product + L".lnk"));
  EXPECT_FALSE(FileExists(GetSpecialFolder(sfDesktop) + product + L".lnk"));
  EXPECT_FALSE(log.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product));
  EXPECT_FALSE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
}

// Cancelling on the progress page (close box, both questions OK) while an
// action's message is up: the run rolls back and the launcher shows nothing.
TEST_F(WizardE2E, CancelOnProgressPageRollsBack) {
  MakePackage(false, L"Aviso=1;naoexiste.exe;1;Aguarde a instalação de " + product + L".\r\n");
  Start();
  WalkToInstall(false);
  HWND info = WaitForText(L"Aguarde a instalação de " + product + L".");
  ASSERT_TRUE(info);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  PostMessageW(wizard, WM_CLOSE, 0, 0);
  // During the actions the run can only stop after the current one.
  HWND q = WaitForText(L"Deseja interromper a instalação do " + product + L" depois da ação em andamento?");
  ASSERT_TRUE(q);
  ASSERT_TRUE(Press(q, L"OK"));
  ASSERT_TRUE(WaitUntil([&] { return IsWindow(info) && IsWindowVisible(info); }));
  ASSERT_TRUE(Press(info, L"OK"));
  EXPECT_EQ(WaitExit(), 1602u);  // cancelled by the user
  EXPECT_FALSE(FileExists(dest + L"\\app.exe"));
  EXPECT_FALSE(FileExists(dest + L"\\DADOS\\dados.txt"));
  EXPECT_FALSE(FileExists(dest + L"\\manter.txt"));  // not logged, but created by the run
  EXPECT_FALSE(DirectoryExists(dest));
  TQRXRegistry reg;
  EXPECT_FALSE(reg.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product));
  TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
  arp.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
}

// The elevated copy trusts nothing in TempFolder, which the user who
// started the installer can write: with the wizard on its first page (the
// launcher has unpacked the package there), Install.ini and the action
// program in TempFolder are swapped, and the installation still uses the
// package's own, unpacked again from the installer into the elevated copy's
// protected folder, which is gone again at the end.
TEST_F(WizardE2E, SwappedFilesInTempFolderAreIgnored) {
  const std::wstring marker = box + L"marca.bin";
  CopyFileW((ModuleFolder() + L"mark_probe.exe").c_str(), (pkg + L"acao.exe").c_str(), FALSE);
  MakePackage(false, L"Marca=1;naoexiste.exe;0;acao.exe \"" + marker + L"\"\r\n");
  SetEnvironmentVariableW(L"QRX_TEST_PACKAGE_DIR", nullptr);
  const std::wstring setup = box + L"Instalar.exe";
  PackInstaller(setup);
  if (HasFatalFailure()) return;
  StartRecorded(setup);
  ASSERT_TRUE(Page(L"Bem vindo ao programa de instalação do"));
  const std::wstring temp = Recorded(L"launcher-temp");
  ASSERT_TRUE(FileExists(temp + L"Install.ini"));
  // The launcher unpacks only what it reads itself.
  EXPECT_FALSE(FileExists(temp + L"acao.exe"));
  // What another program of the user puts there meanwhile.
  WriteUtf16(temp + L"Install.ini",
             L"[Instalação]\r\nNome=" + product + L"\r\nAplicativo=app.exe\r\nPasta=Quarix\\E2E\r\nMenu=" + menu +
                 L"\r\n[Arquivos]\r\napp.exe=1;;1;1;0\r\nintruso.txt=1;;1;1;0\r\n"
                 L"[Ações]\r\nMarca=1;naoexiste.exe;0;acao.exe \"" + marker + L"\"\r\n");
  WriteFileBytes(temp + L"intruso.txt", "intruso", 7);
  ASSERT_TRUE(CopyFileW((ModuleFolder() + L"mark_probe.exe").c_str(), (temp + L"acao.exe").c_str(), FALSE));

  WalkToInstall(false);
  if (HasFatalFailure()) return;
  FinishOnCompletionPage();
  if (HasFatalFailure()) return;

  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));
  EXPECT_TRUE(FileExists(dest + L"\\manter.txt"));
  EXPECT_FALSE(FileExists(dest + L"\\intruso.txt"));
  auto bytes = ReadFileBytes(marker);
  std::wstring ranFrom(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
  const std::wstring packageFolder = Recorded(L"elevated-package");
  ASSERT_FALSE(packageFolder.empty());
  EXPECT_TRUE(SameText(ranFrom, packageFolder + L"acao.exe")) << WideToUtf8(ranFrom);
  // The folder is emptied and removed when the elevated copy ends. (Under
  // Wine an emptied folder can outlive that while a handle to it is still
  // open elsewhere in the session; none of its files may.)
  std::vector<std::wstring> left;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((packageFolder + L"*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      if (fd.cFileName[0] != L'.') left.push_back(fd.cFileName);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  EXPECT_TRUE(left.empty()) << WideToUtf8(left.front());
}

// The hand-over from the elevated copy never goes through TempFolder, which
// the user who started the installer can write: a caminho.ini that another
// program of the user put there as a hard link to a file elsewhere is
// neither written through (by either process) nor opened up, and the
// installation still completes with its registration.
TEST_F(WizardE2E, HandOverIsNotWrittenThroughALinkInTempFolder) {
  MakePackage(false);
  StartRecorded();
  ASSERT_TRUE(Page(L"Bem vindo ao programa de instalação do"));
  const std::wstring temp = Recorded(L"launcher-temp");
  ASSERT_FALSE(temp.empty());
  const std::wstring victim = box + L"alvo.ini";
  const std::string original = "[Alvo]\r\nValor=original\r\n";
  WriteFileBytes(victim, original.data(), original.size());
  if (!CreateHardLinkW((temp + L"caminho.ini").c_str(), victim.c_str(), nullptr)) {
    GTEST_SKIP() << "this system makes no hard link in the temporary folder";
  }

  WalkToInstall(false);
  if (HasFatalFailure()) return;
  FinishOnCompletionPage();
  if (HasFatalFailure()) return;

  auto after = ReadFileBytes(victim);
  EXPECT_EQ(std::string(after.begin(), after.end()), original);
  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));
  TQRXRegistry log;
  EXPECT_TRUE(log.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product));
}

// The user's folders and environment values reach the elevated copy from
// its launcher only: a [MACRO] of an environment variable and the temporary
// folder, which the elevated copy's own environment gives otherwise (as an
// administrator's profile, or one the user changed after the start, would),
// take the launcher's value and the copy's own folder; nothing lands where
// the copy's environment points.
std::vector<std::wstring> FilesBelow(const std::wstring& folder, const std::wstring& prefix = L"");
std::string Content(const std::wstring& file);

class HandedOverE2E : public WizardE2E {
 protected:
  std::wstring variable = L"QRXE2EDADOS";
  void TearDown() override {
    SetEnvironmentVariableW(variable.c_str(), nullptr);
    SetEnvironmentVariableW(L"QRX_TEST_ELEVATED_PLANT", nullptr);
    WizardE2E::TearDown();
  }
  // A silent run of the package with one file under [QRXE2EDADOS]\Perfil
  // and one in the temporary folder,
  // the launcher's environment giving `launcherValue`; its exit code.
  DWORD SilentRun(const std::wstring& launcherValue, const std::wstring& plant) {
    if (!FileExists(pkg + L"Install.ini")) {  // made once; a test may change its files between runs
      WriteFileBytes(pkg + L"perfil.txt", "perfil", 6);
      WriteFileBytes(pkg + L"temporario.txt", "temporario", 10);
      MakePackage(false, L"", L"perfil.txt=9;[" + variable + L"]\\Perfil;1;1;0\r\ntemporario.txt=4;;1;1;0\r\n");
    }
    SetEnvironmentVariableW(variable.c_str(), launcherValue.c_str());
    SetEnvironmentVariableW(L"QRX_TEST_ELEVATED_PLANT", plant.c_str());
    StartRecorded(L"", L"/VERYSILENT /DIR=\"" + dest + L"\" /LOG=\"" + box + L"log.txt\"");
    SetEnvironmentVariableW(variable.c_str(), nullptr);
    SetEnvironmentVariableW(L"QRX_TEST_ELEVATED_PLANT", nullptr);
    return WaitExit();
  }
  std::string Log() {
    auto bytes = ReadFileBytes(box + L"log.txt");
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(HandedOverE2E, PlantedEnvironmentOfTheElevatedCopyIsNotUsed) {
  const std::wstring handed = box + L"Entregue", planted = box + L"Plantada", plantedTemp = box + L"TempPlantada";
  CreateDirectoryW(plantedTemp.c_str(), nullptr);
  ASSERT_EQ(SilentRun(handed, variable + L"=" + planted + L"|TEMP=" + plantedTemp + L"|TMP=" + plantedTemp), 0u)
      << Log();
  EXPECT_TRUE(FileExists(handed + L"\\PERFIL\\perfil.txt")) << Log();
  EXPECT_FALSE(DirectoryExists(planted));
  EXPECT_TRUE(FilesBelow(plantedTemp).empty()) << "the elevated copy wrote into the temporary folder it was given";
  const std::wstring own = Recorded(L"elevated-own-temp");
  ASSERT_FALSE(own.empty());
  EXPECT_FALSE(StartsText(box, own)) << WideToUtf8(own);
  EXPECT_FALSE(DirectoryExists(own)) << "the elevated copy's own temporary folder is left";
  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));
}

// A handed-over value that leads into the system folder is refused with the
// reason: nothing is written there, the run is undone and ends with 1603.
TEST_F(HandedOverE2E, HostileHandedOverFolderIsRefused) {
  const std::wstring hostile = GetSpecialFolder(sfSystem) + L"qrx_hostil_" + NewGuidText().substr(0, 8);
  EXPECT_EQ(SilentRun(hostile, L""), 1603u) << Log();
  const bool written = DirectoryExists(hostile);
  if (written) {
    try {
      DeleteFolderTree(hostile + L"\\");
    } catch (...) {
    }
  }
  EXPECT_FALSE(written) << "the run wrote into the system folder";
  EXPECT_THAT(Log(), HasSubstr(WideToUtf8(L"O arquivo perfil.txt não foi instalado. A pasta " + hostile +
                                          L", entregue como %" + variable +
                                          L"% pelo programa que iniciou a instalação, fica na pasta do Windows ou "
                                          L"do sistema. A instalação não grava nesse local.")));
  EXPECT_FALSE(FileExists(dest + L"\\app.exe"));
}

// What the elevated copy touches over a product's life: a first install, an
// upgrade (the earlier files moved aside, deleted at the commit), a run
// refused half way and rolled back (a handed-over folder in the system
// folder), a run killed before its commit and the next run, which recovers
// it, another killed run finished by the uninstaller's elevated step and the
// uninstaller's removal of the program-list entry. Every file operation of
// the elevated roles (by path or relative to a
// folder handle), registry read or write, environment read and shell-folder
// lookup lies in the folders it made (its package and temporary folders),
// the product's own files and folders (their temporary and moved-aside names
// too; not the rest of the destination), the run journal and the uninstaller
// in the Windows folder (not the rest of it), the system folder (reads and
// libraries only), the product's program-list keys and the machine's own
// keys it reads; it reads no variable of its environment but the test
// build's own and none of the user's shell folders.
TEST_F(HandedOverE2E, TraceOverUpgradeRollbackAndRecovery) {
  const std::wstring handed = box + L"Entregue";
  const std::wstring trace = box + L"trace.txt";
  SetEnvironmentVariableW(L"QRX_TEST_TRACE", trace.c_str());
  struct NoTrace {
    ~NoTrace() {
      SetEnvironmentVariableW(L"QRX_TEST_TRACE", nullptr);
      SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
    }
  } noTrace;
  ASSERT_EQ(SilentRun(handed, L""), 0u) << Log();
  // The upgrade: another dados.txt.
  WriteFileBytes(pkg + L"dados.txt", "dados 2", 7);
  ASSERT_EQ(SilentRun(handed, L""), 0u) << Log();
  EXPECT_EQ(Content(dest + L"\\DADOS\\dados.txt"), "dados 2");
  // Refused half way: undone, the upgrade's files stay.
  WriteFileBytes(pkg + L"dados.txt", "dados 3", 7);
  const std::wstring hostile = GetSpecialFolder(sfSystem) + L"qrx_hostil_" + NewGuidText().substr(0, 8);
  EXPECT_EQ(SilentRun(hostile, L""), 1603u) << Log();
  if (DirectoryExists(hostile)) {
    ADD_FAILURE() << "the run wrote into the system folder";
    try {
      DeleteFolderTree(hostile + L"\\");
    } catch (...) {
    }
  }
  EXPECT_EQ(Content(dest + L"\\DADOS\\dados.txt"), "dados 2");
  // Killed before the commit, then recovered by the next run.
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", L"before-register");
  EXPECT_NE(SilentRun(handed, L""), 0u);
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
  ASSERT_EQ(SilentRun(handed, L""), 0u) << Log();
  EXPECT_FALSE(Recorded(L"elevated-recovered").empty()) << "the last run recovered nothing";
  EXPECT_EQ(Content(dest + L"\\DADOS\\dados.txt"), "dados 3");

  // The uninstaller's elevated steps (its traced build), as the uninstaller
  // started without administrator rights runs them: finishing a run that
  // was killed, then removing the program-list entry.
  WriteFileBytes(pkg + L"dados.txt", "dados 4", 7);
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", L"before-register");
  EXPECT_NE(SilentRun(handed, L""), 0u);
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
  const std::wstring uninstallTrace = box + L"trace-uninstall.txt";
  auto uninstallerStep = [&](const std::wstring& arguments) {
    SetEnvironmentVariableW(L"QRX_TEST_TRACE", uninstallTrace.c_str());
    std::wstring line = L"\"" + ModuleFolder() + L"..\\uninstaller\\QRXUninstallTraced.exe\" " + arguments;
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"QRX_TEST_TRACE", nullptr);
    if (!started) return DWORD(0xFFFFFFFF);
    CloseHandle(pi.hThread);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
  };
  EXPECT_EQ(uninstallerStep(L"/ConcluirInstalacaoInterrompida \"" + product + L"\" /SUPPRESSMSGBOXES"), 0u);
  EXPECT_EQ(Content(dest + L"\\DADOS\\dados.txt"), "dados 3");
  EXPECT_EQ(uninstallerStep(L"/RemoverEntradaListaProgramas \"" + product + L"\""), 0u);
  {
    TQRXRegistry entry(KEY_READ | KEY_WOW64_32KEY);
    entry.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(entry.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
  }
  {
    TraceCheck removal;
    removal.Places(box + L"record.txt", dest, product);
    for (const wchar_t* part : {L"", L"\\PERFIL", L"\\PERFIL\\perfil.txt"})
      removal.productPaths.push_back(TraceCheck::Long(handed) + part);
    removal.Run(uninstallTrace);
    EXPECT_GT(removal.kinds[L"reg-delete"], 0u) << "the uninstaller's elevated steps were not traced";
    EXPECT_GT(removal.kinds[L"move-to"], 0u) << "the uninstaller's recovery was not traced";
    EXPECT_TRUE(removal.outside.empty()) << removal.Report();
  }

  TraceCheck check;
  check.Places(box + L"record.txt", dest, product);
  check.productPaths.push_back(check.Long(handed));
  for (const wchar_t* part : {L"\\PERFIL", L"\\PERFIL\\perfil.txt"}) check.productPaths.push_back(check.Long(handed) + part);
  check.handedOver.push_back(check.Long(handed));
  check.readable.push_back(check.Long(pkg));
  EXPECT_GE(check.own.size(), 10u) << "not every run made its own folders";
  check.Run(trace);
  // The recording sees each kind of work the runs did.
  for (const wchar_t* kind : {L"file-write", L"move-from", L"move-to", L"file-delete", L"reg-read", L"reg-write",
                              L"env-read", L"shell-folder"})
    EXPECT_GT(check.kinds[kind], 0u) << "nothing recorded as " << WideToUtf8(kind);
  EXPECT_TRUE(check.outside.empty()) << check.Report();
}

// What the elevated copy touches: every file operation, library load,
// process start and registry write of its main path, as the test build
// records them, lies in its protected folder, the destination, the system's
// folders, its channel to the launcher or the program-list keys of the
// product. The probe (a file written into the user's temporary folder at the
// elevated copy's start) must be the only thing outside, so the check is
// seen to catch what it is there for. A genuine 7z.dll put beside the
// installer is neither loaded nor deleted, and nothing is downloaded.
TEST_F(WizardE2E, ElevatedCopyTouchesOnlyItsOwnPlaces) {
  CopyFileW((ModuleFolder() + L"mark_probe.exe").c_str(), (pkg + L"acao.exe").c_str(), FALSE);
  const std::wstring marker = dest + L"\\marca.bin";
  MakePackage(false, L"Marca=1;naoexiste.exe;0;acao.exe \"" + marker + L"\"\r\n");
  const std::wstring setup = box + L"Instalar.exe";
  PackInstaller(setup);
  if (HasFatalFailure()) return;
  const std::wstring library = ModuleFolder() + L"..\\..\\kit\\server\\win32\\dlls\\7z.dll";
  auto genuine = ReadFileBytes(library);
  ASSERT_FALSE(genuine.empty()) << "no 7z.dll in the kit";
  WriteFileBytes(box + L"7z.dll", genuine.data(), genuine.size());
  const std::wstring trace = box + L"trace.txt";
  SetEnvironmentVariableW(L"QRX_TEST_TRACE", trace.c_str());
  SetEnvironmentVariableW(L"QRX_TEST_TRACE_PROBE", L"1");
  StartRecorded(setup);
  SetEnvironmentVariableW(L"QRX_TEST_TRACE", nullptr);
  SetEnvironmentVariableW(L"QRX_TEST_TRACE_PROBE", nullptr);
  WalkToInstall(false);
  if (HasFatalFailure()) return;
  FinishOnCompletionPage();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(FileExists(marker));  // the action ran
  EXPECT_EQ(ReadFileBytes(box + L"7z.dll"), genuine);

  ASSERT_FALSE(Recorded(L"elevated-package").empty());
  TraceCheck check;
  check.Places(box + L"record.txt", dest, product);
  check.Run(trace);
  // The probe in the user's temporary folder is caught, and nothing else.
  size_t probe = 0;
  for (auto it = check.outside.begin(); it != check.outside.end();) {
    if (it->find(L"qrx_trace_probe_") != std::wstring::npos) {
      ++probe;
      it = check.outside.erase(it);
    } else {
      ++it;
    }
  }
  size_t lines = 0;
  for (const auto& [kind, count] : check.kinds) lines += count;
  EXPECT_GT(lines, 20u) << "the trace recorded too little to mean anything";
  EXPECT_GE(probe, 1u) << "the check did not catch the probe in the user's temporary folder";
  EXPECT_TRUE(check.outside.empty()) << check.Report();
}

// --- placement, journal, cancel and shutdown ---------------------------------

// Every file below `folder` (recursively), relative names.
std::vector<std::wstring> FilesBelow(const std::wstring& folder, const std::wstring& prefix) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((IncludeTrailingBackslash(folder) + L"*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (auto& n : FilesBelow(IncludeTrailingBackslash(folder) + name, prefix + name + L"\\")) names.push_back(n);
    } else {
      names.push_back(prefix + name);
    }
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Content(const std::wstring& file) {
  auto bytes = ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

class PlacementE2E : public WizardE2E {
 protected:
  std::wstring eventName;
  HANDLE placing = nullptr, release = nullptr;

  void TearDown() override {
    if (release) SetEvent(release);
    WizardE2E::TearDown();
    for (HANDLE h : {placing, release})
      if (h) CloseHandle(h);
    SetEnvironmentVariableW(L"QRX_TEST_PLACE_EVENT", nullptr);
    SetEnvironmentVariableW(L"QRX_TEST_PLACE_FILE", nullptr);
  }

  // The elevated copy (test build) stops before `file` is renamed into place.
  void PauseBefore(const std::wstring& file) {
    eventName = L"qrx_place_" + NewGuidText().substr(1, 8);
    placing = CreateEventW(nullptr, TRUE, FALSE, (eventName + L".placing").c_str());
    release = CreateEventW(nullptr, TRUE, FALSE, (eventName + L".release").c_str());
    SetEnvironmentVariableW(L"QRX_TEST_PLACE_EVENT", eventName.c_str());
    SetEnvironmentVariableW(L"QRX_TEST_PLACE_FILE", file.c_str());
  }
  void NoPause() {
    SetEnvironmentVariableW(L"QRX_TEST_PLACE_EVENT", nullptr);
    SetEnvironmentVariableW(L"QRX_TEST_PLACE_FILE", nullptr);
  }

  void InstallFirstVersion(const std::wstring& extraFiles = L"") {
    MakePackage(false, L"", extraFiles);
    Start();
    WalkToInstall(false);
    if (HasFatalFailure()) return;
    FinishOnCompletionPage();
  }
};

// The elevated copy is killed while it puts a large file in place (the file
// it replaces already moved aside). The next start of the installer first
// undoes that run and says so: the earlier version's files hold their
// earlier content, and no moved-aside copy or temporary file is left.
TEST_F(PlacementE2E, KilledMidRunIsUndoneAtNextStart) {
  const std::string v1(3 << 20, 'a');
  WriteFileBytes(pkg + L"grande.bin", v1.data(), v1.size());
  InstallFirstVersion(L"grande.bin=1;;1;1;0\r\n");
  if (HasFatalFailure()) return;
  const std::wstring d = dest + L"\\";
  ASSERT_EQ(Content(d + L"grande.bin"), v1);
  const auto before = FilesBelow(dest);

  const std::string v2(6 << 20, 'b');
  WriteFileBytes(pkg + L"grande.bin", v2.data(), v2.size());
  WriteFileBytes(pkg + L"dados.txt", "dados novos", 11);
  PauseBefore(L"grande.bin");
  Start();
  NoPause();
  WalkToInstall(false, true);
  ASSERT_EQ(WaitForSingleObject(placing, 120000), WAIT_OBJECT_0);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  HANDLE elevated = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ProcessOf(wizard));
  ASSERT_TRUE(elevated);
  TerminateProcess(elevated, 3);
  WaitForSingleObject(elevated, 30000);
  CloseHandle(elevated);
  EXPECT_EQ(WaitExit(), 1603u);  // the installation failed
  CloseHandle(process);
  process = nullptr;
  EXPECT_NE(FilesBelow(dest), before);  // the run had left its traces

  Start();
  HWND told = WaitForText(L"A instalação anterior do " + product + L" foi interrompida antes de terminar.");
  ASSERT_TRUE(told);
  ASSERT_TRUE(Press(told, L"OK"));
  HWND w = Page(L"Bem vindo ao programa de instalação do");
  ASSERT_TRUE(w);
  PostMessageW(w, WM_CLOSE, 0, 0);
  HWND q = WaitForTextIn(ProcessOf(w), L"Tem certeza que deseja encerrar o programa de instalação?");
  ASSERT_TRUE(q);
  ASSERT_TRUE(Press(q, L"OK"));
  EXPECT_EQ(WaitExit(), 1602u);  // cancelled by the user

  EXPECT_EQ(FilesBelow(dest), before);
  EXPECT_EQ(Content(d + L"grande.bin"), v1);
  EXPECT_EQ(Content(d + L"Dados\\dados.txt"), "dados");
}

// A link that a user planted in the destination is refused with a message
// naming it, and nothing is written, re-permissioned or deleted through it.
// The link is a second name of a file elsewhere (a hard link): Wine makes
// those faithfully, while a symbolic link made under Wine is a Unix link to
// a Windows path that the installer does not see as a reparse point of the
// destination; the same check (RedirectingEntry) covers both kinds.
TEST_F(PlacementE2E, PlantedLinkIsRefused) {
  const std::wstring system = box + L"sistema.exe";
  WriteFileBytes(system, "do sistema", 10);
  CreateDirectoryW(dest.c_str(), nullptr);
  const std::wstring link = dest + L"\\app.exe";
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), system.c_str(), nullptr)) << GetLastError();
  MakePackage(false);
  Start();
  WalkToInstall(false, true);
  HWND refused = WaitForText(L"O caminho " + link + L" é um link");
  ASSERT_TRUE(refused);
  ASSERT_TRUE(Press(refused, L"Cancel"));
  EXPECT_EQ(WaitExit(), 1602u);  // cancelled by the user
  EXPECT_EQ(Content(system), "do sistema");
  EXPECT_TRUE(FileExists(link));  // the link itself is left alone
  EXPECT_FALSE(FileExists(dest + L"\\manter.txt"));
}

// Asked while the actions run, the close box offers to stop after the
// current action; the next action does not run, and the rollback that
// follows meets the new program held open by another program: its restore
// is scheduled for the next restart and the user is told which file it is.
TEST_F(PlacementE2E, CancelDuringActionsStopsAfterCurrentActionAndHeldFileWaitsForRestart) {
  InstallFirstVersion();
  if (HasFatalFailure()) return;
  const std::wstring d = dest + L"\\";
  const std::string v1 = Content(d + L"app.exe");
  const std::wstring marker = box + L"marca.bin";
  CopyFileW((ModuleFolder() + L"mark_probe.exe").c_str(), (pkg + L"acao.exe").c_str(), FALSE);
  MakePackage(false, L"Aviso=1;naoexiste.exe;1;Aguarde a instalação de " + product +
                         L".\r\nMarca=1;naoexiste.exe;0;acao.exe \"" + marker + L"\"\r\n");
  WriteFileBytes(pkg + L"app.exe", "MZ versao 2", 11);
  Start();
  WalkToInstall(false, true);
  HWND info = WaitForText(L"Aguarde a instalação de " + product + L".");
  ASSERT_TRUE(info);
  ASSERT_EQ(Content(d + L"app.exe"), "MZ versao 2");
  HANDLE held = CreateFileW((d + L"app.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  PostMessageW(wizard, WM_CLOSE, 0, 0);
  HWND q = WaitForText(L"Deseja interromper a instalação do " + product + L" depois da ação em andamento?");
  EXPECT_TRUE(q);
  if (q) {
    EXPECT_TRUE(ShowsText(q, L"As ações já executadas não serão desfeitas."));
    ASSERT_TRUE(Press(q, L"OK"));
  }
  ASSERT_TRUE(WaitUntil([&] { return IsWindow(info) && IsWindowVisible(info); }));
  ASSERT_TRUE(Press(info, L"OK"));
  HWND note = WaitForText(L"O arquivo abaixo não pôde ser restaurado agora:");
  EXPECT_TRUE(note);
  if (note) {
    EXPECT_TRUE(ShowsText(note, d + L"app.exe"));
    EXPECT_TRUE(ShowsText(note, L"Ele será restaurado quando o computador for reiniciado."));
    Press(note, L"OK");
  }
  EXPECT_EQ(WaitExit(), 1602u);  // cancelled by the user
  CloseHandle(held);
  EXPECT_FALSE(FileExists(marker));  // the second action did not run
  // The restore waits in Windows' list of renames at the next start; the
  // test's pairs are taken out of it again.
  wchar_t shortForm[MAX_PATH * 2] = {};
  GetShortPathNameW(dest.c_str(), shortForm, MAX_PATH * 2);
  const std::wstring shortDest = shortForm;
  auto ContainsText = [](const std::wstring& text, const std::wstring& part) {
    return !part.empty() && UpperCase(text).find(UpperCase(part)) != std::wstring::npos;
  };
  bool scheduled = false;
  std::vector<std::wstring> ours;
  for (const auto& entry : ReadPendingRenames()) {
    if (!ContainsText(entry.Source, shortDest) && !ContainsText(entry.Target, shortDest)) continue;
    scheduled = scheduled ||
                (entry.Source.find(L"\\app.exe.~qrx") != std::wstring::npos && EndsText(L"\\app.exe", entry.Target));
    ours.push_back(entry.Source);
  }
  WithdrawPendingRenames(ours);
  EXPECT_TRUE(scheduled);
  // The earlier program waits under its moved-aside name.
  EXPECT_EQ(FilesBelow(dest).size(), 4u);
  (void)v1;
}

// An unattended run replaces a file whose earlier copy a program holds (on
// Windows a running program, whose file can be renamed aside but not
// deleted; Wine deletes such a file, so the test holds the moved-aside copy
// open without delete sharing): the run completes, the earlier copy goes at
// the next restart, the log says which file, and the installer ends 3010.
TEST_F(PlacementE2E, UnattendedRunThatReplacesAFileInUseEndsWith3010) {
  MakePackage(false);
  CreateDirectoryW(dest.c_str(), nullptr);
  const std::wstring d = dest + L"\\";
  WriteFileBytes(d + L"app.exe", "MZ versao 1", 11);
  const std::wstring log = box + L"instalacao.log";
  PauseBefore(L"app.exe");
  Start(L"/VERYSILENT /DIR=\"" + dest + L"\" /LOG=\"" + log + L"\"");
  NoPause();
  ASSERT_EQ(WaitForSingleObject(placing, 120000), WAIT_OBJECT_0);
  HANDLE held = INVALID_HANDLE_VALUE;
  std::wstring aside;
  for (const std::wstring& name : FilesBelow(dest)) {
    if (held != INVALID_HANDLE_VALUE || !StartsText(L"app.exe.~qrx", name) || StartsText(L"app.exe.~qrxnew", name))
      continue;
    aside = d + name;
    held = CreateFileW(aside.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }
  SetEvent(release);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << "no moved-aside copy of app.exe";
  const DWORD code = WaitExit();
  CloseHandle(held);
  // The earlier copy's deletion waits in Windows' list for the next start;
  // the test takes it out again.
  EXPECT_EQ(WithdrawPendingRenames({aside}), 1u);
  EXPECT_EQ(code, 3010u);
  EXPECT_EQ(Content(d + L"app.exe"), Content(pkg + L"app.exe"));
  const std::string text = Content(log);
  // (the destination in its short form, as the run names it)
  const size_t inUse = text.find(WideToUtf8(L"Arquivo substituído em uso: "));
  ASSERT_NE(inUse, std::string::npos);
  EXPECT_THAT(text.substr(inUse, text.find('\n', inUse) - inUse), HasSubstr(WideToUtf8(L"\\app.exe (a cópia anterior, ")));
  EXPECT_THAT(text, HasSubstr(WideToUtf8(L"Arquivos em uso foram substituídos: o computador precisa ser reiniciado.")));
  EXPECT_THAT(text, HasSubstr("Código de saída: 3010"));
}

// While files are being placed, a shutdown or logoff is held: the wizard
// answers WM_QUERYENDSESSION with no.
TEST_F(PlacementE2E, ShutdownIsRefusedWhilePlacing) {
  MakePackage(false);
  PauseBefore(L"app.exe");
  Start();
  NoPause();
  WalkToInstall(false);
  ASSERT_EQ(WaitForSingleObject(placing, 120000), WAIT_OBJECT_0);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  DWORD_PTR answer = 1;
  ASSERT_TRUE(SendMessageTimeoutW(wizard, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer));
  EXPECT_EQ(answer, 0u);
  SetEvent(release);
  FinishOnCompletionPage();
  // Once the run is over, the wizard no longer holds anything up.
  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));
}

// Without a read-me, Next on page 1 shows page 3 and Prior on page 3 page 1;
// closing then asks and ends the program with nothing installed.
TEST_F(WizardE2E, ReadMePageSkippedBothWays) {
  MakePackage(false);
  Start();
  HWND w = Page(L"Bem vindo ao programa de instalação do");
  ASSERT_TRUE(w);
  ASSERT_TRUE(Press(w, L"Avançar  >"));
  ASSERT_TRUE(Page(L"Instalar em:"));
  EXPECT_FALSE(ShowsText(w, L"Leia atentamente as instruções abaixo:"));
  ASSERT_TRUE(Press(w, L"<  Voltar"));
  ASSERT_TRUE(Page(L"Bem vindo ao programa de instalação do"));
  EXPECT_FALSE(ShowsText(w, L"Instalar em:"));
  PostMessageW(w, WM_CLOSE, 0, 0);
  HWND q = WaitForTextIn(ProcessOf(w), L"Tem certeza que deseja encerrar o programa de instalação?");
  ASSERT_TRUE(q);
  ASSERT_TRUE(Press(q, L"OK"));
  EXPECT_EQ(WaitExit(), 1602u);  // cancelled by the user
  EXPECT_FALSE(DirectoryExists(dest));
}

// A second installation proposes the folder of the first one.
TEST_F(WizardE2E, UpgradeProposesEarlierFolder) {
  MakePackage(false);
  Start();
  WalkToInstall(false);
  HWND done = Page(L"Instalação concluída com êxito !!");
  ASSERT_TRUE(done);
  SetChecked(done, L"Executar o programa.", false);
  ASSERT_TRUE(Press(done, L"Finalizar"));
  WaitExit();
  CloseHandle(process);
  process = nullptr;

  Start();
  HWND w = Page(L"Bem vindo ao programa de instalação do");
  ASSERT_TRUE(w);
  ASSERT_TRUE(Press(w, L"Avançar  >"));
  ASSERT_TRUE(Page(L"Instalar em:"));
  std::wstring proposed = EditText(ChildOfClass(w, L"Edit", 0));
  // The folder part of the program path recorded by the first installation.
  wchar_t longForm[MAX_PATH * 2] = {};
  GetLongPathNameW(proposed.c_str(), longForm, MAX_PATH * 2);
  EXPECT_TRUE(SameText(ExcludeTrailingBackslash(longForm), dest)) << WideToUtf8(proposed);
  PostMessageW(w, WM_CLOSE, 0, 0);
  HWND q = WaitForTextIn(ProcessOf(w), L"Tem certeza que deseja encerrar o programa de instalação?");
  ASSERT_TRUE(q);
  ASSERT_TRUE(Press(q, L"OK"));
  EXPECT_EQ(WaitExit(), 1602u);
}

// --- the run's end: registration inside the run, recovery that says what it did

class RunEndE2E : public PlacementE2E {
 protected:
  void TearDown() override {
    SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
    PlacementE2E::TearDown();
    DeleteFileW(RecordFile().c_str());
  }
  // The launcher's record of what it registered, in the user's profile.
  std::wstring RecordFile() const {
    return GetSpecialFolder(sfAppData) + L"Quarix\\Registro\\" + product + L".qrxreg";
  }
  std::wstring Journal() const { return GetSpecialFolder(sfWindows) + L"QRXJournal\\" + product + L".qrxjournal"; }
  // The elevated copy started by the next Start() ends with exit code 1 at `point`.
  void KillAt(const std::wstring& point) { SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", point.c_str()); }

  std::wstring DesktopLink() const { return GetSpecialFolder(sfDesktop) + product + L".lnk"; }
  std::wstring MenuLink() const { return GetSpecialFolder(sfPrograms) + menu + L"\\" + product + L".lnk"; }
  bool HasValues() const {
    TQRXRegistry values;
    return values.OpenKeyReadOnly(L"\\Software\\Quarix\\Tests\\" + product) && values.ValueExists(L"Numero");
  }
  bool HasUninstallLog() const {
    TQRXRegistry log;
    return log.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product);
  }
  bool HasProgramListEntry() const {
    TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
    arp.SetRootKey(HKEY_LOCAL_MACHINE);
    return arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product);
  }

  // The next start finishes the interrupted run and says so with `told`;
  // its wizard is then closed.
  void StartAndCloseAfter(const std::wstring& told) {
    Start();
    HWND message = WaitForText(told);
    ASSERT_TRUE(message) << WideToUtf8(told);
    ASSERT_TRUE(Press(message, L"OK"));
    HWND w = Page(L"Bem vindo ao programa de instalação do");
    ASSERT_TRUE(w);
    PostMessageW(w, WM_CLOSE, 0, 0);
    HWND q = WaitForTextIn(ProcessOf(w), L"Tem certeza que deseja encerrar o programa de instalação?");
    ASSERT_TRUE(q);
    ASSERT_TRUE(Press(q, L"OK"));
    EXPECT_EQ(WaitExit(), 1602u);
    CloseHandle(process);
    process = nullptr;
  }
};

// The elevated copy ends with exit code 1 right after the launcher has
// registered, before the run's end is in its journal: the launcher takes
// back what it registered (no shortcut, no value, no uninstall log), and the
// next start undoes the files and says so.
TEST_F(RunEndE2E, KilledWithExitCode1AfterRegistrationLeavesNothingRegistered) {
  MakePackage(false);
  KillAt(L"after-register");
  Start();
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
  WalkToInstall(false);
  EXPECT_EQ(WaitExit(), 1603u);
  CloseHandle(process);
  process = nullptr;
  EXPECT_FALSE(FileExists(DesktopLink()));
  EXPECT_FALSE(FileExists(MenuLink()));
  EXPECT_FALSE(HasValues());
  EXPECT_FALSE(HasUninstallLog());
  EXPECT_FALSE(FileExists(RecordFile()));
  EXPECT_TRUE(FileExists(Journal()));  // the files wait for the next start
  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));

  StartAndCloseAfter(L"A instalação anterior do " + product + L" foi interrompida antes de terminar. O que ela havia "
                     L"alterado foi desfeito.");
  EXPECT_FALSE(FileExists(dest + L"\\app.exe"));
  EXPECT_FALSE(HasProgramListEntry());
  EXPECT_FALSE(FileExists(Journal()));
}

// The elevated copy crashes right after the run's end is in its journal,
// before it could tell the launcher: the launcher reads the end from the
// journal, keeps its registration and shows the completion page; the product
// can be removed by its uninstaller (which finishes the run's clean-up
// first).
TEST_F(RunEndE2E, KilledAfterTheEndIsWrittenStaysInstalledAndRemovable) {
  MakePackage(false);
  KillAt(L"after-commit@3221225477");  // 0xC0000005, as a crash ends it
  Start();
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
  WalkToInstall(false);
  FinishOnCompletionPage();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(FileExists(DesktopLink()));
  EXPECT_TRUE(FileExists(MenuLink()));
  EXPECT_TRUE(HasValues());
  EXPECT_TRUE(HasUninstallLog());
  EXPECT_TRUE(HasProgramListEntry());
  EXPECT_FALSE(FileExists(RecordFile()));

  if (!FileExists(GetSpecialFolder(sfWindows) + L"QRXUninstall.exe")) {
    GTEST_SKIP() << "this installer build carries no uninstaller";
  }
  TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
  arp.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
  std::wstring line = arp.ReadString(L"QuietUninstallString");
  ASSERT_FALSE(line.empty());
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  process = pi.hProcess;
  EXPECT_EQ(WaitExit(), 0u);
  EXPECT_FALSE(FileExists(dest + L"\\app.exe"));
  EXPECT_FALSE(FileExists(DesktopLink()));
  EXPECT_FALSE(HasUninstallLog());
  EXPECT_FALSE(FileExists(Journal()));
}

// The launcher is killed while its elevated copy places files; the
// uninstaller started then refuses (1618) and deletes nothing under the
// running copy. Once that copy has stopped too, the next start undoes its run.
TEST_F(RunEndE2E, UninstallerRefusesWhileAnOrphanedElevatedCopyRuns) {
  InstallFirstVersion();
  if (HasFatalFailure()) return;
  if (!FileExists(GetSpecialFolder(sfWindows) + L"QRXUninstall.exe")) {
    GTEST_SKIP() << "this installer build carries no uninstaller";
  }
  const std::wstring d = dest + L"\\";
  const auto before = FilesBelow(dest);
  WriteFileBytes(pkg + L"dados.txt", "dados novos", 11);
  PauseBefore(L"app.exe");
  Start();
  NoPause();
  WalkToInstall(false, true);
  ASSERT_EQ(WaitForSingleObject(placing, 120000), WAIT_OBJECT_0);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  HANDLE elevated = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ProcessOf(wizard));
  ASSERT_TRUE(elevated);
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 30000);
  CloseHandle(process);
  process = nullptr;

  TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
  arp.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
  std::wstring line = arp.ReadString(L"QuietUninstallString");
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  process = pi.hProcess;
  EXPECT_EQ(WaitExit(), 1618u);
  CloseHandle(process);
  process = nullptr;
  // (app.exe is aside at this moment, its replacement not yet in place.)
  EXPECT_TRUE(FileExists(d + L"manter.txt"));
  EXPECT_TRUE(FileExists(d + L"Dados\\dados.txt"));
  EXPECT_TRUE(FileExists(Journal()));

  // The copy is then stopped; the next start undoes its run.
  TerminateProcess(elevated, 1);
  EXPECT_EQ(WaitForSingleObject(elevated, 30000), WAIT_OBJECT_0);
  CloseHandle(elevated);
  StartAndCloseAfter(L"A instalação anterior do " + product + L" foi interrompida antes de terminar. O que ela havia "
                     L"alterado foi desfeito.");
  EXPECT_EQ(FilesBelow(dest), before);
  EXPECT_EQ(Content(d + L"Dados\\dados.txt"), "dados");
  EXPECT_FALSE(FileExists(Journal()));
  EXPECT_TRUE(HasUninstallLog());  // the first version's registration stands
}

// An upgrade stops after it has written the program-list entry, before the
// launcher is asked to register: the next start undoes the run, and the
// entry holds exactly the values it had before (those the run added gone,
// those it changed back).
TEST_F(RunEndE2E, UpgradeStoppedAfterTheProgramListEntryGetsItsEarlierValuesBack) {
  InstallFirstVersion();
  if (HasFatalFailure()) return;
  const std::wstring entry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product;
  auto values = [&] {
    std::vector<TRegistryValue> list;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
      list = RegistryValuesOf(key);
      RegCloseKey(key);
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return list;
  };
  {
    // The entry as an earlier version of the product left it.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key),
              ERROR_SUCCESS);
    const wchar_t version[] = L"0.9", own[] = L"da versão anterior";
    RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof(version));
    RegSetValueExW(key, L"Legado", 0, REG_SZ, reinterpret_cast<const BYTE*>(own), sizeof(own));
    RegDeleteValueW(key, L"InstallLocation");
    RegDeleteValueW(key, L"Contact");
    RegCloseKey(key);
  }
  const auto before = values();
  ASSERT_FALSE(before.empty());

  WriteFileBytes(pkg + L"dados.txt", "dados novos", 11);
  KillAt(L"before-register");
  Start();
  SetEnvironmentVariableW(L"QRX_TEST_KILL_AT", nullptr);
  WalkToInstall(false, true);
  EXPECT_EQ(WaitExit(), 1603u);
  CloseHandle(process);
  process = nullptr;
  EXPECT_NE(values(), before);  // the run had written the entry
  EXPECT_TRUE(FileExists(Journal()));

  StartAndCloseAfter(L"A instalação anterior do " + product + L" foi interrompida antes de terminar. O que ela havia "
                     L"alterado foi desfeito.");
  EXPECT_EQ(values(), before);
  EXPECT_EQ(Content(dest + L"\\Dados\\dados.txt"), "dados");
  EXPECT_FALSE(FileExists(Journal()));
}

// A run killed halfway through an upgrade. At the next start the earlier
// copy of a file it replaced is held open, without sharing, by another
// program: the recovery can't put it back (as on a share that is gone, or
// where access is denied), says which file and what to do, keeps its
// journal, and neither the installer nor the uninstaller goes on, also when
// started again. With the file free, the next start undoes the run.
TEST_F(RunEndE2E, RecoveryThatFailsKeepsItsJournalAndStopsTheInstaller) {
  InstallFirstVersion();
  if (HasFatalFailure()) return;
  const std::wstring d = dest + L"\\";
  const auto before = FilesBelow(dest);
  const std::string program = Content(d + L"app.exe");
  WriteFileBytes(pkg + L"dados.txt", "dados novos", 11);
  PauseBefore(L"app.exe");
  Start();
  NoPause();
  WalkToInstall(false, true);
  ASSERT_EQ(WaitForSingleObject(placing, 120000), WAIT_OBJECT_0);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  HANDLE elevated = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ProcessOf(wizard));
  ASSERT_TRUE(elevated);
  TerminateProcess(elevated, 3);
  WaitForSingleObject(elevated, 30000);
  CloseHandle(elevated);
  EXPECT_EQ(WaitExit(), 1603u);
  CloseHandle(process);
  process = nullptr;

  // The earlier program, moved aside by the run (not the new one, still
  // under its temporary name), held by another program.
  std::wstring aside;
  for (const auto& name : FilesBelow(dest))
    if (StartsText(L"app.exe.~qrx", name) && !StartsText(L"app.exe.~qrxnew", name)) aside = d + name;
  ASSERT_FALSE(aside.empty());
  HANDLE held = CreateFileW(aside.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Release {
    HANDLE& h;
    ~Release() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  } release{held};

  const std::wstring failed =
      L"A instalação anterior do " + product + L" foi interrompida antes de terminar e não pôde ser desfeita por completo.";
  for (int round = 0; round < 2; ++round) {
    Start();
    HWND message = WaitForText(failed);
    ASSERT_TRUE(message) << "round " << round;
    EXPECT_TRUE(ShowsText(message, L"Não foi possível desfazer:\r\n" + d + L"app.exe (")) << [&] {
      std::string texts;
      for (HWND h : Children(message)) texts += WideToUtf8(WindowText(h)) + "|";
      return texts;
    }();
    EXPECT_TRUE(ShowsText(message, L"não estão abertos por outro programa"));
    EXPECT_TRUE(ShowsText(message, L"não pode ser instalado nem desinstalado"));
    ASSERT_TRUE(Press(message, L"OK"));
    EXPECT_EQ(WaitExit(), 1603u);
    CloseHandle(process);
    process = nullptr;
    EXPECT_FALSE(WaitFor(Caption(), L"", std::chrono::milliseconds(500)));  // no wizard
    EXPECT_TRUE(FileExists(Journal()));
  }

  // The uninstaller (the program list's quiet command) does not go on either.
  if (FileExists(GetSpecialFolder(sfWindows) + L"QRXUninstall.exe")) {
    TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
    arp.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(arp.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product));
    std::wstring line = arp.ReadString(L"QuietUninstallString");
    ASSERT_FALSE(line.empty());
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    EXPECT_EQ(WaitExit(), 1603u);
    CloseHandle(process);
    process = nullptr;
    EXPECT_TRUE(FileExists(Journal()));
    EXPECT_TRUE(FileExists(aside));
    EXPECT_TRUE(FileExists(d + L"manter.txt"));
    EXPECT_TRUE(HasUninstallLog());
  }

  CloseHandle(held);
  held = INVALID_HANDLE_VALUE;
  StartAndCloseAfter(L"A instalação anterior do " + product + L" foi interrompida antes de terminar. O que ela havia "
                     L"alterado foi desfeito.");
  EXPECT_EQ(FilesBelow(dest), before);
  EXPECT_EQ(Content(d + L"app.exe"), program);
  EXPECT_EQ(Content(d + L"Dados\\dados.txt"), "dados");
  EXPECT_FALSE(FileExists(Journal()));
}

// A rollback meets the new program held open: its restore is scheduled for
// the restart. A later run then completes: what was scheduled for that file
// is withdrawn (the restart would otherwise put the old program back over
// the new one) and the old copy kept for it goes.
TEST_F(RunEndE2E, RestoreScheduledForRestartIsWithdrawnByALaterRun) {
  InstallFirstVersion();
  if (HasFatalFailure()) return;
  const std::wstring d = dest + L"\\";
  MakePackage(false, L"Aviso=1;naoexiste.exe;1;Aguarde a instalação de " + product + L".\r\n");
  WriteFileBytes(pkg + L"app.exe", "MZ versao 2", 11);
  Start();
  WalkToInstall(false, true);
  HWND info = WaitForText(L"Aguarde a instalação de " + product + L".");
  ASSERT_TRUE(info);
  HANDLE held = CreateFileW((d + L"app.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HWND wizard = WaitFor(Caption());
  ASSERT_TRUE(wizard);
  PostMessageW(wizard, WM_CLOSE, 0, 0);
  HWND q = WaitForText(L"Deseja interromper a instalação do " + product + L" depois da ação em andamento?");
  ASSERT_TRUE(q);
  ASSERT_TRUE(Press(q, L"OK"));
  ASSERT_TRUE(WaitUntil([&] { return IsWindow(info) && IsWindowVisible(info); }));
  ASSERT_TRUE(Press(info, L"OK"));
  HWND note = WaitForText(L"O arquivo abaixo não pôde ser restaurado agora:");
  ASSERT_TRUE(note);
  Press(note, L"OK");
  EXPECT_EQ(WaitExit(), 1602u);
  CloseHandle(process);
  process = nullptr;
  CloseHandle(held);

  wchar_t shortForm[MAX_PATH * 2] = {};
  GetShortPathNameW(dest.c_str(), shortForm, MAX_PATH * 2);
  const std::wstring shortDest = UpperCase(shortForm), longDest = UpperCase(dest);
  auto scheduledHere = [&] {
    size_t count = 0;
    for (const auto& entry : ReadPendingRenames()) {
      for (const std::wstring* name : {&entry.Source, &entry.Target}) {
        const std::wstring upper = UpperCase(*name);
        if (!upper.empty() && (upper.find(shortDest) != std::wstring::npos || upper.find(longDest) != std::wstring::npos))
          ++count;
      }
    }
    return count;
  };
  ASSERT_GT(scheduledHere(), 0u);

  MakePackage(false);  // a real program again (its version is read)
  Start();
  WalkToInstall(false, true);
  FinishOnCompletionPage();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Content(d + L"app.exe"), Content(pkg + L"app.exe"));
  EXPECT_EQ(scheduledHere(), 0u);
  for (const auto& name : FilesBelow(dest)) EXPECT_EQ(name.find(L".~qrx"), std::wstring::npos) << WideToUtf8(name);
}

}  // namespace
