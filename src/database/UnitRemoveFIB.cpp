#include "database/UnitRemoveFIB.h"

#include <tlhelp32.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "database/DatabaseServer.h"
#include "dialogs/QRXError.h"
#include "dialogs/QRXUtilFilesUI.h"
#include "support/HandOver.h"
#include "support/InstallLog.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/Psapi.h"
#include "support/QRXRegistry.h"
#include "support/QRXSystem.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx::database {

namespace {

constexpr wchar_t kUninstallKey[] = L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kRunKey[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The server programs, by file name; only processes and folders of these
// programs are ended or disabled. firebird.exe is the server of Firebird 3
// and later; fb_inet_server.exe that of Classic and SuperClassic.
constexpr const wchar_t* kServerPrograms[] = {L"ibserver.exe", L"ibguard.exe",   L"fbserver.exe",
                                              L"fbguard.exe",  L"firebird.exe", L"fb_inet_server.exe"};

bool IsServerProgramName(const std::wstring& fileName) {
  const std::wstring lower = LowerCase(fileName);
  for (const wchar_t* name : kServerPrograms) {
    if (lower == name) return true;
  }
  return false;
}

bool HoldsServerProgram(const std::wstring& folder) {
  for (const wchar_t* name : kServerPrograms) {
    if (FileExists(IncludeTrailingBackslash(folder) + name)) return true;
  }
  return false;
}

// The matching services in list order, with their state.
std::vector<std::pair<std::wstring, DWORD>> DatabaseServices(SC_HANDLE manager) {
  std::vector<std::pair<std::wstring, DWORD>> found;
  ForEachService(manager, [&](const std::wstring& name, DWORD state) {
    if (IsDatabaseServiceName(name)) found.emplace_back(name, state);
    return true;
  });
  return found;
}

unique_schandle OpenManager() {
  return unique_schandle(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
}

// The image path of a process, or "" when it can't be read. Asks only for
// what PROCESS_QUERY_LIMITED_INFORMATION allows, and works across bitness.
std::wstring ProcessImagePath(HANDLE process) {
  wchar_t path[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  if (QueryFullProcessImageNameW(process, 0, path, &size) && size > 0) return std::wstring(path, size);
  return {};
}

// Every running process with its program's file name, read from the
// system's process list: no process has to be opened to be named, so a
// server that can't be opened is still seen.
std::vector<std::pair<DWORD, std::wstring>> ProcessNames() {
  std::vector<std::pair<DWORD, std::wstring>> list;
  unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) RaiseSystemError(GetLastError());
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    list.emplace_back(entry.th32ProcessID, entry.szExeFile);
  }
  return list;
}

// A process that was asked to end.
struct TEnding {
  std::wstring kind;             // "serviço" or "processo", for the error
  std::wstring name;             // service name or program path
  unique_handle process;         // signalled when it has ended
  DWORD error = ERROR_SUCCESS;   // why the request to end failed, if it did
};

bool HasEnded(const TEnding& item) {
  return !item.process || WaitForSingleObject(item.process.get(), 0) != WAIT_TIMEOUT;
}

// Waits until every item has ended or ms milliseconds have passed, window
// messages flowing; no CPU is used while nothing happens. The items still
// going are left in the list.
void WaitUntilEnded(std::vector<TEnding>& items, DWORD ms) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    items.erase(std::remove_if(items.begin(), items.end(), HasEnded), items.end());
    const ULONGLONG now = GetTickCount64();
    if (items.empty() || now >= deadline) return;
    std::vector<HANDLE> handles;
    bool polling = false;
    for (const auto& item : items) {
      if (item.process && handles.size() < MAXIMUM_WAIT_OBJECTS - 1) {
        handles.push_back(item.process.get());
      } else {
        polling = true;
      }
    }
    DWORD left = static_cast<DWORD>(deadline - now);
    ui::WaitAnyWithMessages(handles.data(), static_cast<DWORD>(handles.size()), polling ? std::min<DWORD>(left, 100) : left);
  }
}

// The error of the first item that has not ended; the stage ends with it.
[[noreturn]] void RaiseNotEnded(const TEnding& item, DWORD waitedMs, bool privilegeHeld) {
  std::wstring reason = item.error != ERROR_SUCCESS
                            ? SysErrorMessage(item.error)
                            : L"O " + item.kind + L" não terminou em " + IntToStr(static_cast<int>(waitedMs / 1000)) +
                                  L" segundos.";
  if (item.error == ERROR_ACCESS_DENIED && !privilegeHeld) {
    reason += L"\r\nO usuário desta instalação não tem o privilégio \"Depurar programas\", necessário para "
              L"finalizar um servidor que roda como serviço.";
  }
  throw EOSError(L"Erro ao finalizar o " + item.kind + L" " + item.name + L"!\r\n\r\n" + reason,
                 item.error != ERROR_SUCCESS ? item.error : WAIT_TIMEOUT);
}

// --- Services, as the service manager documents their stopping and deletion

bool IsPendingState(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD size = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &size) != FALSE;
}

// Waits while the service reports a pending state. A checkpoint that moves on
// is progress; the wait gives up when there has been none for longer than
// the service's wait hint (at least quietMs: many services give no hint) or
// after kServiceWaitCapMs in all. Window messages flow meanwhile. False when
// the state can't be read any more.
bool WaitWhilePending(SC_HANDLE service, SERVICE_STATUS_PROCESS& status, DWORD quietMs) {
  if (!QueryStatus(service, status)) return false;
  const ULONGLONG begin = GetTickCount64();
  ULONGLONG progress = begin;
  DWORD checkpoint = status.dwCheckPoint;
  while (IsPendingState(status.dwCurrentState)) {
    const ULONGLONG now = GetTickCount64();
    if (now - progress > std::max(status.dwWaitHint, quietMs) || now - begin > kServiceWaitCapMs) return true;
    // A tenth of the hint, as the documentation advises, kept within bounds
    // that keep the window alive.
    ui::WaitAnyWithMessages(nullptr, 0, std::clamp<DWORD>(status.dwWaitHint / 10, 50, 1000));
    if (!QueryStatus(service, status)) return false;
    if (status.dwCheckPoint != checkpoint) {
      checkpoint = status.dwCheckPoint;
      progress = GetTickCount64();
    }
  }
  return true;
}

// The names in a service's dependency list (groups, marked by a leading '+',
// included as they stand).
std::vector<std::wstring> ServiceDependencies(SC_HANDLE manager, const std::wstring& name) {
  std::vector<std::wstring> names;
  unique_schandle service(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) return names;
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  if (needed == 0) return names;
  std::vector<std::uint8_t> buffer(needed + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) return names;
  for (const wchar_t* p = config->lpDependencies; p && *p; p += wcslen(p) + 1) names.emplace_back(p);
  if (!names.empty()) return names;
  // The service manager keeps the list in the service's registry key too
  // (DependOnService); some (Wine's) return it only from there.
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(), 0, KEY_QUERY_VALUE,
                    &raw) != ERROR_SUCCESS) {
    return names;
  }
  unique_hkey key(raw);
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key.get(), L"DependOnService", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ || bytes == 0) {
    return names;
  }
  std::vector<wchar_t> list(bytes / sizeof(wchar_t) + 2, L'\0');
  if (RegQueryValueExW(key.get(), L"DependOnService", nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &bytes) !=
      ERROR_SUCCESS) {
    return names;
  }
  for (const wchar_t* p = list.data(); *p; p += wcslen(p) + 1) names.emplace_back(p);
  return names;
}

// The running services that depend on the service, directly or through
// another one, in the order in which they are to be stopped (a dependent
// before what it depends on). From EnumDependentServicesW; where the service
// manager lists none, the services' own dependency lists are read, so that a
// service manager that does not keep the reverse list (Wine's) gives the
// same answer.
std::vector<std::wstring> ActiveDependents(SC_HANDLE manager, SC_HANDLE service, const std::wstring& name) {
  std::vector<std::wstring> result;
  DWORD needed = 0, count = 0;
  if (!EnumDependentServicesW(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count) &&
      GetLastError() == ERROR_MORE_DATA && needed > 0) {
    std::vector<std::uint8_t> buffer(needed);
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    if (EnumDependentServicesW(service, SERVICE_ACTIVE, entries, needed, &needed, &count)) {
      for (DWORD i = 0; i < count; ++i) result.emplace_back(entries[i].lpServiceName);
    }
  }
  if (!result.empty()) return result;

  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> active;
  ForEachService(manager, [&](const std::wstring& other, DWORD state) {
    if (state != SERVICE_STOPPED) active.emplace_back(other, ServiceDependencies(manager, other));
    return true;
  });
  std::set<std::wstring> seen{LowerCase(name)};
  std::function<void(const std::wstring&)> collect = [&](const std::wstring& target) {
    for (const auto& [other, dependencies] : active) {
      if (seen.count(LowerCase(other))) continue;
      const bool depends = std::any_of(dependencies.begin(), dependencies.end(),
                                       [&target](const std::wstring& d) { return SameText(d, target); });
      if (!depends) continue;
      seen.insert(LowerCase(other));
      collect(other);  // its own dependents go first
      result.push_back(other);
    }
  };
  collect(name);
  return result;
}

[[noreturn]] void RaiseServiceNotStopped(const std::wstring& name, ULONGLONG waitedMs) {
  throw EOSError(L"Erro ao finalizar o serviço " + name + L"!\r\n\r\nO serviço não terminou em " +
                     IntToStr(static_cast<int>((waitedMs + 999) / 1000)) + L" segundos.",
                 WAIT_TIMEOUT);
}

std::wstring ShortForm(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return path;
  return std::wstring(buffer, length);
}

}  // namespace

void TProcessAccess::EnablePrivilege(const wchar_t* name) { FPrivilege = std::make_unique<TScopedPrivilege>(name); }

void TProcessAccess::RestorePrivilege(const wchar_t*) { FPrivilege.reset(); }

HANDLE TProcessAccess::OpenProcess(DWORD access, DWORD processId) {
  return ::OpenProcess(access, FALSE, processId);
}

bool TProcessAccess::TerminateProcess(HANDLE process) { return ::TerminateProcess(process, 0) != FALSE; }

bool TProcessAccess::PrivilegeHeld() const { return FPrivilege && FPrivilege->Held(); }

namespace {

bool gRestartNeeded = false;

bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') return true;
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
}

bool IsExistingFile(const std::wstring& path) { return IsFullPath(path) && FileExists(path); }

}  // namespace

bool IsFullPathText(const std::wstring& path) { return IsFullPath(path); }

namespace {

bool IsMsiexec(const std::wstring& name) { return SameText(name, L"msiexec") || SameText(name, L"msiexec.exe"); }

}  // namespace

bool ResolveUninstallCommand(const std::wstring& command, std::wstring& program, std::wstring& arguments) {
  const std::wstring text = Trim(command);
  if (text.empty()) return false;
  std::wstring named, rest;
  if (text.front() == L'"') {
    const size_t close = text.find(L'"', 1);
    if (close == std::wstring::npos) return false;
    named = text.substr(1, close - 1);
    rest = Trim(text.substr(close + 1));
    if (IsMsiexec(named)) {
      named = GetSpecialFolder(sfSystem) + L"msiexec.exe";
    } else if (!IsExistingFile(named)) {
      return false;
    }
  } else {
    const size_t blank = text.find_first_of(L" \t");
    if (IsMsiexec(text.substr(0, blank))) {
      named = GetSpecialFolder(sfSystem) + L"msiexec.exe";
      rest = blank == std::wstring::npos ? L"" : Trim(text.substr(blank));
    } else {
      // An unquoted path with blanks: the leading parts that end at a blank
      // (or the whole text) and are existing files. Only one may be.
      int found = 0;
      for (size_t end = 0; end != std::wstring::npos;) {
        end = text.find(L' ', end + 1);
        const std::wstring part = text.substr(0, end);
        if (!IsExistingFile(part)) continue;
        ++found;
        named = part;
        rest = end == std::wstring::npos ? L"" : Trim(text.substr(end));
      }
      if (found != 1) return false;
    }
  }
  program = named;
  arguments = rest;
  return true;
}

std::wstring UninstallersNotRunText(const std::vector<std::wstring>& entries) {
  std::wstring text = L"A desinstalação destes programas não foi executada pelo instalador:";
  for (const auto& entry : entries) text += L"\r\n" + entry;
  return text + L"\r\n\r\nSe necessário, desinstale-os pelo Painel de Controle antes de usar o novo servidor "
                L"Firebird.";
}

std::wstring RestartNeededText() {
  return L"A remoção do serviço do banco de dados anterior só termina quando o computador for reiniciado.\r\n\r\n"
         L"Reinicie o computador depois da instalação.";
}

bool DatabaseRestartNeeded() { return gRestartNeeded; }

void RaiseSystemError(DWORD code) {
  throw EOSError(L"System Error.  Code: " + IntToStr(code) + L".\r\n" + SysErrorMessage(code), code);
}

bool AutostartInFolder(const std::wstring& command, const std::wstring& folderLong,
                       const std::wstring& folderShort) {
  std::wstring text = LowerCase(Trim(command));
  std::wstring program;
  if (!text.empty() && text.front() == L'"') {
    size_t close = text.find(L'"', 1);
    program = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  } else {
    size_t exe = text.find(L".exe");
    program = exe != std::wstring::npos ? text.substr(0, exe + 4) : text.substr(0, text.find(L' '));
  }
  const std::wstring folder = ExcludeTrailingBackslash(ExtractFileDir(program));
  auto within = [&folder](const std::wstring& base) {
    if (base.empty() || folder.size() < base.size() || folder.compare(0, base.size(), base) != 0) return false;
    return folder.size() == base.size() || folder[base.size()] == L'\\';
  };
  return within(folderLong) || within(folderShort);
}

// ---------------------------------------------------------------------------
// The stages

void TDatabaseRemoval::Run() {
  FView.ShowRemovalStatus(L"Finalizando serviços");
  // Every release of the NT family runs the server as a service.
  if (IsNtFamily(FVersionCode)) StopDatabaseServices();
  FView.StepProgress();

  FView.ShowRemovalStatus(L"Finalizando processos");
  KillDatabaseProcesses();
  FView.StepProgress();

  UninstallerFound = false;
  FView.ShowRemovalStatus(L"Desinstalando");
  RunDatabaseUninstallers(HKEY_LOCAL_MACHINE);
  RunDatabaseUninstallers(UserRoot());
  FView.StepProgress();

  FView.ShowRemovalStatus(L"Apagando gds32.dll");
  DeleteClientLibrary();
  FView.StepProgress();

  FView.ShowRemovalStatus(L"Excluindo diretórios");
  if (!UninstallerFound && !ServerFolder.empty()) DisableServerFolder();
  // An uninstaller that removed the server's files but left its service
  // registered: that service would point at a program that is gone and
  // block the new server's service of the same name.
  if (UninstallerFound) DeleteDatabaseServices(true);
  FView.StepProgress();
}

void TDatabaseRemoval::StopDatabaseServices() {
  unique_schandle manager = OpenManager();
  if (!manager) return;
  for (const auto& entry : DatabaseServices(manager.get())) {
    const std::wstring& name = entry.first;
    unique_schandle service(OpenServiceW(manager.get(), name.c_str(),
                                         SERVICE_STOP | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                             SERVICE_ENUMERATE_DEPENDENTS));
    if (!service) continue;
    FView.ShowRemovalStatus(L"Verificando serviço " + name);
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (needed > 0) {
      std::wstring binaryPath;
      if (!ReadServiceBinaryPath(service.get(), binaryPath)) RaiseSystemError(GetLastError());
      // The last matching service in the list wins.
      ServerFolder = ServiceProgramFolder(binaryPath);
    }
    StopService(manager.get(), service.get(), name, true);
  }
}

void TDatabaseRemoval::StopService(SC_HANDLE manager, SC_HANDLE service, const std::wstring& name,
                                   bool withDependents) {
  // A service that is starting, pausing or continuing takes no stop control
  // until that change is done; one already stopping is only awaited.
  SERVICE_STATUS_PROCESS status{};
  if (!WaitWhilePending(service, status, FEndWaitMs) || status.dwCurrentState == SERVICE_STOPPED) return;
  if (status.dwCurrentState != SERVICE_STOP_PENDING) {
    // The service manager refuses to stop a service while services that
    // depend on it run (ERROR_DEPENDENT_SERVICES_RUNNING): they go first.
    if (withDependents) {
      for (const auto& dependent : ActiveDependents(manager, service, name)) {
        unique_schandle other(OpenServiceW(manager, dependent.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (!other) RaiseSystemError(GetLastError());
        StopService(manager, other.get(), dependent, false);
      }
    }
    FView.ShowRemovalStatus(L"Finalizando serviço " + name);
    SERVICE_STATUS ignored{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &ignored)) {
      const DWORD error = GetLastError();
      // It stopped meanwhile.
      if (error == ERROR_SERVICE_NOT_ACTIVE) return;
      // A service that does not accept the stop control now (1061) or at all
      // (1052) is left to the next stage, which ends its program.
      if (error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL || error == ERROR_INVALID_SERVICE_CONTROL) return;
      RaiseSystemError(error);
    }
  } else {
    FView.ShowRemovalStatus(L"Finalizando serviço " + name);
  }
  // The service's own process is what holds the server's files open: once
  // the service reports stopped, that process is awaited too. A service
  // that shares its process is awaited through its state only.
  unique_handle process;
  if (status.dwProcessId != 0 && (status.dwServiceType & SERVICE_WIN32_OWN_PROCESS)) {
    process.reset(FAccess.OpenProcess(kWatchProcessRights, status.dwProcessId));
  }
  const ULONGLONG begin = GetTickCount64();
  if (!WaitWhilePending(service, status, FEndWaitMs)) return;  // gone meanwhile
  if (status.dwCurrentState != SERVICE_STOPPED) RaiseServiceNotStopped(name, GetTickCount64() - begin);
  if (process) {
    const ULONGLONG waited = GetTickCount64() - begin;
    const DWORD left = waited < FEndWaitMs ? static_cast<DWORD>(FEndWaitMs - waited) : 0;
    HANDLE handle = process.get();
    if (ui::WaitAnyWithMessages(&handle, 1, left) != 0) RaiseServiceNotStopped(name, GetTickCount64() - begin);
  }
}

void TDatabaseRemoval::KillDatabaseProcesses() {
  // The NT family only: this program does not run on the Windows 9x family.
  const DWORD self = GetCurrentProcessId();
  std::vector<TEnding> ending, refused;
  bool privilegeHeld = false;
  {
    // An administrator opens a server that runs as a service under
    // LocalSystem only with the debug privilege; it is held for this
    // stage's opening of processes only.
    FAccess.EnablePrivilege(SE_DEBUG_NAME);
    struct Restore {
      IProcessAccess& access;
      ~Restore() { access.RestorePrivilege(SE_DEBUG_NAME); }
    } restore{FAccess};
    privilegeHeld = FAccess.PrivilegeHeld();
    // The program's file name must be one of the server programs; a name
    // that only contains such a name is left alone. Classic servers run one
    // process per connection: each is ended.
    for (const auto& [id, exe] : ProcessNames()) {
      if (id == self || id == 0 || !IsServerProgramName(exe)) continue;
      TEnding item;
      item.kind = L"processo";
      unique_handle process(FAccess.OpenProcess(kEndProcessRights, id));
      if (!process) {
        const DWORD error = GetLastError();
        // Ended since the list was taken.
        if (error == ERROR_INVALID_PARAMETER) continue;
        // A server that can't be opened keeps running and keeps its folder
        // in use: the stage fails with it instead of passing it over.
        item.name = exe;
        item.error = error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED;
        refused.push_back(std::move(item));
        continue;
      }
      const std::wstring path = ProcessImagePath(process.get());
      item.name = path.empty() ? exe : path;
      if (!FAccess.TerminateProcess(process.get())) item.error = GetLastError();
      item.process = std::move(process);
      ending.push_back(std::move(item));
    }
  }
  // Termination only starts the end; the folder is renamed later, once the
  // programs are really gone.
  WaitUntilEnded(ending, FEndWaitMs);
  if (!refused.empty()) RaiseNotEnded(refused.front(), FEndWaitMs, privilegeHeld);
  if (!ending.empty()) RaiseNotEnded(ending.front(), FEndWaitMs, privilegeHeld);
}

void TDatabaseRemoval::RunDatabaseUninstallers(HKEY root) {
  // An entry under a user's own key can be written by that user: its
  // command is never run with this program's administrator rights.
  const bool perUser = root != HKEY_LOCAL_MACHINE;
  // 32-bit and 64-bit servers register their uninstallers in their own
  // registry view; a key that both views share is met twice, and its
  // command runs once.
  for (REGSAM view : RegistryViews()) {
    TQRXRegistry reg(KEY_READ | view);
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(kUninstallKey)) continue;
    const std::vector<std::wstring> names = reg.GetKeyNames();
    for (const auto& name : names) {
      if (!reg.OpenKeyReadOnly(kUninstallKey + name)) continue;
      const std::wstring shownName = reg.ReadString(L"DisplayName", L"");
      const std::wstring displayName = LowerCase(shownName);
      if (displayName.rfind(L"interbase", 0) != 0 && displayName.rfind(L"firebird", 0) != 0) continue;
      std::wstring command = reg.ReadString(L"QuietUninstallString", L"");
      if (command.empty()) command = reg.ReadString(L"UninstallString", L"");
      if (!command.empty() && !FUninstallersRun.insert(LowerCase(command)).second) continue;
      if (perUser) {
        LogLine(L"Banco de dados: a desinstalação de " + shownName +
                L", registrada só para o usuário, não é executada como administrador: " + command);
        UninstallersNotRun.push_back(shownName + L": registrada só para o usuário");
        continue;
      }
      // The program is named by its full path: a bare name would be looked
      // for first in this program's own folder and in the current one.
      std::wstring program, arguments;
      if (!ResolveUninstallCommand(command, program, arguments)) {
        LogLine(L"Banco de dados: a desinstalação de " + shownName +
                L" não é executada; o comando não indica um programa existente por caminho completo: " + command);
        UninstallersNotRun.push_back(shownName + L": o comando não indica o programa por caminho completo");
        continue;
      }
      UninstallerFound = true;
      FView.ShowRemovalStatus(L"Desinstalando " + command);
      // Started with its arguments as registered, no shell. The wait keeps
      // the window messages flowing; an uninstaller may ask questions of its
      // own, so it has no time limit.
      RunAndWait(L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments), SW_SHOWNORMAL, program);
    }
  }
}

void TDatabaseRemoval::DeleteClientLibrary() {
  // The name has no folder: the file in the current folder.
  while (FileExists(L"gds32.dll") && DeleteFileW(L"gds32.dll")) FView.ProcessMessages();
}

std::function<void(const std::wstring& from, const std::wstring& to)>& BeforeServerFolderRename() {
  static std::function<void(const std::wstring&, const std::wstring&)> hook;
  return hook;
}

void TDatabaseRemoval::DisableServerFolder() {
  const std::wstring longForm = ExcludeTrailingBackslash(ServerFolder);
  // A folder without a server program is never renamed (a service whose
  // binary path names another program, such as a shared host, would
  // otherwise take that program's folder with it).
  if (!HoldsServerProgram(longForm)) return;
  const std::wstring shortForm = ShortForm(longForm);
  FFolderLong = LowerCase(longForm);
  FFolderShort = LowerCase(shortForm);
  ServerFolder = shortForm;
  if (BeforeServerFolderRename()) BeforeServerFolderRename()(ServerFolder, ServerFolder + L"_");
  // Virus scanners and indexers open the files of a program that has just
  // ended for a moment: a rename refused for a file in use is tried again
  // for a while.
  const ULONGLONG deadline = GetTickCount64() + RenameRetryMs;
  while (!MoveFileW(ServerFolder.c_str(), (ServerFolder + L"_").c_str())) {
    const DWORD error = GetLastError();
    const bool inUse =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!inUse || GetTickCount64() >= deadline) RaiseSystemError(error);
    ui::WaitAnyWithMessages(nullptr, 0, 250);
  }
  DeleteDatabaseServices();
  DeleteAutostartEntries(HKEY_LOCAL_MACHINE);
  DeleteAutostartEntries(UserRoot());
}

void TDatabaseRemoval::DeleteDatabaseServices(bool onlyWithoutProgram) {
  unique_schandle manager = OpenManager();
  if (!manager) return;
  for (const auto& entry : DatabaseServices(manager.get())) {
    const std::wstring& name = entry.first;
    unique_schandle service(OpenServiceW(manager.get(), name.c_str(), STANDARD_RIGHTS_REQUIRED | SERVICE_QUERY_CONFIG));
    if (!service) continue;
    if (onlyWithoutProgram) {
      std::wstring binaryPath;
      if (!ReadServiceBinaryPath(service.get(), binaryPath)) continue;
      const std::wstring program = ServerProgramFromBinaryPath(binaryPath);
      if (!IsFullPathText(program) || FileExists(program)) continue;
    }
    FView.ShowRemovalStatus(L"Excluindo serviço " + name);
    // Already marked for deletion is as good as deleted.
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      RaiseSystemError(GetLastError());
    }
    // The entry goes once every handle to it is closed, this one first.
    service.reset();
    const ULONGLONG deadline = GetTickCount64() + FEndWaitMs;
    for (;;) {
      unique_schandle still(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
      if (!still && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) break;
      if (GetTickCount64() >= deadline) {
        // Another program still holds it open: it goes with the restart.
        RestartNeeded = true;
        LogLine(L"Banco de dados: o serviço " + name + L" só será excluído quando o computador for reiniciado.");
        break;
      }
      still.reset();
      ui::WaitAnyWithMessages(nullptr, 0, 100);
    }
  }
}

void TDatabaseRemoval::DeleteAutostartEntries(HKEY root) {
  for (REGSAM view : RegistryViews()) {
    TQRXRegistry reg(KEY_QUERY_VALUE | KEY_SET_VALUE | view);
    reg.SetRootKey(root);
    if (!reg.OpenKey(kRunKey, false)) continue;
    for (const auto& name : reg.GetValueNames()) {
      if (!AutostartInFolder(reg.ReadString(name, L""), FFolderLong, FFolderShort)) continue;
      FView.ShowRemovalStatus(L"Excluindo registro " + name);
      reg.DeleteValue(name);
    }
  }
}

// ---------------------------------------------------------------------------
// The window

TFormRemoveFIB::TFormRemoveFIB(unsigned char windowsVersionCode)
    : FVersionCode(windowsVersionCode == 0xFF ? GetWindowsVersionCode() : windowsVersionCode) {
  SetName(L"FormRemoveFIB");
  SetCaption(L"Removendo Interbase/Firebird");
  SetBorderStyle(ui::bsSingle);
  SetBorderIcons(true, false, false);
  SetPosition(ui::poScreenCenter);
  SetClientSize(297, 89);

  GroupBox1 = ui::Place(Add<ui::TGroupBox>(L" Desinstalação "), L"GroupBox1", 8, 4, 281, 77);
  Image1 = ui::Place(GroupBox1->Add<ui::TImage>(), L"Image1", 12, 22, 32, 32);
  Image1->SetSystemIcon(IDI_INFORMATION);
  Image1->Transparent = true;
  ProgressBar = ui::Place(GroupBox1->Add<ui::TProgressBar>(), L"ProgressBar", 56, 22, 213, 16);
  ProgressBar->SetRange(0, 5);
  ProgressBar->Step = 1;
  Label1 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Removendo instalação..."), L"Label1", 56, 44, 201, 25);
  Label1->SetWordWrap(true);
  Label1->SetShowAccelChar(false);

  // The user can't close the window; the removal closes it when done.
  OnCloseQuery = [](bool& canClose) { canClose = false; };
}

void TFormRemoveFIB::ShowRemovalStatus(const std::wstring& text) {
  LogLine(L"Banco de dados: " + text + L"...");
  Label1->SetCaption(text + L"...");
  if (OnStatusShown) OnStatusShown(Label1->Caption());
  ProcessMessages();
}

void TFormRemoveFIB::StepProgress() { ProgressBar->StepIt(); }

void TFormRemoveFIB::ProcessMessages() { ui::Application().ProcessMessages(); }

void TFormRemoveFIB::DoShow() {
  ui::TForm::DoShow();
  PostStart();
}

void TFormRemoveFIB::DoStart(WPARAM, LPARAM) {
  if (FStarted) return;
  FStarted = true;
  WMUninstall();
}

namespace {

// Runs the stages; what could not be done without the user is told once
// the stages are over (a message in a window; the log when unattended).
std::exception_ptr RunStages(TDatabaseRemoval& removal, std::vector<std::wstring>& toTell) {
  std::exception_ptr error;
  try {
    removal.Run();
  } catch (...) {
    error = std::current_exception();
  }
  if (!removal.UninstallersNotRun.empty()) toTell.push_back(UninstallersNotRunText(removal.UninstallersNotRun));
  if (removal.RestartNeeded) {
    gRestartNeeded = true;
    toTell.push_back(RestartNeededText());
  }
  return error;
}

}  // namespace

void TFormRemoveFIB::WMUninstall() {
  ProcessMessages();
  TDatabaseRemoval removal(*this, FVersionCode, ProcessAccess, EndWaitMs);
  removal.UserRootKey = UserRootKey;
  removal.RenameRetryMs = RenameRetryMs;
  std::vector<std::wstring> toTell;
  std::exception_ptr error = RunStages(removal, toTell);
  OnCloseQuery = nullptr;
  Close();
  // The toolkit's error box, titled with the application's title; the
  // installation goes on.
  if (error) ui::Application().HandleException(error);
  for (const auto& text : toTell) DlgWarning(text, {mbOK});
}

namespace {

// The removal of an unattended run: no window, the stages go to the log.
class TLoggedRemoval : public IRemovalView {
 public:
  void ShowRemovalStatus(const std::wstring& text) override { LogLine(L"Banco de dados: " + text + L"..."); }
  void StepProgress() override {}
  void ProcessMessages() override { ui::Application().ProcessMessages(); }
};

}  // namespace

namespace {

// The desktop user's own registry. The elevated copy runs under an
// administrator's account (another one under over-the-shoulder elevation),
// whose HKEY_CURRENT_USER is not the user's: the user is the account of
// the launcher at the other end of the hand-over channel, reached as
// HKEY_USERS\<its SID>.
struct TUserRoot {
  unique_hkey owned;
  HKEY root = HKEY_CURRENT_USER;
};

TUserRoot DesktopUserRoot() {
  TUserRoot result;
  if (!handover::IsClientRole()) return result;
  const std::wstring sid = handover::LauncherUserSid();
  HKEY raw = nullptr;
  if (!sid.empty() &&
      RegOpenKeyExW(HKEY_USERS, sid.c_str(), 0, KEY_READ | KEY_SET_VALUE, &raw) == ERROR_SUCCESS) {
    result.owned.reset(raw);
    result.root = raw;
  } else {
    LogLine(L"Banco de dados: o registro do usuário da área de trabalho não pôde ser aberto; usado o desta "
            L"instalação.");
  }
  return result;
}

}  // namespace

void RunDatabaseRemoval() {
  const TUserRoot user = DesktopUserRoot();
  if (MessagesSuppressed()) {
    TLoggedRemoval view;
    TDatabaseRemoval removal(view, GetWindowsVersionCode());
    removal.UserRootKey = user.root;
    std::vector<std::wstring> toTell;
    // Logged by the default error box; the installation goes on.
    if (std::exception_ptr error = RunStages(removal, toTell)) ui::Application().HandleException(error);
    for (const auto& text : toTell) DlgWarning(text, {mbOK});
    return;
  }
  TFormRemoveFIB form;
  form.UserRootKey = user.root;
  form.ShowModal();
}

}  // namespace qrx::database
