// Number rules of the numeric edit as plain functions: display formats, the
// characters each format takes, parsing of the edit text, the shown forms and
// the separators. No window is involved, so a table of cases tests them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qrx {

using TExtended = long double;

// The order is the order of the type (streamed as its ordinal).
enum TDisplayFormat : int {
  dfAlphabetic,
  dfAlphaNumeric,
  dfBinary,
  dfCheckChars,
  dfCurrency,
  dfCustom,
  dfFloat,
  dfFloatGeneral,
  dfHex,
  dfInteger,
  dfNonCheckChars,
  dfNone,
  dfOctal,
  dfPercent,
  dfScientific,
  dfYear,
  dfDecimal,
  dfIdentifier,
  dfFloatFixed,
  dfBcd,
};
constexpr int kDisplayFormatCount = 20;

// The separators and currency rules the numbers follow. By default they come from
// the user's locale; tests (and a settings change) can replace them.
struct TNumberFormatSettings {
  wchar_t DecimalSeparator = L'.';
  wchar_t ThousandSeparator = L',';  // 0 when the locale has none
  std::wstring CurrencyString = L"$";
  unsigned CurrencyFormat = 0;   // LOCALE_ICURRENCY: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  unsigned NegCurrFormat = 0;    // LOCALE_INEGCURR: 0 .. 15
  unsigned CurrencyDecimals = 2;
  int TwoDigitYearMax = 2049;    // two-digit years fall in (max - 100, max]
};

// Settings of a named locale ("pt-BR", "en-US"); nullptr is the user's default locale.
TNumberFormatSettings NumberFormatSettingsForLocale(const wchar_t* localeName);
// The process-wide settings the controls use (loaded from the user's locale on first use).
const TNumberFormatSettings& SystemNumberFormat();
void SetSystemNumberFormat(const TNumberFormatSettings& settings);
void ResetSystemNumberFormat();  // back to the user's locale

// Format classes.
bool IsNumericFormat(TDisplayFormat f);    // bounds, ZeroEmpty, critical points
bool IsFloatLikeFormat(TDisplayFormat f);  // float, general, percent, decimal, fixed
bool IsBaseFormat(TDisplayFormat f);       // binary, hex, octal
unsigned FormatBase(TDisplayFormat f);     // 2, 16, 8; 10 for the others
bool FormatTakesDecimals(TDisplayFormat f);  // DecimalPlaces is kept for these
bool FormatShowsSign(TDisplayFormat f);    // formats whose text can carry a minus sign

// CheckChars for a format; `current` is kept for the formats where it is set by hand.
std::wstring CheckCharsForFormat(TDisplayFormat f, const std::wstring& current,
                                 const TNumberFormatSettings& s);

// What decides whether a character may stand in the edit text.
struct TCharRules {
  TDisplayFormat Format = dfInteger;
  std::wstring CheckChars = L"0123456789";
  const TNumberFormatSettings* Settings = nullptr;  // nullptr: SystemNumberFormat()
  // dfCustom: (character, position, text so far) -> accepted; unset accepts.
  std::function<bool(wchar_t, size_t, std::wstring_view)> CustomValidate;
};

// May `ch` stand at `pos` (0-based) of `text` (the text without the selection,
// or the characters kept so far)? `hasSelection` lets a sign replace a selected one.
bool AcceptsChar(const TCharRules& r, wchar_t ch, size_t pos, std::wstring_view text,
                 bool hasSelection = false);
// Keeps each character, left to right, when it is accepted after those kept before it.
std::wstring FilterText(const TCharRules& r, std::wstring_view text);
// Removes the display prefix and suffix (when present) and every currency sign.
std::wstring StripDecorations(std::wstring_view text, std::wstring_view prefix,
                              std::wstring_view suffix, std::wstring_view currency);

// Parsing. Every reader gives 0 for a text that is not a number.
// A plain decimal number: optional sign, digits, one decimal separator (the
// settings' or '.'), optional exponent "E[+-]n". decimals >= 0 rounds half away from zero.
bool TryParseNumber(std::wstring_view text, const TNumberFormatSettings& s, TExtended& out,
                    int decimals = -1);
TExtended ParseNumber(std::wstring_view text, const TNumberFormatSettings& s, int decimals = -1);
// A whole number with an optional sign; false when not one or out of range.
bool TryParseInt64(std::wstring_view text, long long& out);
// Digits of base 2, 8 or 16 (no sign); 0 when not such a number; saturates on overflow.
long long ParseBase(std::wstring_view text, unsigned base);
// A currency amount in units of 1/10000: sign before or after, or parentheses.
long long ParseCurrency(std::wstring_view text, const TNumberFormatSettings& s);
// Integer reading of a float text: rounded, saturated to the 64-bit range.
long long RoundToInt64(TExtended v);

// Shown forms.
std::wstring FormatFixed(TExtended v, int decimals, const TNumberFormatSettings& s,
                         bool thousands);                                   // "%.*f", "%.*n"
std::wstring FormatCurrency(TExtended v, int decimals, const TNumberFormatSettings& s);  // "%.*m"
std::wstring FormatGeneral(TExtended v, int precision, const TNumberFormatSettings& s);  // "%.*g"
std::wstring FormatScientific(TExtended v, int digits, const TNumberFormatSettings& s);  // "%.*e"
// A float picture: "0", "#", ".", ",", "E+0", quoted literals, up to three ";" sections.
std::wstring FormatFloatPicture(std::wstring_view picture, TExtended v,
                                const TNumberFormatSettings& s);
std::wstring IntToBase(long long v, unsigned base);  // upper-case digits, '-' for negatives
// The bare number as edit text: up to 15 significant digits, no exponent, no grouping.
std::wstring FloatToEditText(TExtended v, const TNumberFormatSettings& s);
// Drops trailing zeros after the decimal separator (and the separator when nothing is left).
std::wstring TrimDecimalZeros(std::wstring_view shown, const TNumberFormatSettings& s);
// A two-digit year in the window that ends at twoDigitYearMax.
int ExpandTwoDigitYear(int yy, int twoDigitYearMax);

}  // namespace qrx
