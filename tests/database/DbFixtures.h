// Fixtures of the database tests: copies of the stand-in server programs
// started as windows or as services, client libraries in the system folder,
// registry values, and a recording command runner. Each removes what it made.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../uninstaller/BuildPaths.h"
#include "Sandbox.h"
#include "database/DatabaseServer.h"
#include "support/Handles.h"
#include "support/QRXRegistry.h"
#include "support/QRXSystem.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::test {

inline std::wstring Fixture(const char* hostPath) { return BuildPath(hostPath); }

// Copies a fixture to folder\name (folders created); gives the new path.
inline std::wstring PlaceFixture(const char* hostPath, const std::wstring& folder, const std::wstring& name) {
  ForceFolders(folder);
  std::wstring target = IncludeTrailingBackslash(folder) + name;
  EXPECT_TRUE(CopyFileW(Fixture(hostPath).c_str(), target.c_str(), FALSE)) << WideToUtf8(target);
  return target;
}

// A started program, ended (if still running) when the owner goes.
class RunningProgram {
 public:
  RunningProgram() = default;
  explicit RunningProgram(const std::wstring& path, const std::wstring& args = L"") {
    std::wstring line = L"\"" + path + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    process_.reset(pi.hProcess);
    unique_handle thread(pi.hThread);
  }
  RunningProgram(RunningProgram&&) = default;
  RunningProgram& operator=(RunningProgram&&) = default;
  ~RunningProgram() {
    if (Running()) {
      TerminateProcess(process_.get(), 0);
      WaitForSingleObject(process_.get(), 5000);
    }
  }
  bool Running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // Waits until the process has ended (true) or ms passed.
  bool WaitEnded(DWORD ms = 10000) const { return !process_ || WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0xFFFFFFFF;
    if (process_) GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  unique_handle process_;
};

// Waits until a window of the class exists (the server fixture is up).
inline bool WaitForWindow(const wchar_t* windowClass, const wchar_t* title, DWORD ms = 10000) {
  ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    if (FindWindowW(windowClass, title)) return true;
    Sleep(20);
  }
  return false;
}

inline DWORD ServiceState(const std::wstring& name) {
  unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  unique_schandle service(manager ? OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
  SERVICE_STATUS status{};
  if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
  return status.dwCurrentState;
}

inline bool WaitForServiceState(const std::wstring& name, DWORD state, DWORD ms = 20000) {
  ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    if (ServiceState(name) == state) return true;
    Sleep(50);
  }
  return ServiceState(name) == state;
}

// A Win32 service of our own (stopped), stopped and deleted afterwards.
class TestService {
 public:
  // dependsOn: the name of a service this one depends on (empty: none).
  TestService(std::wstring name, const std::wstring& binaryPath, const std::wstring& dependsOn = L"")
      : name_(std::move(name)) {
    std::wstring dependencies = dependsOn;
    dependencies.push_back(L'\0');  // a list of names ends with an empty one
    unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    unique_schandle service(CreateServiceW(manager.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                           binaryPath.c_str(), nullptr, nullptr,
                                           dependsOn.empty() ? nullptr : dependencies.c_str(), nullptr, nullptr));
    EXPECT_TRUE(service) << "CreateService " << WideToUtf8(name_) << ": " << GetLastError();
  }
  ~TestService() {
    unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    unique_schandle service(OpenServiceW(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    if (!WaitForServiceState(name_, SERVICE_STOPPED, 5000)) {
      // A service that refuses to stop: end its program, or the service
      // would stay marked for deletion and block the next test's one.
      SERVICE_STATUS_PROCESS info{};
      DWORD needed = 0;
      if (QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&info), sizeof(info),
                               &needed) &&
          info.dwProcessId != 0) {
        unique_handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, info.dwProcessId));
        if (process) {
          TerminateProcess(process.get(), 0);
          WaitForSingleObject(process.get(), 5000);
        }
      }
    }
    DeleteService(service.get());
    service.reset();
    ULONGLONG end = GetTickCount64() + 10000;
    while (Exists() && GetTickCount64() < end) Sleep(50);
  }
  bool Start() { return StartNoWait() && WaitForServiceState(name_, SERVICE_RUNNING); }
  // Asks for the start and returns while the service may still be starting.
  bool StartNoWait() {
    unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    unique_schandle service(OpenServiceW(manager.get(), name_.c_str(), SERVICE_START));
    return service && StartServiceW(service.get(), 0, nullptr);
  }
  bool Exists() const {
    unique_schandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    unique_schandle service(OpenServiceW(manager.get(), name_.c_str(), SERVICE_QUERY_STATUS));
    return static_cast<bool>(service);
  }
  const std::wstring& Name() const { return name_; }

 private:
  std::wstring name_;
};

// A file placed in the system folder (the client library), removed afterwards.
class SystemFile {
 public:
  SystemFile(const char* hostPath, const std::wstring& name) : path_(GetSpecialFolder(sfSystem) + name) {
    EXPECT_TRUE(CopyFileW(Fixture(hostPath).c_str(), path_.c_str(), FALSE)) << WideToUtf8(path_);
  }
  ~SystemFile() { DeleteFileW(path_.c_str()); }

 private:
  std::wstring path_;
};

// A string value in one registry view (the 32-bit one unless told),
// deleted afterwards (with its key when the key is one of our own).
class RegistryValue {
 public:
  RegistryValue(HKEY root, std::wstring key, std::wstring name, const std::wstring& value, bool ownKey = false,
                REGSAM view = KEY_WOW64_32KEY)
      : root_(root), key_(std::move(key)), name_(std::move(name)), ownKey_(ownKey), view_(view) {
    TQRXRegistry reg(KEY_ALL_ACCESS | view_);
    reg.SetRootKey(root_);
    EXPECT_TRUE(reg.OpenKey(key_, true));
    reg.WriteString(name_, value);
  }
  ~RegistryValue() {
    TQRXRegistry reg(KEY_ALL_ACCESS | view_);
    reg.SetRootKey(root_);
    if (ownKey_) {
      reg.DeleteKey(key_);
    } else if (reg.OpenKey(key_, false)) {
      reg.DeleteValue(name_);
    }
  }
  bool Exists() const {
    TQRXRegistry reg(KEY_ALL_ACCESS | view_);
    reg.SetRootKey(root_);
    return reg.OpenKeyReadOnly(key_) && reg.ValueExists(name_);
  }

 private:
  HKEY root_;
  std::wstring key_, name_;
  bool ownKey_;
  REGSAM view_;
};

// The database server folder registered as Firebird's default instance
// (HKLM, in the view a 64-bit server uses unless told); the earlier value or
// key is restored afterwards.
class ServerRegistration {
 public:
  explicit ServerRegistration(const std::wstring& folder, REGSAM view = KEY_WOW64_64KEY)
      : reg_(KEY_ALL_ACCESS | view) {
    reg_.SetRootKey(HKEY_LOCAL_MACHINE);
    hadKey_ = reg_.KeyExists(kKey);
    EXPECT_TRUE(reg_.OpenKey(kKey, true));
    saved_ = reg_.ReadString(L"DefaultInstance", L"");
    reg_.WriteString(L"DefaultInstance", folder);
  }
  ~ServerRegistration() {
    if (hadKey_) {
      reg_.WriteString(L"DefaultInstance", saved_);
    } else {
      reg_.CloseKey();
      reg_.DeleteKey(kKey);
    }
  }

 private:
  static constexpr wchar_t kKey[] = L"\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances";
  TQRXRegistry reg_;
  bool hadKey_ = false;
  std::wstring saved_;
};

// Commands that would have run. Waited-for commands answer as netsh does
// for the firewall rule: "show rule" ends with 0 once "add rule" has run,
// with 1 before.
class RecordingRunner : public database::ICommandRunner {
 public:
  bool RunHidden(const std::wstring& program, const std::wstring& arguments) override {
    runs.emplace_back(program, arguments);
    return true;
  }
  std::optional<DWORD> RunHiddenAndWait(const std::wstring& program, const std::wstring& arguments,
                                        DWORD) override {
    runs.emplace_back(program, arguments);
    if (arguments.rfind(L"advfirewall firewall show rule ", 0) == 0) return firewallRule ? 0 : 1;
    if (arguments.rfind(L"advfirewall firewall add rule ", 0) == 0) firewallRule = true;
    return 0;
  }
  std::vector<std::pair<std::wstring, std::wstring>> runs;
  bool firewallRule = false;
};

// The lines the recorder fixture wrote (QRX_DB_RECORD names the file).
class RecordFile {
 public:
  explicit RecordFile(const std::wstring& path) : path_(path) {
    DeleteFileW(path_.c_str());
    SetEnvironmentVariableW(L"QRX_DB_RECORD", path_.c_str());
  }
  ~RecordFile() { SetEnvironmentVariableW(L"QRX_DB_RECORD", nullptr); }
  std::vector<std::wstring> Lines() const {
    std::vector<std::wstring> lines;
    if (!FileExists(path_)) return lines;
    std::vector<std::uint8_t> bytes;
    try {
      bytes = ReadFileBytes(path_);
    } catch (const std::exception&) {
      return lines;  // the program is writing it just now: ask again
    }
    std::wstring text = Utf8ToWide(std::string(bytes.begin(), bytes.end()));
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == L'\n') {
        lines.push_back(Trim(text.substr(start, i - start)));
        start = i + 1;
      }
    }
    return lines;
  }

 private:
  std::wstring path_;
};

}  // namespace qrx::test
