// The package builder's check of a product folder: a valid product gives no
// finding, and each broken line gives exactly one, naming its section, key
// and reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "PackBuilder.h"
#include "PackCheck.h"
#include "PackZip.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using pack::TFinding;
using test::ScratchFolder;
using Severity = TFinding::TSeverity;

// A small product that packs without a finding; cases change one line of it.
const char* const kValidIni =
    "[Instala\xE7\xE3o]\r\n"
    "Nome=Produto Teste\r\n"
    "Aplicativo=App.exe\r\n"
    "Pasta=Quarix\\Produto\r\n"
    "Menu=Produto Teste\r\n"
    "Readme=LeiaMe.txt\r\n"
    "[Op\xE7\xF5" "es]\r\n"
    "Executar=1\r\n"
    "Reiniciar=0\r\n"
    "[Arquivos]\r\n"
    "App.exe=1;;1;1;0\r\n"
    "LeiaMe.txt=1;;1;1;0\r\n"
    "Dados.zip=9;[INSTALLPATH]\\Dados;1;1;1\r\n"
    "[Atalhos]\r\n"
    "1=Produto Teste;7;Produto Teste.lnk;0\r\n"
    "2=Desinstalar;7;Desinstalar.lnk;999\r\n"
    "[A\xE7\xF5" "es]\r\n"
    "Aviso=1;App.exe;1;Bem-vindo; boa sorte\r\n"
    "[Registros]\r\n"
    "1=$80000001;Software\\Quarix\\Produto;Pasta;0;%1%\r\n"
    "2=$80000001;Software\\Quarix\\Produto;Marca;3;0A0B\r\n";

// Each test gets its own scratch folder with the product files that kValidIni names (App.exe,
// LeiaMe.txt, Dados.zip). Install.ini is written only by the test itself, so a test that never
// calls WriteIni checks a folder without it.
class PackCheckTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite and loads the embedded archive library only when none is
  // current, because the checks open Dados.zip through it.
  static void SetUpTestSuite() {
    if (!archive::CurrentLibrary()) pack::LoadEmbeddedArchiveLibrary();
  }
  void SetUp() override {
    // The test program itself stands in for the product's program: it has a version resource.
    CopyFileW(ModuleFileName().c_str(), (dir_ / L"App.exe").c_str(), FALSE);
    test::WriteText(dir_ / L"LeiaMe.txt", "Leia-me\r\n");
    // Dados.zip holds one stored entry under modelos/, so the valid line for Dados.zip has a real
    // archive to read.
    auto zip = test::MakeStoredZip({{"modelos/recibo.txt", "recibo"}});
    WriteFileBytes(dir_ / L"Dados.zip", zip.data(), zip.size());
  }
  // The valid definition with `from` replaced by `to` (from empty: unchanged).
  void WriteIni(const std::string& from, const std::string& to) {
    std::string text = kValidIni;
    if (!from.empty()) {
      size_t p = text.find(from);
      // A from text that is not in kValidIni fails here and prints that text. Only the first
      // occurrence is replaced.
      ASSERT_NE(p, std::string::npos) << from;
      text.replace(p, from.size(), to);
    }
    test::WriteText(dir_ / L"Install.ini", text);
  }
  // Checks whatever Install.ini the folder holds at the moment of the call.
  std::vector<TFinding> Check() { return pack::CheckProduct(dir_.Path()); }

  ScratchFolder dir_;
};

// Joins every finding in the form a maker sees, for the message of a failed assertion.
std::string Describe(const std::vector<TFinding>& findings) {
  std::wstring all;
  for (const auto& f : findings) all += pack::FormatFinding(L"Install.ini", f) + L"\n";
  return WideToUtf8(all);
}

// The demo product's build-machine path is turned into the Z: form that Wine programs see by
// flipping each slash, as HostPath in PackRun.h does.
TEST_F(PackCheckTest, ValidProductAndTheDemoGiveNoFinding) {
  WriteIni("", "");
  EXPECT_TRUE(Check().empty()) << Describe(Check());
  std::wstring demo = Utf8ToWide(QRX_DEMO_PRODUCT_DIR);
  for (auto& c : demo) c = c == L'/' ? L'\\' : c;
  auto findings = pack::CheckProduct(L"Z:" + demo);
  EXPECT_TRUE(findings.empty()) << Describe(findings);
}

// Each case replaces one text of kValidIni and expects exactly one finding, so a change that also
// disturbs another line shows up as a wrong count. The reason is matched as a substring. For
// example, turning the first shortcut's last field from 0 to 3 names file index 3, while
// [Arquivos] lists three files with indices 0 to 2.
TEST_F(PackCheckTest, EachBrokenLineGivesOneFindingWithItsPlaceAndReason) {
  struct Case {
    const char* from;
    const char* to;
    Severity severity;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* reason;  // a part of the reason
  } cases[] = {
      // what the installer would stop at or refuse
      {"1=Produto Teste;7;Produto Teste.lnk;0", "1=Produto Teste;7;Produto Teste.lnk", Severity::Error, L"Atalhos",
       L"1", L"a shortcut needs four"},
      {"Produto Teste.lnk;0", "Produto Teste.lnk;3", Severity::Error, L"Atalhos", L"1",
       L"Arquivo 3 is outside [Arquivos], which lists 3 file(s), 0 to 2"},
      {"Produto Teste.lnk;0", "Produto Teste.lnk;App", Severity::Error, L"Atalhos", L"1", L"is not a file index"},
      {"Teste;7;Produto", "Teste;9;Produto", Severity::Error, L"Atalhos", L"1", L"gives no folder for a shortcut"},
      {"1=$80000001;", "1=-1;", Severity::Error, L"Registros", L"1", L"range error"},
      {"1=$80000001;", "1=4294967296;", Severity::Error, L"Registros", L"1", L"range error"},
      // read as HKEY_CURRENT_USER, which is not what the text names
      {"1=$80000001;", "1=HKLM;", Severity::Error, L"Registros", L"1",
       L"Root 'HKLM' is not a root key number; the installer writes the value under HKEY_CURRENT_USER instead"},
      {"1=$80000001;", "1=HKEY_LOCAL_MACHINE;", Severity::Error, L"Registros", L"1", L"under HKEY_CURRENT_USER instead"},
      {"1=$80000001;", "1=$70000000;", Severity::Error, L"Registros", L"1", L"is not a registry root key"},
      {"Marca;3;0A0B", "Marca;7;0A0B", Severity::Error, L"Registros", L"2", L"is not a value type"},
      {"Marca;3;0A0B", "Marca;3;0A0", Severity::Error, L"Registros", L"2", L"Valor bin\u00e1rio inv\u00e1lido"},
      {"Marca;3;0A0B", "Marca;3;0G", Severity::Error, L"Registros", L"2", L"Valor bin\u00e1rio inv\u00e1lido"},
      {"Marca;3;0A0B", "Marca;1;muitos", Severity::Error, L"Registros", L"2", L"is not a valid integer"},
      {"Marca;3;0A0B", "Marca;2;talvez", Severity::Error, L"Registros", L"2", L"is not a valid boolean"},
      {"LeiaMe.txt=1;;1;1;0", "LeiaMe.txt=abc;;1;1;0", Severity::Error, L"Arquivos", L"LeiaMe.txt",
       L"Tipo 'abc' is not a destination kind"},
      {"LeiaMe.txt=1;;1;1;0", "LeiaMe.txt=10;;1;1;0", Severity::Error, L"Arquivos", L"LeiaMe.txt",
       L"is not a destination kind"},
      {"LeiaMe.txt=1;;1;1;0", "LeiaMe.txt=9;;1;1;0", Severity::Error, L"Arquivos", L"LeiaMe.txt",
       L"Tipo 9 needs a folder text"},
      // an empty last flag means "unpack": a text file is no archive
      {"LeiaMe.txt=1;;1;1;0", "LeiaMe.txt=1;;1;1;", Severity::Error, L"Arquivos", L"LeiaMe.txt",
       L"not a zip archive the installer can unpack"},
      {"[Atalhos]", "Falta.dll=3;;1;1;0\r\n[Atalhos]", Severity::Error, L"Arquivos", L"Falta.dll", L"is not in the product folder"},
      {"[Atalhos]", "..\\Fora.dll=3;;1;1;0\r\n[Atalhos]", Severity::Error, L"Arquivos", L"..\\Fora.dll",
       L"must be a path inside the product folder"},
      {"Readme=LeiaMe.txt", "Readme=Sumiu.txt", Severity::Error, L"Instala\u00e7\u00e3o", L"Readme",
       L"'Sumiu.txt' is not in the product folder"},
      {"Nome=Produto Teste\r\n", "", Severity::Error, L"Instala\u00e7\u00e3o", L"Nome", L"the product needs a name"},
      {"Aplicativo=App.exe", "Aplicativo=LeiaMe.txt", Severity::Error, L"Instala\u00e7\u00e3o", L"Aplicativo",
       L"has no version resource"},
      {"Aviso=1;App.exe;1;", "Aviso=1;App.exe;2;", Severity::Error, L"A\u00e7\u00f5es", L"Aviso",
       L"is not an action type"},
      {"Aviso=1;App.exe;1;", "Aviso=7;App.exe;1;", Severity::Error, L"A\u00e7\u00f5es", L"Aviso",
       L"is not a condition"},
      {"Aviso=1;App.exe;1;Bem-vindo; boa sorte", "Aviso=1;App.exe;0;bin\\setup.exe /S", Severity::Error,
       L"A\u00e7\u00f5es", L"Aviso", L"'bin\\setup.exe' is not in the product folder"},
      {"Aviso=1;App.exe;1;Bem-vindo; boa sorte", "Aviso=1;App.exe;0;", Severity::Error, L"A\u00e7\u00f5es",
       L"Aviso", L"no command line"},
      // taken by the installer in another meaning than written
      {"Reiniciar=0", "Reiniciar=Sim", Severity::Error, L"Op\u00e7\u00f5es", L"Reiniciar",
       L"the installer takes the default (0, off); write 1 for on or 0 for off"},
      {"2=Desinstalar;7;", "1=Desinstalar;7;", Severity::Error, L"Atalhos", L"1",
       L"appears 2 times with different values; the installer reads the first line's value"},
      {"App.exe=1;;1;1;0", "App.exe=1;;false;1;0", Severity::Error, L"Arquivos", L"App.exe",
       L"Sobrescrever 'false' counts as true"},
      {"Pasta;0;%1%", "Pasta;0;100%", Severity::Error, L"Registros", L"1", L"a single '%'"},
      {"Pasta;0;%1%", "Pasta;0;%PATH%", Severity::Error, L"Registros", L"1", L"%PATH% is not a folder number"},
      {"[INSTALLPATH]\\Dados", "[INSTALLPATH\\Dados", Severity::Error, L"Arquivos", L"Dados.zip",
       L"'[' without ']'"},
      // an unknown macro becomes an empty text: the folder would be relative to the current drive
      {"[INSTALLPATH]\\Dados", "[INSTALPATH]\\Dados", Severity::Error, L"Arquivos", L"Dados.zip",
       L"[INSTALPATH] is not a folder macro nor an environment variable"},
      {"[INSTALLPATH]\\Dados", "[INSTALLDIR]\\Dados", Severity::Error, L"Arquivos", L"Dados.zip",
       L"[INSTALLDIR] is not a folder macro nor an environment variable"},
      {"[INSTALLPATH]\\Dados", "Dados", Severity::Error, L"Arquivos", L"Dados.zip",
       L"which is not a full path (drive or network share); the installer refuses it"},
      {"Aviso=1;App.exe;1;", "Aviso=4;ISFBINSTALLED;1;", Severity::Error, L"A\u00e7\u00f5es", L"Aviso",
       L"the macro 'ISFBINSTALLED' is unknown"},
      {"Produto Teste.lnk;0", "CON.lnk;0", Severity::Error, L"Atalhos", L"1", L"cannot be a file name on Windows"},
      {"[Atalhos]", "[Arquivos]\r\nOutro.dll=3;;1;1;0\r\n[Atalhos]", Severity::Error, L"Arquivos", L"",
       L"the section appears more than once"},
      // legal, but most likely not what the maker meant
      {"Pasta=Quarix\\Produto", "Pasta=", Severity::Warning, L"Instala\u00e7\u00e3o", L"Pasta",
       L"straight into the program files folder"},
      {"Executar=1", "Executar=Sim", Severity::Warning, L"Op\u00e7\u00f5es", L"Executar",
       L"is not a whole number; the installer takes the default (1, on), which is what it says"},
      {"Menu=Produto Teste", "Menu=Produto Teste\r\nModo=Completo", Severity::Warning, L"Instala\u00e7\u00e3o",
       L"Modo", L"unknown key"},
      {"2=Desinstalar;7;Desinstalar.lnk;999", "1=Produto Teste;7;Produto Teste.lnk;0", Severity::Warning, L"Atalhos",
       L"1", L"appears 2 times with the same value"},
      {"App.exe=1;;1;1;0", "App.exe=1;;sim;1;0", Severity::Warning, L"Arquivos", L"App.exe",
       L"Sobrescrever 'sim' counts as true"},
      {"1=$80000001;", "1=$80000002;", Severity::Warning, L"Registros", L"1",
       L"nothing is written under HKEY_LOCAL_MACHINE"},
      // carried out as written: text for the current user's key, a yes word that is the default
      {"1=$80000001;", "1=HKCU;", Severity::Warning, L"Registros", L"1",
       L"reads any such text as HKEY_CURRENT_USER, which is the key it names"},
      {"1=$80000001;", "1= hkey_current_user ;", Severity::Warning, L"Registros", L"1", L"which is the key it names"},
      {"Produto Teste.lnk;0", "Produto Teste.lnk;2", Severity::Warning, L"Atalhos", L"1",
       L"not installed as a file in the destination folder"},
      {"[Registros]", "[Registro]", Severity::Warning, L"Registro", L"", L"unknown section"},
  };
  // SCOPED_TRACE puts the replacement into every failure message. ASSERT_EQ on the count returns
  // from the test body, so the first case with another number of findings ends the whole loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    WriteIni(c.from, c.to);
    auto findings = Check();
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].Severity, c.severity);
    EXPECT_EQ(findings[0].Section, c.section);
    EXPECT_EQ(findings[0].Key, c.key);
    EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(c.reason));
  }
}

TEST_F(PackCheckTest, ArchiveThatWouldUnpackOutsideItsFolderIsAnError) {
  // The valid text is written first, so the only finding can come from what is inside the archive.
  WriteIni("", "");
  auto zip = test::MakeStoredZip({{"ok.txt", "x"}, {"../../Windows/evil.dll", "y"}});
  WriteFileBytes(dir_ / L"Dados.zip", zip.data(), zip.size());
  auto findings = Check();
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].Key, L"Dados.zip");
  EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(L"outside its folder"));
}

// An archive entry is read through as the installer unpacks it (without a
// password): one it cannot open is refused here, with the reason.
TEST_F(PackCheckTest, ArchivesTheInstallerCannotUnpackAreErrors) {
  // The Install.ini text is unchanged, so each finding below can only come from Dados.zip.
  WriteIni("", "");
  test::WriteText(dir_ / L"recibo.txt", "recibo do cliente, recibo do cliente, recibo do cliente");
  // Encrypted with a password the installer does not know.
  pack::WriteReproducibleZip(dir_ / L"Dados.zip", {{dir_ / L"recibo.txt", L"modelos/recibo.txt"}}, L"segredo");
  auto findings = Check();
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].Severity, Severity::Error);
  EXPECT_EQ(findings[0].Section, L"Arquivos");
  EXPECT_EQ(findings[0].Key, L"Dados.zip");
  // A password-protected archive gets its own reason, distinct from the damaged-archive one
  // checked next.
  EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(L"the archive is protected by a password"));

  // Damaged: one byte of a stored member changed (its CRC no longer matches).
  auto zip = test::MakeStoredZip({{"modelos/recibo.txt", "recibo do cliente"}});
  // The member text can be found in the raw bytes only because a stored member keeps its data as
  // it is. XOR with 0x20 switches the case of an ASCII letter and keeps the length, so the CRC no
  // longer matches.
  const std::string data(zip.begin(), zip.end());
  const size_t at = data.find("recibo do cliente");
  ASSERT_NE(at, std::string::npos);
  zip[at] ^= 0x20;
  WriteFileBytes(dir_ / L"Dados.zip", zip.data(), zip.size());
  findings = Check();
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].Key, L"Dados.zip");
  EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(L"not a zip archive the installer can unpack"));

  // Cut short.
  zip[at] ^= 0x20;
  // The byte is put back first, so the only fault left is the file ending four bytes into the
  // member's data.
  zip.resize(at + 4);
  WriteFileBytes(dir_ / L"Dados.zip", zip.data(), zip.size());
  findings = Check();
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(L"not a zip archive the installer can unpack"));
}

// The package zip: the same files and password give the same bytes, and
// both of the installer's readers (the archive library on a file, the
// direct reader on memory) unpack it with the password, and only with it.
TEST(PackageZip, SameInputSameBytesAndBothReadersTakeIt) {
  if (!archive::CurrentLibrary()) pack::LoadEmbeddedArchiveLibrary();
  ScratchFolder dir;
  std::string big;
  // Repetitive lines make a file large enough for the "less than a quarter of its size" check to
  // show that the output is deflated.
  for (int i = 0; i < 20000; ++i) big += "linha " + std::to_string(i % 97) + " do arquivo de dados\n";
  test::WriteText(dir / L"a.txt", big);
  test::WriteText(dir / L"vazio.txt", "");
  test::MakeFolder(dir / L"sub");
  test::WriteText(dir / L"sub\\b\u00e7.txt", "b");
  // Includes an empty file and a non-ASCII name in a subfolder. The stored name uses a backslash,
  // and the reader lists it back the same way.
  const std::vector<pack::TZipInput> inputs = {
      {dir / L"a.txt", L"a.txt"}, {dir / L"vazio.txt", L"vazio.txt"}, {dir / L"sub\\b\u00e7.txt", L"sub\\b\u00e7.txt"}};
  // Two runs from the same inputs are compared byte for byte, and a third with another password
  // must differ, so the password takes part in the output.
  pack::WriteReproducibleZip(dir / L"1.zip", inputs, L"senha");
  pack::WriteReproducibleZip(dir / L"2.zip", inputs, L"senha");
  const auto one = ReadFileBytes(dir / L"1.zip");
  EXPECT_EQ(one, ReadFileBytes(dir / L"2.zip"));
  EXPECT_LT(one.size(), big.size() / 4);  // deflated
  pack::WriteReproducibleZip(dir / L"3.zip", inputs, L"outra");
  EXPECT_NE(one, ReadFileBytes(dir / L"3.zip"));

  archive::ZipReader onDisk(archive::CurrentLibrary(), dir / L"1.zip");
  onDisk.SetPassword(L"senha");
  onDisk.ListItems();
  // Items keep the input order: index 0 is a.txt with its full uncompressed size, and index 2 is
  // the subfolder file.
  ASSERT_EQ(onDisk.Items().size(), 3u);
  EXPECT_EQ(onDisk.Items()[2].Path, L"sub\\b\u00e7.txt");
  EXPECT_EQ(onDisk.Items()[0].Size, big.size());
  EXPECT_NO_THROW(onDisk.TestAll(nullptr));
  // The same bytes are read from memory. ReadsDirectly(0) expects the first item to go through the
  // direct reader.
  archive::ZipReader inMemory(archive::CurrentLibrary(), one.data(), one.size(), L"1.zip");
  inMemory.SetPassword(L"senha");
  inMemory.ListItems();
  EXPECT_TRUE(inMemory.ReadsDirectly(0));
  EXPECT_NO_THROW(inMemory.TestAll(nullptr));
  archive::ZipReader wrong(archive::CurrentLibrary(), dir / L"1.zip");
  wrong.SetPassword(L"errada");
  wrong.ListItems();
  // With the wrong password, listing the items still works, but testing them throws Exception.
  EXPECT_THROW(wrong.TestAll(nullptr), Exception);
}

TEST_F(PackCheckTest, EncodingsTheInstallerCannotReadAreRefusedAsAWhole) {
  // Install.ini as UTF-8 (what a Linux editor writes): the profile functions
  // would read it as Windows-1252 and find no [Instalação].
  std::string utf8 = WideToUtf8(AnsiToWide(kValidIni));
  struct Case {
    std::string bytes;
    const wchar_t* reason;
  } cases[] = {
      {utf8, L"saved as UTF-8;"},
      {"\xEF\xBB\xBF" + utf8, L"UTF-8 with a byte-order mark"},
  };
  // Either UTF-8 form gives a single error with an empty section, not one finding for each line
  // that would be misread.
  for (const Case& c : cases) {
    test::WriteText(dir_ / L"Install.ini", c.bytes);
    auto findings = Check();
    ASSERT_EQ(findings.size(), 1u) << Describe(findings);
    EXPECT_EQ(findings[0].Severity, Severity::Error);
    EXPECT_TRUE(findings[0].Section.empty());
    EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(c.reason));
  }
  // UTF-16 LE with its byte-order mark is read as it is.
  std::wstring wide = L"\xFEFF" + AnsiToWide(kValidIni);
  // Written as raw wchar_t bytes, so the file is UTF-16 LE starting with FEFF.
  WriteFileBytes(dir_ / L"Install.ini", wide.data(), wide.size() * sizeof(wchar_t));
  EXPECT_TRUE(Check().empty()) << Describe(Check());
}

// Two faults in different sections: the shortcut loses its fourth field, and the root becomes -5.
// Both are reported in file order, although the installer would stop at the first.
TEST_F(PackCheckTest, EveryBrokenLineIsReportedNotOnlyTheFirst) {
  WriteIni("Produto Teste.lnk;0\r\n", "Produto Teste.lnk\r\n");  // the installer would stop here
  std::string broken = test::ReadText(dir_ / L"Install.ini");
  size_t p = broken.find("1=$80000001;");
  // 12 is the length of the searched text, so only the root field and its semicolon are replaced.
  broken.replace(p, 12, "1=-5;");
  test::WriteText(dir_ / L"Install.ini", broken);
  auto findings = Check();
  ASSERT_EQ(findings.size(), 2u) << Describe(findings);
  EXPECT_EQ(findings[0].Section, L"Atalhos");
  EXPECT_EQ(findings[1].Section, L"Registros");
  // The expected text shows FormatFinding's layout: path, severity, section in brackets, key, then
  // the reason.
  EXPECT_EQ(pack::FormatFinding(L"C:\\p\\Install.ini", findings[1]),
            L"C:\\p\\Install.ini: error: [Registros] 1: Root '-5' is not a 32-bit root key number (the installer "
            L"stops with a range error)");
}

// WriteIni is never called, so the folder holds the product files but no Install.ini.
TEST_F(PackCheckTest, MissingInstallIniIsTheOnlyFinding) {
  auto findings = Check();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_THAT(findings[0].Reason, ::testing::HasSubstr(L"Install.ini is not at the top of the product folder"));
}

// Offset of the certificate table's entry in the optional header.
size_t SecurityEntry(const std::vector<std::uint8_t>& b) {
  // Reads a little-endian 32-bit field, the byte order the PE format uses.
  auto u32 = [&](size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); };
  // The DOS header's field at 0x3C gives the PE header's offset. Adding 24 skips the PE signature
  // and the file header to reach the optional header.
  size_t optional = u32(0x3C) + 24;
  // The optional header's first field tells PE32+ (0x20B) from PE32. Its data directories start
  // 112 or 96 bytes in, and entry 4 (8 bytes each) is the certificate table.
  bool pe32plus = (b[optional] | b[optional + 1] << 8) == 0x20B;
  return optional + (pe32plus ? 112 : 96) + 4 * 8;
}

// Makes a signed-looking copy of this test program by pointing the certificate entry at 16 bytes
// of 0xAB appended to the end. RemoveSignature must cut the file back to its original size and
// zero the entry, then return false once there is nothing left to remove.
TEST(RemoveSignature, TakesTheCertificateTableOffAndRefusesOneThatIsNotAtTheEnd) {
  ScratchFolder dir;
  std::wstring exe = dir / L"signed.exe";
  std::vector<std::uint8_t> program = ReadFileBytes(ModuleFileName());
  std::vector<std::uint8_t> b = program;
  size_t entry = SecurityEntry(b);
  ASSERT_EQ(b[entry] | b[entry + 4], 0);  // our build carries no signature
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // The table's offset is the old end of the file, and its size is 16, matching the bytes appended
  // next.
  put32(entry, static_cast<std::uint32_t>(b.size()));
  put32(entry + 4, 16);
  b.insert(b.end(), 16, 0xAB);
  WriteFileBytes(exe, b.data(), b.size());
  EXPECT_TRUE(pack::RemoveSignature(exe));
  std::vector<std::uint8_t> after = ReadFileBytes(exe);
  ASSERT_EQ(after.size(), program.size());
  EXPECT_EQ(after[entry] | after[entry + 4], 0);
  EXPECT_FALSE(pack::RemoveSignature(exe));  // nothing left to take off

  // b still carries the 16 appended bytes, so a size of 8 makes the table end 8 bytes before the
  // file does. RemoveSignature throws Exception then rather than cutting the file.
  put32(entry + 4, 8);  // a table that ends before the file does: a damaged program
  WriteFileBytes(exe, b.data(), b.size());
  EXPECT_THROW(pack::RemoveSignature(exe), Exception);
  // A file that starts with MZ but has no PE headers after it also throws.
  test::WriteText(exe, "MZ but no program");
  EXPECT_THROW(pack::RemoveSignature(exe), Exception);
}

}  // namespace
}  // namespace qrx
