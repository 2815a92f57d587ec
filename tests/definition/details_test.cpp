/*
 * Checks how detail lines of the install ini are split into records, and how LoadDetails fills the
 * file, shortcut, action and registry lists. The table tests feed single key=value lines to the
 * parsers. They pin down defaults for empty or non-numeric fields, a last field that takes the
 * rest of the line, and which numbers raise ERangeError. The load tests write a whole ini in both
 * encodings and point the install and program-menu paths at temp folders through Providers. They
 * also check that a range error stops loading but keeps the entries read before it.
 */
#include <gtest/gtest.h>

#include "definition/InstallConsts.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "TestFiles.h"

using namespace qrx;
using qrx::test::Encoding;
using qrx::test::TempDir;
using qrx::test::WriteIni;

// CutField returns the text before the separator and drops both from t; for "a;b;;c" that gives
// "a", then "b", then "" for the empty field between the two separators, leaving "c".
TEST(DetailLines, CutFieldTable) {
  std::wstring t = L"a;b;;c";
  EXPECT_EQ(CutField(t, L';'), L"a");
  EXPECT_EQ(CutField(t, L';'), L"b");
  EXPECT_EQ(CutField(t, L';'), L"");
  EXPECT_EQ(t, L"c");
  EXPECT_EQ(CutField(t, L';'), L"");  // no ';' left: empty field, text kept
  EXPECT_EQ(t, L"c");
}

TEST(DetailLines, FileLineTable) {
  // Fields after '=' map in order to Tipo, Texto, Sobrescrever, ApagarDesinst and Descompactar.
  struct Case {
    const wchar_t* line;
    const wchar_t* nome;
    int tipo;
    const wchar_t* texto;
    bool sobrescrever, apagar, descompactar;
  } cases[] = {
      {L"setup.exe=1;;1;0;0", L"setup.exe", 1, L"", true, false, false},
      {L"dados.zip=9;[INSTALLPATH]\\Dados;0;1;1", L"dados.zip", 9, L"[INSTALLPATH]\\Dados", false, true, true},
      {L"x.dll=3;;;;", L"x.dll", 3, L"", true, true, true},
      {L"x.dll=1;;1;0", L"x.dll", 1, L"", true, true, false},  // four fields: the 0 lands in the last
      {L"y.dll=abc;t;0;0;0", L"y.dll", 0, L"t", false, false, false},
      {L"z.dll=$9;t;2;x;00", L"z.dll", 9, L"t", true, true, true},
      {L"w.dll=9;a;0;0;0;extra", L"w.dll", 9, L"a", false, false, true},  // last field is the rest
      {L"v.dll=", L"v.dll", 0, L"", true, true, true},
      {L"u.dll=300;;;;", L"u.dll", 44, L"", true, true, true},  // one byte
  };
  // Per the table, a flag is false only when it reads as zero ("0" or "00"); empty, "x", "2" and a
  // rest such as "0;extra" all give true. Tipo takes decimal or $-prefixed hex, falls back to 0
  // for text, and keeps one byte, so 300 becomes 300 - 256 = 44.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // In "1;;1;0" the fourth cut finds no ';', so ApagarDesinst reads empty (true) and "0" stays
    // behind for Descompactar.
    TRecArquivo r = ParseArquivoLine(c.line);
    EXPECT_EQ(r.Nome, c.nome);
    EXPECT_EQ(r.Tipo, c.tipo);
    EXPECT_EQ(r.Texto, c.texto);
    EXPECT_EQ(r.Sobrescrever, c.sobrescrever);
    EXPECT_EQ(r.ApagarDesinst, c.apagar);
    EXPECT_EQ(r.Descompactar, c.descompactar);
  }
}

TEST(DetailLines, ActionLineTable) {
  // Fields map to Check, Application, Acao and Livre; Livre takes everything after the third
  // separator, semicolons included, and non-numeric numbers read as 0.
  struct Case {
    const wchar_t* line;
    const wchar_t* nome;
    int check;
    const wchar_t* app;
    int acao;
    const wchar_t* livre;
  } cases[] = {
      {L"Servidor=4;ISIBINSTALLED;0;fb.exe /SILENT", L"Servidor", 4, L"ISIBINSTALLED", 0, L"fb.exe /SILENT"},
      {L"Msg=1;app.exe;1;Olá; mundo; fim", L"Msg", 1, L"app.exe", 1, L"Olá; mundo; fim"},
      {L"X=a;b;c;d", L"X", 0, L"b", 0, L"d"},
      {L"Y=2;lib.dll", L"Y", 2, L"", 0, L"lib.dll"},
      {L"Z=", L"Z", 0, L"", 0, L""},
  };
  // "Y=2;lib.dll" shows the CutField rule: with no ';' after "lib.dll", Application and Acao read
  // empty and the text stays for Livre.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TRecAction r = ParseActionLine(c.line);
    EXPECT_EQ(r.Nome, c.nome);
    EXPECT_EQ(r.Check, c.check);
    EXPECT_EQ(r.Application, c.app);
    EXPECT_EQ(r.Acao, c.acao);
    EXPECT_EQ(r.Livre, c.livre);
  }
}

TEST(DetailLines, RegistryLineTable) {
  // Root is read as decimal, $ hex or 0x hex; empty or non-numeric text such as "HKLM" gives
  // 0x80000001, while a number outside 0..0xFFFFFFFF throws.
  struct Case {
    const wchar_t* line;
    std::uint32_t root;
    const wchar_t* chave;
    const wchar_t* nome;
    int tipo;
    const wchar_t* valor;
  } cases[] = {
      {L"1=2147483650;Software\\Q;Pasta;0;%1%", 0x80000002u, L"Software\\Q", L"Pasta", 0, L"%1%"},
      {L"2=$80000002;K;N;1;5", 0x80000002u, L"K", L"N", 1, L"5"},
      {L"3=0x80000000;K;;3;00 ff", 0x80000000u, L"K", L"", 3, L"00 ff"},
      {L"4=HKLM;K;N;x;a;b;c", 0x80000001u, L"K", L"N", 0, L"a;b;c"},
      {L"5=;K;N;2;1", 0x80000001u, L"K", L"N", 2, L"1"},
      {L"6=4294967295;K", 0xFFFFFFFFu, L"", L"", 0, L"K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TRecRegistry r = ParseRegistryLine(c.line);
    // The decimal 2147483650 in the first case is the same value as 0x80000002.
    EXPECT_EQ(r.Root, c.root);
    EXPECT_EQ(r.Chave, c.chave);
    EXPECT_EQ(r.Nome, c.nome);
    EXPECT_EQ(r.Tipo, c.tipo);
    EXPECT_EQ(r.Valor, c.valor);
  }
  // RootKey turns the stored number into an HKEY, and 0x80000002 is the value of
  // HKEY_LOCAL_MACHINE.
  EXPECT_EQ(ParseRegistryLine(L"1=$80000002;K;N;0;v").RootKey(), HKEY_LOCAL_MACHINE);
  // Each bad root is numeric but negative or wider than 32 bits: 4294967296 is 2^32 and $100000000
  // is 0x100000000.
  for (const wchar_t* bad : {L"1=-1;K;N;0;v", L"1=4294967296;K;N;0;v", L"1=$100000000;K;N;0;v",
                             L"1=99999999999999999999999;K;N;0;v", L"1=-$1;K;N;0;v"}) {
    EXPECT_THROW(ParseRegistryLine(bad), ERangeError) << bad;
  }
}

TEST(DetailLines, ShortcutLineTable) {
  // Fields map to Descricao, Folder, LinkName and Arquivo.
  TAtalhoFields f = ParseAtalhoLine(L"1=Desinstalar;7;Desinstalar.lnk;999");
  EXPECT_EQ(f.Descricao, L"Desinstalar");
  EXPECT_EQ(f.Folder, 7);
  EXPECT_EQ(f.LinkName, L"Desinstalar.lnk");
  EXPECT_EQ(f.Arquivo, 999);
  // Non-numeric Folder and Arquivo read as 0, and fields past the fourth are ignored.
  f = ParseAtalhoLine(L"2=;x;;y;ignored;more");
  EXPECT_EQ(f.Descricao, L"");
  EXPECT_EQ(f.Folder, 0);
  EXPECT_EQ(f.Arquivo, 0);
  // Fewer than four fields raises ERangeError rather than filling in defaults.
  EXPECT_THROW(ParseAtalhoLine(L"3=a;1;b"), ERangeError);
  EXPECT_THROW(ParseAtalhoLine(L"4="), ERangeError);

  // A new TAtalho is a plain link; SetPath adds the trailing backslash that FullLink needs when it
  // joins LinkName.
  TAtalho a;
  EXPECT_EQ(a.Tipo, atLink);
  a.SetPath(L"C:\\Menu");
  a.LinkName = L"App.lnk";
  EXPECT_EQ(a.Path(), L"C:\\Menu\\");
  EXPECT_EQ(a.FullLink(), L"C:\\Menu\\App.lnk");
}

namespace {
// Points the install and program-menu paths at the given folders for one test, and resets both
// providers to nullptr on destruction so that later tests don't see them.
class Providers {
 public:
  Providers(std::wstring install, std::wstring menu) {
    SetInstallPathProvider([install] { return install; });
    SetProgramMenuPathProvider([menu] { return menu; });
  }
  ~Providers() {
    SetInstallPathProvider(nullptr);
    SetProgramMenuPathProvider(nullptr);
  }
};
}  // namespace

class LoadDetailsTest : public testing::TestWithParam<Encoding> {};

TEST_P(LoadDetailsTest, ReadsTheFourSectionsInOrder) {
  TempDir dir;
  std::wstring dest = dir.path() + L"DEST";
  std::wstring menu = dir.path() + L"MENU";
  CreateDirectoryW(dest.c_str(), nullptr);
  CreateDirectoryW(menu.c_str(), nullptr);
  // The file exists beforehand so that the setup.exe entry reports AlreadyExists, while dados.zip
  // is absent.
  qrx::test::Touch(dest + L"\\setup.exe");
  Providers p(dest, menu);
  // Section names with non-ASCII letters (Instalação, Ações) check that both encodings decode
  // them.
  WriteIni(dir / L"Install.ini",
           L"[Instalação]\r\nNome=Produto\r\n"
           L"[Arquivos]\r\nsetup.exe=1;;1;0;0\r\ndados.zip=9;[INSTALLPATH]\\Dados;0;1;1\r\n"
           L"nada.txt=0;;;;\r\n"
           L"[Atalhos]\r\n1=Programa;7;Programa.lnk;0\r\n2=Desinstalar;7;Desinstalar.lnk;999\r\n"
           L"[Ações]\r\nServidor=4;ISIBINSTALLED;0;fb.exe /a;b\r\nAviso=0;app.exe;1;Feche o app\r\n"
           L"[Registros]\r\n1=$80000001;Software\\Quarix\\Produto;Pasta;0;%1%Dados;%4%\r\n"
           L"2=HKLM;Software\\Quarix\\Produto;Versao;1;3\r\n",
           GetParam());
  TInstallIni ini(dir / L"Install.ini");
  ini.LoadDetails();
  std::wstring destPath = GetFileTypePath(ftProgram, L"");
  ASSERT_EQ(ini.Arquivos().size(), 3u);
  const TRecArquivo& a0 = ini.Arquivos()[0];
  EXPECT_EQ(a0.Nome, L"setup.exe");
  EXPECT_EQ(a0.Path, destPath);
  EXPECT_EQ(a0.FullName, destPath + L"setup.exe");
  EXPECT_TRUE(a0.AlreadyExists);
  const TRecArquivo& a1 = ini.Arquivos()[1];
  // Tipo 9 resolves [INSTALLPATH] in Texto to the program folder and upper-cases the rest with a
  // trailing backslash: "[INSTALLPATH]\Dados" becomes destPath + "DADOS\".
  EXPECT_EQ(a1.Path, destPath + L"DADOS\\");
  EXPECT_FALSE(a1.AlreadyExists);
  // Tipo 0 leaves Path empty, so FullName is the bare name.
  EXPECT_EQ(ini.Arquivos()[2].Path, L"");
  EXPECT_EQ(ini.Arquivos()[2].FullName, L"nada.txt");

  ASSERT_EQ(ini.Atalhos().Count(), 2);
  // Arquivo 999 marks the uninstall shortcut, and folder 7 resolves to the program-menu path.
  EXPECT_EQ(ini.Atalhos().Items(0).Tipo, atLink);
  EXPECT_EQ(ini.Atalhos().Items(1).Tipo, atUninstallLink);
  EXPECT_EQ(ini.Atalhos().Items(1).FullLink(), GetFileTypePath(ftProgramMenu, L"") + L"Desinstalar.lnk");

  ASSERT_EQ(ini.Processos().size(), 2u);
  EXPECT_EQ(ini.Processos()[0].Nome, L"Servidor");
  EXPECT_EQ(ini.Processos()[0].Livre, L"fb.exe /a;b");
  EXPECT_EQ(ini.Processos()[1].Acao, atInfoMessage);

  ASSERT_EQ(ini.Registros().size(), 2u);
  // %1% expands to the program folder and %4% to the temp folder, and the ';' between them stays
  // part of the value.
  EXPECT_EQ(ini.Registros()[0].Valor, destPath + L"Dados;" + GetFileTypePath(ftTemp, L""));
  // "HKLM" is not numeric, so the root falls back to 0x80000001.
  EXPECT_EQ(ini.Registros()[1].Root, 0x80000001u);
  EXPECT_EQ(ini.Registros()[1].Tipo, rtNumeric);
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, LoadDetailsTest,
                         testing::Values(Encoding::Ansi, Encoding::Utf16),
                         [](const auto& info) {
                           // Name suffixes for the two instances, e.g.
                           // BothEncodings/LoadDetailsTest.ReadsTheFourSectionsInOrder/Ansi.
                           return info.param == Encoding::Ansi ? "Ansi" : "Utf16";
                         });

TEST(LoadDetailsErrors, RangeErrorsKeepWhatWasReadBefore) {
  TempDir dir;
  WriteIni(dir / L"Install.ini",
           L"[Arquivos]\r\na.txt=4;;;;\r\n[Atalhos]\r\n1=Bom;4;a.lnk;0\r\n2=Ruim;4;b.lnk\r\n"
           L"3=Depois;4;c.lnk;0\r\n[Ações]\r\nX=0;a;0;b\r\n",
           Encoding::Ansi);
  TInstallIni ini(dir / L"Install.ini");
  EXPECT_THROW(ini.LoadDetails(), ERangeError);
  EXPECT_EQ(ini.Arquivos().size(), 1u);
  EXPECT_EQ(ini.Atalhos().Count(), 1);
  EXPECT_TRUE(ini.Processos().empty());

  // The same holds for [Registros] in UTF-16: root -5 throws after entry 1 is stored, so entry 3
  // is skipped.
  WriteIni(dir / L"Install2.ini",
           L"[Registros]\r\n1=1;K;N;0;v\r\n2=-5;K;N;0;v\r\n3=1;K;N;0;v\r\n", Encoding::Utf16);
  TInstallIni ini2(dir / L"Install2.ini");
  EXPECT_THROW(ini2.LoadDetails(), ERangeError);
  EXPECT_EQ(ini2.Registros().size(), 1u);
}

// A file with none of the four sections loads without throwing and leaves every list empty.
TEST(LoadDetailsErrors, MissingSectionsGiveEmptyLists) {
  TempDir dir;
  WriteIni(dir / L"Install.ini", L"[Instalação]\r\nNome=P\r\n", Encoding::Ansi);
  TInstallIni ini(dir / L"Install.ini");
  ini.LoadDetails();
  EXPECT_TRUE(ini.Arquivos().empty());
  EXPECT_TRUE(ini.Processos().empty());
  EXPECT_TRUE(ini.Registros().empty());
  EXPECT_EQ(ini.Atalhos().Count(), 0);
}
