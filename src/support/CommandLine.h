// The installer's command line: the switches an administrator types, and the
// line between the launcher and its elevated copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrx {

// Splits a whole command line (program name first) the way the installer
// reads its own arguments:
//  - blanks and control characters (codes 1 to 32) between arguments are
//    skipped, and so is any pair of adjacent double quotes found there;
//  - an argument runs to the next character of code 32 or below outside
//    quotes; a double quote switches quoting on and off and is dropped;
//  - a backslash is an ordinary character (so "C:\x\" ends at its quote).
// Element 0 is the program name.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The arguments after the program name.
std::vector<std::wstring> CommandLineArguments(std::wstring_view commandLine);

// Parameter text for the elevated copy: "<tempFolder>" "<previousFolder>",
// with no escaping (tempFolder ends with '\'), then `switches` (when not
// empty) after a blank.
std::wstring ElevatedParameters(const std::wstring& tempFolder, const std::wstring& previousFolder,
                                const std::wstring& switches = L"");

// True for a path that names its drive ("C:\\...") or its share
// ("\\\\server\\share..."), so that it means the same folder in any process.
bool IsFullFolderPath(const std::wstring& path);

// True for the launcher's private folder as it names it: a full path whose
// last folder is "QRXInst_" followed by a GUID (36 characters, hexadecimal
// digits and hyphens), ending with '\'.
bool IsInstallerTempFolder(const std::wstring& path);

// The switches of an unattended run. Written with '/' or '-', in any case.
struct TInstallerSwitches {
  bool Silent = false;            // /SILENT: only the progress window
  bool VerySilent = false;        // /VERYSILENT: no window at all
  bool SuppressMsgBoxes = false;  // /SUPPRESSMSGBOXES: questions take their default
  bool NoRestart = false;         // /NORESTART
  bool Help = false;              // /? or /HELP
  bool HasDir = false;            // /DIR="folder"
  std::wstring Dir;
  bool HasGroup = false;          // /GROUP="start-menu folder"
  std::wstring Group;
  bool Log = false;               // /LOG or /LOG="file"
  std::wstring LogFile;

  // No questions: /SILENT or /VERYSILENT.
  bool Unattended() const { return Silent || VerySilent; }
  // Every message box goes to the log with its default answer.
  bool SuppressMessages() const { return Unattended() || SuppressMsgBoxes; }
};

// The switches of this process's run (set once at start, read by every
// layer: the wizard, the engine's answers, the uninstaller).
TInstallerSwitches& RunSwitches();

// True when the argument is written as a switch ('/' or '-' first).
bool IsSwitchArgument(const std::wstring& arg);

// Reads one switch into `switches`. False, with the reason in `error`
// (Portuguese, for the user), for a switch that is unknown, lacks its
// value or has one that the pages would refuse.
bool ParseSwitch(const std::wstring& arg, TInstallerSwitches& switches, std::wstring& error);

// The switches again as command-line text, for the elevated copy (values in
// double quotes; no value can hold one).
std::wstring SwitchesText(const TInstallerSwitches& switches);

// Exit codes of the installer and the uninstaller, in the convention that
// deployment tools read (Windows Installer's).
inline constexpr int kExitInstalled = 0;
inline constexpr int kExitRestartNeeded = 3010;
inline constexpr int kExitCancelled = 1602;
inline constexpr int kExitFailed = 1603;
inline constexpr int kExitAlreadyRunning = 1618;
inline constexpr int kExitInvalidCommandLine = 1639;

// The role the arguments (program name excluded) ask for.
struct TInstallerCommand {
  enum class TRole { Launcher, Elevated, Invalid };
  TRole Role = TRole::Launcher;
  std::wstring TempFolder;      // elevated: argument 1
  std::wstring PreviousFolder;  // elevated: argument 2 ("" when absent)
  TInstallerSwitches Switches;  // what was read, also of an invalid line
  std::wstring Error;           // invalid: what is wrong
};

// Only switches: the launcher. The launcher's two folders (a private temp
// folder and an empty or full earlier folder), then switches: the elevated
// copy. Anything else is invalid and names the first argument at fault.
TInstallerCommand ParseInstallerCommand(const std::vector<std::wstring>& args);

// The text of the /? window: switches and exit codes.
std::wstring InstallerHelpText();

}  // namespace qrx
