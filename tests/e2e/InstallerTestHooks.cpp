// The installer test build's hooks (bootstrap/TestHooks.h).
#include "bootstrap/TestHooks.h"
#include "bootstrap/ProtectedPackage.h"

#include <windows.h>

#include <cwchar>

#include "definition/QRXTypes.h"
#include "support/HandOver.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "wizard/InstallEngine.h"
#include "wizard/RegistrationRecord.h"
#include "support/CommandLine.h"

namespace qrx::testhooks {

namespace {

// Reads a variable in two calls. The first call returns the size needed, counting the terminating
// null. The second call returns the length without it, and the resize drops the extra slot; for
// "ab" the buffer is 3 and the result is 2. An unset variable returns an empty string.
std::wstring Env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}


}  // namespace

bool Enabled() { return true; }

// Declared ahead because the kill hook in AtStart records its point before Record is defined.
void Record(const std::wstring& name, const std::wstring& value);

// Returning false leaves the caller on its own path; true with ok reports whether the test package
// folder existed and was copied into tempFolder.
bool PreparePackage(const std::wstring& tempFolder, bool& ok) {
  std::wstring dir = Env(L"QRX_TEST_PACKAGE_DIR");
  if (dir.empty()) return false;
  ok = DirectoryExists(dir) && CopyFolderTree(IncludeTrailingBackslash(dir), tempFolder);
  return true;
}

bool FillProtectedPackage(TProtectedPackage& package) {
  std::wstring dir = Env(L"QRX_TEST_PACKAGE_DIR");
  if (dir.empty()) return false;
  package.FillFrom(dir);
  return true;
}

void AtStart() {
  // QRX_TEST_ELEVATED_PLANT=NAME=VALUE|NAME=VALUE...: the elevated copy's
  // environment gets these values at start, as an account whose profile
  // says otherwise than the launcher's would give them (Wine starts the copy
  // with the launcher's environment).
  const std::wstring plant = Env(L"QRX_TEST_ELEVATED_PLANT");
  // Values are planted only when the command line parses to the elevated role.
  if (!plant.empty() &&
      ParseInstallerCommand(CommandLineArguments(GetCommandLineW())).Role == TInstallerCommand::TRole::Elevated) {
    // Splits on '|' and then at the first '=', so "A=1|B=x=y" sets A to "1" and B to "x=y". Pieces
    // without '=' are skipped, and setting at past the end stops the loop.
    size_t at = 0;
    while (at < plant.size()) {
      size_t end = plant.find(L'|', at);
      if (end == std::wstring::npos) end = plant.size();
      const std::wstring pair = plant.substr(at, end - at);
      const size_t eq = pair.find(L'=');
      if (eq != std::wstring::npos) SetEnvironmentVariableW(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
      at = end + 1;
    }
  }
  // QRX_TEST_PLACE_EVENT=<name>: before the first file whose name contains
  // QRX_TEST_PLACE_FILE is renamed into place, set <name>.placing and wait
  // (serving the window) for <name>.release.
  std::wstring placeEvent = Env(L"QRX_TEST_PLACE_EVENT");
  if (!placeEvent.empty()) {
    std::wstring file = Env(L"QRX_TEST_PLACE_FILE");
    BeforePlacingFile() = [placeEvent, file](const std::wstring& target) {
      // Being static, this flag lets the pause happen at most once per process. Without
      // QRX_TEST_PLACE_FILE the empty needle matches, so the first target placed pauses.
      static bool paused = false;
      if (paused || UpperCase(target).find(UpperCase(file)) == std::wstring::npos) return;
      paused = true;
      // Both events are named and manual-reset, so the test process opens the same ones.
      // WaitWithMessages keeps the window responsive during the pause.
      unique_handle placing(CreateEventW(nullptr, TRUE, FALSE, (placeEvent + L".placing").c_str()));
      unique_handle release(CreateEventW(nullptr, TRUE, FALSE, (placeEvent + L".release").c_str()));
      if (placing) SetEvent(placing.get());
      if (release) ui::WaitWithMessages(release.get());
    };
  }
  // QRX_TEST_KILL_AT=<point>[@<code>]: the elevated copy ends with exit
  // code 1 (or <code>) at that point of the install run's end.
  std::wstring killAt = Env(L"QRX_TEST_KILL_AT");
  if (!killAt.empty()) {
    // "commit@5" gives point "commit" and code 5. Text after '@' that is not a number gives 0.
    UINT code = 1;
    const size_t at = killAt.find(L'@');
    if (at != std::wstring::npos) {
      code = static_cast<UINT>(std::wcstoul(killAt.c_str() + at + 1, nullptr, 10));
      killAt.resize(at);
    }
    RunEndPoint() = [killAt, code](const wchar_t* point) {
      if (killAt != point) return;
      // Recorded first because TerminateProcess does not return.
      Record(L"elevated-killed-at", point);
      TerminateProcess(GetCurrentProcess(), code);
    };
  }
  // Records whether the named library could be loaded, then frees it at once.
  std::wstring name = Env(L"QRX_TEST_LOAD_LIBRARY");
  if (name.empty()) return;
  HMODULE m = LoadLibraryW(name.c_str());
  Record(L"library-load", m ? L"loaded" : L"refused");
  if (m) FreeLibrary(m);
}

void Record(const std::wstring& name, const std::wstring& value) {
  std::wstring file = Env(L"QRX_TEST_RECORD");
  if (file.empty()) return;
  // OPEN_ALWAYS creates the file on first use and FILE_APPEND_DATA appends. The sharing flags let
  // other processes read and append while it is open. Each entry is a "name=value" line of raw
  // UTF-16 code units.
  unique_handle h(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return;
  std::wstring line = name + L"=" + value + L"\n";
  DWORD written = 0;
  WriteFile(h.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
            nullptr);
}

bool WizardReplaced() { return Env(L"QRX_TEST_WIZARD") == L"stub"; }

// Every step is recorded. Only step 1 does the stub's work; other steps just report as handled.
bool ReplaceWizard(int step) {
  if (!WizardReplaced()) return false;
  Record(L"wizard-step", IntToStr(step));
  if (step != 1) return true;
  Record(L"elevated-install-ini", FileExists(TempFolder + L"Install.ini") ? L"yes" : L"no");
  Record(L"elevated-pid", IntToStr(static_cast<long long>(GetCurrentProcessId())));
  std::wstring event = Env(L"QRX_TEST_ELEVATED_EVENT");
  if (!event.empty()) {
    unique_handle started(CreateEventW(nullptr, TRUE, FALSE, (event + L".started").c_str()));
    unique_handle release(CreateEventW(nullptr, TRUE, FALSE, (event + L".release").c_str()));
    if (started) SetEvent(started.get());
    // Blocks without serving messages until the test sets "<event>.release".
    if (release) WaitForSingleObject(release.get(), INFINITE);
  }
  std::wstring code = Env(L"QRX_TEST_ELEVATED_EXIT");
  if (code == L"kill") TerminateProcess(GetCurrentProcess(), 0xC000013A);
  // What a completed run hands over.
  const std::string result = "[Instalacao]\r\nDiretorio=C:\\Stub\\\r\nExecucao=" +
                             WideToUtf8(NewGuidText()) + "\r\n";
  const std::vector<std::uint8_t> bytes(result.begin(), result.end());
  // Asks for registration, then exits with 1 without sending the result.
  if (code == L"registered-kill") {
    const auto answer = handover::RequestRegistration(bytes);
    Record(L"elevated-register", answer == handover::TRegisterAnswer::Registered ? L"registered" : L"other");
    TerminateProcess(GetCurrentProcess(), 1);
  }
  // A missing or non-numeric QRX_TEST_ELEVATED_EXIT gives 0.
  InstallerExitCode = StrToIntDef(code, 0);
  // Without a launcher on the channel (started by hand) nothing is asked.
  if (InstallerExitCode == 1 && handover::Connected()) {
    const auto answer = handover::RequestRegistration(bytes);
    Record(L"elevated-register", answer == handover::TRegisterAnswer::Registered ? L"registered" : L"other");
    if (answer == handover::TRegisterAnswer::Registered) {
      handover::SendResult(bytes);
    } else {
      InstallerExitCode = kExitFailed;
    }
  }
  return true;
}

bool ReplaceRegistration(const std::wstring& productName, TRegistrationRecord& record, bool& ok) {
  if (!WizardReplaced()) return false;
  // QRX_TEST_LAUNCHER_HOLD=<name>: the launcher sets <name>.asked and never
  // answers, as a launcher that hangs until it is killed.
  const std::wstring hold = Env(L"QRX_TEST_LAUNCHER_HOLD");
  if (!hold.empty()) {
    unique_handle asked(CreateEventW(nullptr, TRUE, FALSE, (hold + L".asked").c_str()));
    if (asked) SetEvent(asked.get());
    // Never returns, so the launcher stays blocked until it is killed.
    Sleep(INFINITE);
  }
  Record(L"launcher-registered", productName);
  record.Begin(productName, L"");
  // The leading backslash is dropped for RegCreateKeyExW, which takes a subkey path relative to
  // HKEY_CURRENT_USER. KEY_WOW64_32KEY selects the 32-bit view.
  const std::wstring key = L"\\Software\\Quarix\\Tests\\" + productName;
  record.BeforeValue(HKEY_CURRENT_USER, key, L"Registrado");
  HKEY h = nullptr;
  ok = RegCreateKeyExW(HKEY_CURRENT_USER, key.substr(1).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                       nullptr, &h, nullptr) == ERROR_SUCCESS;
  if (ok) {
    const wchar_t value[] = L"sim";
    // sizeof covers the terminating null: 4 wchar_t, which is 8 bytes.
    RegSetValueExW(h, L"Registrado", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
    RegCloseKey(h);
  }
  // Returns true even when the key could not be created; ok carries that failure.
  return true;
}

}  // namespace qrx::testhooks
