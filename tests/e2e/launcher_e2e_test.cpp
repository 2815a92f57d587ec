// Runs the real QRXInstaller.exe (test build) under Wine as a user would,
// with a prepared package folder in place of the extraction and the wizard
// replaced by a stub that records what the elevated copy received.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "definition/QRXTypes.h"
#include "Sandbox.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

using namespace qrx;

namespace {

using Record = std::multimap<std::wstring, std::wstring>;

std::wstring Installer() { return ModuleFolder() + L"hooked\\QRXInstaller.exe"; }

class Sandbox : public test::Sandbox {
 public:
  Sandbox() : test::Sandbox(L"qrx_e2e_") {}
};

void WriteUtf16(const std::wstring& path, const std::wstring& text) {
  std::wstring data = L"\xFEFF" + text;
  WriteFileBytes(path, data.data(), data.size() * sizeof(wchar_t));
}

// A package as the extraction leaves it: Install.ini at the top and files.
std::wstring MakePackage(const Sandbox& box, const std::wstring& nome) {
  std::wstring pkg = box.path() + L"pkg\\";
  CreateDirectoryW(pkg.c_str(), nullptr);
  CreateDirectoryW((pkg + L"dados").c_str(), nullptr);
  WriteUtf16(pkg + L"Install.ini",
             L"[Instalação]\r\nNome=" + nome + L"\r\nPasta=Quarix\\Teste\r\n[Opções]\r\nExecutar=1\r\n");
  WriteFileBytes(pkg + L"dados\\a.txt", "abc", 3);
  return pkg;
}

std::wstring EnvText(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

// Sets environment variables for the programs a test starts and puts the
// earlier values back at the end.
class EnvScope {
 public:
  void Set(const wchar_t* name, const std::wstring& value) {
    SetLastError(ERROR_SUCCESS);
    wchar_t probe;
    bool had = GetEnvironmentVariableW(name, &probe, 1) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    saved_.push_back({name, had, EnvText(name)});
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      SetEnvironmentVariableW(it->name, it->had ? it->value.c_str() : nullptr);
  }

 private:
  struct Saved {
    const wchar_t* name;
    bool had;
    std::wstring value;
  };
  std::vector<Saved> saved_;
};

class UserKey {
 public:
  UserKey(std::wstring key, const std::wstring& value) : key_(std::move(key)) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~UserKey() { RegDeleteKeyExW(HKEY_CURRENT_USER, key_.c_str(), KEY_WOW64_32KEY, 0); }

 private:
  std::wstring key_;
};

struct RunResult {
  DWORD exitCode = 0xFFFFFFFF;
  Record record;
  std::wstring Get(const std::wstring& name) const {
    auto it = record.find(name);
    return it == record.end() ? L"<none>" : it->second;
  }
  size_t Count(const std::wstring& name) const { return record.count(name); }
};

Record ReadRecord(const std::wstring& file) {
  Record r;
  if (!FileExists(file)) return r;
  auto bytes = ReadFileBytes(file);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    size_t eq = line.find(L'=');
    if (eq != std::wstring::npos) r.emplace(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  return r;
}

// Starts the program with the arguments and waits for it (and so for its
// elevated copy, which the launcher waits for).
RunResult RunInstaller(const Sandbox& box, const std::wstring& arguments = L"",
                       const std::wstring& installer = Installer()) {
  std::wstring recordFile = box.path() + L"record.txt";
  DeleteFileW(recordFile.c_str());
  SetEnvironmentVariableW(L"QRX_TEST_RECORD", recordFile.c_str());
  SetEnvironmentVariableW(L"QRX_TEST_WIZARD", L"stub");
  std::wstring line = L"\"" + installer + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  // The install log goes into the sandbox, not the shared temporary folder.
  line += L" /LOG=\"" + box.path() + L"instalacao.log\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  RunResult run;
  BOOL ok = CreateProcessW(installer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &si, &pi);
  SetEnvironmentVariableW(L"QRX_TEST_RECORD", nullptr);
  SetEnvironmentVariableW(L"QRX_TEST_WIZARD", nullptr);
  if (!ok) {
    ADD_FAILURE() << "could not start " << WideToUtf8(installer) << ": "
                  << WideToUtf8(SysErrorMessage(GetLastError()));
    return run;
  }
  unique_handle process(pi.hProcess), thread(pi.hThread);
  if (WaitForSingleObject(process.get(), 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    ADD_FAILURE() << "installer did not end";
  }
  GetExitCodeProcess(process.get(), &run.exitCode);
  run.record = ReadRecord(recordFile);
  return run;
}

// Watches for planted_probe.dll being loaded by any process: holding the
// probe's event open keeps it alive after the process that set it ends.
class ProbeWatch {
 public:
  ProbeWatch() : event_(CreateEventW(nullptr, TRUE, FALSE, L"QRXPlantedProbeLoaded")) {
    ResetEvent(event_.get());
  }
  bool Loaded() const { return WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

 private:
  unique_handle event_;
};

}  // namespace

TEST(LauncherE2E, ElevatedCopyReceivesBothFoldersExactly) {
  const auto& row = Products()[12];
  struct Case {
    const char* what;
    std::wstring nome, key, keyValue, expected;
  } cases[] = {
      {"first run, nothing recorded", L"Produto E2E Sem Registro", L"", L"", L""},
      // Folders planted in the user's profile are not proposed.
      {"product key planted under HKEY_CURRENT_USER", row.Description, L"Software\\Quarix\\" + row.Code,
       L"C:\\Windows\\System32", L""},
      {"uninstall log planted under HKEY_CURRENT_USER", L"Produto E2E Desinstalação",
       L"Software\\Quarix\\Uninstall\\Produto E2E Desinstalação", L"C:\\Windows\\System32\\App.exe", L""},
      // The program-list entry's InstallLocation is.
      {"program-list entry", L"Produto E2E Lista",
       L"HKLM:SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Produto E2E Lista",
       L"C:\\Programas\\App Teste\\", L"C:\\Programas\\App Teste\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::unique_ptr<UserKey> key;
    struct TMachineEntry {
      std::wstring key;
      ~TMachineEntry() {
        if (!key.empty()) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
      }
    } machine;
    if (c.key.rfind(L"HKLM:", 0) == 0) {
      machine.key = c.key.substr(5);
      HKEY h = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machine.key.c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &h, nullptr),
                ERROR_SUCCESS);
      RegSetValueExW(h, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.keyValue.c_str()),
                     static_cast<DWORD>((c.keyValue.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(h);
    } else if (!c.key.empty()) {
      key = std::make_unique<UserKey>(c.key, c.keyValue);
    }
    EnvScope env;
    env.Set(L"QRX_TEST_PACKAGE_DIR", MakePackage(box, c.nome));
    env.Set(L"QRX_TEST_ELEVATED_EXIT", L"1");
    RunResult run = RunInstaller(box);
    EXPECT_EQ(run.exitCode, 0u);

    std::wstring temp = run.Get(L"launcher-temp");
    EXPECT_EQ(temp.substr(0, GetSpecialFolder(sfTemp).size() + 8),
              GetSpecialFolder(sfTemp) + L"QRXInst_");
    EXPECT_EQ(temp.back(), L'\\');
    // Byte for byte: the first argument with its trailing '\' and no quote.
    EXPECT_EQ(run.Get(L"elevated-temp"), temp);
    EXPECT_EQ(run.Get(L"elevated-previous"), c.expected);
    std::wstring cmd = run.Get(L"elevated-commandline");
    // ... followed by the switches, here the log the launcher writes.
    std::wstring folders = L"\"" + temp + L"\" \"" + c.expected + L"\" /LOG=\"";
    EXPECT_NE(cmd.find(folders), std::wstring::npos) << WideToUtf8(cmd);
    EXPECT_EQ(run.Get(L"elevated-install-ini"), L"yes");
    // Exit code 1: the launcher runs step 6 after step 1 ended.
    EXPECT_EQ(run.Get(L"launcher-elevated-exit"), L"1");
    EXPECT_EQ(run.Count(L"wizard-step"), 2u);
    auto steps = run.record.equal_range(L"wizard-step");
    std::vector<std::wstring> order;
    for (auto it = steps.first; it != steps.second; ++it) order.push_back(it->second);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"1", L"6"}));
    EXPECT_FALSE(DirectoryExists(temp)) << "temporary folder left behind";
  }
}

TEST(LauncherE2E, AnyOtherEndOfTheElevatedCopyOnlyCleansUp) {
  struct Case {
    const wchar_t* exit;
    std::wstring seen;
    DWORD launcherExit;  // what deployment tools read
  } cases[] = {
      {L"0", L"0", 1602},  // the wizard closed before the install run
      {L"1602", L"1602", 1602},
      {L"1603", L"1603", 1603},
      {L"2", L"2", 1603},
      // A copy that itself ends with 259 has ended all the same.
      {L"259", L"259", 1603},
      {L"kill", IntToStr(0xC000013ALL), 1603},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.exit));
    Sandbox box;
    EnvScope env;
    env.Set(L"QRX_TEST_PACKAGE_DIR", MakePackage(box, L"Produto E2E Saída"));
    env.Set(L"QRX_TEST_ELEVATED_EXIT", c.exit);
    RunResult run = RunInstaller(box);
    EXPECT_EQ(run.exitCode, c.launcherExit);
    EXPECT_EQ(run.Get(L"launcher-elevated-exit"), c.seen);
    EXPECT_EQ(run.Count(L"wizard-step"), 1u);  // step 1 only: no completion page
    EXPECT_EQ(run.Get(L"launcher-end"), IntToStr(c.launcherExit));
    std::wstring temp = run.Get(L"launcher-temp");
    EXPECT_FALSE(DirectoryExists(temp)) << "temporary folder left behind";
  }
}

// The elevated copy asks the launcher to register, hears that it has, and
// ends with exit code 1 without handing over its result (killed right
// after): the launcher takes its registration back and reports a failure;
// exit code 1 alone never counts as installed.
TEST(LauncherE2E, RegistrationIsTakenBackWhenTheCopyEndsWithoutItsResult) {
  const std::wstring product = L"Produto E2E Registro " + NewGuidText().substr(0, 8);
  const std::wstring key = L"Software\\Quarix\\Tests\\" + product;
  struct Drop {
    std::wstring key;
    ~Drop() { RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), KEY_WOW64_32KEY, 0); }
  } drop{key};
  for (const wchar_t* exit : {L"registered-kill", L"1"}) {
    SCOPED_TRACE(WideToUtf8(exit));
    Sandbox box;
    EnvScope env;
    env.Set(L"QRX_TEST_PACKAGE_DIR", MakePackage(box, product));
    env.Set(L"QRX_TEST_ELEVATED_EXIT", exit);
    RunResult run = RunInstaller(box);
    EXPECT_EQ(run.Get(L"launcher-registered"), product);
    EXPECT_EQ(run.Get(L"elevated-register"), L"registered");
    HKEY h = nullptr;
    const bool kept = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h) ==
                          ERROR_SUCCESS &&
                      RegQueryValueExW(h, L"Registrado", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    if (h) RegCloseKey(h);
    if (std::wstring(exit) == L"1") {
      // The result came: installed, the registration stands.
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_TRUE(kept);
      EXPECT_EQ(run.Count(L"wizard-step"), 2u);
    } else {
      EXPECT_EQ(run.exitCode, 1603u);
      EXPECT_EQ(run.Get(L"launcher-elevated-exit"), L"1");
      EXPECT_FALSE(kept);
      EXPECT_EQ(run.Count(L"wizard-step"), 1u);  // no completion page
    }
  }
}

// The launcher is killed while its elevated copy waits for the answer to
// its registration request: the copy hears no answer and ends on its own,
// failed, instead of waiting for a launcher that is gone.
TEST(LauncherE2E, ElevatedCopyEndsWhenItsLauncherIsKilledBeforeAnswering) {
  Sandbox box;
  EnvScope env;
  const std::wstring hold = L"qrx_hold_" + NewGuidText().substr(1, 8);
  unique_handle asked(CreateEventW(nullptr, TRUE, FALSE, (hold + L".asked").c_str()));
  ASSERT_TRUE(asked);
  const std::wstring recordFile = box.path() + L"record.txt";
  env.Set(L"QRX_TEST_PACKAGE_DIR", MakePackage(box, L"Produto E2E Sem Resposta " + NewGuidText().substr(1, 8)));
  env.Set(L"QRX_TEST_ELEVATED_EXIT", L"1");
  env.Set(L"QRX_TEST_LAUNCHER_HOLD", hold);
  env.Set(L"QRX_TEST_RECORD", recordFile);
  env.Set(L"QRX_TEST_WIZARD", L"stub");
  std::wstring line = L"\"" + Installer() + L"\" /LOG=\"" + box.path() + L"instalacao.log\"";
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  unique_handle launcher(pi.hProcess), thread(pi.hThread);
  if (WaitForSingleObject(asked.get(), 120000) != WAIT_OBJECT_0) {
    TerminateProcess(launcher.get(), 99);
    FAIL() << "the copy did not ask to register";
  }
  const Record started = ReadRecord(recordFile);
  ASSERT_EQ(started.count(L"elevated-pid"), 1u);
  const DWORD pid = static_cast<DWORD>(StrToIntDef(started.find(L"elevated-pid")->second, 0));
  unique_handle elevated(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  ASSERT_TRUE(elevated);
  TerminateProcess(launcher.get(), 1);
  WaitForSingleObject(launcher.get(), 30000);
  const bool ended = WaitForSingleObject(elevated.get(), 60000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(elevated.get(), 99);
  ASSERT_TRUE(ended) << "the elevated copy still waits a minute after its launcher was killed";
  DWORD code = 0;
  GetExitCodeProcess(elevated.get(), &code);
  EXPECT_EQ(code, 1603u);
  const Record record = ReadRecord(recordFile);
  ASSERT_EQ(record.count(L"elevated-register"), 1u);
  EXPECT_EQ(record.find(L"elevated-register")->second, L"other");
}

TEST(LauncherE2E, FailedExtractionEndsQuietlyWithoutElevation) {
  Sandbox box;
  EnvScope env;
  env.Set(L"QRX_TEST_PACKAGE_DIR", box.path() + L"nao_existe");
  RunResult run = RunInstaller(box);
  EXPECT_EQ(run.exitCode, 1603u);
  EXPECT_EQ(run.Get(L"launcher-extraction"), L"failed");
  EXPECT_EQ(run.Count(L"elevated-temp"), 0u);
  EXPECT_EQ(run.Count(L"wizard-step"), 0u);
  std::wstring temp = run.Get(L"launcher-temp");
  ASSERT_NE(temp, L"<none>");
  EXPECT_FALSE(DirectoryExists(temp));
}

// Only the launcher's own two folders make the elevated role; anything else
// typed by a user is an invalid command line (1639) that starts nothing.
TEST(LauncherE2E, OnlyTheLaunchersFoldersMakeTheElevatedRole) {
  Sandbox box;
  EnvScope env;
  env.Set(L"QRX_TEST_ELEVATED_EXIT", L"1");
  std::wstring folder = box.path() + L"digitado pelo usuário";
  CreateDirectoryW(folder.c_str(), nullptr);
  // (Without /VERYSILENT a message would wait for a click.)
  for (const std::wstring& arguments : {L"/VERYSILENT \"" + folder + L"\"", std::wstring(L"/VERYSILENT /NAOEXISTE")}) {
    RunResult run = RunInstaller(box, arguments);
    EXPECT_EQ(run.exitCode, 1639u) << WideToUtf8(arguments);
    EXPECT_EQ(run.Count(L"elevated-temp"), 0u);
    EXPECT_EQ(run.Count(L"launcher-temp"), 0u);  // nothing unpacked, nothing downloaded
    EXPECT_NE(run.Get(L"commandline-invalid"), L"<none>");
  }
  EXPECT_TRUE(DirectoryExists(folder));

  // The launcher's folders without the launcher: no channel to hand the
  // result over, so not the launcher's copy. 1639, no wizard.
  const std::wstring temp = box.path() + L"QRXInst_" + NewGuidText() + L"\\";
  CreateDirectoryW(temp.c_str(), nullptr);
  RunResult run = RunInstaller(box, L"\"" + temp + L"\" \"\" /VERYSILENT");
  EXPECT_EQ(run.exitCode, 1639u);
  EXPECT_EQ(run.Get(L"elevated-temp"), temp);
  EXPECT_EQ(run.Get(L"elevated-previous"), L"");
  EXPECT_EQ(run.Get(L"elevated-channel"), L"none");
  EXPECT_EQ(run.Count(L"wizard-step"), 0u);
  EXPECT_EQ(run.Count(L"launcher-temp"), 0u);
  EXPECT_TRUE(DirectoryExists(temp));  // the elevated role never deletes it

  // A temporary folder on a share is refused before anything reaches it
  // (the channel is not even looked for).
  // (The test build's trace shows whether the copy reached for the share
  // at all; Wine has no share to answer it.)
  const std::wstring trace = box.path() + L"trace.txt";
  // (Named as the launcher names its folder, so that the command line is
  // taken and the elevated role itself has to refuse it.)
  const std::wstring launcherName = L"QRXInst_" + NewGuidText() + L"\\";
  for (const std::wstring& share : {L"\\\\127.0.0.1\\qrx_share\\" + launcherName,
                                    L"\\\\?\\UNC\\127.0.0.1\\qrx_share\\" + launcherName}) {
    DeleteFileW(trace.c_str());
    env.Set(L"QRX_TEST_TRACE", trace);
    RunResult unc = RunInstaller(box, L"\"" + share + L"\" \"\" /VERYSILENT");
    env.Set(L"QRX_TEST_TRACE", L"");
    EXPECT_EQ(unc.exitCode, 1639u) << WideToUtf8(share);
    EXPECT_EQ(unc.Get(L"elevated-temp"), share);
    EXPECT_EQ(unc.Count(L"elevated-channel"), 0u) << WideToUtf8(share);
    EXPECT_EQ(unc.Count(L"wizard-step"), 0u);
    std::string touched;
    if (FileExists(trace)) {
      auto bytes = ReadFileBytes(trace);
      touched = WideToUtf8(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2));
    }
    EXPECT_EQ(touched.find("127.0.0.1"), std::string::npos) << touched;
  }
}

TEST(LauncherE2E, LibraryPlantedBesideTheProgramIsNotLoaded) {
  ASSERT_TRUE(FileExists(ModuleFolder() + L"hooked\\planted_probe.dll"));
  Sandbox box;
  EnvScope env;
  env.Set(L"QRX_TEST_LOAD_LIBRARY", L"planted_probe.dll");
  env.Set(L"QRX_TEST_ELEVATED_EXIT", L"0");
  ProbeWatch probe;
  const std::wstring temp = box.path() + L"QRXInst_" + NewGuidText() + L"\\";
  CreateDirectoryW(temp.c_str(), nullptr);
  RunResult run = RunInstaller(box, L"\"" + temp + L"\" \"\" /VERYSILENT");
  EXPECT_EQ(run.Get(L"library-load"), L"refused");
  EXPECT_FALSE(probe.Loaded());
}

// The program sits in a download folder beside libraries that carry the
// names of system libraries it uses but that are not on the system's
// known-DLL list. Wine prefers its own copies of those unless told otherwise;
// the overrides make it look beside the program first, as Windows does. Both
// roles start, and a library asked for by name is the system's.
TEST(LauncherE2E, SystemLibrariesPlantedBesideTheProgramAreNotLoaded) {
  Sandbox box;
  std::wstring downloads = box.path() + L"Downloads\\";
  ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
  std::wstring installer = downloads + L"QRXInstaller.exe";
  ASSERT_TRUE(CopyFileW(Installer().c_str(), installer.c_str(), TRUE));
  const wchar_t* names[] = {L"winhttp", L"wininet", L"crypt32", L"ncrypt", L"bcrypt",
                            L"version", L"mpr",     L"msimg32"};
  std::wstring overrides = EnvText(L"WINEDLLOVERRIDES");
  for (const wchar_t* name : names) {
    std::wstring planted = downloads + name + L".dll";
    ASSERT_TRUE(CopyFileW((ModuleFolder() + L"hooked\\planted_probe.dll").c_str(),
                          planted.c_str(), TRUE));
    overrides += std::wstring(overrides.empty() ? L"" : L";") + name + L"=n,b";
  }
  EnvScope env;
  env.Set(L"WINEDLLOVERRIDES", overrides);
  env.Set(L"QRX_TEST_PACKAGE_DIR", MakePackage(box, L"Produto E2E Bibliotecas"));
  env.Set(L"QRX_TEST_ELEVATED_EXIT", L"1");
  env.Set(L"QRX_TEST_LOAD_LIBRARY", L"winhttp.dll");
  ProbeWatch probe;
  RunResult run = RunInstaller(box, L"", installer);
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.Get(L"launcher-elevated-exit"), L"1");
  EXPECT_EQ(run.Count(L"library-load"), 2u);
  EXPECT_EQ(run.Get(L"library-load"), L"loaded");
  EXPECT_FALSE(probe.Loaded());
}

// The shipped programs carry the pictures the build draws: the icon the shell
// shows, the uninstaller's logo and the numeric edit's calculator glyph.
TEST(LauncherE2E, ShippedProgramsCarryTheirPictures) {
  struct Case {
    const wchar_t* program;
    std::vector<const wchar_t*> bitmaps;
  } cases[] = {
      {L"..\\..\\src\\bootstrap\\QRXInstaller.exe", {L"QRXNEWNUMEDITGLYPH"}},
      {L"..\\..\\src\\uninstaller\\QRXUninstall.exe", {L"QRXLOGO"}},
      {L"..\\..\\tools\\QRXPack\\QRXPack.exe", {}},
  };
  for (const Case& c : cases) {
    std::wstring path = ModuleFolder() + c.program;
    SCOPED_TRACE(WideToUtf8(path));
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(FindResourceW(m, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    for (const wchar_t* name : c.bitmaps) EXPECT_NE(FindResourceW(m, name, RT_BITMAP), nullptr) << WideToUtf8(name);
    FreeLibrary(m);
  }
}

TEST(LauncherE2E, ShippedProgramCarriesNoTestHooks) {
  // The shipped build must not read any of the test build's variables.
  std::wstring shipped = ModuleFolder() + L"..\\..\\src\\bootstrap\\QRXInstaller.exe";
  ASSERT_TRUE(FileExists(shipped));
  auto bytes = ReadFileBytes(shipped);
  std::wstring marker = L"QRX_TEST_";
  std::string needle(reinterpret_cast<const char*>(marker.data()), marker.size() * sizeof(wchar_t));
  std::string haystack(bytes.begin(), bytes.end());
  EXPECT_EQ(haystack.find(needle), std::string::npos);
  // Nor any of the setters tests once used to redirect the product.
  for (const char* name : {"ForTests", "SetExitWindowsHandler", "SetCountdownTickSource"})
    EXPECT_EQ(haystack.find(name), std::string::npos) << name;
  // ...while the test build does (so the search above can find them).
  auto hooked = ReadFileBytes(Installer());
  EXPECT_NE(std::string(hooked.begin(), hooked.end()).find(needle), std::string::npos);
}
