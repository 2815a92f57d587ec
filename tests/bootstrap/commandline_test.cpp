#include <gtest/gtest.h>

#include "support/CommandLine.h"

using namespace qrx;

namespace {
using Args = std::vector<std::wstring>;
}

TEST(CommandLine, SplitsByTheInstallersOwnRules) {
  const std::wstring temp = L"C:\\Users\\ana\\AppData\\Local\\Temp\\QRXInst_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B\\";
  struct Case {
    const wchar_t* line;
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
    std::wstring line = L"\"C:\\x\\QRXInstaller.exe\" " + ElevatedParameters(temp, previous);
    Args args = CommandLineArguments(line);
    ASSERT_GE(args.size(), 1u) << line;
    EXPECT_EQ(args[0], temp);
    EXPECT_EQ(args.size() > 1 ? args[1] : std::wstring(), previous) << line;
    EXPECT_EQ(args.size(), previous.empty() ? 1u : 2u);
  }
}

TEST(CommandLine, ParametersAreQuotedWithoutEscaping) {
  EXPECT_EQ(ElevatedParameters(L"C:\\T\\Q\\", L""), L"\"C:\\T\\Q\\\" \"\"");
  EXPECT_EQ(ElevatedParameters(L"C:\\T\\Q\\", L"D:\\P\\"), L"\"C:\\T\\Q\\\" \"D:\\P\\\"");
}
