#include "database/UnitRemoveFIB.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "database/DatabaseServer.h"
#include "dialogs/QRXUtilFilesUI.h"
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
// programs are ended or disabled.
constexpr const wchar_t* kServerPrograms[] = {L"ibserver.exe", L"ibguard.exe", L"fbserver.exe", L"fbguard.exe"};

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

// Every process identifier; the array grows until the whole list fits.
std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids(1024);
  DWORD bytes = 0;
  for (;;) {
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    if (bytes < ids.size() * sizeof(DWORD)) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(bytes / sizeof(DWORD));
  return ids;
}

// A service or process that was asked to end.
struct TEnding {
  std::wstring kind;             // "serviço" or "processo", for the error
  std::wstring name;             // service name or program path
  unique_handle process;         // signalled when it has ended; may be empty
  std::function<bool()> ended;   // asked every 100 ms when there is no handle
  DWORD error = ERROR_SUCCESS;   // why the request to end failed, if it did
};

bool HasEnded(const TEnding& item) {
  if (item.process) return WaitForSingleObject(item.process.get(), 0) != WAIT_TIMEOUT;
  return !item.ended || item.ended();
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
[[noreturn]] void RaiseNotEnded(const TEnding& item, DWORD waitedMs) {
  std::wstring reason = item.error != ERROR_SUCCESS
                            ? SysErrorMessage(item.error)
                            : L"O " + item.kind + L" não terminou em " + IntToStr(static_cast<int>(waitedMs / 1000)) +
                                  L" segundos.";
  throw EOSError(L"Erro ao finalizar o " + item.kind + L" " + item.name + L"!\r\n\r\n" + reason,
                 item.error != ERROR_SUCCESS ? item.error : WAIT_TIMEOUT);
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
  if (FVersionCode >= wvNT4 && FVersionCode <= wvVista) StopDatabaseServices();
  FView.StepProgress();

  FView.ShowRemovalStatus(L"Finalizando processos");
  KillDatabaseProcesses();
  FView.StepProgress();

  UninstallerFound = false;
  FView.ShowRemovalStatus(L"Desinstalando");
  RunDatabaseUninstallers(HKEY_LOCAL_MACHINE);
  RunDatabaseUninstallers(HKEY_CURRENT_USER);
  FView.StepProgress();

  FView.ShowRemovalStatus(L"Apagando gds32.dll");
  DeleteClientLibrary();
  FView.StepProgress();

  FView.ShowRemovalStatus(L"Excluindo diretórios");
  if (!UninstallerFound && !ServerFolder.empty()) DisableServerFolder();
  FView.StepProgress();
}

void TDatabaseRemoval::StopDatabaseServices() {
  unique_schandle manager = OpenManager();
  if (!manager) return;
  std::vector<TEnding> stopping;
  for (const auto& [name, state] : DatabaseServices(manager.get())) {
    auto service = std::make_shared<unique_schandle>(
        OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!*service) continue;
    FView.ShowRemovalStatus(L"Verificando serviço " + name);
    DWORD needed = 0;
    QueryServiceConfigW(service->get(), nullptr, 0, &needed);
    if (needed > 0) {
      std::wstring binaryPath;
      if (!ReadServiceBinaryPath(service->get(), binaryPath)) RaiseSystemError(GetLastError());
      // The last matching service in the list wins.
      ServerFolder = ServiceProgramFolder(binaryPath);
    }
    if (state == SERVICE_RUNNING) {
      FView.ShowRemovalStatus(L"Finalizando serviço " + name);
      // The service's own process is what holds the server's files open: it
      // is watched until it is gone. A service that shares its process is
      // watched through its state.
      SERVICE_STATUS_PROCESS info{};
      DWORD size = 0;
      const bool known = QueryServiceStatusEx(service->get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&info),
                                              sizeof(info), &size) != FALSE;
      SERVICE_STATUS status{};
      // A service that is starting or stopping (1061) or that does not
      // accept the stop control at all (1052) is left to the next stage,
      // which ends its program.
      if (!ControlService(service->get(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && error != ERROR_INVALID_SERVICE_CONTROL) {
          RaiseSystemError(error);
        }
        continue;
      }
      TEnding item;
      item.kind = L"serviço";
      item.name = name;
      if (known && info.dwProcessId != 0 && (info.dwServiceType & SERVICE_WIN32_OWN_PROCESS)) {
        item.process.reset(FAccess.OpenProcess(kWatchProcessRights, info.dwProcessId));
      }
      item.ended = [service] {
        SERVICE_STATUS now{};
        return !QueryServiceStatus(service->get(), &now) || now.dwCurrentState == SERVICE_STOPPED;
      };
      stopping.push_back(std::move(item));
    }
  }
  // The server's folder is renamed later: the services must be gone first.
  WaitUntilEnded(stopping, FEndWaitMs);
  if (!stopping.empty()) RaiseNotEnded(stopping.front(), FEndWaitMs);
}

void TDatabaseRemoval::KillDatabaseProcesses() {
  // The NT family only: this program does not run on the Windows 9x family.
  const DWORD self = GetCurrentProcessId();
  std::vector<TEnding> ending;
  {
    // An administrator opens a server that runs as a service under
    // LocalSystem only with the debug privilege; it is held for this
    // stage's opening of processes only.
    FAccess.EnablePrivilege(SE_DEBUG_NAME);
    struct Restore {
      IProcessAccess& access;
      ~Restore() { access.RestorePrivilege(SE_DEBUG_NAME); }
    } restore{FAccess};
    for (DWORD id : ProcessIds()) {
      if (id == self) continue;
      unique_handle process(FAccess.OpenProcess(kEndProcessRights, id));
      if (!process) continue;
      // The program's file name must be one of the server programs; a path
      // that only contains such a name somewhere is left alone.
      const std::wstring path = ProcessImagePath(process.get());
      if (!IsServerProgramName(ExtractFileName(path))) continue;
      TEnding item;
      item.kind = L"processo";
      item.name = path;
      if (!FAccess.TerminateProcess(process.get())) item.error = GetLastError();
      item.process = std::move(process);
      ending.push_back(std::move(item));
    }
  }
  // Termination only starts the end; the folder is renamed later, once the
  // programs are really gone.
  WaitUntilEnded(ending, FEndWaitMs);
  if (!ending.empty()) RaiseNotEnded(ending.front(), FEndWaitMs);
}

void TDatabaseRemoval::RunDatabaseUninstallers(HKEY root) {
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
      const std::wstring displayName = LowerCase(reg.ReadString(L"DisplayName", L""));
      if (displayName.rfind(L"interbase", 0) != 0 && displayName.rfind(L"firebird", 0) != 0) continue;
      UninstallerFound = true;
      std::wstring command = reg.ReadString(L"QuietUninstallString", L"");
      if (command.empty()) command = reg.ReadString(L"UninstallString", L"");
      if (!command.empty() && !FUninstallersRun.insert(LowerCase(command)).second) continue;
      FView.ShowRemovalStatus(L"Desinstalando " + command);
      // Started as the program list starts it: the command line as registered,
      // no shell and nothing added. The wait keeps the window messages flowing;
      // an uninstaller may ask questions of its own, so it has no time limit.
      if (!command.empty()) RunAndWait(command, SW_SHOWNORMAL);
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
  if (!MoveFileW(ServerFolder.c_str(), (ServerFolder + L"_").c_str())) RaiseSystemError(GetLastError());
  DeleteDatabaseServices();
  DeleteAutostartEntries(HKEY_LOCAL_MACHINE);
  DeleteAutostartEntries(HKEY_CURRENT_USER);
}

void TDatabaseRemoval::DeleteDatabaseServices() {
  unique_schandle manager = OpenManager();
  if (!manager) return;
  for (const auto& entry : DatabaseServices(manager.get())) {
    const std::wstring& name = entry.first;
    unique_schandle service(OpenServiceW(manager.get(), name.c_str(), STANDARD_RIGHTS_REQUIRED));
    if (!service) continue;
    FView.ShowRemovalStatus(L"Excluindo serviço " + name);
    if (!DeleteService(service.get())) RaiseSystemError(GetLastError());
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

void TFormRemoveFIB::WMUninstall() {
  ProcessMessages();
  std::exception_ptr error;
  try {
    TDatabaseRemoval removal(*this, FVersionCode, ProcessAccess, EndWaitMs);
    removal.Run();
  } catch (...) {
    error = std::current_exception();
  }
  OnCloseQuery = nullptr;
  Close();
  // The toolkit's error box, titled with the application's title; the
  // installation goes on.
  if (error) ui::Application().HandleException(error);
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

void RunDatabaseRemoval() {
  if (MessagesSuppressed()) {
    TLoggedRemoval view;
    try {
      TDatabaseRemoval removal(view, GetWindowsVersionCode());
      removal.Run();
    } catch (...) {
      // Logged by the default error box; the installation goes on.
      ui::Application().HandleException(std::current_exception());
    }
    return;
  }
  TFormRemoveFIB form;
  form.ShowModal();
}

}  // namespace qrx::database
