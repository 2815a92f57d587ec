// Unattended installs as deployment tools run them: a real installer packed
// by QRXPack from the kit's QRXInstaller.exe, started under Wine with the
// switches an administrator types, nothing pressed by anyone. A watcher
// lists every visible top-level window that the installer's processes (the
// launcher, its elevated copy, the programs they start) open meanwhile.
#include <windows.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "ArchiveTestUtil.h"
#include "WizardRemote.h"
#include "support/Exceptions.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

using namespace qrx;
using namespace qrx::remote;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::wstring Kit() { return ModuleFolder() + L"..\\..\\kit\\"; }

std::string Utf8File(const std::wstring& path) {
  if (!FileExists(path)) return {};
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every visible top-level window of a process and of the processes it
// starts (and they start), from the moment it is resumed.
class WindowWatcher {
 public:
  explicit WindowWatcher(DWORD root) : thread_([this, root] { Watch(root); }) {}
  ~WindowWatcher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // "caption [class]" of every window seen.
  std::set<std::wstring> Seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  std::string Text() {
    std::string text;
    for (const auto& w : Seen()) text += WideToUtf8(w) + "; ";
    return text;
  }

 private:
  void Watch(DWORD root) {
    std::set<DWORD> ours{root};
    while (!stop_) {
      // Children join the family as soon as they exist.
      HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      if (snap != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W pe{sizeof(pe)};
        for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
          if (ours.count(pe.th32ParentProcessID)) ours.insert(pe.th32ProcessID);
        }
        CloseHandle(snap);
      }
      for (HWND h : TopWindows()) {
        if (!ours.count(ProcessOf(h))) continue;
        std::lock_guard<std::mutex> g(lock_);
        seen_.insert(WindowText(h) + L" [" + ClassOf(h) + L"]");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::set<std::wstring> seen_;
  std::thread thread_;
};

struct RunOutcome {
  DWORD code = 0xFFFFFFFF;
  std::set<std::wstring> windows;
  std::string windowText;
};

class UnattendedE2E : public ::testing::Test {
 protected:
  std::wstring box, pkg, dest, product, group, setup, marker, tag;
  std::vector<HANDLE> started;

  void SetUp() override {
    tag = NewGuidText().substr(0, 8);
    box = GetSpecialFolder(sfTemp) + L"qrx_silent_e2e_" + NewGuidText() + L"\\";
    pkg = box + L"pkg\\";
    dest = box + L"Destino Silencioso";
    product = L"Quarix Silencioso " + tag;
    group = L"Quarix Silencioso " + tag;
    marker = box + L"acao.txt";
    // Its own name: the log of a run that never learns the product is named
    // after the program.
    setup = box + L"Instalar_" + tag + L".exe";
    CreateDirectoryW(box.c_str(), nullptr);
    CreateDirectoryW(pkg.c_str(), nullptr);
  }

  void TearDown() override {
    for (HANDLE p : started) {
      if (WaitForSingleObject(p, 0) == WAIT_TIMEOUT) TerminateProcess(p, 1);
      CloseHandle(p);
    }
    for (HWND h : TopWindows()) {
      if (WindowText(h).find(product) == std::wstring::npos) continue;
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ProcessOf(h))) {
        TerminateProcess(p, 1);
        WaitForSingleObject(p, 10000);
        CloseHandle(p);
      }
    }
    try {
      DeleteFolderTree(box);
    } catch (...) {
    }
    // The start-menu folders: the one /GROUP names and the definition's own
    // (a run without /GROUP), in both programs folders.
    for (const std::wstring& menu : {group, L"Quarix Menu Padrão " + tag}) {
      for (const std::wstring& programs : {GetSpecialFolder(sfPrograms), GetSpecialFolder(sfCommonPrograms)}) {
        try {
          if (DirectoryExists(programs + menu)) DeleteFolderTree(programs + menu);
        } catch (...) {
        }
      }
    }
    DeleteFileW((GetSpecialFolder(sfDesktop) + product + L".lnk").c_str());
    TQRXRegistry reg;
    reg.DeleteKey(L"\\Software\\Quarix\\Uninstall\\" + product);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    reg.DeleteKey(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product);
    reg.DeleteKey(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + product);
    // Logs of runs that named no file.
    WIN32_FIND_DATAW fd;
    for (const std::wstring& stem : {product, L"Instalar_" + tag, product + L" (desinstalação)"}) {
      HANDLE f = FindFirstFileW((GetSpecialFolder(sfTemp) + stem + L" *.log").c_str(), &fd);
      if (f == INVALID_HANDLE_VALUE) continue;
      do {
        DeleteFileW((GetSpecialFolder(sfTemp) + fd.cFileName).c_str());
      } while (FindNextFileW(f, &fd));
      FindClose(f);
    }
  }

  // A product with a program, a data file, an archive unpacked into a
  // folder of its own, an action that runs a program (which can be held on
  // an event) and one that shows a message, shortcuts and its uninstaller.
  void MakePackage(const std::wstring& options = L"Executar=1\r\nReiniciar=0\r\n", const std::wstring& holdEvent = L"") {
    ASSERT_TRUE(CopyFileW(ModuleFileName().c_str(), (pkg + L"app.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((ModuleFolder() + L"mark_probe.exe").c_str(), (pkg + L"acao.exe").c_str(), FALSE));
    WriteFileBytes(pkg + L"dados.txt", "dados do produto", 16);
    auto zip = test::MakeStoredZip({{"modelos/a.txt", "modelo A"}, {"modelos/b.txt", "modelo B"}});
    WriteFileBytes(pkg + L"modelos.zip", zip.data(), zip.size());
    std::wstring holdArgument = holdEvent.empty() ? L"" : L" " + holdEvent;
    WriteUtf16(pkg + L"Install.ini",
               L"[Instalação]\r\nNome=" + product + L"\r\nAplicativo=app.exe\r\nPasta=Quarix\\Silencioso\r\nMenu=" +
                   L"Quarix Menu Padrão " + tag + L"\r\nReadme=\r\n"
                   L"[Opções]\r\n" + options +
                   L"[Arquivos]\r\napp.exe=1;;1;1;0\r\ndados.txt=1;;1;1;0\r\nmodelos.zip=1;;1;1;1\r\n"
                   L"[Atalhos]\r\n1=Programa;7;" + product + L".lnk;0\r\n2=Programa;5;" + product +
                   L".lnk;0\r\n3=Desinstalar;7;Desinstalar.lnk;999\r\n"
                   L"[Ações]\r\nMarca=1;naoexiste.exe;0;acao.exe \"" + marker + L"\"" + holdArgument + L"\r\n"
                   L"Aviso=1;naoexiste.exe;1;Mensagem da ação " + tag + L"\r\n");
  }

  void Pack() {
    std::wstring line = L"\"" + Kit() + L"QRXPack.exe\" \"" + pkg + L".\" \"" + setup + L"\" \"" + Kit() +
                        L"QRXInstaller.exe\"";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    WaitForSingleObject(pi.hProcess, 180000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u) << "QRXPack failed";
  }

  // Starts a command line suspended with a watcher on it, then lets it run.
  HANDLE Start(const std::wstring& commandLine, std::unique_ptr<WindowWatcher>& watcher) {
    std::wstring line = commandLine;
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << "can't start " << WideToUtf8(commandLine);
      return nullptr;
    }
    watcher = std::make_unique<WindowWatcher>(pi.dwProcessId);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    started.push_back(pi.hProcess);
    return pi.hProcess;
  }

  RunOutcome Finish(HANDLE process, std::unique_ptr<WindowWatcher>& watcher) {
    RunOutcome run;
    EXPECT_EQ(WaitForSingleObject(process, 300000), WAIT_OBJECT_0);
    GetExitCodeProcess(process, &run.code);
    watcher->Stop();
    run.windows = watcher->Seen();
    run.windowText = watcher->Text();
    return run;
  }

  RunOutcome Installer(const std::wstring& switches) {
    std::unique_ptr<WindowWatcher> watcher;
    HANDLE p = Start(L"\"" + setup + L"\" " + switches, watcher);
    if (!p) return {};
    return Finish(p, watcher);
  }

  std::wstring ProgramListKey() const { return L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product; }
  std::wstring Caption() const { return L"Instalação do " + product + L" - Quarix"; }

  void ExpectNothingInstalled() {
    EXPECT_FALSE(FileExists(dest + L"\\app.exe"));
    EXPECT_FALSE(FileExists(dest + L"\\modelos\\a.txt"));
    EXPECT_FALSE(FileExists(GetSpecialFolder(sfDesktop) + product + L".lnk"));
    TQRXRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly(L"\\Software\\Quarix\\Uninstall\\" + product));
    TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
    arp.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(arp.OpenKeyReadOnly(ProgramListKey()));
  }
};

// /VERYSILENT: no window at all; the product is installed where /DIR and
// /GROUP say, the log tells the whole run, the program list offers the quiet
// uninstall; that command removes everything again, without a window.
TEST_F(UnattendedE2E, VerySilentInstallThenQuietUninstall) {
  MakePackage();
  Pack();
  if (HasFatalFailure()) return;
  const std::wstring log = box + L"instalacao.log";
  RunOutcome run = Installer(L"/VERYSILENT /DIR=\"" + dest + L"\" /GROUP=\"" + group + L"\" /LOG=\"" + log + L"\"");
  EXPECT_EQ(run.code, 0u);
  EXPECT_TRUE(run.windows.empty()) << run.windowText;

  const std::wstring d = dest + L"\\";
  EXPECT_TRUE(FileExists(d + L"app.exe"));
  EXPECT_TRUE(FileExists(d + L"dados.txt"));
  EXPECT_EQ(Utf8File(d + L"modelos\\a.txt"), "modelo A");
  EXPECT_EQ(Utf8File(d + L"modelos\\b.txt"), "modelo B");
  EXPECT_TRUE(FileExists(marker)) << "the action's program did not run";
  const std::wstring menu = GetSpecialFolder(sfPrograms) + group + L"\\";
  EXPECT_TRUE(FileExists(menu + product + L".lnk"));
  EXPECT_TRUE(FileExists(menu + L"Desinstalar.lnk"));
  EXPECT_TRUE(FileExists(GetSpecialFolder(sfDesktop) + product + L".lnk"));

  TQRXRegistry arp(KEY_READ | KEY_WOW64_32KEY);
  arp.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(arp.OpenKeyReadOnly(ProgramListKey()));
  const std::wstring quiet = arp.ReadString(L"QuietUninstallString");
  // The uninstaller in the Windows folder, by its short (8.3) name.
  wchar_t shortName[MAX_PATH] = {};
  GetShortPathNameW((GetSpecialFolder(sfWindows) + L"QRXUninstall.exe").c_str(), shortName, MAX_PATH);
  EXPECT_EQ(quiet, std::wstring(shortName) + L" /VERYSILENT \"" + product + L"\"");
  EXPECT_THAT(WideToUtf8(arp.ReadString(L"UninstallString")), Not(HasSubstr("/VERYSILENT")));
  arp.CloseKey();

  const std::string text = Utf8File(log);
  ASSERT_FALSE(text.empty()) << "no log at " << WideToUtf8(log);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  for (const std::wstring& part : std::vector<std::wstring>{
           std::wstring(L"Linha de comando: \"") + setup + L"\" /VERYSILENT", std::wstring(L"Sistema: Windows "),
           L"Produto: " + product, std::wstring(L"A cópia elevada terminou com o código 1"),
           L"Atalho: " + menu + product + L".lnk", std::wstring(L"Código de saída: 0"),
           // ... and the elevated copy's, through its channel to the launcher.
           L"Destino: " + dest, std::wstring(L"Arquivo instalado: "), std::wstring(L"\\dados.txt (16 bytes)"),
           std::wstring(L"\\modelos\\a.txt (8 bytes)"),
           std::wstring(L"Ação Marca (naoexiste.exe): executar"),
           std::wstring(L"Código de saída da ação Marca: 0"), L"Mensagem: Mensagem da ação " + tag,
           L"QuietUninstallString = " + quiet}) {
    EXPECT_THAT(text, HasSubstr(WideToUtf8(part)));
  }

  // The quiet uninstall, as a deployment tool runs it.
  std::unique_ptr<WindowWatcher> watcher;
  HANDLE p = Start(quiet, watcher);
  ASSERT_TRUE(p);
  RunOutcome removal = Finish(p, watcher);
  EXPECT_EQ(removal.code, 0u);
  EXPECT_TRUE(removal.windows.empty()) << removal.windowText;
  EXPECT_FALSE(FileExists(d + L"app.exe"));
  EXPECT_FALSE(FileExists(d + L"modelos\\a.txt"));
  EXPECT_FALSE(DirectoryExists(dest));
  EXPECT_FALSE(FileExists(menu + product + L".lnk"));
  EXPECT_FALSE(DirectoryExists(menu));
  EXPECT_FALSE(FileExists(GetSpecialFolder(sfDesktop) + product + L".lnk"));
  ExpectNothingInstalled();
  TQRXRegistry cache(KEY_READ | KEY_WOW64_32KEY);
  cache.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(cache.OpenKeyReadOnly(L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" +
                                     product));
}

// /SILENT: the progress window and nothing else; a definition that asks for
// a restart, with /NORESTART, ends with 3010 and no restart. The log goes
// to the temporary folder under the product's name.
TEST_F(UnattendedE2E, SilentShowsOnlyTheProgressWindow) {
  MakePackage(L"Executar=1\r\nReiniciar=1\r\n");
  Pack();
  if (HasFatalFailure()) return;
  RunOutcome run = Installer(L"-silent /norestart /DIR=\"" + dest + L"\"");
  EXPECT_EQ(run.code, 3010u);
  ASSERT_FALSE(run.windows.empty());
  for (const auto& w : run.windows) EXPECT_THAT(WideToUtf8(w), HasSubstr(WideToUtf8(Caption()))) << run.windowText;
  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));
  EXPECT_TRUE(FileExists(dest + L"\\modelos\\b.txt"));
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((GetSpecialFolder(sfTemp) + product + L" *.log").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << "no log in the temporary folder";
  FindClose(f);
  EXPECT_THAT(Utf8File(GetSpecialFolder(sfTemp) + fd.cFileName), HasSubstr("/NORESTART"));
}

// A switch the installer does not know: 1639 before anything is unpacked,
// with a message in an interactive run and only a log line in a silent one;
// /? lists the switches and the exit codes.
TEST_F(UnattendedE2E, InvalidCommandLineGives1639) {
  MakePackage();
  Pack();
  if (HasFatalFailure()) return;
  RunOutcome silent = Installer(L"/VERYSILENT /BOGUS");
  EXPECT_EQ(silent.code, 1639u);
  EXPECT_TRUE(silent.windows.empty()) << silent.windowText;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((GetSpecialFolder(sfTemp) + L"Instalar_" + tag + L" *.log").c_str(), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << "no log named after the program";
  FindClose(f);
  const std::string text = Utf8File(GetSpecialFolder(sfTemp) + fd.cFileName);
  EXPECT_THAT(text, HasSubstr("A opção /BOGUS não é conhecida."));
  EXPECT_THAT(text, Not(HasSubstr("Produto:")));  // the package was never opened

  // A folder given where the launcher's private folder belongs: the same.
  EXPECT_EQ(Installer(L"/VERYSILENT \"" + box + L"\"").code, 1639u);
  EXPECT_EQ(Installer(L"/VERYSILENT /DIR=relativa").code, 1639u);

  // Interactive: the message says what is wrong.
  std::unique_ptr<WindowWatcher> watcher;
  HANDLE p = Start(L"\"" + setup + L"\" /BOGUS", watcher);
  ASSERT_TRUE(p);
  HWND box1 = WaitForTextIn(GetProcessId(p), L"A opção /BOGUS não é conhecida.");
  ASSERT_TRUE(box1);
  EXPECT_TRUE(ShowsText(box1, L"Registro da instalação: "));
  ASSERT_TRUE(Press(box1, L"OK"));
  EXPECT_EQ(Finish(p, watcher).code, 1639u);

  p = Start(L"\"" + setup + L"\" /?", watcher);
  ASSERT_TRUE(p);
  HWND help = WaitForTextIn(GetProcessId(p), L"/VERYSILENT");
  ASSERT_TRUE(help);
  EXPECT_TRUE(ShowsText(help, L"1618"));
  ASSERT_TRUE(Press(help, L"OK"));
  EXPECT_EQ(Finish(p, watcher).code, 0u);
  EXPECT_FALSE(FileExists(dest + L"\\app.exe"));
}

// Two copies of the same product at once: the second ends with 1618 while
// the first, held inside its action, finishes normally afterwards.
TEST_F(UnattendedE2E, SecondCopyAtTheSameTimeGets1618) {
  const std::wstring eventName = L"qrx_silent_hold_" + tag;
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_TRUE(hold);
  MakePackage(L"Executar=1\r\nReiniciar=0\r\n", eventName);
  Pack();
  if (HasFatalFailure()) {
    CloseHandle(hold);
    return;
  }
  std::unique_ptr<WindowWatcher> firstWatcher;
  HANDLE first = Start(L"\"" + setup + L"\" /VERYSILENT /DIR=\"" + dest + L"\"", firstWatcher);
  ASSERT_TRUE(first);
  // The first copy is inside its action (and holds the product's lock).
  ASSERT_TRUE(WaitUntil([&] { return FileExists(marker); }, std::chrono::seconds(180)));
  RunOutcome second = Installer(L"/VERYSILENT /DIR=\"" + dest + L"\"");
  EXPECT_EQ(second.code, 1618u);
  EXPECT_TRUE(second.windows.empty()) << second.windowText;
  SetEvent(hold);
  CloseHandle(hold);
  RunOutcome firstRun = Finish(first, firstWatcher);
  EXPECT_EQ(firstRun.code, 0u);
  EXPECT_TRUE(firstRun.windows.empty()) << firstRun.windowText;
  EXPECT_TRUE(FileExists(dest + L"\\app.exe"));
}

// A file of the product that is locked: retried for a while, then the run
// fails with 1603 and everything it did is undone; the locked file keeps
// its content.
TEST_F(UnattendedE2E, LockedFileInSilentModeGives1603AndRollsBack) {
  MakePackage();
  Pack();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
  WriteFileBytes(dest + L"\\dados.txt", "antigo", 6);
  HANDLE locked = CreateFileW((dest + L"\\dados.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  const std::wstring log = box + L"falha.log";
  RunOutcome run = Installer(L"/VERYSILENT /DIR=\"" + dest + L"\" /LOG=\"" + log + L"\"");
  CloseHandle(locked);
  EXPECT_EQ(run.code, 1603u);
  EXPECT_TRUE(run.windows.empty()) << run.windowText;
  EXPECT_FALSE(FileExists(marker)) << "no action runs after a failed copy";
  EXPECT_EQ(Utf8File(dest + L"\\dados.txt"), "antigo");
  ExpectNothingInstalled();
  const std::string text = Utf8File(log);
  EXPECT_THAT(text, HasSubstr("Erro ao copiar arquivo "));
  EXPECT_THAT(text, HasSubstr("\\dados.txt"));
  EXPECT_THAT(text, HasSubstr("Nova tentativa 10 de 10"));
  EXPECT_THAT(text, HasSubstr("Instalação desfeita."));
  EXPECT_THAT(text, HasSubstr(WideToUtf8(L"Código de saída: 1603")));
}

}  // namespace
