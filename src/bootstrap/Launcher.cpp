#include "bootstrap/Launcher.h"

#include <memory>

#include "support/CommandLine.h"
#include "bootstrap/Seams.h"
#include "bootstrap/TestHooks.h"
#include "bootstrap/UnitSplash.h"
#include "definition/QRXTypes.h"
#include "support/Exceptions.h"
#include "support/HandOver.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "wizard/WizardLinks.h"

namespace qrx {

std::wstring NewTempFolderName() {
  return GetSpecialFolder(sfTemp) + L"QRXInst_" + NewGuidText() + L"\\";
}

std::wstring FindPreviousFolder(const std::wstring& productName) {
  std::wstring folder;
  try {
    int row = ProductIndex(productName);
    folder = ReadRegistryString(HKEY_CURRENT_USER,
                                L"\\Software\\Quarix\\" + Products()[static_cast<size_t>(row)].Code,
                                L"");
  } catch (...) {
    folder.clear();
  }
  if (folder.empty()) {
    std::wstring program = ReadRegistryString(
        HKEY_CURRENT_USER, L"\\Software\\Quarix\\Uninstall\\" + productName, L"");
    if (!program.empty()) {
      size_t slash = program.rfind(L'\\');
      folder = slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
    }
  }
  return folder;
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

DWORD StartElevatedAndWait(const std::wstring& tempFolder, const std::wstring& previousFolder,
                           const std::function<void()>& whileRunning, DWORD* processId) {
  if (processId) *processId = 0;
  std::wstring exe = ModuleFileName();
  std::wstring parameters = ElevatedParameters(tempFolder, previousFolder);
  SHELLEXECUTEINFOW info = ElevatedLaunchRecord(seams::ApplicationWindow(), exe, parameters,
                                                GetWindowsVersionCode() > wv2003);
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) return 0;
  unique_handle process(info.hProcess);
  if (processId) *processId = GetProcessId(process.get());
  if (whileRunning) whileRunning();
  // The process handle is signalled when the copy has ended; its exit code
  // is read only then (a copy that itself ends with 259 must not look like
  // one still running).
  ui::WaitWithMessages(process.get());
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) code = 0;
  return code;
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

int RunLauncher() {
  TempFolder = NewTempFolderName();
  ForceDirectories(TempFolder);
  testhooks::Record(L"launcher-temp", TempFolder);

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
    auto splash = std::make_unique<TFormSplash>();
    splash->Show();
    splash->Update();
    if (!testhooks::PreparePackage(TempFolder, extracted)) {
      extracted = seams::RunStartupExtraction();
    }
    if (!extracted) splash->Hide();
  }
  if (!extracted) {
    testhooks::Record(L"launcher-extraction", L"failed");
    return 0;
  }

  PreviousFolder.clear();
  {
    std::wstring productName = seams::ReadProductName(TempFolder + L"Install.ini");
    PreviousFolder = FindPreviousFolder(productName);
  }
  PreviousFolder = NetworkSafeFolder(PreviousFolder);

  // The completion page is built while the user goes through the elevated
  // copy's pages, so it shows as soon as the copy ends; dropped unless used.
  struct PreparedWizard {
    ~PreparedWizard() { seams::DiscardPreparedWizard(); }
  } prepared;
  // The elevated copy's log lines and its result come back through a
  // channel that exists before the elevation (support/HandOver.h).
  handover::TChannelServer channel(handover::ChannelName(TempFolder));
  // The maker's link clicked in the elevated copy opens here, as the user.
  handover::SetOpenSink([](const std::wstring& url) {
    ui::QueueOnMainThread([url] { wizardlinks::ShellOpener()(nullptr, url); });
  });
  struct DropOpenSink {
    ~DropOpenSink() { handover::SetOpenSink(nullptr); }
  } dropOpenSink;
  channel.Start();
  DWORD elevatedPid = 0;
  DWORD code = StartElevatedAndWait(
      TempFolder, PreviousFolder,
      [] {
        if (!testhooks::WizardReplaced()) seams::PrepareInstallWizard();
      },
      &elevatedPid);
  channel.Finish(elevatedPid);
  testhooks::Record(L"launcher-elevated-exit", IntToStr(code));
  testhooks::Record(L"launcher-handover", channel.HasResult() ? L"received" : L"none");
  if (code == 1 && channel.HasResult()) {
    // Written here, by the launcher as its own user, for the registration
    // step that reads it: a new file, never through one that was there.
    const std::wstring caminho = TempFolder + L"caminho.ini";
    DeleteFileW(caminho.c_str());
    unique_handle file(CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD written = 0;
    const std::vector<std::uint8_t>& result = channel.Result();
    if (!file || !WriteFile(file.get(), result.data(), static_cast<DWORD>(result.size()), &written, nullptr) ||
        written != result.size()) {
      const DWORD error = GetLastError();
      throw EInOutError(L"Cannot write " + caminho + L": " + SysErrorMessage(error), error);
    }
    file.reset();
    if (!testhooks::ReplaceWizard(6)) seams::ShowInstallWizard(6);
  }
  // Deleted here so that a failure (a file still in use) reaches the error
  // box; the remover only catches the ways out that skip this line.
  remover.RemoveNow();
  testhooks::Record(L"launcher-end", L"0");
  return 0;
}

int RunElevated(const std::wstring& tempFolder, const std::wstring& previousFolder) {
  TempFolder = tempFolder;
  PreviousFolder = previousFolder;
  testhooks::Record(L"elevated-commandline", GetCommandLineW());
  testhooks::Record(L"elevated-temp", TempFolder);
  testhooks::Record(L"elevated-previous", PreviousFolder);
  testhooks::Record(L"elevated-channel", handover::Connect(TempFolder) ? L"connected" : L"none");
  struct Disconnect {
    ~Disconnect() { handover::Disconnect(); }
  } disconnect;
  if (!testhooks::ReplaceWizard(1)) seams::ShowInstallWizard(1);
  return InstallerExitCode;
}

int RunInstaller(const std::wstring& commandLine) {
  testhooks::AtStart();
  seams::InitApplication();
  std::vector<std::wstring> args = CommandLineArguments(commandLine);
  try {
    if (args.empty()) return RunLauncher();
    return RunElevated(args[0], args.size() > 1 ? args[1] : std::wstring());
  } catch (const EAbort&) {
    return InstallerExitCode;
  } catch (const Exception& e) {
    seams::ShowErrorBox(e.Message());
  } catch (const std::exception& e) {
    seams::ShowErrorBox(Utf8ToWide(e.what()));
  }
  return InstallerExitCode;
}

}  // namespace qrx
