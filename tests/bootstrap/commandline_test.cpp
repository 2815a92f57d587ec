/*
 * Checks the installer's command-line handling: CommandLineArguments splits a raw line into
 * arguments, ElevatedParameters and SwitchesText build the line the launcher hands to its elevated
 * copy, ParseInstallerCommand turns arguments into a role, folders, switches or an error, and
 * InstallerHelpText lists the switches. The round-trip tests feed the builder's output back
 * through the splitter and then the parser, so any change to quoting on one side has to be matched
 * on the other. Most cases sit in tables looped over, and each failure message names its input.
 */
#include <gtest/gtest.h>

#include "support/CommandLine.h"
#include "support/Strings.h"

using namespace qrx;

namespace {
using Args = std::vector<std::wstring>;
}

TEST(CommandLine, SplitsByTheInstallersOwnRules) {
  // A temp folder of the launcher's QRXInst_ form with a trailing backslash; the role test accepts
  // this shape as Elevated.
  const std::wstring temp = L"C:\\Users\\ana\\AppData\\Local\\Temp\\QRXInst_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\\";
  struct Case {
    const wchar_t* line;
    // The program name is dropped; only what follows it is compared.
    Args args;  // after the program name
  } cases[] = {
      // The launcher's own line: the first argument ends in '\' right before
      // its closing quote; an empty second argument is never returned.
      {L"\"C:\\Inst\\QRXInstaller.exe\" \"C:\\T\\QRXInst_X\\\" \"\"", {L"C:\\T\\QRXInst_X\\"}},
      {L"\"C:\\Inst\\QRXInstaller.exe\" \"C:\\T\\X\\\" \"C:\\Program Files\\App\\\"",
       {L"C:\\T\\X\\", L"C:\\Program Files\\App\\"}},
      {L"QRXInstaller.exe", {}},
      {L"\"C:\\Program Files\\QRXInstaller.exe\"", {}},
      {L"QRXInstaller.exe   ", {}},
      {L"QRXInstaller.exe \"\" \"\"", {}},
      {L"QRXInstaller.exe anything", {L"anything"}},
      // Blanks and control characters separate; quotes are dropped wherever
      // they are; backslashes mean nothing.
      {L"x.exe\t a\x01" L"b  c", {L"a", L"b", L"c"}},
      {L"x.exe ab\"c d\"e f", {L"abc de", L"f"}},
      {L"x.exe \\\"a b\\\"", {L"\\a b\\"}},
      {L"x.exe \"\"a", {L"a"}},
      {L"x.exe \"unterminated arg", {L"unterminated arg"}},
      {L"x.exe a\"\"b", {L"ab"}},
      {L"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLineArguments(c.line), c.args) << c.line;
  }
  // What the launcher builds splits back into the same two folders.
  for (const std::wstring& previous :
       {std::wstring(), std::wstring(L"C:\\Programas\\App\\"), std::wstring(L"\\\\srv\\share\\A B"),
        std::wstring(L"D:\\Pasta com espaço")}) {
    // An empty previous folder is written as "" and the splitter drops that empty argument, so one
    // argument comes back for an empty previous folder and two otherwise.
    std::wstring line = L"\"C:\\x\\QRXInstaller.exe\" " + ElevatedParameters(temp, previous);
    Args args = CommandLineArguments(line);
    ASSERT_GE(args.size(), 1u) << line;
    // The backslash right before the closing quote survives, since backslashes are no escape for
    // this splitter.
    EXPECT_EQ(args[0], temp);
    EXPECT_EQ(args.size() > 1 ? args[1] : std::wstring(), previous) << line;
    EXPECT_EQ(args.size(), previous.empty() ? 1u : 2u);
  }
}

TEST(CommandLine, ParametersAreQuotedWithoutEscaping) {
  // No escaping: the closing quote follows the folder's trailing backslash directly, which only a
  // splitter that gives backslashes no meaning, like the one tested above, reads back whole.
  EXPECT_EQ(ElevatedParameters(L"C:\\T\\Q\\", L""), L"\"C:\\T\\Q\\\" \"\"");
  EXPECT_EQ(ElevatedParameters(L"C:\\T\\Q\\", L"D:\\P\\"), L"\"C:\\T\\Q\\\" \"D:\\P\\\"");
}

// What an administrator types, and what the launcher passes to its copy:
// the role, the folders and the switches each line gives.
TEST(CommandLine, RoleAndSwitchesOfEveryKindOfLine) {
  using Role = TInstallerCommand::TRole;
  // The refused cases below use variants of it: no trailing backslash, no drive, or a name without
  // the GUID shape.
  const std::wstring temp = L"C:\\Users\\ana\\AppData\\Local\\Temp\\QRXInst_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\\";
  struct Case {
    Args args;
    Role role;
    // Compared only for rows whose role is Elevated.
    std::wstring previous;
  } cases[] = {
      {{}, Role::Launcher, L""},
      // Once taken for the copy's folder and followed by a download.
      {{L"/VERYSILENT"}, Role::Launcher, L""},
      {{L"-silent", L"/suppressmsgboxes", L"/NoRestart", L"/LOG"}, Role::Launcher, L""},
      {{L"/DIR=C:\\Programas Novos\\Vendas", L"/GROUP=Quarix\\Vendas", L"/LOG=C:\\logs\\v.log"}, Role::Launcher, L""},
      {{L"/?"}, Role::Launcher, L""},
      {{L"-HELP"}, Role::Launcher, L""},
      {{temp}, Role::Elevated, L""},
      {{temp, L"C:\\Programas\\App\\"}, Role::Elevated, L"C:\\Programas\\App\\"},
      {{temp, L"\\\\srv\\share\\App"}, Role::Elevated, L"\\\\srv\\share\\App"},
      {{temp, L"/VERYSILENT", L"/LOG=C:\\l.log"}, Role::Elevated, L""},
      {{temp, L"D:\\P\\", L"/SILENT"}, Role::Elevated, L"D:\\P\\"},
      // Refused: any other argument, folders after switches, unknown or
      // malformed switches, folders the pages refuse.
      {{L"anything"}, Role::Invalid, L""},
      {{L"C:\\Temp\\"}, Role::Invalid, L""},
      {{L"C:\\Temp\\QRXInst_XYZ\\"}, Role::Invalid, L""},
      {{temp.substr(0, temp.size() - 1)}, Role::Invalid, L""},
      {{L"QRXInst_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\\"}, Role::Invalid, L""},
      {{temp, L"relativa\\pasta"}, Role::Invalid, L""},
      {{temp, L"C:\\P\\", L"C:\\Q\\"}, Role::Invalid, L""},
      {{L"/SILENT", temp}, Role::Invalid, L""},
      {{L"/BOGUS"}, Role::Invalid, L""},
      {{temp, L"/BOGUS"}, Role::Invalid, L""},
      {{L"/SILENT=1"}, Role::Invalid, L""},
      {{L"/DIR"}, Role::Invalid, L""},
      {{L"/DIR="}, Role::Invalid, L""},
      {{L"/DIR=Programas\\Vendas"}, Role::Invalid, L""},
      // characters no path can hold
      {{L"/DIR=C:\\Programas\\<Vendas>"}, Role::Invalid, L""},
      {{L"/DIR=C:\\Programas\\Vendas?"}, Role::Invalid, L""},
      {{L"/DIR=C:\\Programas\\a|b"}, Role::Invalid, L""},
      {{L"/DIR=C:\\Programas\\a:b"}, Role::Invalid, L""},
      {{L"/DIR=\\\\servidor\\dados\\x*"}, Role::Invalid, L""},
      {{L"/GROUP=..\\Inicializar"}, Role::Invalid, L""},
      {{L"/GROUP=C:\\Menu"}, Role::Invalid, L""},
      {{L"/LOG="}, Role::Invalid, L""},
      {{L"/"}, Role::Invalid, L""},
  };
  for (const auto& c : cases) {
    std::wstring shown;
    // Brackets every argument so empty arguments and blanks inside one stay visible in failure
    // output.
    for (const auto& a : c.args) shown += L"[" + a + L"]";
    TInstallerCommand command = ParseInstallerCommand(c.args);
    EXPECT_EQ(command.Role, c.role) << WideToUtf8(shown) << " " << WideToUtf8(command.Error);
    // Error is non-empty exactly when the role is Invalid, for every row.
    EXPECT_EQ(command.Role == Role::Invalid, !command.Error.empty()) << WideToUtf8(shown);
    if (c.role == Role::Elevated) {
      EXPECT_EQ(command.TempFolder, temp);
      EXPECT_EQ(command.PreviousFolder, c.previous) << WideToUtf8(shown);
    }
  }
  // Switch names match regardless of case and of a leading - or /, as -verysilent and /Dir show.
  TInstallerCommand full = ParseInstallerCommand(
      {L"-verysilent", L"/Dir=C:\\Programas Novos\\Vendas", L"/GROUP=Quarix\\Vendas", L"/norestart", L"/LOG=C:\\l.log"});
  EXPECT_TRUE(full.Switches.VerySilent);
  EXPECT_FALSE(full.Switches.Silent);
  // VerySilent alone is enough to make the run unattended and its messages suppressed.
  EXPECT_TRUE(full.Switches.Unattended());
  EXPECT_TRUE(full.Switches.SuppressMessages());
  EXPECT_EQ(full.Switches.Dir, L"C:\\Programas Novos\\Vendas");
  EXPECT_EQ(full.Switches.Group, L"Quarix\\Vendas");
  EXPECT_TRUE(full.Switches.NoRestart);
  EXPECT_EQ(full.Switches.LogFile, L"C:\\l.log");
  EXPECT_TRUE(ParseInstallerCommand({L"/SUPPRESSMSGBOXES"}).Switches.SuppressMessages());
  // SUPPRESSMSGBOXES alone suppresses messages without making the run unattended.
  EXPECT_FALSE(ParseInstallerCommand({L"/SUPPRESSMSGBOXES"}).Switches.Unattended());
  EXPECT_EQ(ParseInstallerCommand({L"/BOGUS"}).Error, L"A opção /BOGUS não é conhecida.");
  EXPECT_EQ(ParseInstallerCommand({L"anything"}).Error, L"O argumento \"anything\" não é uma opção válida.");
}

// The launcher's line with switches splits back into the same role, folders
// and switches in its copy (values with blanks included).
TEST(CommandLine, SwitchesReachTheElevatedCopyUnchanged) {
  const std::wstring temp = L"C:\\Users\\Ana Maria\\Temp\\QRXInst_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\\";
  TInstallerSwitches sw;
  sw.VerySilent = sw.NoRestart = sw.HasDir = sw.HasGroup = sw.Log = true;
  // Dir, Group and LogFile hold blanks, so SwitchesText must quote them for the parser to get each
  // back as one value.
  sw.Dir = L"C:\\Programas Novos\\Vendas\\";
  sw.Group = L"Quarix Sistemas\\Vendas";
  sw.LogFile = L"C:\\Users\\Ana Maria\\Temp\\Vendas 2026-12-13 10-00-00.log";
  for (const std::wstring& previous : {std::wstring(), std::wstring(L"D:\\Pasta com espaço\\")}) {
    // The switches go after both folder arguments, matching the parse rule that a folder after a
    // switch is refused.
    const std::wstring line = L"\"C:\\x\\Setup.exe\" " + ElevatedParameters(temp, previous, SwitchesText(sw));
    TInstallerCommand command = ParseInstallerCommand(CommandLineArguments(line));
    ASSERT_EQ(command.Role, TInstallerCommand::TRole::Elevated) << WideToUtf8(line) << WideToUtf8(command.Error);
    EXPECT_EQ(command.TempFolder, temp);
    EXPECT_EQ(command.PreviousFolder, previous);
    EXPECT_TRUE(command.Switches.VerySilent);
    EXPECT_TRUE(command.Switches.NoRestart);
    EXPECT_EQ(command.Switches.Dir, sw.Dir);
    EXPECT_EQ(command.Switches.Group, sw.Group);
    EXPECT_EQ(command.Switches.LogFile, sw.LogFile);
  }
  EXPECT_EQ(SwitchesText(TInstallerSwitches{}), L"");
  // The switches follow the "" placeholder, so the copy still reads the temp folder first and sees
  // no previous folder.
  EXPECT_EQ(ElevatedParameters(L"C:\\T\\Q\\", L"", L"/SILENT"), L"\"C:\\T\\Q\\\" \"\" /SILENT");
}

TEST(CommandLine, HelpListsEverySwitchAndExitCode) {
  const std::wstring help = InstallerHelpText();
  for (const wchar_t* part : {L"/SILENT", L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/DIR=", L"/GROUP=", L"/NORESTART",
                              L"/LOG", L"/?", L"3010", L"1602", L"1603", L"1618", L"1639"}) {
    // Only presence is checked: each switch and each exit code must appear somewhere in the help
    // text, in any wording or order.
    EXPECT_NE(help.find(part), std::wstring::npos) << WideToUtf8(part);
  }
}
