/*
 * Tests that TInstallIni reads the header keys of the [Instalação] section and the two flags of
 * [Opções] from an Install.ini written by WriteIni. The header tests run once in ANSI and once in
 * UTF-16. The options tests check how Executar and Reiniciar turn texts into booleans and what
 * they default to. Further tests cover a missing section, the 2047-character cut, rereading with
 * LoadHeader, and the error dialog for an absent file. Each test writes its file into a fresh
 * TempDir, constructs the reader on it, then asserts on the accessors.
 */
#include <gtest/gtest.h>

#include "definition/InstallConsts.h"
#include "ui/TestDriver.h"
#include "TestFiles.h"

using namespace qrx;
using qrx::test::Encoding;
using qrx::test::TempDir;
using qrx::test::WriteIni;

// The parameter picks the encoding WriteIni uses, so every TEST_P of this suite runs once per
// encoding.
class InstallIniHeader : public testing::TestWithParam<Encoding> {};

TEST_P(InstallIniHeader, ReadsTheSevenKeysWithAccentedNames) {
  TempDir dir;
  // Readme is written with spaces around '=' and its value in quotes; the expectation below shows
  // both are stripped.
  WriteIni(dir / L"Install.ini",
           L"[Instalação]\r\nNome=Gestão Comercial\r\nAplicativo=bin\\Gestão.exe\r\n"
           L"Pasta=Quarix\\Gestão\r\nMenu=Quarix Gestão\r\nReadme = \"Leia-me.txt\"\r\n"
           L"[Opções]\r\nExecutar=0\r\nReiniciar=1\r\n",
           GetParam());
  TInstallIni ini(dir / L"Install.ini");
  EXPECT_EQ(ini.FileName(), dir / L"Install.ini");
  EXPECT_EQ(ini.Nome(), L"Gestão Comercial");
  EXPECT_EQ(ini.Aplicativo(), L"bin\\Gestão.exe");
  EXPECT_EQ(ini.Pasta(), L"Quarix\\Gestão");
  EXPECT_EQ(ini.Menu(), L"Quarix Gestão");
  EXPECT_EQ(ini.ReadMeFile(), L"Leia-me.txt");
  // Executar=0 reads false and Reiniciar=1 reads true; no file or shortcut sections are written,
  // so those lists stay empty after the header load.
  EXPECT_FALSE(ini.Executar());
  EXPECT_TRUE(ini.Reiniciar());
  EXPECT_TRUE(ini.Arquivos().empty());
  EXPECT_EQ(ini.Atalhos().Count(), 0);
}

TEST_P(InstallIniHeader, KeysAndSectionsAreFoundWhateverTheirCase) {
  // The letters a-z change case; the accented ones stay as written, since
  // Wine's profile code folds only ASCII letters.
  TempDir dir;
  WriteIni(dir / L"Install.ini",
           L"[INSTALAçãO]\r\nnome=Um\r\nAPLICATIVO=a.exe\r\n[opções]\r\nREINICIAR=$10\r\n",
           GetParam());
  TInstallIni ini(dir / L"Install.ini");
  EXPECT_EQ(ini.Nome(), L"Um");
  EXPECT_EQ(ini.Aplicativo(), L"a.exe");
  EXPECT_TRUE(ini.Reiniciar());
}

// The name generator gives the instantiated tests the suffixes Ansi and Utf16 instead of index
// numbers.
INSTANTIATE_TEST_SUITE_P(BothEncodings, InstallIniHeader,
                         testing::Values(Encoding::Ansi, Encoding::Utf16),
                         [](const auto& info) {
                           return info.param == Encoding::Ansi ? "Ansi" : "Utf16";
                         });

// One row of the options table: the texts written for the two keys and the booleans expected back.
struct OptionCase {
  const wchar_t* executar;  // nullptr: key missing
  const wchar_t* reiniciar;
  bool wantExecutar;
  bool wantReiniciar;
};

TEST(InstallIniOptions, NumbersDefaultsAndUnreadableTexts) {
  // Traced through the rows: missing keys give Executar true and Reiniciar false; "True", "", "1x"
  // and "abc" cannot be read as numbers and fall back to those same defaults; "0", "0x0" and "$0"
  // read false; nonzero numbers such as "$10", "0x10", "-1" and "2" read true.
  const OptionCase cases[] = {
      {nullptr, nullptr, true, false},  {L"True", L"True", true, false},
      {L"0", L"0", false, false},        {L"$10", L"0x10", true, true},
      {L"0x0", L"$0", false, false},     {L"-1", L"2", true, true},
      {L"", L"", true, false},           {L"1x", L"abc", true, false},
  };
  for (const OptionCase& c : cases) {
    TempDir dir;
    std::wstring text = L"[Instalação]\r\nNome=X\r\n[Opções]\r\n";
    if (c.executar) text += std::wstring(L"Executar=") + c.executar + L"\r\n";
    if (c.reiniciar) text += std::wstring(L"Reiniciar=") + c.reiniciar + L"\r\n";
    WriteIni(dir / L"Install.ini", text, Encoding::Ansi);
    TInstallIni ini(dir / L"Install.ini");
    // The loop runs every case in one test, so each failure is labelled with the file text that
    // produced it.
    SCOPED_TRACE(text);
    EXPECT_EQ(ini.Executar(), c.wantExecutar);
    EXPECT_EQ(ini.Reiniciar(), c.wantReiniciar);
  }
}

// Without [Instalação] every header string is empty, while [Opções] still sets Reiniciar; the Nome
// under [Outra] is not picked up.
TEST(InstallIniOptions, FileWithoutInstalacaoGivesEmptyHeader) {
  TempDir dir;
  WriteIni(dir / L"Install.ini", L"[Opções]\r\nReiniciar=1\r\n[Outra]\r\nNome=Y\r\n",
           Encoding::Utf16);
  TInstallIni ini(dir / L"Install.ini");
  EXPECT_EQ(ini.Nome(), L"");
  EXPECT_EQ(ini.Aplicativo(), L"");
  EXPECT_EQ(ini.Pasta(), L"");
  EXPECT_EQ(ini.Menu(), L"");
  EXPECT_EQ(ini.ReadMeFile(), L"");
  EXPECT_TRUE(ini.Reiniciar());
}

// 3000 characters are written; only the first 2047 are read back.
TEST(InstallIniOptions, ValuesAreCutAt2047Characters) {
  TempDir dir;
  WriteIni(dir / L"Install.ini", L"[Instalação]\r\nNome=" + std::wstring(3000, L'n') + L"\r\n",
           Encoding::Utf16);
  TInstallIni ini(dir / L"Install.ini");
  EXPECT_EQ(ini.Nome().size(), 2047u);
}

// LoadHeader rereads the file, so a rewrite between calls shows up on the same object.
TEST(InstallIniOptions, LoadHeaderReadsTheFileAgain) {
  TempDir dir;
  WriteIni(dir / L"Install.ini", L"[Instalação]\r\nNome=Antes\r\n", Encoding::Ansi);
  TInstallIni ini(dir / L"Install.ini");
  EXPECT_EQ(ini.Nome(), L"Antes");
  WriteIni(dir / L"Install.ini", L"[Instalação]\r\nNome=Depois\r\n", Encoding::Ansi);
  ini.LoadHeader();
  EXPECT_EQ(ini.Nome(), L"Depois");
}

// The driver answers the "Error" dialog that the constructor shows for a missing file: it checks
// the dialog's text, then presses OK.
TEST(InstallIniMissing, ShowsTheMessageAsksToTerminateAndStillWorks) {
  TempDir dir;
  ui::testing::UiDriver driver;
  driver.WhenCaption(L"Error")
      .Expect([](ui::testing::WindowView& w) {
        EXPECT_NE(w.AllText().find(L"Arquivo de definições de instalação não encontrado."),
                  std::wstring::npos);
      })
      .Press(L"OK");
  {
    TInstallIni ini(dir / L"Install.ini");
    driver.Verify();
    // Asked to terminate: the quit message waits in the queue.
    MSG quit;
    // The termination request may already be recorded by the application object or may still be a
    // WM_QUIT in the queue; either one passes.
    EXPECT_TRUE(ui::Application().Terminated() ||
                PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(ini.Nome(), L"");
    // With no file the option defaults hold (Executar true, Reiniciar false), and LoadDetails
    // leaves every list empty instead of failing.
    EXPECT_TRUE(ini.Executar());
    EXPECT_FALSE(ini.Reiniciar());
    ini.LoadDetails();
    EXPECT_TRUE(ini.Arquivos().empty());
    EXPECT_TRUE(ini.Processos().empty());
    EXPECT_TRUE(ini.Registros().empty());
    EXPECT_EQ(ini.Atalhos().Count(), 0);
  }
  // Clears the termination flag and drains leftover WM_QUIT messages, so later tests in the same
  // process are not asked to quit.
  ui::Application().ResetTerminated();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}
