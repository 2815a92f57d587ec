// Number rules of the numeric edit: parsing, shown forms, filtering, separators.
// Tables are written with '.' as decimal and ',' as thousand separator and run
// once with those and once with the swapped (Brazilian) separators.
#include <gtest/gtest.h>

#include "controls/QRXNumFormat.h"

using namespace qrx;

namespace {

// Settings with '.' as decimal and ',' as thousand separator; with these, FormatCurrency shows
// 1234.5 as "$1,234.50" and -1234.5 as "-$1,234.50".
TNumberFormatSettings DotSettings() {
  TNumberFormatSettings s;
  s.DecimalSeparator = L'.';
  s.ThousandSeparator = L',';
  s.CurrencyString = L"$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 1;
  s.CurrencyDecimals = 2;
  return s;
}

// The swapped separators; with these, FormatCurrency shows 1234.5 as "R$ 1.234,50" and -1234.5 as
// "-R$ 1.234,50".
TNumberFormatSettings CommaSettings() {
  TNumberFormatSettings s;
  s.DecimalSeparator = L',';
  s.ThousandSeparator = L'.';
  s.CurrencyString = L"R$";
  s.CurrencyFormat = 2;
  s.NegCurrFormat = 9;
  s.CurrencyDecimals = 2;
  return s;
}

// Neutral text ('.' decimal, ',' thousand) in the separators of `s`.
std::wstring Loc(std::wstring_view neutral, const TNumberFormatSettings& s) {
  // Swaps character by character, so both separators change in one pass without clashing:
  // "1,234.5" becomes "1.234,5" under CommaSettings, and every other character is kept.
  std::wstring out;
  for (wchar_t c : neutral)
    out.push_back(c == L'.' ? s.DecimalSeparator : c == L',' ? s.ThousandSeparator : c);
  return out;
}

class NumberRules : public testing::TestWithParam<bool> {
 protected:
  // The parameter false gives DotSettings and true gives CommaSettings, so each TEST_P runs once
  // per separator set.
  TNumberFormatSettings S() const { return GetParam() ? CommaSettings() : DotSettings(); }
};

// The lambda names the two instances "Dot" and "Comma" in the test names.
INSTANTIATE_TEST_SUITE_P(Separators, NumberRules, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Comma" : "Dot"; });

}  // namespace

TEST_P(NumberRules, ParsesPlainNumbersAndGivesZeroForTheRest) {
  auto s = S();
  // decimals -1 leaves the value unrounded; other counts round halves away from zero, as "1.005"
  // to 1.01, "-2.5" to -3 and "9.995" to 10.
  struct Case { const wchar_t* text; int decimals; bool ok; long double value; } cases[] = {
      {L"8080", -1, true, 8080},   {L"-12.5", -1, true, -12.5}, {L"+3", -1, true, 3},
      {L".5", -1, true, 0.5},      {L"7.", -1, true, 7},        {L"1.005", 2, true, 1.01},
      {L"-2.5", 0, true, -3},      {L"2.4999", 0, true, 2},     {L"1.5E3", -1, true, 1500},
      {L"12E-2", -1, true, 0.12},  {L"", -1, false, 0},         {L"abc", -1, false, 0},
      {L"1.2.3", -1, false, 0},    {L"12a34", -1, false, 0},    {L"-", -1, false, 0},
      {L"1E", -1, false, 0},       {L"9.995", 2, true, 10},
  };
  for (const auto& c : cases) {
    std::wstring t = Loc(c.text, s);
    // Starting at -1 makes the failing cases prove that a rejected text sets the value to 0 rather
    // than leaving it untouched.
    long double v = -1;
    EXPECT_EQ(TryParseNumber(t, s, v, c.decimals), c.ok) << t;
    EXPECT_NEAR(static_cast<double>(v), static_cast<double>(c.value), 1e-12) << t;
  }
  // The other separator is not a decimal separator.
  long double v = 0;
  // Under Comma settings "1.5" uses the thousand separator, and under Dot settings "1,5" does, so
  // both must be rejected.
  EXPECT_FALSE(TryParseNumber(GetParam() ? L"1.5" : L"1,5", s, v));
}

TEST_P(NumberRules, ShownForms) {
  auto s = S();
  EXPECT_EQ(FormatFixed(1234567.891, 2, s, true), Loc(L"1,234,567.89", s));
  EXPECT_EQ(FormatFixed(1234567.891, 2, s, false), Loc(L"1234567.89", s));
  // -0.004 rounds to zero and is shown without a minus sign.
  EXPECT_EQ(FormatFixed(-0.004, 2, s, true), Loc(L"0.00", s));  // no "-0"
  // Rounding comes before grouping: -999.5 rounds away from zero to -1000, which then gets its
  // thousand separator.
  EXPECT_EQ(FormatFixed(-999.5, 0, s, true), Loc(L"-1,000", s));
  EXPECT_EQ(FormatFixed(12.5, 0, s, true), Loc(L"13", s));
  EXPECT_EQ(FormatGeneral(12.5, 0, s), Loc(L"12.5", s));
  EXPECT_EQ(FormatGeneral(123.456, 4, s), Loc(L"123.5", s));
  // With 3 significant digits 123456 cannot be shown plainly, so it becomes "1.23E5" with an
  // unpadded exponent, unlike FormatScientific's three-digit "+003".
  EXPECT_EQ(FormatGeneral(123456, 3, s), Loc(L"1.23E5", s));
  EXPECT_EQ(FormatGeneral(0.0000012, 15, s), Loc(L"1.2E-6", s));
  EXPECT_EQ(FormatGeneral(0, 15, s), L"0");
  EXPECT_EQ(FormatScientific(1234.5, 3, s), Loc(L"1.23E+003", s));
  EXPECT_EQ(FormatScientific(-0.00012, 2, s), Loc(L"-1.2E-004", s));
  EXPECT_EQ(FormatScientific(0, 2, s), Loc(L"0.0E+000", s));
  // Edit text never groups and never switches to an exponent, even for 1e20.
  EXPECT_EQ(FloatToEditText(1e20, s), L"100000000000000000000");
  EXPECT_EQ(FloatToEditText(-0.125, s), Loc(L"-0.125", s));
  EXPECT_EQ(FloatToEditText(0.1L + 0.2L, s), Loc(L"0.3", s));
  EXPECT_EQ(TrimDecimalZeros(Loc(L"12.50 kg", s), s), Loc(L"12.5 kg", s));
  EXPECT_EQ(TrimDecimalZeros(Loc(L"1,200.00", s), s), Loc(L"1,200", s));
  EXPECT_EQ(TrimDecimalZeros(Loc(L"1.200E+003", s), s), Loc(L"1.2E+003", s));
  EXPECT_EQ(TrimDecimalZeros(Loc(L"100", s), s), Loc(L"100", s));
}

TEST_P(NumberRules, FloatPictures) {
  auto s = S();
  // ';' splits the picture into positive, negative and zero sections; a negative section adds no
  // sign of its own, as "(3.3)" shows, and quoted text is copied as is.
  struct Case { const wchar_t* pic; long double v; const wchar_t* shown; } cases[] = {
      {L"#,##0.00", 1234.5, L"1,234.50"}, {L"#,##0.00", 0, L"0.00"},
      {L"#,##0.00", -5, L"-5.00"},        {L"#,##0.00", 0.004, L"0.00"},
      {L"0.##", 2.5, L"2.5"},             {L"0.##", 2, L"2"},
      {L"000", 7, L"007"},                {L"#.#", 0.5, L".5"},
      {L"0.00E+00", 1234, L"1.23E+03"},   {L"0.0E-0", 0.012, L"1.2E-2"},
      {L"'R' 0.0", 3.25, L"R 3.3"},       {L"0.0;(0.0)", -3.25, L"(3.3)"},
      {L"0;-0;'zero'", 0, L"zero"},       {L"0.00 \"kg\"", 1, L"1.00 kg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloatPicture(c.pic, c.v, s), Loc(c.shown, s)) << c.pic;
}

TEST_P(NumberRules, FilterKeepsWhatEachFormatTakes) {
  auto s = S();
  struct Case { TDisplayFormat f; const wchar_t* in; const wchar_t* kept; } cases[] = {
      {dfInteger, L"12a34", L"1234"},       {dfInteger, L"-12-3+4", L"-1234"},
      {dfInteger, L"1.5", L"15"},           {dfFloat, L"1.2.3", L"1.23"},
      {dfFloat, L"-a1,234.5x", L"-1234.5"}, {dfPercent, L"12.50%", L"12.50"},
      {dfDecimal, L"+.5", L"+.5"},          {dfHex, L"0xFFg", L"0FF"},
      {dfBinary, L"1021", L"101"},          {dfOctal, L"789", L"7"},
      {dfYear, L"2024x9", L"2024"},         {dfAlphabetic, L"ab1c_d", L"abcd"},
      {dfAlphaNumeric, L"ab1c_d", L"ab1cd"}, {dfIdentifier, L"a b_1-", L"ab_1"},
      {dfNone, L"a b.c", L"a b.c"},         {dfScientific, L"1.5E-3", L"1.5E-3"},
      {dfScientific, L"E1.2E+3E", L"1.2E+3"}, {dfScientific, L"-1.2E3.4", L"-1.2E34"},
  };
  for (const auto& c : cases) {
    TCharRules r;
    r.Format = c.f;
    r.Settings = &s;
    // Each case is run through Loc, so the separators in the input and the expected result follow
    // the settings.
    r.CheckChars = CheckCharsForFormat(c.f, L"01234567890", s);
    EXPECT_EQ(FilterText(r, Loc(c.in, s)), Loc(c.kept, s)) << c.f << " " << Loc(c.in, s);
  }
}

TEST_P(NumberRules, CheckCharsFollowTheFormatAndTheSeparator) {
  auto s = S();
  EXPECT_EQ(CheckCharsForFormat(dfInteger, L"x", s), L"0123456789");
  EXPECT_EQ(CheckCharsForFormat(dfFloat, L"x", s), std::wstring(L"0123456789") + s.DecimalSeparator);
  // dfCheckChars returns the given characters unchanged, while dfInteger and dfFloat ignore them
  // and build their own set; dfFloat adds the decimal separator of the settings.
  EXPECT_EQ(CheckCharsForFormat(dfCheckChars, L"xyz", s), L"xyz");
  EXPECT_EQ(CheckCharsForFormat(dfCustom, L"xyz", s), L"");
  TCharRules r;
  r.Format = dfNonCheckChars;
  r.CheckChars = L"xyz";
  r.Settings = &s;
  EXPECT_EQ(FilterText(r, L"axbyc"), L"abc");
  r.Format = dfCustom;
  // pos counts the characters kept so far, not input positions: 'q' is dropped, then 'a' and 'b'
  // get positions 0 and 1, and 'c' at position 2 is refused.
  r.CustomValidate = [](wchar_t c, size_t pos, std::wstring_view) { return pos < 2 && c != L'q'; };
  EXPECT_EQ(FilterText(r, L"qabc"), L"ab");
}

TEST_P(NumberRules, CurrencyFormsFollowTheLocale) {
  auto s = S();
  if (GetParam()) {
    EXPECT_EQ(FormatCurrency(1234.5, 2, s), L"R$ 1.234,50");
    EXPECT_EQ(FormatCurrency(-1234.5, 2, s), L"-R$ 1.234,50");
  } else {
    EXPECT_EQ(FormatCurrency(1234.5, 2, s), L"$1,234.50");
    EXPECT_EQ(FormatCurrency(-1234.5, 2, s), L"-$1,234.50");
  }
  // ParseCurrency gives the amount times 10000, so 1234.5 becomes 12345000 and -0.00005 rounds
  // away from zero to -1.
  EXPECT_EQ(ParseCurrency(Loc(L"1234.5", s), s), 12345000);
  EXPECT_EQ(ParseCurrency(Loc(L"-0.00005", s), s), -1);
  EXPECT_EQ(ParseCurrency(Loc(L"(12.25)", s), s), -122500);
  EXPECT_EQ(ParseCurrency(Loc(L"12.25-", s), s), -122500);
  EXPECT_EQ(ParseCurrency(L"x", s), 0);
  // Negative forms of every Windows currency style read back as the same amount.
  for (unsigned f = 0; f < 16; ++f) {
    s.NegCurrFormat = f;
    std::wstring shown = FormatCurrency(-7.5, 2, s);
    // Only the currency string is removed here; any spaces or signs around it are left for
    // FilterText to sort out.
    std::wstring bare = StripDecorations(shown, L"", L"", s.CurrencyString);
    TCharRules r;
    r.Format = dfCurrency;
    r.Settings = &s;
    r.CheckChars = CheckCharsForFormat(dfCurrency, L"", s);
    std::wstring kept = FilterText(r, bare);
    // -7.5 read back at four decimal places gives -75000, whichever negative style shaped the
    // shown text.
    EXPECT_EQ(ParseCurrency(kept, s), -75000) << f << " " << shown << " -> " << kept;
  }
}

TEST_P(NumberRules, DecorationsAreStripped) {
  auto s = S();
  EXPECT_EQ(StripDecorations(L"Peso: 12,5 kg", L"Peso: ", L" kg", L"R$"), L"12,5");
  // The currency string goes but the space after it stays.
  EXPECT_EQ(StripDecorations(L"R$ 12", L"", L"", L"R$"), L" 12");
  // A prefix that is not present leaves the whole text untouched.
  EXPECT_EQ(StripDecorations(L"12 kg", L"Peso: ", L"", L""), L"12 kg");
}

TEST(NumberRulesPlain, BasesYearsAndIntegers) {
  EXPECT_EQ(IntToBase(255, 16), L"FF");
  EXPECT_EQ(IntToBase(5, 2), L"101");
  EXPECT_EQ(IntToBase(8, 8), L"10");
  EXPECT_EQ(IntToBase(-10, 16), L"-A");
  EXPECT_EQ(IntToBase(INT64_MIN, 16), L"-8000000000000000");
  EXPECT_EQ(ParseBase(L"ff", 16), 255);
  // A digit outside the base, or an empty text, gives 0, and too many digits clamp to INT64_MAX.
  EXPECT_EQ(ParseBase(L"102", 2), 0);
  EXPECT_EQ(ParseBase(L"777", 8), 511);
  EXPECT_EQ(ParseBase(L"", 16), 0);
  EXPECT_EQ(ParseBase(L"FFFFFFFFFFFFFFFFFFFF", 16), INT64_MAX);
  long long v = 0;
  EXPECT_TRUE(TryParseInt64(L"-9223372036854775808", v));
  EXPECT_EQ(v, INT64_MIN);
  // One above INT64_MAX fails, while INT64_MIN itself parses.
  EXPECT_FALSE(TryParseInt64(L"9223372036854775808", v));
  EXPECT_FALSE(TryParseInt64(L"12a", v));
  EXPECT_EQ(RoundToInt64(2.5L), 3);
  EXPECT_EQ(RoundToInt64(-2.5L), -3);
  EXPECT_EQ(RoundToInt64(1e30L), INT64_MAX);
  // The second argument is the last year of a 100-year window: with 2049, 49 gives 2049 and 50
  // gives 1950.
  EXPECT_EQ(ExpandTwoDigitYear(49, 2049), 2049);
  EXPECT_EQ(ExpandTwoDigitYear(50, 2049), 1950);
  EXPECT_EQ(ExpandTwoDigitYear(0, 2029), 2000);
  EXPECT_EQ(ExpandTwoDigitYear(99, 2029), 1999);
}

TEST(NumberRulesPlain, LocalesGiveTheirSeparators) {
  // Separators and currency come from the named locale rather than from a hand-built settings
  // value.
  TNumberFormatSettings br = NumberFormatSettingsForLocale(L"pt-BR");
  EXPECT_EQ(br.DecimalSeparator, L',');
  EXPECT_EQ(br.ThousandSeparator, L'.');
  EXPECT_EQ(br.CurrencyString, L"R$");
  TNumberFormatSettings us = NumberFormatSettingsForLocale(L"en-US");
  EXPECT_EQ(us.DecimalSeparator, L'.');
  EXPECT_EQ(us.ThousandSeparator, L',');
  EXPECT_EQ(us.CurrencyString, L"$");
  EXPECT_EQ(us.CurrencyDecimals, 2u);
}
