/*
 * Exercises the process-wide install log: lines logged before a file is named are kept and written
 * first, the file is UTF-8 with a byte-order mark and one stamped CRLF line per entry, and after a
 * switch to forwarding, lines go to a callback instead of a file. Because TInstallLog::Instance()
 * is shared, the fixture resets it before and after every test so kept lines cannot leak between
 * tests. The last test covers building a log file name and a stamp from a SYSTEMTIME.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sandbox.h"
#include "support/InstallLog.h"
#include "support/Strings.h"

using namespace qrx;

namespace {

// Returns the raw bytes unchanged, so the BOM and UTF-8 sequences can be compared byte for byte.
std::string FileText(const std::wstring& path) {
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class InstallLogTest : public ::testing::Test {
 protected:
  void SetUp() override { TInstallLog::Instance().Reset(); }
  void TearDown() override { TInstallLog::Instance().Reset(); }
  test::Sandbox box{L"qrx_log_"};
};

}  // namespace

// Lines written before the file is named are not lost; the file is UTF-8
// with a byte-order mark, one stamped line per entry, appended to on reopen.
TEST_F(InstallLogTest, KeptLinesGoFirstAndEveryEntryIsOneUtf8Line) {
  const std::wstring path = box.path() + L"Instalação.log";
  LogLine(L"Linha de comando: Setup.exe /VERYSILENT");
  // The embedded CRLF pair has to collapse into a single " | " separator so the entry stays on one
  // line.
  LogLine(L"Erro ao copiar arquivo C:\\x.dll!\r\n\r\nErro: acesso negado");
  EXPECT_EQ(InstallLogPath(), L"");
  TInstallLog::Instance().OpenFile(path);
  EXPECT_EQ(InstallLogPath(), path);
  LogLine(L"Ação Configurar: executar");
  TInstallLog::Instance().Close();
  // Reopening appends, and the check of four lines with a single leading BOM shows the mark is not
  // written again.
  TInstallLog::Instance().OpenFile(path);
  LogLine(L"depois");
  TInstallLog::Instance().Close();

  const std::string text = FileText(path);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::string> lines;
  for (size_t at = 3; at < text.size();) {
    size_t end = text.find("\r\n", at);
    // Every entry, including the last, has to end with CRLF.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 4u) << text;
  const char* expected[] = {"Linha de comando: Setup.exe /VERYSILENT",
                            "Erro ao copiar arquivo C:\\x.dll! | Erro: acesso negado",
                            "A\xC3\xA7\xC3\xA3o Configurar: executar", "depois"};
  for (size_t i = 0; i < 4; ++i) {
    // "2026-12-13 23:15:02.123 " then the text.
    ASSERT_GT(lines[i].size(), 24u);
    EXPECT_EQ(lines[i][4], '-');
    EXPECT_EQ(lines[i][10], ' ');
    EXPECT_EQ(lines[i][19], '.');
    EXPECT_EQ(lines[i].substr(24), expected[i]);
  }
}

// The elevated copy's lines go to its forwarder, stamped, kept ones first;
// the file it names is only named.
TEST_F(InstallLogTest, ForwardedLinesArriveStampedAndNothingIsWritten) {
  const std::wstring shown = box.path() + L"nao-criado.log";
  LogLine(L"antes");
  std::vector<std::wstring> got;
  // The line kept from before the switch is delivered to the sink at once, ahead of later ones.
  TInstallLog::Instance().Forward([&](const std::wstring& line) { got.push_back(line); }, shown);
  // A lone LF is joined with " | " just like CRLF.
  LogLine(L"depois\nda troca");
  EXPECT_EQ(InstallLogPath(), shown);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(24), L"antes");
  EXPECT_EQ(got[1].substr(24), L"depois | da troca");
  EXPECT_FALSE(FileExists(shown));
  // The receiving side writes them as they came.
  const std::wstring path = box.path() + L"launcher.log";
  TInstallLog::Instance().OpenFile(path);
  // WriteStamped writes an already stamped line as it is, with no second stamp added.
  TInstallLog::Instance().WriteStamped(got[0]);
  TInstallLog::Instance().Close();
  EXPECT_EQ(FileText(path).substr(3), WideToUtf8(got[0]) + "\r\n");
}

TEST_F(InstallLogTest, FileThatCannotBeCreatedRaisesAndKeepsTheLines) {
  LogLine(L"guardada");
  // The folders in this path do not exist, so opening throws, and the kept line survives for the
  // next successful open.
  EXPECT_ANY_THROW(TInstallLog::Instance().OpenFile(box.path() + L"nao\\existe\\x.log"));
  const std::wstring path = box.path() + L"ok.log";
  TInstallLog::Instance().OpenFile(path);
  TInstallLog::Instance().Close();
  EXPECT_NE(FileText(path).find("guardada"), std::string::npos);
}

TEST(InstallLogName, DateTimeAndCharactersAFileNameCannotHold) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 9;
  t.wMinute = 5;
  t.wSecond = 1;
  // The time uses hyphens because ':' cannot appear in a file name.
  EXPECT_EQ(InstallLogFileName(L"C:\\T\\", L"Quarix Vendas", t), L"C:\\T\\Quarix Vendas 2026-03-07 09-05-01.log");
  // Each of the nine characters a file name cannot hold becomes '_'.
  EXPECT_EQ(InstallLogFileName(L"C:\\T\\", L"A/B:C*D?\"E<F>G|H\\I", t), L"C:\\T\\A_B_C_D__E_F_G_H_I 2026-03-07 09-05-01.log");
  // A name made only of spaces falls back to a default name.
  EXPECT_EQ(InstallLogFileName(L"C:\\T\\", L"  ", t), L"C:\\T\\Instalador 2026-03-07 09-05-01.log");
  // Milliseconds read 000 because t was value-initialised.
  EXPECT_EQ(LogStamp(t), L"2026-03-07 09:05:01.000 ");
}
