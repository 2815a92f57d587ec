#include "bootstrap/Launcher.h"

#include <algorithm>
#include <memory>

#include "support/CommandLine.h"
#include "bootstrap/Seams.h"
#include "bootstrap/ProtectedPackage.h"
#include "definition/InstallConsts.h"
#include "support/InstallLog.h"
#include "support/ProductLock.h"
#include "bootstrap/TestHooks.h"
#include "bootstrap/UnitSplash.h"
#include "definition/MadeFolders.h"
#include "definition/QRXTypes.h"
#include "support/Exceptions.h"
#include "support/HandOver.h"
#include "support/RelativeFiles.h"
#include "support/Handles.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "support/UserProfile.h"
#include "ui/Application.h"
#include "support/RunRecord.h"
#include "wizard/RegistrationRecord.h"
#include "wizard/WizardLinks.h"

namespace qrx {

std::wstring NewTempFolderName() {
  return GetSpecialFolder(sfTemp) + L"QRXInst_" + NewGuidText() + L"\\";
}

std::wstring FindPreviousFolder(const std::wstring& productName) {
  // The program-list entry (HKLM, 32-bit view), which only an elevated run
  // writes: nothing of the user's profile decides where an administrator's
  // run writes.
  if (Trim(productName).empty() || productName.find_first_of(L"\\/") != std::wstring::npos) return {};
  try {
    TQRXRegistry reg(KEY_READ | KEY_WOW64_32KEY);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(std::wstring(kProgramListKey) + productName)) return {};
    return reg.ReadString(L"InstallLocation", L"");
  } catch (...) {
    return {};
  }
}

profile::TValues ProfileForRun(const std::wstring& installIni) {
  profile::TValues values = profile::PerUserFolders();
  std::vector<std::wstring> names;
  std::vector<std::pair<std::wstring, std::wstring>> lines;
  try {
    lines = ReadIniSectionPairs(installIni, SecArquivos);
  } catch (...) {
  }
  for (const auto& [key, value] : lines) {
    TRecArquivo entry;
    try {
      entry = ParseArquivoLine(key + L"=" + value);
    } catch (...) {
      continue;
    }
    if (entry.Tipo != ftFree) continue;
    // Each name is expanded as this process would, so that a name in a
    // variable's value is found too.
    ExpandMacroText(AsciiUpperCase(entry.Texto), [&names](const std::wstring& macro) {
      std::wstring name = macro;
      while (!name.empty() && name.front() == L'-') name.erase(0, 1);
      if (name.empty() || name == L"IBINSTALLPATH") return std::wstring();
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      const std::wstring var = L"%" + name + L"%";
      const std::wstring out = ExpandEnvVars(var);
      return out == var ? std::wstring() : out;
    });
  }
  profile::AddEnvironment(values, names);
  return values;
}

std::wstring NetworkSafeFolder(const std::wstring& folder) {
  if (folder.size() < 2 || folder[1] != L':') return folder;
  std::wstring drive = folder.substr(0, 2) + L"\\";
  if (GetDriveTypeW(drive.c_str()) != DRIVE_REMOTE) return folder;
  return GetUNCPath(folder);
}

SHELLEXECUTEINFOW ElevatedLaunchRecord(HWND owner, const std::wstring& exePath,
                                       const std::wstring& parameters, bool verbRunAs) {
  SHELLEXECUTEINFOW info;
  ZeroMemory(&info, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = verbRunAs ? L"runas" : nullptr;
  info.lpFile = exePath.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  return info;
}

namespace {
struct TWindowSearch {
  DWORD pid;
  bool found;
};
BOOL CALLBACK FindVisibleWindowOf(HWND h, LPARAM lp) {
  auto* search = reinterpret_cast<TWindowSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == search->pid && IsWindowVisible(h)) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

void WaitForFirstWindow(HANDLE process, DWORD limitMs) {
  const DWORD pid = GetProcessId(process);
  const ULONGLONG end = GetTickCount64() + limitMs;
  bool shown = false;
  for (;;) {
    if (!shown) {
      TWindowSearch search{pid, false};
      EnumWindows(FindVisibleWindowOf, reinterpret_cast<LPARAM>(&search));
      shown = search.found;
    }
    // Once its window shows, the copy has painted it when it next waits
    // for input.
    if ((shown && WaitForInputIdle(process, 0) != WAIT_TIMEOUT) || GetTickCount64() >= end) return;
    // Ends early when the process ends; messages keep flowing meanwhile.
    if (ui::WaitWithMessages(process, shown ? 10 : 50)) return;
  }
}

DWORD StartElevatedAndWait(const std::wstring& tempFolder, const std::wstring& previousFolder,
                           const std::function<void()>& whileRunning, const std::wstring& switches,
                           DWORD* processId, HANDLE request, const std::function<void()>& onRequest) {
  if (processId) *processId = 0;
  std::wstring exe = ModuleFileName();
  std::wstring parameters = ElevatedParameters(tempFolder, previousFolder, switches);
  SHELLEXECUTEINFOW info = ElevatedLaunchRecord(seams::ApplicationWindow(), exe, parameters,
                                                GetWindowsVersionCode() > wv2003);
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) {
    const DWORD error = GetLastError();
    LogLine(L"A cópia elevada não foi iniciada: " + SysErrorMessage(error) + L" (" + IntToStr(error) + L")");
    return error == ERROR_CANCELLED ? kExitCancelled : kExitFailed;
  }
  unique_handle process(info.hProcess);
  if (processId) *processId = GetProcessId(process.get());
  if (whileRunning) {
    // The work done meanwhile waits until the copy has shown and painted its
    // first window (at most a few seconds), so that it takes neither the
    // processor nor the window system from the copy's start.
    WaitForFirstWindow(process.get(), 5000);
    whileRunning();
  }
  // The process handle is signalled when the copy has ended; its exit code
  // is read only then (a copy that itself ends with 259 must not look like
  // one still running).
  if (request && onRequest) {
    // The copy's requests are served here, on this thread, until it ends.
    const HANDLE waits[2] = {process.get(), request};
    while (ui::WaitAnyWithMessages(waits, 2) == 1) onRequest();
  } else {
    ui::WaitWithMessages(process.get());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) code = kExitFailed;
  return code;
}

int LauncherExitCode(DWORD elevatedCode) {
  switch (elevatedCode) {
    case kExitCancelled:
    case kExitFailed:
    case kExitAlreadyRunning:
    case kExitInvalidCommandLine:
      return static_cast<int>(elevatedCode);
    case 0:
      // The wizard closed before the install run.
      return kExitCancelled;
    default:
      // Ended by an error nobody caught, or killed.
      return kExitFailed;
  }
}

namespace {

// Creates the folder with all missing parents, with the access list it
// inherits (the package folder must not be opened to other users).
void ForceDirectories(const std::wstring& folder) {
  std::wstring path = ExcludeTrailingBackslash(folder);
  if (path.empty() || DirectoryExists(path)) return;
  std::wstring parent = ExtractFileDir(path);
  if (!parent.empty() && parent != path) ForceDirectories(parent);
  CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

namespace {

std::wstring ProgramVersionText() {
  try {
    return GetFileVersionText(ModuleFileName());
  } catch (...) {
    return L"(sem versão)";
  }
}

void LogRunStart(const std::wstring& commandLine, const wchar_t* role) {
  LogLine(std::wstring(L"Instalador Quarix (") + role + L")");
  LogLine(L"Linha de comando: " + commandLine);
  LogLine(L"Programa: " + ModuleFileName() + L", versão " + ProgramVersionText());
  LogLine(L"Sistema: " + WindowsVersionText());
}

// The log file: /LOG="file" (made a full path), else the default for `name`.
bool OpenRunLog(const TInstallerSwitches& switches, const std::wstring& name) {
  std::wstring path = switches.LogFile;
  if (path.empty()) {
    path = DefaultInstallLogPath(name);
  } else {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    if (n > 0 && n < MAX_PATH * 4) path.assign(full, n);
  }
  try {
    TInstallLog::Instance().OpenFile(path);
    return true;
  } catch (const Exception& e) {
    LogLine(L"O registro " + path + L" não pôde ser criado: " + e.Message());
    return false;
  }
}

// Name of the log before the product is known: the program's own name.
std::wstring ProgramStem() {
  std::wstring name = ExtractFileName(ModuleFileName());
  return name.substr(0, name.size() - ExtractFileExt(name).size());
}

// Writes the elevated copy's caminho.ini into TempFolder, by the launcher as
// its own user, for the registration step that reads it: a new file, never
// through one that was there.
void WriteHandOver(const std::vector<std::uint8_t>& handed) {
  const std::wstring caminho = TempFolder + L"caminho.ini";
  DeleteFileW(caminho.c_str());
  unique_handle file(CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), handed.data(), static_cast<DWORD>(handed.size()), &written, nullptr) ||
      written != handed.size()) {
    const DWORD error = GetLastError();
    throw EInOutError(L"Cannot write " + caminho + L": " + SysErrorMessage(error), error);
  }
}

std::wstring ReadRunId(const std::wstring& caminhoIni) {
  wchar_t runId[64] = {};
  GetPrivateProfileStringW(L"Instalacao", L"Execucao", L"", runId, 64, caminhoIni.c_str());
  return runId;
}

// Ends the run with a message (a log line only, when unattended).
// A path on a share: "\\server\share\...", its "\\?\UNC\" form, a device
// path, or a drive letter connected to a share.
bool IsNetworkPath(const std::wstring& path) {
  auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 2 && slash(path[0]) && slash(path[1])) {
    // "\\?\C:\..." is a local path in its long form.
    const bool longLocal = path.size() >= 6 && path[2] == L'?' && slash(path[3]) && iswalpha(path[4]) && path[5] == L':';
    return !longLocal;
  }
  if (path.size() >= 2 && path[1] == L':') {
    const std::wstring drive = path.substr(0, 2) + L"\\";
    return GetDriveTypeW(drive.c_str()) == DRIVE_REMOTE;
  }
  return false;
}

int EndWith(int code, const std::wstring& message) {
  LogLine(message);
  if (!MessagesSuppressed()) seams::ShowError(message);
  LogLine(L"Código de saída: " + IntToStr(code));
  return code;
}

}  // namespace

int RunLauncher(const TInstallerSwitches& switches) {
  if (!switches.LogFile.empty() && !OpenRunLog(switches, L"")) {
    return EndWith(kExitInvalidCommandLine, L"O arquivo de registro " + switches.LogFile + L" não pôde ser criado.");
  }
  TempFolder = NewTempFolderName();
  ForceDirectories(ExtractFilePath(ExcludeTrailingBackslash(TempFolder)));
  testhooks::Record(L"launcher-temp", TempFolder);
  // Open to this account and administrators only (run as SYSTEM, the
  // temporary folder is the Windows one, where Users may create files); a
  // folder of that name made by someone else is not used.
  if (!CreatePrivateFolder(TempFolder)) {
    const DWORD error = GetLastError();
    const std::wstring folder = TempFolder;
    TempFolder.clear();
    if (InstallLogPath().empty()) OpenRunLog(switches, ProgramStem());
    return EndWith(kExitFailed, L"A pasta temporária " + folder + L" não pôde ser criada.\r\n\r\n" +
                                    SysErrorMessage(error));
  }

  // Removes the temporary folder on every way out of the sequence.
  struct TempFolderRemover {
    ~TempFolderRemover() {
      try {
        if (!TempFolder.empty() && DirectoryExists(TempFolder)) DeleteFolderTree(TempFolder);
      } catch (...) {
      }
    }
    void RemoveNow() {
      if (!TempFolder.empty() && DirectoryExists(TempFolder)) DeleteFolderTree(TempFolder);
    }
  } remover;

  bool extracted = false;
  {
    // An unattended run shows neither the splash nor the unpacking.
    std::unique_ptr<TFormSplash> splash;
    if (!switches.Unattended()) {
      splash = std::make_unique<TFormSplash>();
      splash->Show();
      splash->Update();
    }
    if (!testhooks::PreparePackage(TempFolder, extracted)) {
      extracted = seams::RunStartupExtraction(switches.Unattended());
    }
    if (!extracted && splash) splash->Hide();
  }
  if (!extracted) {
    testhooks::Record(L"launcher-extraction", L"failed");
    if (InstallLogPath().empty()) OpenRunLog(switches, ProgramStem());
    LogLine(L"O pacote de instalação não foi extraído.");
    LogLine(L"Código de saída: " + IntToStr(kExitFailed));
    return kExitFailed;
  }

  PreviousFolder.clear();
  std::wstring productName = seams::ReadProductName(TempFolder + L"Install.ini");
  if (InstallLogPath().empty()) OpenRunLog(switches, productName);
  LogLine(L"Produto: " + productName);
  // One installation of a product at a time; held until this process ends.
  unique_handle productLock = AcquireProductLock(productName);
  if (!productLock) {
    testhooks::Record(L"launcher-lock", L"busy");
    return EndWith(kExitAlreadyRunning, L"Outra instalação do " + productName +
                                            L" já está em andamento.\r\n\r\nAguarde o seu término e tente novamente.");
  }
  // What this user registered for an earlier run that this launcher did
  // not see to its end is kept or taken back by how that run ended.
  const std::wstring settled =
      TRegistrationRecord::Settle(productName, RunJournalFile(RunJournalFolderPath(), productName));
  if (!settled.empty()) LogLine(settled);
  PreviousFolder = FindPreviousFolder(productName);
  PreviousFolder = NetworkSafeFolder(PreviousFolder);
  // The elevated copy takes only a full folder as its second argument.
  if (!PreviousFolder.empty() && !IsFullFolderPath(PreviousFolder)) {
    LogLine(L"Pasta da instalação anterior ignorada (não é um caminho completo): " + PreviousFolder);
    PreviousFolder.clear();
  }
  if (!PreviousFolder.empty()) LogLine(L"Instalação anterior: " + PreviousFolder);

  // The elevated copy gets the same switches and the log's path, which it
  // names in its messages (its lines come back to this process).
  TInstallerSwitches forwarded = switches;
  forwarded.Log = true;
  forwarded.LogFile = InstallLogPath();
  // The start-menu folder of the last installation is proposed again, as
  // /GROUP would propose it (a /GROUP given now goes first).
  if (!switches.HasGroup) {
    const std::wstring lastMenu = LastMenuFolder(productName);
    std::wstring refused;
    if (!lastMenu.empty() && ParseSwitch(L"/GROUP=" + lastMenu, forwarded, refused))
      LogLine(L"Pasta no menu iniciar da instalação anterior: " + lastMenu);
  }

  // The completion page is built while the user goes through the elevated
  // copy's pages, so it shows as soon as the copy ends; dropped unless used.
  struct PreparedWizard {
    ~PreparedWizard() { seams::DiscardPreparedWizard(); }
  } prepared;
  // The elevated copy's log lines and its result come back through a
  // channel that exists before the elevation (support/HandOver.h).
  handover::TChannelServer channel(handover::ChannelName(TempFolder));
  handover::SetLogSink([](const std::wstring& line) { TInstallLog::Instance().WriteStamped(line); });
  // The maker's link clicked in the elevated copy opens here, as the user.
  handover::SetOpenSink([](const std::wstring& url) {
    ui::QueueOnMainThread([url] { wizardlinks::ShellOpener()(nullptr, url); });
  });
  struct DropSinks {
    ~DropSinks() {
      handover::SetOpenSink(nullptr);
      handover::SetLogSink(nullptr);
    }
  } dropSinks;
  // The user's folders and the environment values the run needs: the
  // elevated copy takes them from here only.
  channel.SetProfile(profile::Encode(ProfileForRun(TempFolder + L"Install.ini")));
  channel.Start();
  DWORD elevatedPid = 0;
  // What this launcher registers, in the user's profile until the run is
  // known to have completed.
  TRegistrationRecord registration;
  bool registered = false;
  auto onRequest = [&] {
    std::vector<std::uint8_t> request;
    if (!channel.TakeRequest(request)) return;
    bool ok = false;
    // Only the elevated copy this launcher started is served.
    if (elevatedPid != 0 && channel.ClientProcessId() == elevatedPid) {
      testhooks::Record(L"launcher-register", L"asked");
      if (registered) {
        // The copy asks again only for a new run: the one registered before
        // has been undone.
        registration.Undo();
        registered = false;
      }
      try {
        WriteHandOver(request);
        if (!testhooks::ReplaceRegistration(productName, registration, ok))
          ok = seams::RegisterInstall(productName, registration);
      } catch (const Exception& e) {
        LogLine(L"O registro do produto falhou: " + e.Message());
        registration.Undo();
      }
      registered = ok;
    }
    if (!channel.Answer(ok) && ok) {
      // The copy is gone before it heard the answer: it does not complete
      // the run. What was registered is taken back once it has ended.
      LogLine(L"A cópia elevada não recebeu a confirmação do registro.");
    }
  };
  DWORD code = StartElevatedAndWait(
      TempFolder, PreviousFolder,
      [] {
        if (!testhooks::WizardReplaced()) seams::PrepareInstallWizard();
      },
      SwitchesText(forwarded), &elevatedPid, channel.RequestEvent(), onRequest);
  channel.Finish(elevatedPid);
  testhooks::Record(L"launcher-elevated-exit", IntToStr(code));
  testhooks::Record(L"launcher-handover", channel.HasResult() ? L"received" : L"none");
  LogLine(L"A cópia elevada terminou com o código " + IntToStr(code));
  int result = LauncherExitCode(code);
  // The run is installed when the copy said it completed it (its journal's
  // end written), or when its journal says so (it stopped right after);
  // never on the exit code alone.
  bool completed = channel.HasResult();
  if (!completed && registered) {
    completed = TRunRecord::RunOutcome(RunJournalFile(RunJournalFolderPath(), productName),
                                       ReadRunId(TempFolder + L"caminho.ini")) == L'C';
    if (completed) LogLine(L"A cópia elevada terminou depois de concluir a instalação.");
  }
  if (completed && !registered) {
    // A copy that completed without asking (an older program).
    WriteHandOver(channel.Result());
  }
  if (!completed) {
    if (registered) {
      // The run is undone (now, or at the next start): so is what this user
      // registered for it.
      registration.Undo();
      LogLine(L"O registro do produto foi desfeito: a instalação não foi concluída.");
    }
    if (code == 1) {
      LogLine(L"A cópia elevada não entregou o resultado da instalação.");
      result = kExitFailed;
    } else if (result == kExitCancelled && registered) {
      result = kExitFailed;
    }
  } else {
    registration.Confirm();
    result = kExitInstalled;
    // The copy's last word: what the completion page needs (a file replaced
    // in use asks for a restart).
    if (channel.HasResult()) {
      try {
        WriteHandOver(channel.Result());
      } catch (const Exception& e) {
        LogLine(e.Message());
      }
    }
    if (!testhooks::ReplaceWizard(6)) result = seams::ShowInstallWizard(6);
  }
  // Deleted here so that a failure (a file still in use) reaches the error
  // box; the remover only catches the ways out that skip this line.
  remover.RemoveNow();
  testhooks::Record(L"launcher-end", IntToStr(result));
  LogLine(L"Código de saída: " + IntToStr(result));
  return result;
}

int RunElevated(const std::wstring& tempFolder, const std::wstring& previousFolder) {
  TempFolder = tempFolder;
  PreviousFolder = previousFolder;
  testhooks::Record(L"elevated-commandline", GetCommandLineW());
  testhooks::Record(L"elevated-temp", TempFolder);
  testhooks::Record(L"elevated-previous", PreviousFolder);
  // A folder on a share would have this process, with the administrator's
  // credentials, talk to whatever server the path names: refused before
  // anything touches it.
  if (IsNetworkPath(TempFolder)) {
    return EndWith(kExitInvalidCommandLine,
                   L"A pasta temporária " + TempFolder + L" está na rede. A instalação usa somente pastas locais.");
  }
  if (!DirectoryExists(TempFolder)) {
    return EndWith(kExitInvalidCommandLine, L"A pasta " + TempFolder + L" não existe.");
  }
  // Log lines and the result go back to the launcher through its channel;
  // without it this is not a copy that the launcher started.
  const bool connected = handover::Connect(TempFolder);
  testhooks::Record(L"elevated-channel", connected ? L"connected" : L"none");
  if (!connected) {
    return EndWith(kExitInvalidCommandLine,
                   L"Linha de comando inválida.\r\n\r\nEsta etapa da instalação só é executada pelo próprio instalador.");
  }
  // The user's folders and environment values come from the launcher, as
  // the first thing it sends.
  std::vector<std::uint8_t> payload;
  profile::TValues handed;
  if (!handover::ReceiveProfile(payload, 15000) || !profile::Decode(payload.data(), payload.size(), handed)) {
    testhooks::Record(L"elevated-profile", L"none");
    return EndWith(kExitInvalidCommandLine,
                   L"Linha de comando inválida.\r\n\r\nEsta etapa da instalação só é executada pelo próprio instalador.");
  }
  TInstallLog::Instance().Forward([](const std::wstring& line) { handover::SendLog(line); }, InstallLogPath());
  struct Disconnect {
    ~Disconnect() {
      TInstallLog::Instance().Forward(nullptr, InstallLogPath());
      handover::Disconnect();
    }
  } disconnect;
  // A temporary folder of its own, which only administrators can write,
  // for this process and the programs it starts (never the user's).
  struct OwnTemp {
    std::wstring folder;
    ~OwnTemp() {
      profile::DropHandedOver();
      try {
        if (!folder.empty() && DirectoryExists(folder)) DeleteFolderTree(folder);
      } catch (...) {
      }
    }
  } ownTemp;
  try {
    ownTemp.folder = CreateProtectedFolder(ProtectedFolderBase(), L"QRXTmp_");
  } catch (const Exception& e) {
    return EndWith(kExitFailed, L"A pasta temporária da instalação não pôde ser criada.\r\n\r\n" + e.Message());
  }
  const std::wstring tempVariable = ExcludeTrailingBackslash(ownTemp.folder);
  SetEnvironmentVariableW(L"TMP", tempVariable.c_str());
  SetEnvironmentVariableW(L"TEMP", tempVariable.c_str());
  for (const std::wstring& refused : profile::UseHandedOver(handed, handover::LauncherUserSid(), ownTemp.folder))
    LogLine(refused);
  testhooks::Record(L"elevated-profile", IntToStr(static_cast<int>(handed.size())));
  testhooks::Record(L"elevated-own-temp", ownTemp.folder);
  InstallerExitCode = kExitCancelled;
  if (!testhooks::ReplaceWizard(1)) InstallerExitCode = seams::ShowInstallWizard(1);
  LogLine(L"Código de saída da cópia elevada: " + IntToStr(InstallerExitCode));
  return InstallerExitCode;
}

int RunInstaller(const std::wstring& commandLine) {
  testhooks::AtStart();
  seams::InitApplication();
  TInstallerCommand command = ParseInstallerCommand(CommandLineArguments(commandLine));
  const bool elevated = command.Role == TInstallerCommand::TRole::Elevated;
  RunSwitches() = command.Switches;
  SetMessagesSuppressed(command.Switches.SuppressMessages());
  // The elevated copy writes nothing of the user's: its lines go back to
  // the launcher, which owns the file named by /LOG.
  if (elevated) TInstallLog::Instance().Forward(nullptr, command.Switches.LogFile);
  LogRunStart(commandLine, elevated ? L"cópia elevada" : L"iniciador");
  try {
    if (command.Role == TInstallerCommand::TRole::Invalid) {
      testhooks::Record(L"commandline-invalid", command.Error);
      if (!OpenRunLog(command.Switches, ProgramStem()) && !command.Switches.LogFile.empty())
        OpenRunLog(TInstallerSwitches{}, ProgramStem());
      return EndWith(kExitInvalidCommandLine,
                     L"Linha de comando inválida.\r\n\r\n" + command.Error + L"\r\n\r\n" +
                         L"Execute o instalador com /? para ver as opções.");
    }
    if (command.Switches.Help && !elevated) {
      LogLine(L"Ajuda das opções pedida.");
      if (!MessagesSuppressed()) seams::ShowHelp(InstallerHelpText());
      return kExitInstalled;
    }
    if (!elevated) return RunLauncher(command.Switches);
    return RunElevated(command.TempFolder, command.PreviousFolder);
  } catch (const EAbort&) {
    return InstallerExitCode == 1 ? 1 : kExitCancelled;
  } catch (const Exception& e) {
    seams::ShowErrorBox(e.Message());
  } catch (const std::exception& e) {
    seams::ShowErrorBox(Utf8ToWide(e.what()));
  }
  LogLine(L"Código de saída: " + IntToStr(kExitFailed));
  return kExitFailed;
}

}  // namespace qrx
