// The input controls on a real form, driven with keyboard messages through
// the application's message loop (the same path a user's keys take).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "controls/ListComboBox.h"
#include "controls/QRXNewCheckBox.h"
#include "controls/QRXNewEdit.h"
#include "controls/QRXNewNumEdit.h"
#include "ui/TestDriver.h"
#include "ui/UI.h"

using namespace qrx;
using namespace qrx::ui;
using namespace qrx::ui::testing;

namespace {

// Dot decimal and comma thousands, for the Dot run of FormatsTyped. Currency format 0 puts the
// symbol before the number with no space, matching the "$" plus "1,234.50" that the currency check
// builds.
TNumberFormatSettings DotSettings() {
  TNumberFormatSettings s;
  s.DecimalSeparator = L'.';
  s.ThousandSeparator = L',';
  s.CurrencyString = L"$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 1;
  s.CurrencyDecimals = 2;
  s.TwoDigitYearMax = 2049;
  return s;
}

// The locale that the fixture installs for every Controls test, so expected texts there read like
// "1.246,00". Currency format 2 puts the symbol first with a space, hence "R$ ".
TNumberFormatSettings CommaSettings() {
  TNumberFormatSettings s;
  s.DecimalSeparator = L',';
  s.ThousandSeparator = L'.';
  s.CurrencyString = L"R$";
  s.CurrencyFormat = 2;
  s.NegCurrFormat = 9;
  s.CurrencyDecimals = 2;
  s.TwoDigitYearMax = 2049;
  return s;
}

// Maps a neutral expectation to the active locale by swapping '.' for the decimal separator and
// ',' for the thousands separator; under CommaSettings, "1,234.50" becomes "1.234,50".
std::wstring Loc(std::wstring_view neutral, const TNumberFormatSettings& s) {
  std::wstring out;
  for (wchar_t c : neutral)
    out.push_back(c == L'.' ? s.DecimalSeparator : c == L',' ? s.ThousandSeparator : c);
  return out;
}

void SetClipboardText(HWND owner, const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  // The size counts the terminator. The moveable global block is what CF_UNICODETEXT takes, and
  // once SetClipboardData accepts it the clipboard owns it.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes);
  memcpy(GlobalLock(g), text.c_str(), bytes);
  GlobalUnlock(g);
  SetClipboardData(CF_UNICODETEXT, g);
  CloseClipboard();
}

// A small proxy-like form: server, port, a check box, a value list and a
// default button that must never be pressed by Enter.
class InputForm : public TForm {
 public:
  // The Enter navigation test expects focus to move through server, port, check, list and folder,
  // the order in which they are added here. OK is the default button and Cancelar the cancel
  // button; their counters let tests prove that a key never reached them.
  InputForm() {
    SetCaption(L"Controles");
    SetClientSize(420, 220);
    server = Add<TQRXNewEdit>();
    server->SetName(L"EditServidor");
    server->SetBounds(10, 10, 200, 21);
    port = Add<TQRXNewNumEdit>();
    port->SetName(L"EditPorta");
    port->SetBounds(220, 10, 97, 21);
    check = Add<TQRXNewCheckBox>(L"Habilitar");
    check->SetName(L"CheckProxy");
    check->SetBounds(10, 40, 200, 20);
    list = Add<TListComboBox>();
    list->SetName(L"ComboLista");
    list->SetBounds(10, 70, 150, 21);
    folder = Add<TQRXNewComboEdit>();
    folder->SetName(L"EditPastaDestino");
    folder->SetBounds(10, 100, 300, 21);
    ok = Add<TButton>(L"OK");
    ok->SetName(L"BtnOk");
    ok->SetBounds(330, 180, 75, 25);
    ok->SetDefault(true);
    ok->OnClick = [this] { ++okClicks; };
    cancel = Add<TButton>(L"Cancelar");
    cancel->SetName(L"BtnCancel");
    cancel->SetBounds(250, 180, 75, 25);
    cancel->SetCancel(true);
    cancel->OnClick = [this] { ++cancelClicks; };
  }
  TQRXNewEdit* server;
  TQRXNewNumEdit* port;
  TQRXNewCheckBox* check;
  TListComboBox* list;
  TQRXNewComboEdit* folder;
  TButton* ok;
  TButton* cancel;
  int okClicks = 0;
  int cancelClicks = 0;
};

class Controls : public ::testing::Test {
 protected:
  // Installs the comma locale before the form is built, and pumps after Show so the form's
  // creation messages are handled before any test sets the focus.
  void SetUp() override {
    SetSystemNumberFormat(CommaSettings());
    form = std::make_unique<InputForm>();
    form->Show();
    Application().ProcessMessages();
  }
  void TearDown() override {
    form.reset();
    ResetSystemNumberFormat();
  }
  void Focus(TControl* c) {
    ::SetFocus(c->Handle());
    Application().ProcessMessages();
    // Confirms the focus really moved, since every later key goes to whichever window holds it.
    ASSERT_EQ(GetFocus(), c->Handle());
  }
  std::unique_ptr<InputForm> form;
};

int SelLen(TEdit* e) { return e->SelLength(); }

}  // namespace

// --- the port field of the proxy dialog -------------------------------------------

TEST_F(Controls, PortFieldWalkThrough) {
  TQRXNewNumEdit* port = form->port;
  EXPECT_NE(port->ButtonGlyph(), nullptr);  // the calculator picture the build draws
  // A new integer field starts at 0.
  EXPECT_EQ(port->Text(), L"0");
  EXPECT_EQ(port->DisplayFormat(), dfInteger);
  Focus(port);
  port->SelectAll();
  TypeText(L"8a0,80");  // the letter and the comma are refused
  EXPECT_EQ(port->Text(), L"8080");
  // In an integer field '+' steps the value by one and leaves the whole new text selected, as the
  // next checks show.
  TypeText(L"+");
  EXPECT_EQ(port->Text(), L"8081");
  EXPECT_EQ(port->AsInteger(), 8081);
  EXPECT_EQ(port->SelStart(), 0);
  EXPECT_EQ(SelLen(port), 4);
  TypeText(L"5");  // replaces the selection
  EXPECT_EQ(port->Text(), L"5");
  port->SetAsInteger(0);
  port->SelectAll();
  TypeText(L"-");  // MinValue is 0
  EXPECT_EQ(port->Text(), L"0");
  EXPECT_EQ(port->AsInteger(), 0);
  EXPECT_EQ(form->okClicks, 0);
}

TEST_F(Controls, PasteIsFilteredSelectedAndBounded) {
  TQRXNewNumEdit* port = form->port;
  std::vector<std::wstring> events;
  // The before-paste handler sees the raw clipboard text; the after-paste handler sees the
  // filtered result.
  port->OnBeforePaste = [&](std::wstring& t) { events.push_back(L"before:" + t); };
  port->OnAfterPaste = [&] { events.push_back(L"after:" + port->Text()); };
  Focus(port);
  SetClipboardText(port->Handle(), L"12a34");
  port->SelectAll();
  // Ctrl+V goes the keyboard's way, with Ctrl held in the keyboard state.
  SendKey('V', ssCtrl);
  EXPECT_EQ(port->Text(), L"1234");
  EXPECT_EQ(port->EditText(), L"1234");
  EXPECT_EQ(port->SelStart(), 0);
  EXPECT_EQ(SelLen(port), 4);
  EXPECT_EQ(events, (std::vector<std::wstring>{L"before:12a34", L"after:1234"}));

  // OnBeforePaste may change the text that is pasted; bounds hold.
  port->OnBeforePaste = [](std::wstring& t) { t = L"99999"; };
  // The forced 99999 exceeds the new maximum of 65535 and is clamped to it.
  port->SetHasMaxValue(true);
  port->SetMaxValue(65535);
  port->SelectAll();
  SendKey('V', ssCtrl);
  EXPECT_EQ(port->AsInteger(), 65535);
  EXPECT_EQ(port->Text(), L"65535");
}

TEST_F(Controls, BoundsHoldForTypedAndProgrammaticValues) {
  TQRXNewNumEdit* e = form->port;
  e->SetHasMinValue(true);
  e->SetMinValue(10);
  e->SetHasMaxValue(true);
  e->SetMaxValue(100);
  EXPECT_EQ(e->AsInteger(), 10);  // the 0 it had is raised to the minimum
  e->SetValue(5000);
  EXPECT_EQ(e->Text(), L"100");
  e->SetAsInteger(-5);
  EXPECT_EQ(e->Text(), L"10");
  e->SetAsCurrency(555000);  // 55.5
  // AsInteger rounds the 55.5 up to 56.
  EXPECT_EQ(e->AsInteger(), 56);
  e->SetText(L"abc");  // not a number: 0, then the minimum
  EXPECT_EQ(e->AsInteger(), 10);
  Focus(e);
  e->SelectAll();
  TypeText(L"250");
  Focus(form->server);
  // The typed 250 is shown clamped to 100 once the focus has left.
  EXPECT_EQ(e->Text(), L"100");
  // "+" at the maximum stays.
  Focus(e);
  TypeText(L"+");
  EXPECT_EQ(e->AsInteger(), 100);
  // Moving the minimum above the maximum raises the maximum.
  e->SetMinValue(200);
  EXPECT_EQ(e->MaxValue(), 200);
  EXPECT_EQ(e->AsInteger(), 200);
}

TEST_F(Controls, EscRestoresTheCommittedText) {
  TQRXNewNumEdit* e = form->port;
  e->SetAsInteger(8080);
  Focus(e);
  e->SelectAll();
  TypeText(L"99");
  EXPECT_EQ(e->Text(), L"99");
  // The first Esc undoes the uncommitted typing back to the committed value and selects all four
  // characters.
  SendKey(VK_ESCAPE);
  EXPECT_EQ(e->Text(), L"8080");
  EXPECT_EQ(e->EditText(), L"8080");
  EXPECT_EQ(SelLen(e), 4);
  EXPECT_EQ(form->cancelClicks, 0);  // the key undid the typing only
  SendKey(VK_ESCAPE);                // nothing left to undo: the form's cancel button
  EXPECT_EQ(form->cancelClicks, 1);
}

TEST_F(Controls, ValueChangedFiresOnCommitOnly) {
  TQRXNewNumEdit* e = form->port;
  int changes = 0;
  e->OnValueChanged = [&] { ++changes; };
  Focus(e);
  e->SelectAll();
  TypeText(L"12");
  EXPECT_EQ(changes, 0);
  // Only losing the focus commits the typed value, and the event fires once.
  Focus(form->server);
  EXPECT_EQ(changes, 1);
  Focus(e);
  // Entering and leaving without an edit does not fire again.
  Focus(form->server);
  EXPECT_EQ(changes, 1);
  e->SetAsInteger(13);
  // A programmatic change fires at once, with no focus change.
  EXPECT_EQ(changes, 2);
  // Passing through a float field whose shown text differs from its edit text.
  e->SetDisplayFormat(dfFloat);
  e->SetDecimalPlaces(2);
  e->SetValue(1234.5);
  int before = changes;
  // Entering and leaving swaps between the formatted text and the edit text; the check proves the
  // swap alone fires nothing.
  Focus(e);
  Focus(form->server);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(e->EditText(), L"1234,5");
}

TEST_F(Controls, FormClosesWithTheCalculatorOpen) {
  form->port->SetShowButton(true);
  Focus(form->port);
  // With the button shown, F3 opens the calculator.
  SendKey(VK_F3);
  ASSERT_TRUE(form->port->CalculatorOpen());
  form.reset();  // the pop-up goes with its owner; nothing is left behind
  SUCCEED();
}

// --- formats, typed through the keyboard with both separators -------------------

struct FormatCase {
  TDisplayFormat format;
  unsigned decimals;
  // Runs after the format and decimal places are set and before any typing.
  std::function<void(TQRXNewNumEdit&)> setup;
  const wchar_t* typed;     // neutral: '.' is the decimal key
  const wchar_t* editText;  // neutral
  const wchar_t* shown;     // neutral ('.' decimal, ',' thousand), "" when empty
  // The expected Value(), compared within 1e-9.
  long double value;
};

class FormatsTyped : public ::testing::TestWithParam<bool> {};

// true selects CommaSettings and false DotSettings; the name suffix is "Comma" or "Dot".
INSTANTIATE_TEST_SUITE_P(Separators, FormatsTyped, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Comma" : "Dot"; });

TEST_P(FormatsTyped, EditTextShownTextAndValue) {
  TNumberFormatSettings s = GetParam() ? CommaSettings() : DotSettings();
  SetSystemNumberFormat(s);
  auto none = [](TQRXNewNumEdit&) {};
  std::wstring cur = GetParam() ? L"R$ " : L"$";
  // Typed strings are sent unchanged in both runs, with '.' standing for the decimal key; only the
  // expectations pass through Loc. For example, "2.005" rounds to "2.01" at two places, "1.2.3x"
  // drops the second point and the letter, and "\b" deletes the selection so AllowEmpty leaves the
  // field empty.
  std::vector<FormatCase> cases = {
      {dfInteger, 0, none, L"12a34", L"1234", L"1234", 1234},
      {dfInteger, 0, [](TQRXNewNumEdit& e) { e.SetHasMaxValue(true); e.SetMaxValue(100); },
       L"250", L"100", L"100", 100},
      {dfInteger, 0, [](TQRXNewNumEdit& e) { e.SetZeroEmpty(true); }, L"0", L"0", L"", 0},
      {dfInteger, 0, [](TQRXNewNumEdit& e) { e.SetDisplayPrefix(L"N: "); }, L"42", L"42",
       L"N: 42", 42},
      {dfFloat, 2, none, L"1234.5", L"1234.5", L"1,234.50", 1234.5},
      {dfFloat, 2, none, L"1.2.3x", L"1.23", L"1.23", 1.23},
      {dfFloat, 2, none, L"2.005", L"2.005", L"2.01", 2.01},
      {dfFloat, 2,
       [](TQRXNewNumEdit& e) { e.SetTrimDecimals(true); e.SetDisplaySuffix(L" kg"); },
       L"12.5", L"12.5", L"12.5 kg", 12.5},
      {dfFloat, 2, [](TQRXNewNumEdit& e) { e.SetAllowEmpty(true); }, L"\b", L"", L"", 0},
      {dfPercent, 1, none, L"12.34", L"12.34", L"12.3%", 12.3},
      {dfFloatFixed, 3, none, L"1234.5", L"1234.5", L"1234.500", 1234.5},
      {dfFloatGeneral, 0, none, L"12.5", L"12.5", L"12.5", 12.5},
      {dfScientific, 3, none, L"1.5e3", L"1.5e3", L"1.50E+003", 1500},
      {dfDecimal, 0, none, L"12.5", L"12.5", L"12.5", 12.5},
      {dfHex, 0, none, L"ffz", L"ff", L"FF", 255},
      {dfBinary, 0, none, L"1012", L"101", L"101", 5},
      {dfOctal, 0, none, L"778", L"77", L"77", 63},
      {dfYear, 0, none, L"24", L"2024", L"2024", 2024},
      {dfYear, 0, none, L"123456", L"1234", L"1234", 1234},
      {dfAlphabetic, 0, none, L"ab1c", L"abc", L"abc", 0},
      {dfAlphaNumeric, 0, none, L"a-b1", L"ab1", L"ab1", 0},
      {dfIdentifier, 0, none, L"a b_1", L"ab_1", L"ab_1", 0},
      {dfNone, 0, none, L"x.y,z", L"x.y,z", L"x.y,z", 0},
      {dfCustom, 1, [](TQRXNewNumEdit& e) { e.SetCustomFormat(L"0.0 'un'"); }, L"3.25", L"3.25",
       L"3.3 un", 3.3},
      {dfCustom, 1,
       [](TQRXNewNumEdit& e) {
         e.SetCustomFormat(L"#,##0");
         // Refuses every '7', so typing "1779.9" leaves "19.9".
         e.OnCustomValidate = [](wchar_t c, size_t, std::wstring_view) { return c != L'7'; };
         // The rounding hook floors the shown number: 19.9 shows as "19" while Value stays 19.9.
         e.OnDecimalRounding = [](long double& v, unsigned) { v = std::floor(v); };
       },
       L"1779.9", L"19.9", L"19", 19.9},
  };
  // A single form serves every case; each case adds a new field, so no earlier row's setup carries
  // over.
  InputForm form;
  form.Show();
  for (const auto& c : cases) {
    // A fresh field for each case, in the port field's place.
    TQRXNewNumEdit& e = *form.Add<TQRXNewNumEdit>();
    e.SetBounds(220, 40, 97, 21);
    form.port->Hide();
    e.SetDisplayFormat(c.format);
    e.SetDecimalPlaces(c.decimals);
    c.setup(e);
    ::SetFocus(e.Handle());
    Application().ProcessMessages();
    e.SelectAll();
    std::wstring typed = c.typed;
    TypeText(typed);
    ::SetFocus(form.server->Handle());
    Application().ProcessMessages();
    std::wstring label = std::to_wstring(c.format) + L" " + typed;
    // dfNone rows are compared literally, since '.' and ',' there are plain characters, not
    // separators.
    std::wstring wantEdit = c.format == dfNone ? std::wstring(c.editText) : Loc(c.editText, s);
    std::wstring wantShown = c.format == dfNone ? std::wstring(c.shown) : Loc(c.shown, s);
    EXPECT_EQ(e.EditText(), wantEdit) << label;
    EXPECT_EQ(e.Text(), wantShown) << label;
    EXPECT_NEAR(static_cast<double>(e.Value()), static_cast<double>(c.value), 1e-9) << label;
    e.Hide();
  }
  // Currency takes the system's decimals and sign.
  {
    TQRXNewNumEdit& e = *form.Add<TQRXNewNumEdit>();
    e.SetDisplayFormat(dfCurrency);
    // Currency takes its decimal places from the locale's CurrencyDecimals, 2 in both settings.
    EXPECT_EQ(e.DecimalPlaces(), 2u);
    e.SetValue(1234.5);
    EXPECT_EQ(e.Text(), cur + Loc(L"1,234.50", s));
    // AsCurrency is scaled by 10000, so 1234.5 reads as 12345000.
    EXPECT_EQ(e.AsCurrency(), 12345000);
    ::SetFocus(e.Handle());
    Application().ProcessMessages();
    TypeText(L"d");  // debit
    // 'd' makes the value negative while the field is focused.
    EXPECT_EQ(e.AsCurrency(), -12345000);
    EXPECT_EQ(e.Text(), L"-" + cur + Loc(L"1,234.50", s));
    ::SetFocus(form.server->Handle());
    Application().ProcessMessages();
    EXPECT_EQ(e.AsCurrency(), -12345000);  // the shown form reads back
  }
  ResetSystemNumberFormat();
}

TEST_F(Controls, SignKeysOnFloats) {
  TQRXNewNumEdit* e = form->port;
  e->SetDisplayFormat(dfFloat);
  e->SetDecimalPlaces(1);
  e->SetValue(2.5);
  Focus(e);
  // On floats '-' and '+' set the sign instead of stepping the value; 'D' and 'c' then force
  // negative and positive.
  TypeText(L"-");
  EXPECT_EQ(e->Text(), L"-2,5");
  TypeText(L"+");
  EXPECT_EQ(e->Text(), L"2,5");
  TypeText(L"D");
  EXPECT_EQ(e->Value(), -2.5L);
  TypeText(L"c");
  EXPECT_EQ(e->Value(), 2.5L);
  // The whole "2,5" stays selected: three characters.
  EXPECT_EQ(SelLen(e), 3);
}

TEST_F(Controls, KeypadDecimalKeyGivesTheSystemSeparator) {
  TQRXNewNumEdit* e = form->port;
  // Skipped on layouts whose keypad key already types a comma, where the check would prove
  // nothing.
  if (static_cast<wchar_t>(MapVirtualKeyW(VK_DECIMAL, MAPVK_VK_TO_CHAR)) == L',')
    GTEST_SKIP() << "the keyboard's keypad key already gives a comma";
  EXPECT_TRUE(e->ForceDecimalSeparatorInput);
  e->SetDisplayFormat(dfNone);
  Focus(e);
  e->SelectAll();
  SendKey(VK_DECIMAL);
  // Under the comma locale the keypad decimal key types ','.
  EXPECT_EQ(e->Text(), L",");
  TypeText(L".");  // the main keyboard's full stop stays a full stop in a text format
  EXPECT_EQ(e->Text(), L",.");
}

TEST_F(Controls, ReadOnlyFieldKeepsItsValue) {
  TQRXNewNumEdit* e = form->port;
  e->SetAsInteger(80);
  e->SetReadOnly(true);
  Focus(e);
  SetClipboardText(e->Handle(), L"443");
  e->SelectAll();
  // Read-only means sign keys, digits and pasting all leave the 80 in place.
  TypeText(L"+-9");
  SendKey('V', ssCtrl);
  EXPECT_EQ(e->Text(), L"80");
  e->SetDisplayFormat(dfFloat);
  e->SetDecimalPlaces(4);
  e->SetReadOnly(false);
  e->SetAsCurrency(12345);  // 1.2345
  // 12345 in the 10000 scale is 1.2345, shown with the comma decimal; AsInteger gives 1.
  EXPECT_EQ(e->EditText(), L"1,2345");
  EXPECT_EQ(e->AsCurrency(), 12345);
  EXPECT_EQ(e->AsInteger(), 1);
}

TEST_F(Controls, FormatChangesCarryTheNumber) {
  TQRXNewNumEdit* e = form->port;
  e->SetDisplayFormat(dfHex);
  e->SetText(L"ff");
  EXPECT_EQ(e->Text(), L"FF");
  e->SetDisplayFormat(dfInteger);
  // The number carries across formats: FF is 255, which is 11111111 in binary and 377 in octal.
  EXPECT_EQ(e->Text(), L"255");
  e->SetDisplayFormat(dfBinary);
  EXPECT_EQ(e->Text(), L"11111111");
  e->SetDisplayFormat(dfOctal);
  EXPECT_EQ(e->Text(), L"377");
  e->SetDisplayFormat(dfFloat);
  e->SetDecimalPlaces(2);
  e->SetValue(12.7);
  e->SetDisplayFormat(dfHex);
  // 12.7 rounds to 13, which is D in hex.
  EXPECT_EQ(e->Text(), L"D");
  e->SetDisplayFormat(dfYear);  // a two-digit year takes its century
  EXPECT_EQ(e->MaxLength(), 4);
  // 13 taken as a two-digit year is at or below TwoDigitYearMax 2049, so it becomes 2013.
  EXPECT_EQ(e->Text(), L"2013");
  e->SetDisplayFormat(dfNone);
  // dfNone lifts the four-character limit that the year format set.
  EXPECT_EQ(e->MaxLength(), 0);
  EXPECT_EQ(e->Text(), L"2013");
}

TEST_F(Controls, ClearAndNonNumbers) {
  TQRXNewNumEdit* e = form->port;
  e->SetDisplayFormat(dfNone);
  e->SetText(L"abc");
  // Text that is not a number reads as 0.
  EXPECT_EQ(e->Value(), 0);
  EXPECT_EQ(e->AsInteger(), 0);
  e->Clear();
  EXPECT_EQ(e->Text(), L"");
  e->SetDisplayFormat(dfFloat);
  e->SetDecimalPlaces(2);
  e->Clear();
  // Clear shows zero in the current format: "0,00" for two-decimal floats, "0" for integers and
  // empty for dfNone.
  EXPECT_EQ(e->Text(), L"0,00");
  e->SetDisplayFormat(dfInteger);
  e->SetAsInteger(7);
  e->Clear();
  EXPECT_EQ(e->Text(), L"0");
}

TEST_F(Controls, CriticalPointsColourAndValidity) {
  TQRXNewNumEdit* e = form->port;
  TColor before = e->Font().Color;
  TCriticalPoints cp;
  cp.CheckPoints = cpBoth;
  cp.MinValue = 10;
  cp.MaxValue = 20;
  cp.MaxValueIncluded = false;
  e->SetCriticalPoints(cp);
  // The initial 0 is already below the minimum of 10, so the colour changes as soon as the points
  // are set.
  EXPECT_EQ(e->Font().Color, cp.ColorBelow);  // 0 is below
  e->SetAsInteger(5);
  EXPECT_EQ(e->Font().Color, cp.ColorBelow);
  EXPECT_FALSE(e->IsValid());
  e->SetAsInteger(15);
  EXPECT_EQ(e->Font().Color, before);
  EXPECT_TRUE(e->IsValid());
  e->SetAsInteger(20);  // the maximum is not included
  EXPECT_EQ(e->Font().Color, cp.ColorAbove);
  EXPECT_FALSE(e->IsValid());
  // OnIsValid can overrule the range check.
  e->OnIsValid = [](bool& valid) { valid = true; };
  EXPECT_TRUE(e->IsValid());
}

// --- calculator ---------------------------------------------------------------------

TEST_F(Controls, CalculatorTakesKeysAndWritesHistory) {
  TQRXNewNumEdit* e = form->port;
  e->SetDisplayFormat(dfFloat);
  e->SetDecimalPlaces(2);
  e->SetShowButton(true);
  e->SetValue(12);
  Focus(e);
  SendKey(VK_F3);
  ASSERT_TRUE(e->CalculatorOpen());
  EXPECT_EQ(GetFocus(), e->Handle());  // the pop-up never takes the focus
  TypeText(L"+1234");
  SendKey(VK_RETURN);  // "="
  // 12 + 1234 = 1246. The display has no thousands separator, while history lines use the locale
  // format.
  EXPECT_EQ(e->Calculator().DisplayText(), L"1246");
  EXPECT_EQ(e->History(), (std::vector<std::wstring>{L"12,00 +", L"1.246,00 ="}));
  EXPECT_EQ(GetFocus(), e->Handle());  // Enter did not move on
  // Following the engine's keys, q takes the square root of 1246 (35,30), _ negates it, and r
  // takes the reciprocal, giving -0,03.
  TypeText(L"q_r");
  EXPECT_THAT(e->History(), ::testing::ElementsAre(L"12,00 +", L"1.246,00 =", L"35,30 q",
                                                   L"-35,30 _", L"-0,03 r"));
  // The pop-up's list box holds one line per history entry.
  EXPECT_EQ(SendMessageW(e->Calculator().HistoryList(), LB_GETCOUNT, 0, 0), 5);
  // 'C' clears both the history and its list.
  TypeText(L"C");
  EXPECT_TRUE(e->History().empty());
  EXPECT_EQ(SendMessageW(e->Calculator().HistoryList(), LB_GETCOUNT, 0, 0), 0);
  TypeText(L"7*3=");
  SendKey(VK_F3);  // closes and takes the result
  EXPECT_FALSE(e->CalculatorOpen());
  EXPECT_EQ(e->Value(), 21);
  EXPECT_EQ(e->Text(), L"21,00");
  // Esc closes without taking the result.
  SendKey(VK_F3);
  TypeText(L"9");
  SendKey(VK_ESCAPE);
  EXPECT_FALSE(e->CalculatorOpen());
  EXPECT_EQ(e->Value(), 21);
  // Esc was used by the calculator and did not reach the form's cancel button.
  EXPECT_EQ(form->cancelClicks, 0);
  // A clicked key takes the keyboard's way.
  SendKey(VK_F3);
  e->Calculator().OnKeyClick(L'5');
  e->Calculator().OnKeyClick(L'=');
  EXPECT_EQ(e->Calculator().DisplayText(), L"5");
  Focus(form->server);  // leaving the field takes the result
  EXPECT_FALSE(e->CalculatorOpen());
  EXPECT_EQ(e->Value(), 5);
  e->Clear();
  EXPECT_TRUE(e->History().empty());
}

TEST_F(Controls, ButtonClickEventReplacesTheCalculator) {
  TQRXNewNumEdit* e = form->port;
  e->SetShowButton(true);
  int clicks = 0;
  e->OnButtonClick = [&] { ++clicks; };
  Focus(e);
  SendKey(VK_F3);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(e->CalculatorOpen());
}

// --- Enter navigation ---------------------------------------------------------------

TEST_F(Controls, EnterMovesThroughTheFormAndNeverPressesTheDefaultButton) {
  form->list->AddItemValue(L"Um", L"1");
  Focus(form->server);
  SendKey(VK_RETURN);
  EXPECT_EQ(GetFocus(), form->port->Handle());
  SendKey(VK_RETURN);
  EXPECT_EQ(GetFocus(), form->check->Handle());
  SendKey(VK_RETURN);
  EXPECT_EQ(GetFocus(), form->list->Handle());
  SendKey(VK_RETURN);
  EXPECT_EQ(GetFocus(), form->folder->Handle());
  // Shift+Enter walks the same fields in reverse order.
  SendKey(VK_RETURN, ssShift);
  EXPECT_EQ(GetFocus(), form->list->Handle());
  SendKey(VK_RETURN, ssShift);
  EXPECT_EQ(GetFocus(), form->check->Handle());
  SendKey(VK_RETURN, ssShift);
  EXPECT_EQ(GetFocus(), form->port->Handle());
  SendKey(VK_RETURN, ssShift);
  EXPECT_EQ(GetFocus(), form->server->Handle());
  EXPECT_EQ(form->okClicks, 0);
  // Enter on the check box moved on without toggling it.
  EXPECT_FALSE(form->check->Checked());

  int asked = 0;
  // The handler can refuse the move; Enter is then neither typed into the edit nor passed to OK.
  form->server->OnEnterKeyPress = [&](bool& move) {
    ++asked;
    move = false;
  };
  SendKey(VK_RETURN);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(GetFocus(), form->server->Handle());
  EXPECT_EQ(form->okClicks, 0);
  EXPECT_EQ(form->server->Text(), L"");  // no line break typed
}

TEST_F(Controls, FocusRequestsThatCannotBeHonouredAreIgnored) {
  Focus(form->server);
  form->port->SetEnabled(false);
  EXPECT_FALSE(form->port->CanFocus());
  form->port->SetFocus();
  EXPECT_EQ(GetFocus(), form->server->Handle());
  form->check->SetVisible(false);
  form->check->SetFocus();
  EXPECT_EQ(GetFocus(), form->server->Handle());
  form->list->SetFocus();
  // An enabled, visible control does take the focus.
  EXPECT_TRUE(form->list->CanFocus());
  EXPECT_EQ(GetFocus(), form->list->Handle());
}

// --- text and button edits ---------------------------------------------------------

TEST_F(Controls, EditTrimsCasesAndPastes) {
  TQRXNewEdit* e = form->server;
  e->SetText(L"  proxy.local \t");
  // SetText trims spaces and tabs at both ends.
  EXPECT_EQ(e->Text(), L"proxy.local");
  Focus(e);
  // Text set from outside with WM_SETTEXT is trimmed the same way.
  SendMessageW(e->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"  Ação "));
  EXPECT_EQ(e->Text(), L"Ação");
  e->TrimText = false;
  // With TrimText off the untrimmed text comes back, so trimming happens when the text is read.
  EXPECT_EQ(e->Text(), L"  Ação ");
  e->TrimText = true;
  // Alt+Up upper-cases and Alt+Down lower-cases, accented letters included.
  SendKey(VK_UP, ssAlt);
  EXPECT_EQ(e->Text(), L"AÇÃO");
  EXPECT_EQ(e->SelLength(), 7);
  SendKey(VK_DOWN, ssAlt);
  EXPECT_EQ(e->Text(), L"ação");

  std::vector<std::wstring> events;
  e->OnBeforePaste = [&](std::wstring& t) {
    events.push_back(L"before:" + t);
    // The handler replaces the text that gets pasted.
    t = L"servidor";
  };
  e->OnAfterPaste = [&] { events.push_back(L"after:" + e->Text()); };
  SetClipboardText(e->Handle(), L"colado");
  e->SelectAll();
  SendKey('V', ssCtrl);
  EXPECT_EQ(e->Text(), L"servidor");
  EXPECT_EQ(events, (std::vector<std::wstring>{L"before:colado", L"after:servidor"}));
}

// Pixels of the edit's client area as it paints itself into a bitmap.
static std::vector<COLORREF> Rendered(HWND edit) {
  RECT rc;
  GetClientRect(edit, &rc);
  BITMAPINFO bi{};
  // A negative height gives a top-down DIB, so index 0 is the top-left pixel.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), rc.right, -rc.bottom, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  // WM_PRINTCLIENT makes the control paint its client area into the memory DC; GdiFlush completes
  // pending drawing before the bits are read.
  SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  GdiFlush();
  std::vector<COLORREF> out;
  auto* p = static_cast<const DWORD*>(bits);
  for (long i = 0; i < long(rc.right) * rc.bottom; ++i)  // DIB pixels are 0x00RRGGBB
    out.push_back(RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
  // The old bitmap is selected back in before the DIB and the DC are deleted.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return out;
}

TEST_F(Controls, DisabledEditsKeepTheNormalTextColourOnButtonFace) {
  // Without distinct text and gray colours, the pixel counts below could not tell them apart.
  ASSERT_NE(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_GRAYTEXT));
  form->port->SetAsInteger(8080);
  for (TEdit* e : std::initializer_list<TEdit*>{form->server, form->port, form->folder}) {
    // Wide letters give enough text pixels to count; the port field shows 8080.
    if (e != form->port) e->SetText(L"WWWWWW");
    e->SetEnabled(false);
    std::vector<COLORREF> px = Rendered(e->Handle());
    auto count = [&](int index) { return std::count(px.begin(), px.end(), GetSysColor(index)); };
    EXPECT_GT(count(COLOR_WINDOWTEXT), count(COLOR_GRAYTEXT)) << e->Name();
    // The top-left pixel is background, which is button face while disabled.
    EXPECT_EQ(px.front(), GetSysColor(COLOR_BTNFACE)) << e->Name();
    e->SetEnabled(true);
  }
}

TEST_F(Controls, ButtonEditSelectsOneWordOnDoubleClick) {
  TQRXNewComboEdit* e = form->folder;
  int clicks = 0;
  e->OnButtonClick = [&] { ++clicks; };
  e->SetText(L"C:\\Arquivos de Programas\\Sistema\\");
  Focus(e);
  std::wstring text = e->Text();
  // The caret position is three characters into "Programas".
  size_t at = text.find(L"Programas") + 3;
  LRESULT pos = SendMessageW(e->Handle(), EM_POSFROMCHAR, at, 0);
  // The point is one pixel right of and two pixels below that character's origin, so the double
  // click lands inside the word.
  SendMessageW(e->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(LOWORD(pos) + 1, HIWORD(pos) + 2));
  EXPECT_EQ(e->SelText(), L"Programas");
  EXPECT_TRUE(e->ShowButton());
  e->ButtonClick();
  EXPECT_EQ(clicks, 1);
  // Trailing blanks of a typed folder are not read back.
  e->SelectAll();
  TypeText(L"C:\\Quarix  ");
  EXPECT_EQ(e->Text(), L"C:\\Quarix");
}

TEST(WordRange, DelimitersEndTheWord) {
  // In the path, "Programas" starts at 15 and is 9 characters long, and the string is 33
  // characters. A caret past the end gives an empty range at 33, and a negative caret is treated
  // as 0. ':', '\\', space, '.', '|' and ';' all end a word.
  struct Case { const wchar_t* text; int caret; int start; int length; } cases[] = {
      {L"C:\\Arquivos de Programas\\Sistema\\", 18, 15, 9},
      {L"C:\\Arquivos de Programas\\Sistema\\", 0, 0, 1},
      {L"C:\\Arquivos de Programas\\Sistema\\", 99, 33, 0},
      {L"a.b|c;d", 4, 4, 1},
      {L"palavra", -3, 0, 7},
  };
  for (const auto& c : cases) {
    int s = -1, n = -1;
    WordRangeAt(c.text, c.caret, s, n);
    EXPECT_EQ(s, c.start) << c.text << " " << c.caret;
    EXPECT_EQ(n, c.length) << c.text << " " << c.caret;
  }
}

// --- value list --------------------------------------------------------------------

TEST_F(Controls, ValueListTogglesRestoresAndSorts) {
  TListComboBox* l = form->list;
  l->AddItemValue(L"Primeiro", L"A1");
  l->AddItemValue(L"Segundo", L"B2");
  l->SetItemIndex(0);
  EXPECT_EQ(l->ValueText(), L"A1");
  Focus(l);  // the first focus takes the initial index
  // F9 switches to "value || caption" lines and back, keeping the index.
  SendKey(VK_F9);
  EXPECT_EQ(l->Items(), (std::vector<std::wstring>{L"A1 || Primeiro", L"B2 || Segundo"}));
  EXPECT_EQ(l->ItemIndex(), 0);
  EXPECT_TRUE(l->ShowingValues());
  SendKey(VK_F9);
  EXPECT_EQ(l->Items(), (std::vector<std::wstring>{L"Primeiro", L"Segundo"}));
  l->SetItemIndex(1);
  EXPECT_EQ(l->ValueText(), L"B2");
  // Esc restores the index held when the control first took the focus (0) and does not reach
  // Cancel.
  SendKey(VK_ESCAPE);
  EXPECT_EQ(l->ItemIndex(), 0);
  EXPECT_EQ(form->cancelClicks, 0);
  l->SetItemIndex(-1);
  EXPECT_EQ(l->ValueText(), L"");

  l->ClearItems();
  l->SetItemsValues({});
  for (auto [c, v] : {std::pair{L"b", L"2"}, {L"C", L"3"}, {L"a", L"1"}, {L"B", L"4"}})
    l->AddItemValue(c, v);
  l->SetItemIndex(2);  // "a"
  // Sorting is by caption with upper case before lower case, and the values move with their items,
  // so the selected "a" keeps its value 1.
  l->SortAll();
  EXPECT_EQ(l->Items(), (std::vector<std::wstring>{L"B", L"C", L"a", L"b"}));
  EXPECT_EQ(l->ItemsValues(), (std::vector<std::wstring>{L"4", L"3", L"1", L"2"}));
  EXPECT_EQ(l->ValueText(), L"1");
  // A value list shorter than the items is not sorted.
  l->SetItemsValues({L"x"});
  l->SortAll();
  EXPECT_EQ(l->Items(), (std::vector<std::wstring>{L"B", L"C", L"a", L"b"}));
}

TEST_F(Controls, ValueListDropDownWidthFitsTheWidestItem) {
  TListComboBox* l = form->list;
  l->AddItemValue(L"Curto", L"1");
  // 0 means no extra drop-down width is needed.
  EXPECT_EQ(l->AutoWidth(), 0);  // the control is wide enough
  l->AddItemValue(L"Um certificado com um nome muito comprido demais para a caixa", L"2");
  int w = l->AutoWidth();
  EXPECT_GT(w, l->Width());
  l->SetDroppedDown(true);
  Application().ProcessMessages();
  // Dropping the list down applies the computed width.
  EXPECT_EQ(l->DroppedWidth(), w);
  l->SetDroppedDown(false);
}

TEST(CalcEngine, Arithmetic) {
  TNumberFormatSettings dot;
  // The keys map to operations: Q takes the square root, R the reciprocal, _ changes the sign, %
  // takes a percentage of the first operand, \b deletes a digit and C clears. "12+3+" shows the
  // running total, and division by zero shows "Erro".
  struct Case { const wchar_t* keys; const wchar_t* display; } cases[] = {
      {L"12+3=", L"15"},   {L"12+3+", L"15"},  {L"2*3+4=", L"10"}, {L"9/0=", L"Erro"},
      {L"16Q", L"4"},      {L"4R", L"0.25"},   {L"5_", L"-5"},     {L"200+10%", L"20"},
      {L"1.5*2=", L"3"},   {L"123\b=", L"12"}, {L"9/0=C", L"0"},   {L"7=", L"7"},
  };
  for (const auto& c : cases) {
    TCalcEngine calc;
    for (const wchar_t* k = c.keys; *k; ++k) calc.Key(*k);
    EXPECT_EQ(calc.DisplayText(dot), c.display) << c.keys;
  }
  EXPECT_EQ(CalcHistoryLine(L'Q', 1234.5, CommaSettings()), L"1.234,50 q");
  // A digit key produces no history line.
  EXPECT_EQ(CalcHistoryLine(L'5', 1, CommaSettings()), L"");
}

TEST(ControlsInGroups, EnterCrossesGroupBoxes) {
  TForm form;
  form.SetCaption(L"Proxy");
  form.SetClientSize(300, 150);
  auto* check = form.Add<TQRXNewCheckBox>(L"Habilitar navegação de internet via proxy:");
  check->SetBounds(10, 5, 280, 20);
  auto* group = form.Add<TGroupBox>(L"Servidor");
  group->SetBounds(10, 30, 280, 70);
  auto* server = group->Add<TQRXNewEdit>();
  server->SetBounds(10, 20, 150, 21);
  auto* port = group->Add<TQRXNewNumEdit>();
  port->SetBounds(170, 20, 97, 21);
  auto* ok = form.Add<TButton>(L"OK");
  ok->SetBounds(200, 110, 75, 25);
  ok->SetDefault(true);
  int clicks = 0;
  ok->OnClick = [&] { ++clicks; };
  form.Show();
  ::SetFocus(check->Handle());
  Application().ProcessMessages();
  SendKey(VK_RETURN);
  // Enter moves from the check box into the group box's first edit.
  EXPECT_EQ(GetFocus(), server->Handle());
  SendKey(VK_RETURN);
  EXPECT_EQ(GetFocus(), port->Handle());
  TypeText(L"3128");
  SendKey(VK_RETURN);
  // From the last field, Enter moves to the OK button without clicking it.
  EXPECT_EQ(GetFocus(), ok->Handle());
  EXPECT_EQ(port->AsInteger(), 3128);
  EXPECT_EQ(clicks, 0);
  SendKey(VK_RETURN, ssShift);  // a focused button takes Enter itself
  EXPECT_EQ(clicks, 1);
}
