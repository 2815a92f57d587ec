// Firebird and Interbase servers and clients already on the machine: how they
// are found (services, server windows, processes, the client library), the
// install policy of the action guarded by the ISIBINSTALLED check, the
// firewall opening and the client registration that follows the action.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qrx::database {

// ---------------------------------------------------------------------------
// Plain pieces

// Version texts are compared as text, code unit by code unit; a text that is
// a prefix of the other is the smaller. "2.0.7" and "10.0" are below "2.1".
bool VersionBelow(const std::wstring& version, const std::wstring& threshold);

inline constexpr wchar_t kServerVersionThreshold[] = L"2.1";
inline constexpr wchar_t kClientVersionThreshold[] = L"6.3.1.17910";

// A service name (any case) of a database server; guardians count too when
// withGuardian is set.
bool IsDatabaseServiceName(const std::wstring& name, bool withGuardian = true);

// The program a service's binary path starts (lower-cased): the quoted part
// when the path is quoted, else the text up to the first ".exe" that ends a
// word (or up to the first blank), with ".exe" added when it does not end in
// "exe". Any program name: fbserver.exe, ibserver.exe, firebird.exe.
std::wstring ServerProgramFromBinaryPath(const std::wstring& binaryPath);

// Firebird's server programs of every release and architecture: fbserver.exe
// (SuperServer 1.5 to 2.5), fb_inet_server.exe (Classic and SuperClassic,
// one process per connection for Classic) and firebird.exe (3 and later).
bool IsFirebirdServerProgramName(const std::wstring& fileName);

// The releases whose servers run as services: the whole NT family.
bool IsNtFamily(unsigned char windowsVersionCode);

// The folder (with trailing '\') of the program a service's binary path
// starts: the quoted part when the path is quoted, else the whole text.
std::wstring ServiceProgramFolder(const std::wstring& binaryPath);

// The questions of the check.
std::wstring FirebirdQuestion(const std::wstring& version);
std::wstring InterbaseQuestion(const std::wstring& version);
std::wstring OldClientQuestion(const std::wstring& version);
std::wstring ClientQuestion(const std::wstring& version);
std::wstring CheckErrorQuestion(const std::wstring& message);
// MsgError text of a server service that cannot be started.
std::wstring ServiceStartErrorText(const std::wstring& errorText);

// Arguments of the firewall command and of the client registration.
inline constexpr wchar_t kFirewallArguments[] =
    L"-c firewall add portopening protocol=TCP port=3050 name=Firebird mode=ENABLE scope=SUBNET";
inline constexpr wchar_t kClientInstallArguments[] = L"i fbclient";
// From Windows 7 on, the firewall is configured through netsh's advfirewall
// context: the rule is looked for by its name and added only when missing.
inline constexpr wchar_t kFirewallRuleName[] = L"Firebird";
inline constexpr wchar_t kFirewallShowRuleArguments[] = L"advfirewall firewall show rule name=\"Firebird\"";
inline constexpr wchar_t kFirewallAddRuleArguments[] =
    L"advfirewall firewall add rule name=\"Firebird\" dir=in action=allow protocol=TCP localport=3050 "
    L"remoteip=localsubnet profile=any";
// Longest wait for netsh to answer.
inline constexpr DWORD kFirewallWaitMs = 30000;

// ---------------------------------------------------------------------------
// Commands

// Starts a program hidden and does not wait for it. The program is always
// named by its full path, so a folder with blanks can't change what runs.
class ICommandRunner {
 public:
  virtual ~ICommandRunner() = default;
  // False when the program could not be started.
  virtual bool RunHidden(const std::wstring& program, const std::wstring& arguments) = 0;
  // Runs it hidden and waits for it (window messages flowing) at most
  // timeoutMs: its exit code, or nothing when it could not be started or
  // did not end in time.
  virtual std::optional<DWORD> RunHiddenAndWait(const std::wstring& program, const std::wstring& arguments,
                                                DWORD timeoutMs) = 0;
};

// CreateProcessW with the program as application name and a quoted command
// line; the handles are closed at once.
class TProcessRunner : public ICommandRunner {
 public:
  bool RunHidden(const std::wstring& program, const std::wstring& arguments) override;
  std::optional<DWORD> RunHiddenAndWait(const std::wstring& program, const std::wstring& arguments,
                                        DWORD timeoutMs) override;
};
ICommandRunner& DefaultCommandRunner();

// ---------------------------------------------------------------------------
// Service manager

// Calls fn(name, current state) for every Win32 service in every state, in
// the order the service manager lists them, batch by batch; fn returns false
// to stop. Gives false when the service manager can't be opened.
bool ForEachService(SC_HANDLE manager, const std::function<bool(const std::wstring&, DWORD)>& fn);
// The service's binary path. False when the size query gives 0 or the read
// fails (GetLastError tells why).
bool ReadServiceBinaryPath(SC_HANDLE service, std::wstring& binaryPath);

// True when a server or guardian service runs, is starting or was started.
// Starts at most one stopped service per pass and looks again after starting
// a server (so its guardian follows), for at most kStartPasses passes.
inline constexpr int kStartPasses = 3;
// Longest wait for a service that reports start pending; after it the
// service counts as started.
inline constexpr DWORD kStartPendingLimitMs = 30000;
bool StartDatabaseService(int passesLeft = kStartPasses);

// The version of the first server service's program; both outputs untouched
// when no server service is found or its configuration can't be read
// (Version is emptied first). Raises when the program has no version.
void GetServerVersionFromServices(bool& isFirebird, std::wstring& version);
// Same from the running processes (ibserver.exe / fbserver.exe).
void GetServerVersionFromProcesses(bool& isFirebird, std::wstring& version);
// The folders in which the product looks for a library named without a
// folder, in its order: the product's destination folder (when known), the
// system folder of the product's bitness, the Windows folder and the
// folders of PATH. Each ends with '\'.
std::vector<std::wstring> LibrarySearchFolders(bool product32Bit = sizeof(void*) == 4);
// The machine type of a library file (IMAGE_FILE_MACHINE_*), read from its
// header; 0 when the file is not a library.
WORD LibraryMachine(const std::wstring& path);
// True when a library of that name and of the product's bitness is found in
// that order (a name with a folder: that file only; without extension:
// name.dll); name then becomes the file's full path. Only the file's header
// is read; none of its code runs.
bool IsDllLoaded(std::wstring& name, bool product32Bit = sizeof(void*) == 4);

// ---------------------------------------------------------------------------
// The check

// What the check needs besides the real system; tests replace parts.
struct TCheckEnvironment {
  std::function<unsigned char()> WindowsVersionCode;  // default GetWindowsVersionCode
  ICommandRunner* Runner = nullptr;                    // default DefaultCommandRunner()
  std::function<void()> RunRemoval;                    // default: the removal window, modally
};

// Opens TCP port 3050 to the local subnet in the firewall of Windows 7 and
// later, once: nothing is added when a rule of that name exists.
void OpenFirewallPort(ICommandRunner& runner);

// The ISIBINSTALLED check: true when the guarded action is to run.
bool CheckIBInstalled(const TCheckEnvironment& env = {});

// [IBINSTALLPATH] names, before anything registered, the folder of the
// server that runs (a server service's program, else a server process) or,
// failing that, the one this run has just installed.
//
// The root folder (no trailing '\') of the server that runs: a server
// service that runs or is starting, else a running server process; empty
// when none runs.
std::wstring RunningServerFolder();
// Notes the registered servers and their versions; called when the check
// decides to install a server.
void NoteServersBeforeInstall();
// The registered server that was not registered (or whose program had
// another version) when the check noted them: the server just installed.
// Empty before the check or when nothing changed.
std::wstring JustInstalledServerFolder();

// What the user is told when the server's instclient.exe is missing.
std::wstring ClientNotRegisteredText(const std::wstring& program);

// Runs the server's instclient.exe with "i fbclient" hidden: from
// [IBINSTALLPATH]\bin (Firebird 1.5 to 2.5) or [IBINSTALLPATH] (3 and
// later), and for a 32-bit product on a 64-bit server the one of
// [IBINSTALLPATH]\WOW64. When none exists, nothing runs, the reason goes to
// report (default: a warning with OK) and the result is false.
bool RegisterDatabaseClient(ICommandRunner& runner = DefaultCommandRunner(),
                            const std::function<void(const std::wstring&)>& report = {},
                            bool product32Bit = sizeof(void*) == 4);

}  // namespace qrx::database
