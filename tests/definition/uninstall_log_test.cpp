/*
 * Tests TUnInstallLog, which keeps a program path (Exe) and a sorted list of installed paths.
 * Duplicates that differ only in case are dropped from the list. The log can be saved under a
 * per-product registry key in HKEY_CURRENT_USER, and saved to and loaded from the [Uninstall]
 * section of an INI file. The LogKey fixture gives each run its own product name, deletes that key
 * in TearDown, and reads the key back through TQRXRegistry. The tests cover sorting, an empty log,
 * an INI round trip with non-Latin paths, keeping other INI sections, and a second save adding to
 * the key.
 */
#include <gtest/gtest.h>

#include "definition/InstallConsts.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "TestFiles.h"

using namespace qrx;
using qrx::test::Encoding;
using qrx::test::TempDir;
using qrx::test::WriteIni;

namespace {

// A product name of this test run; its key is removed afterwards.
class LogKey : public testing::Test {
 protected:
  // The process id keeps this run's key apart from other runs going on at the same time.
  std::wstring name_ = L"QRXTeste Produto " + std::to_wstring(GetCurrentProcessId());
  std::wstring key_ = std::wstring(TUnInstallLog::KeyPrefix) + name_;
  // RegDeleteTreeW removes the key together with all its values, so no test leaves anything
  // behind.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  std::vector<std::wstring> ValueNames() {
    TQRXRegistry reg;
    // A missing key gives an empty list, so the comparisons fail with a readable difference rather
    // than an error.
    if (!reg.OpenKeyReadOnly(key_)) return {};
    return reg.GetValueNames();
  }
  std::wstring DefaultValue() {
    TQRXRegistry reg;
    // The two sentinels tell a missing key apart from a key without a default value.
    if (!reg.OpenKeyReadOnly(key_)) return L"<no key>";
    return reg.ReadString(L"", L"<none>");
  }
};

}  // namespace

TEST(UnInstallLog, SortedWithoutCaseDuplicates) {
  TUnInstallLog log(L"P", L"C:\\Programas\\App\\App.exe");
  log.AddLog(L"C:\\Programas\\App\\App.exe");
  // The same path in lower case is dropped, and the spelling added first is the one kept, as
  // Logs()[1] shows; B.DLL is likewise dropped in favour of b.dll.
  log.AddLog(L"c:\\programas\\app\\app.exe");
  log.AddLog(L"C:\\Programas\\App\\b.dll");
  log.AddLog(L"C:\\Programas\\App\\A.dll");
  log.AddLog(L"C:\\PROGRAMAS\\APP\\B.DLL");
  log.AddLog(L"");  // an empty path is never logged
  ASSERT_EQ(log.Count(), 3);
  EXPECT_EQ(log.Logs()[0], L"C:\\Programas\\App\\A.dll");
  EXPECT_EQ(log.Logs()[1], L"C:\\Programas\\App\\App.exe");
  EXPECT_EQ(log.Logs()[2], L"C:\\Programas\\App\\b.dll");
}

TEST_F(LogKey, EmptyLogKeepsOnlyTheProgramPath) {
  TempDir dir;
  TUnInstallLog log(name_, L"C:\\App\\App.exe");
  log.SaveLog();
  // With nothing added, SaveLog writes only the unnamed default value holding the program path,
  // and the INI section gets only the Exe key.
  EXPECT_EQ(ValueNames(), std::vector<std::wstring>{L""});
  EXPECT_EQ(DefaultValue(), L"C:\\App\\App.exe");
  log.SaveToIni(dir / L"caminho.ini");
  EXPECT_EQ(ReadIniSection(dir / L"caminho.ini", L"Uninstall"), std::vector<std::wstring>{L"Exe"});
}

TEST_F(LogKey, IniRoundTripAddsTheProgramAndKeepsUnicodePaths) {
  TempDir dir;
  const std::wstring exe = L"C:\\Programas\\Ação\\App.exe";
  TUnInstallLog out(name_, exe);
  out.AddLog(L"C:\\Programas\\Ação\\Ελληνικά.dll");  // outside every ANSI code page of the West
  out.AddLog(L"C:\\Programas\\Ação\\Дані\\z.txt");
  out.SaveToIni(dir / L"caminho.ini");

  std::vector<std::uint8_t> bytes = ReadFileBytes(dir / L"caminho.ini");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);  // a new file is UTF-16 LE with its byte-order mark
  EXPECT_EQ(bytes[1], 0xFE);
  // The section holds Exe followed by one key per added path, numbered from 0.
  EXPECT_EQ(ReadIniSection(dir / L"caminho.ini", L"Uninstall"),
            (std::vector<std::wstring>{L"Exe", L"0", L"1"}));

  // LoadFromIni replaces the Exe given to the constructor with the one stored in the file.
  TUnInstallLog in(name_, L"ignored");
  in.LoadFromIni(dir / L"caminho.ini");
  EXPECT_EQ(in.Exe(), exe);
  // Exe comes first, followed by the two added paths.
  ASSERT_EQ(in.Count(), 3);  // Exe joins the paths
  EXPECT_EQ(in.Logs()[0], exe);
  EXPECT_EQ(in.Logs()[1], L"C:\\Programas\\Ação\\Ελληνικά.dll");
  EXPECT_EQ(in.Logs()[2], L"C:\\Programas\\Ação\\Дані\\z.txt");

  in.SaveLog();
  std::vector<std::wstring> names = ValueNames();
  // Registry value names are the paths themselves: three paths plus the default value make four.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_NE(std::find(names.begin(), names.end(), exe), names.end());
  EXPECT_EQ(DefaultValue(), exe);
}

TEST_F(LogKey, ExistingAnsiFileKeepsItsOtherSections) {
  TempDir dir;
  // An existing ANSI file with a section of its own must keep that section after SaveToIni writes
  // [Uninstall].
  WriteIni(dir / L"caminho.ini", L"[Instalacao]\r\nDiretorio=C:\\X\\\r\n", Encoding::Ansi);
  TUnInstallLog out(name_, L"C:\\X\\a.exe");
  out.AddLog(L"C:\\X\\b.dll");
  out.SaveToIni(dir / L"caminho.ini");
  EXPECT_EQ(ReadIniString(dir / L"caminho.ini", L"Instalacao", L"Diretorio"), L"C:\\X\\");
  TUnInstallLog in(name_, L"");
  in.LoadFromIni(dir / L"caminho.ini");
  // Two entries: the program a.exe and the added b.dll.
  EXPECT_EQ(in.Count(), 2);
  // A missing file or section: no program path, no paths.
  TUnInstallLog none(name_, L"x");
  // Loading a file that does not exist clears the "x" given as Exe and leaves no paths.
  none.LoadFromIni(dir / L"nao-existe.ini");
  EXPECT_EQ(none.Exe(), L"");
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(LogKey, SecondInstallationAddsToTheKey) {
  TUnInstallLog first(name_, L"C:\\V1\\app.exe");
  first.AddLog(L"C:\\V1\\a.dll");
  first.SaveLog();
  TUnInstallLog second(name_, L"C:\\V2\\app.exe");
  second.AddLog(L"C:\\V2\\b.dll");
  second.SaveLog();
  std::vector<std::wstring> names = ValueNames();
  // The values from both saves stay in the key (a.dll, b.dll and the default value); only the
  // default value is replaced by the second program path.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(DefaultValue(), L"C:\\V2\\app.exe");
}
