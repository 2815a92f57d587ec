/*
 * Checks the string helpers: integer parsing in decimal, "$" hex and "0x" hex, the splitting of
 * Windows paths into folder, name and extension, and UTF-8 round trips with case-insensitive
 * comparison of accented text.
 */
#include <gtest/gtest.h>

#include "support/Strings.h"

using namespace qrx;

TEST(Strings, NumbersAcceptDecimalAndBothHexForms) {
  // Hex text is read as 32 bits, so 0XFFFFFFFF wraps to -1, while decimal text past INT32_MAX is
  // refused; surrounding spaces are allowed, but a trailing letter or a bare "$" is not.
  struct Case { const wchar_t* text; bool ok; int value; } cases[] = {
      {L"42", true, 42}, {L" -7 ", true, -7}, {L"$1F", true, 31}, {L"0x1f", true, 31},
      {L"0XFFFFFFFF", true, -1}, {L"", false, 0}, {L"12a", false, 0}, {L"$", false, 0},
      {L"2147483648", false, 0}, {L"-2147483648", true, INT32_MIN},
  };
  for (const auto& c : cases) {
    int v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Strings, PathPieces) {
  EXPECT_EQ(ExtractFilePath(L"C:\\a\\b.txt"), L"C:\\a\\");
  EXPECT_EQ(ExtractFileName(L"C:\\a\\b.txt"), L"b.txt");
  EXPECT_EQ(ExtractFileExt(L"C:\\a.d\\b"), L"");
  EXPECT_EQ(ExtractFileExt(L"b.tar.gz"), L".gz");
  EXPECT_EQ(ExtractFileDir(L"C:\\a\\b.txt"), L"C:\\a");
  EXPECT_EQ(ExtractFileDir(L"C:\\b.txt"), L"C:\\");
  EXPECT_EQ(IncludeTrailingBackslash(L"C:\\a"), L"C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash(L"C:\\a\\"), L"C:\\a\\");
}

TEST(Strings, Utf8RoundTripKeepsAccents) {
  std::wstring s = L"Instalação concluída";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(s)), s);
  EXPECT_TRUE(SameText(L"ÇÃO", L"ção"));
}
