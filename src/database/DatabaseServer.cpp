#include "database/DatabaseServer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/UnitRemoveFIB.h"
#include "definition/InstallConsts.h"
#include "dialogs/QRXError.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/InstallLog.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx::database {

namespace {

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

constexpr wchar_t kOldVersionWarning[] =
    L"Esta versão do banco de dados pode gerar problemas de incompatibilidade com algumas rotinas do "
    L"sistema, visto que esta é uma versão antiga do banco de dados!";
constexpr wchar_t kClientNotice[] =
    L"Isto não é um problema, mas sim um aviso relativo a restrição de utilização do mesmo.";
constexpr wchar_t kUpdateFirebird[] = L"Deseja atualizar a instalação do banco de dados FireBird?";

// A question of the check: a warning with OK and Cancel, OK focused.
bool Ask(const std::wstring& text) { return DlgWarning(text, {mbOK, mbCancel}) == 1; }

// Window messages keep flowing for up to ms milliseconds; no CPU is used
// while nothing arrives.
void WaitWithMessagesFor(DWORD ms) { ui::WaitAnyWithMessages(nullptr, 0, ms); }

bool InVersionRange(unsigned char code, unsigned char first, unsigned char last) {
  return code >= first && code <= last;
}

}  // namespace

bool IsNtFamily(unsigned char windowsVersionCode) { return windowsVersionCode >= wvNT4; }

namespace {

}  // namespace

// ---------------------------------------------------------------------------
// Plain pieces

bool VersionBelow(const std::wstring& version, const std::wstring& threshold) {
  return version.compare(threshold) < 0;  // code unit by code unit, prefix first
}

bool IsDatabaseServiceName(const std::wstring& name, bool withGuardian) {
  const std::wstring lower = LowerCase(name);
  if (!Contains(lower, L"firebird") && !Contains(lower, L"interbase")) return false;
  return Contains(lower, L"server") || (withGuardian && Contains(lower, L"guardian"));
}

std::wstring ServerProgramFromBinaryPath(const std::wstring& binaryPath) {
  std::wstring path = LowerCase(Trim(binaryPath));
  if (!path.empty() && path.front() == L'"') {
    // A quoted program: the text between the quotes, whatever its name.
    path.erase(0, 1);
    size_t close = path.find(L'"');
    if (close != std::wstring::npos) path.resize(close);
  } else {
    // Unquoted: up to the first ".exe" that ends a word, else up to the
    // first blank.
    size_t end = std::wstring::npos;
    for (size_t at = path.find(L".exe"); at != std::wstring::npos; at = path.find(L".exe", at + 1)) {
      if (at + 4 == path.size() || path[at + 4] == L' ' || path[at + 4] == L'\t') {
        end = at + 4;
        break;
      }
    }
    if (end == std::wstring::npos) end = path.find(L' ');
    if (end != std::wstring::npos) path.resize(end);
  }
  if (path.size() < 3 || path.compare(path.size() - 3, 3, L"exe") != 0) path += L".exe";
  return path;
}

bool IsFirebirdServerProgramName(const std::wstring& fileName) {
  const std::wstring lower = LowerCase(fileName);
  return lower == L"fbserver.exe" || lower == L"firebird.exe" || lower == L"fb_inet_server.exe";
}

std::wstring ServiceProgramFolder(const std::wstring& binaryPath) {
  std::wstring program = binaryPath;
  if (!program.empty() && program.front() == L'"') {
    // Arguments after the closing quote may hold backslashes of their own.
    program.erase(0, 1);
    size_t close = program.find(L'"');
    if (close != std::wstring::npos) program.resize(close);
  }
  size_t slash = program.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
}

std::wstring FirebirdQuestion(const std::wstring& version) {
  return L"Foi encontrada uma instalação do banco de dados Firebird versão " + version + L"." + L"\r\n" +
         kOldVersionWarning + L"\r\n\r\n" + kUpdateFirebird;
}

std::wstring InterbaseQuestion(const std::wstring& version) {
  return L"Foi encontrada uma instalação do banco de dados Interbase versão " + version + L"." + L"\r\n" +
         kOldVersionWarning + L"\r\n\r\n" + L"Deseja atualizar a instalação do banco de dados Interbase para Firebird?";
}

std::wstring OldClientQuestion(const std::wstring& version) {
  return L"Foi encontrada uma instalação CLIENTE do banco de dados Interbase/Firebird versão " + version + L"." +
         L"\r\n" +
         L"Além desta versão poder gerar PROBLEMAS DE INCOMPATIBILIDADE devido a versão antiga do banco de dados, "
         L"esta instalação NÃO permite com que esta máquina seja servidora de dados!" +
         L"\r\n" + kClientNotice + L"\r\n\r\n" + kUpdateFirebird;
}

std::wstring ClientQuestion(const std::wstring& version) {
  return L"Foi encontrada uma instalação CLIENTE do banco de dados Interbase/Firebird versão " + version + L"." +
         L"\r\n" + L"Esta instalação não permite com que esta máquina seja SERVIDORA DE DADOS!" + L"\r\n" +
         kClientNotice + L"\r\n\r\n" + kUpdateFirebird;
}

std::wstring CheckErrorQuestion(const std::wstring& message) {
  return L"Erro ao verificar instalação do banco de dados Interbase/Firebird.\r\n\r\nErro: " + message +
         L"\r\n\r\n" + L"Deseja instalar do banco de dados Interbase/FireBird?";
}

std::wstring ServiceStartErrorText(const std::wstring& errorText) {
  return L"Instalação do banco de dados Interbase/Firebird encontrada!\r\n\r\n"
         L"Erro ao inicializar serviço de banco de dados! Erro: " +
         errorText;
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// Starts the program hidden; the process handle, or none.
unique_handle StartHidden(const std::wstring& program, const std::wstring& arguments) {
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return unique_handle();
  }
  unique_handle thread(pi.hThread);
  return unique_handle(pi.hProcess);
}

}  // namespace

std::optional<DWORD> TProcessRunner::RunHiddenAndWait(const std::wstring& program, const std::wstring& arguments,
                                                      DWORD timeoutMs) {
  unique_handle process = StartHidden(program, arguments);
  if (!process) return std::nullopt;
  if (!ui::WaitWithMessages(process.get(), timeoutMs)) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  return code;
}

bool TProcessRunner::RunHidden(const std::wstring& program, const std::wstring& arguments) {
  return static_cast<bool>(StartHidden(program, arguments));
}

ICommandRunner& DefaultCommandRunner() {
  static TProcessRunner runner;
  return runner;
}

// ---------------------------------------------------------------------------
// Service manager

bool ForEachService(SC_HANDLE manager, const std::function<bool(const std::wstring&, DWORD)>& fn) {
  if (!manager) return false;
  // 9180 bytes a batch; the resume handle carries on where a batch ended.
  std::vector<std::uint8_t> buffer(9180);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0, count = 0;
    BOOL ok = EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_STATE_ALL,
                                  reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()),
                                  static_cast<DWORD>(buffer.size()), &needed, &count, &resume);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error != ERROR_MORE_DATA) return true;
    if (!ok && count == 0) {
      // One entry larger than the batch: make room for it (once).
      if (needed <= buffer.size()) return true;
      buffer.resize(needed);
      continue;
    }
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (!fn(entries[i].lpServiceName, entries[i].ServiceStatus.dwCurrentState)) return true;
    }
    if (ok) return true;
  }
}

bool ReadServiceBinaryPath(SC_HANDLE service, std::wstring& binaryPath) {
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<std::uint8_t> buffer(needed + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) return false;
  binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  return true;
}

bool StartDatabaseService(int passesLeft) {
  unique_schandle manager(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  bool result = false;
  bool startedServer = false;  // a server (not a guardian) was started: look again
  ForEachService(manager.get(), [&](const std::wstring& name, DWORD state) {
    if (!IsDatabaseServiceName(name)) return true;
    if (state == SERVICE_RUNNING || state == SERVICE_START_PENDING) {
      result = true;
      return true;
    }
    unique_schandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) return true;
    // At most one stopped service is started per pass.
    if (!StartServiceW(service.get(), 0, nullptr)) {
      DWORD error = GetLastError();
      service.reset();
      MsgError(ServiceStartErrorText(SysErrorMessage(error)));
      result = false;
      return false;
    }
    // Wait while it reports start pending, at most kStartPendingLimitMs;
    // after that it counts as started.
    ULONGLONG deadline = GetTickCount64() + kStartPendingLimitMs;
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           GetTickCount64() < deadline) {
      WaitWithMessagesFor(200);
    }
    // The guardian starts the server itself.
    result = true;
    startedServer = !Contains(LowerCase(name), L"guardian");
    return false;
  });
  manager.reset();
  // The server now runs; a further stopped service such as its guardian is
  // started by the next pass. The passes are bounded: a service that
  // accepts the start and stops again is not started over without end.
  if (startedServer && passesLeft > 1) return StartDatabaseService(passesLeft - 1);
  return result;
}

void GetServerVersionFromServices(bool& isFirebird, std::wstring& version) {
  version.clear();
  unique_schandle manager(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return;
  std::wstring serverName;
  ForEachService(manager.get(), [&](const std::wstring& name, DWORD) {
    if (!IsDatabaseServiceName(name, false)) return true;
    serverName = name;
    return false;
  });
  if (serverName.empty()) return;
  unique_schandle service(OpenServiceW(manager.get(), serverName.c_str(), SERVICE_QUERY_CONFIG));
  std::wstring binaryPath;
  if (!service || !ReadServiceBinaryPath(service.get(), binaryPath)) return;
  const std::wstring program = ServerProgramFromBinaryPath(binaryPath);
  // Firebird 3 and later run firebird.exe from a folder that may not say
  // "fb" anywhere; the service's own name tells then.
  isFirebird = Contains(program, L"fb") || IsFirebirdServerProgramName(ExtractFileName(program)) ||
               Contains(LowerCase(serverName), L"firebird");
  version = GetFileVersionText(program);
}

void GetServerVersionFromProcesses(bool& isFirebird, std::wstring& version) {
  std::vector<std::wstring> processes;
  GetProcessList(processes);
  for (const auto& entry : processes) {
    const std::wstring lower = LowerCase(entry);
    if (Contains(lower, L"ibserver.exe")) {
      isFirebird = false;
    } else if (Contains(lower, L"fbserver.exe") || IsFirebirdServerProgramName(ExtractFileName(entry))) {
      isFirebird = true;
    } else {
      continue;
    }
    version = GetFileVersionText(entry);
    return;
  }
}

std::vector<std::wstring> LibrarySearchFolders(bool product32Bit) {
  std::vector<std::wstring> folders;
  auto add = [&folders](std::wstring folder) {
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty() || folder == L"\\") return;
    folders.push_back(IncludeTrailingBackslash(folder));
  };
  wchar_t buffer[MAX_PATH * 2] = {};
  auto text = [&buffer](UINT length) {
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(buffer, length) : std::wstring();
  };
  // The product's own folder: where it is being installed.
  const std::wstring destination = GetFileTypePath(ftProgram, L"");
  if (!destination.empty()) add(destination);
  // The system folder of the product's bitness, by a name that reaches it
  // from either build: on a 64-bit Windows the 32-bit one is SysWOW64, the
  // 64-bit one System32 (Sysnative from a 32-bit program).
  const std::wstring windows = text(GetWindowsDirectoryW(buffer, MAX_PATH * 2));
  const std::wstring wow64 = text(GetSystemWow64DirectoryW(buffer, MAX_PATH * 2));
  const std::wstring system = text(GetSystemDirectoryW(buffer, MAX_PATH * 2));
  if (wow64.empty()) {
    add(system);
  } else if (product32Bit) {
    add(wow64);
  } else {
    BOOL underWow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &underWow64);
    add(underWow64 ? IncludeTrailingBackslash(windows) + L"Sysnative" : system);
  }
  add(windows);
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(L';', start);
      if (end == std::wstring::npos) end = path.size();
      add(Trim(path.substr(start, end - start)));
      start = end + 1;
    }
  }
  return folders;
}

WORD LibraryMachine(const std::wstring& path) {
  unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  std::vector<std::uint8_t> head(4096);
  DWORD read = 0;
  if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr)) return 0;
  head.resize(read);
  if (head.size() < sizeof(IMAGE_DOS_HEADER)) return 0;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return 0;
  const size_t at = static_cast<size_t>(dos->e_lfanew);
  if (at + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) > head.size()) return 0;
  DWORD signature = 0;
  memcpy(&signature, head.data() + at, sizeof(signature));
  if (signature != IMAGE_NT_SIGNATURE) return 0;
  IMAGE_FILE_HEADER header{};
  memcpy(&header, head.data() + at + sizeof(DWORD), sizeof(header));
  if ((header.Characteristics & IMAGE_FILE_DLL) == 0) return 0;
  return header.Machine;
}

bool IsDllLoaded(std::wstring& name, bool product32Bit) {
  if (name.empty()) return false;
  std::wstring file = name;
  // Without an extension the name means a .dll; a trailing dot means none.
  const std::wstring fileName = ExtractFileName(file);
  if (fileName.find(L'.') == std::wstring::npos) {
    file += L".dll";
  } else if (file.back() == L'.') {
    file.pop_back();
  }
  // Only the file's header is read: none of its code runs, wherever it was
  // found. A library of the other bitness is one the product can't load.
  const WORD machine = product32Bit ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
  auto isLibrary = [machine](const std::wstring& path) { return FileExists(path) && LibraryMachine(path) == machine; };
  std::vector<std::wstring> candidates;
  if (file.find_first_of(L"\\/:") != std::wstring::npos) {
    candidates.push_back(file);  // a path names that file only
  } else {
    for (const auto& folder : LibrarySearchFolders(product32Bit)) candidates.push_back(folder + file);
  }
  for (const auto& candidate : candidates) {
    if (!isLibrary(candidate)) continue;
    name = candidate;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The server's folder

namespace {

// The root of a server from its program: the program's folder, or the one
// above it for a program in bin (Firebird 1.5 to 2.5, Interbase).
std::wstring ServerRootOfProgram(const std::wstring& program) {
  std::wstring folder = ExtractFileDir(program);
  if (SameText(ExtractFileName(folder), L"bin")) folder = ExtractFileDir(folder);
  return folder;
}

// The servers registered when the check decided to install one (with their
// program versions); none before that.
struct TRegisteredServer {
  std::wstring Folder;
  std::vector<unsigned> Version;
};
std::optional<std::vector<TRegisteredServer>>& RegisteredBeforeInstall() {
  static std::optional<std::vector<TRegisteredServer>> servers;
  return servers;
}

[[maybe_unused]] const bool kServerFolderProviderSet = (SetDatabaseServerFolderProvider([] {
                                         std::wstring folder = RunningServerFolder();
                                         return folder.empty() ? JustInstalledServerFolder() : folder;
                                       }),
                                       true);

}  // namespace

std::wstring RunningServerFolder() {
  // A server service that runs or is starting: its program's folder.
  std::wstring folder;
  unique_schandle manager(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW,
                                         SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  if (manager) {
    ForEachService(manager.get(), [&](const std::wstring& name, DWORD state) {
      if (!IsDatabaseServiceName(name, false)) return true;
      if (state != SERVICE_RUNNING && state != SERVICE_START_PENDING) return true;
      unique_schandle service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
      std::wstring binaryPath;
      if (!service || !ReadServiceBinaryPath(service.get(), binaryPath)) return true;
      std::wstring program = ServerProgramFromBinaryPath(binaryPath);
      // The program as the path spells it (the cut one is lower-cased).
      const std::wstring spelled = binaryPath.substr(!binaryPath.empty() && binaryPath.front() == L'"' ? 1 : 0);
      if (spelled.size() >= program.size() && SameText(spelled.substr(0, program.size()), program)) {
        program = spelled.substr(0, program.size());
      }
      if (!FileExists(program)) return true;
      folder = ServerRootOfProgram(program);
      return false;
    });
  }
  if (!folder.empty()) return folder;
  // Else a server process (a server started as a program, or one whose
  // service is not named as a database server's).
  std::vector<std::wstring> processes;
  GetProcessList(processes);
  for (const auto& entry : processes) {
    const std::wstring name = ExtractFileName(entry);
    if (name == entry) continue;  // no folder known
    if (IsFirebirdServerProgramName(name) || SameText(name, L"ibserver.exe")) return ServerRootOfProgram(entry);
  }
  return {};
}

void NoteServersBeforeInstall() {
  std::vector<TRegisteredServer> servers;
  for (auto& folder : RegisteredDatabaseServerFolders()) {
    std::vector<unsigned> version = DatabaseServerProgramVersion(folder);
    servers.push_back({std::move(folder), std::move(version)});
  }
  RegisteredBeforeInstall() = std::move(servers);
}

std::wstring JustInstalledServerFolder() {
  const auto& before = RegisteredBeforeInstall();
  if (!before) return {};
  // A server registered since the check, or whose program changed since
  // then; of several, the newer.
  std::wstring best;
  std::vector<unsigned> bestVersion;
  for (const auto& folder : RegisteredDatabaseServerFolders()) {
    std::vector<unsigned> version = DatabaseServerProgramVersion(folder);
    const bool known = std::any_of(before->begin(), before->end(), [&](const TRegisteredServer& s) {
      return SameText(ExcludeTrailingBackslash(s.Folder), ExcludeTrailingBackslash(folder)) && s.Version == version;
    });
    if (known) continue;
    if (best.empty() || version > bestVersion) {
      best = folder;
      bestVersion = std::move(version);
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// The check

bool CheckIBInstalled(const TCheckEnvironment& env) {
  ICommandRunner& runner = env.Runner ? *env.Runner : DefaultCommandRunner();
  try {
    std::wstring clientPath = L"gds32.dll";
    bool serverFound = false, foundByService = false;
    const unsigned char code = env.WindowsVersionCode ? env.WindowsVersionCode() : GetWindowsVersionCode();
    // Every release of the NT family runs the server as a service; from
    // Vista on a service has no window, so the service manager is the only
    // place it shows.
    if (IsNtFamily(code)) {
      serverFound = StartDatabaseService();
      foundByService = serverFound;
    }
    if (!serverFound) {
      serverFound = FindWindowW(L"IB_Server", L"InterBase Server") != nullptr ||
                    FindWindowW(L"FB_Server", L"FireBird Server") != nullptr;
    }
    bool clientFound = serverFound || IsDllLoaded(clientPath);

    bool install = true;
    std::wstring version;
    if (serverFound) {
      bool isFirebird = false;
      if (foundByService) {
        GetServerVersionFromServices(isFirebird, version);
      } else {
        GetServerVersionFromProcesses(isFirebird, version);
      }
      if (isFirebird) {
        install = VersionBelow(version, kServerVersionThreshold) && Ask(FirebirdQuestion(version));
      } else {
        install = Ask(InterbaseQuestion(version));
      }
    } else if (clientFound) {
      version = GetFileVersionText(clientPath);
      install = Ask(VersionBelow(version, kClientVersionThreshold) ? OldClientQuestion(version)
                                                                   : ClientQuestion(version));
    }

    // What is registered now tells afterwards which server this run installs.
    if (install) NoteServersBeforeInstall();
    if (install && clientFound) {
      if (env.RunRemoval) {
        env.RunRemoval();
      } else {
        RunDatabaseRemoval();
      }
    }
    if (install && InVersionRange(code, wvXP, wvVista)) {
      // netsh from the system folder, never searched for by name.
      runner.RunHidden(GetSpecialFolder(sfSystem) + L"netsh.exe", kFirewallArguments);
    } else if (install && code >= wv7) {
      // "netsh firewall" is gone from Windows 7 on.
      OpenFirewallPort(runner);
    }
    return install;
  } catch (const std::exception& e) {
    return Ask(CheckErrorQuestion(ui::TApplication::ExceptionMessage(e)));
  }
}

void OpenFirewallPort(ICommandRunner& runner) {
  const std::wstring netsh = GetSpecialFolder(sfSystem) + L"netsh.exe";
  // netsh ends with 0 when a rule of that name exists. An answer that does
  // not come adds nothing: an upgrade must not pile up rules.
  const std::optional<DWORD> shown = runner.RunHiddenAndWait(netsh, kFirewallShowRuleArguments, kFirewallWaitMs);
  if (!shown) {
    LogLine(L"Banco de dados: o firewall não respondeu; a porta 3050 não foi liberada.");
    return;
  }
  if (*shown == 0) {
    LogLine(L"Banco de dados: a regra de firewall \"" + std::wstring(kFirewallRuleName) + L"\" já existe.");
    return;
  }
  LogLine(L"Banco de dados: liberando a porta TCP 3050 no firewall para a sub-rede local.");
  runner.RunHiddenAndWait(netsh, kFirewallAddRuleArguments, kFirewallWaitMs);
}

std::wstring ClientNotRegisteredText(const std::wstring& program) {
  return L"O cliente do banco de dados Firebird não foi registrado nesta máquina: o programa " + program +
         L" não foi encontrado.\r\n\r\n"
         L"Depois da instalação, execute \"instclient.exe i fbclient\" na pasta bin do servidor Firebird.";
}

bool RegisterDatabaseClient(ICommandRunner& runner, const std::function<void(const std::wstring&)>& report,
                            bool product32Bit) {
  // The server's folder in its short form with a trailing '\'. Firebird 1.5
  // to 2.5 keep instclient.exe in bin, Firebird 3 and later at the root; a
  // 64-bit server keeps the 32-bit client's one in WOW64, which a 32-bit
  // product needs.
  const std::wstring root = GetFileTypePath(ftFree, L"[IBINSTALLPATH]");
  std::wstring program = root + L"bin\\instclient.exe";
  if (product32Bit && FileExists(root + L"WOW64\\instclient.exe")) {
    program = root + L"WOW64\\instclient.exe";
  } else if (!FileExists(program) && FileExists(root + L"instclient.exe")) {
    program = root + L"instclient.exe";
  }
  if (!FileExists(program)) {
    // The server's action ran, but its client can't be registered: the user
    // is told why instead of a client that silently stays unregistered.
    // The message dialog writes the text to the install log as well, and in
    // an unattended run only there.
    const std::wstring text = ClientNotRegisteredText(program);
    if (report) {
      report(text);
    } else {
      DlgWarning(text, {mbOK});
    }
    return false;
  }
  LogLine(L"Registro do cliente do banco de dados: \"" + program + L"\" " + kClientInstallArguments);
  return runner.RunHidden(program, kClientInstallArguments);
}

}  // namespace qrx::database
