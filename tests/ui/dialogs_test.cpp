// The message dialog, driven through the test driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialogs/QRXError.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"
#include "ui/UI.h"

using namespace qrx;
using namespace qrx::ui;
using namespace qrx::ui::testing;
using ::testing::ElementsAreArray;

namespace {

// Replaces the countdown's clock for one test.
// The countdown's clock, moved by the test.
class FakeClock {
 public:
  TickSource Source() {
    return [this] { return now; };
  }
  std::uint32_t now = 0xFFFFF000u;  // close to the wrap of the 32-bit tick count
};

}  // namespace

// Each row runs twice, once ending with Enter and once with Esc, so the button order, the initial
// focus and both key results are checked for the same button set; the rows show that the first
// listed identifier picks the focused button, whatever order the buttons are shown in.
TEST(Dialogs, ButtonsFocusEnterAndEsc) {
  struct Case {
    TMsgDlgButtons buttons;
    std::vector<std::wstring> shown;  // left to right, the fixed order
    std::wstring focused;
    int enter;  // result of Enter
    int esc;    // result of Esc (-1: Esc does nothing, then the frame closes: 2)
  };
  const Case cases[] = {
      {{mbOK}, {L"OK"}, L"OK", 1, 1},
      {{mbOK, mbCancel}, {L"OK", L"Cancel"}, L"OK", 1, 2},
      {{mbCancel, mbOK}, {L"OK", L"Cancel"}, L"Cancel", 2, 2},
      {{mbRetry, mbCancel}, {L"Cancel", L"&Retry"}, L"Retry", 4, 2},
      {{mbNo, mbYes}, {L"&Yes", L"&No"}, L"No", 7, 7},
      {{mbClose, mbAbort, mbIgnore}, {L"&Abort", L"&Ignore", L"&Close"}, L"Close", 8, -1},
      {{mbYesToAll, mbNoToAll, mbAll, mbYes},
       {L"&Yes", L"&All", L"N&o to All", L"Yes to &All"}, L"YesToAll", 14, -1},
      {{mbOK, 16, 200}, {L"OK"}, L"OK", 1, 1},  // identifiers above 15 are ignored
      // No button for the first element: the focus stays on the default button.
      {{15, mbCancel, mbYes}, {L"&Yes", L"Cancel"}, L"Yes", 6, 2},
  };
  // A fresh UiDriver per case and key means each DlgWarning call gets its own registered step and
  // no leftover step from an earlier iteration.
  for (const Case& c : cases) {
    for (bool useEsc : {false, true}) {
      // The trace names the first listed button and the key, so a failure shows which row and
      // which half of it broke.
      SCOPED_TRACE(::testing::Message() << "first button " << int(c.buttons[0]) << (useEsc ? " Esc" : " Enter"));
      UiDriver ui;
      // The step is registered before DlgWarning is called; the dialog then blocks in its modal
      // loop, and the driver runs the lambda once a window captioned Warning appears.
      ui.WhenCaption(L"Warning").Do([&](WindowView& w) {
        EXPECT_EQ(w.Buttons(), c.shown);
        EXPECT_EQ(w.FocusedName(), c.focused);
        w.Key(useEsc ? VK_ESCAPE : VK_RETURN);
        // When Esc leaves the modal result at mrNone, the frame close is the only way left to end
        // the dialog, and that gives 2.
        if (w.Form()->ModalResult() == mrNone) w.Close();  // Esc did nothing
      });
      // Trace for the mbClose row with Esc: c.esc is -1, so expected becomes 2; with Enter it is
      // c.enter, 8.
      int expected = useEsc ? (c.esc < 0 ? 2 : c.esc) : c.enter;
      EXPECT_EQ(DlgWarning(L"Texto", c.buttons), expected);
    }
  }
}

// Ids 0 to 11 are tried one by one with every button on screen at once, so a press can only match
// its own button; ButtonNames and ButtonResults are both indexed by that id.
TEST(Dialogs, EveryButtonGivesItsResult) {
  for (int id = 0; id < 12; ++id) {
    // mbHelp is skipped because pressing Help does not end the dialog (see HelpDoesNotClose), so
    // the call would never return a result.
    if (id == mbHelp) continue;
    SCOPED_TRACE(id);
    UiDriver ui;
    ui.When(L"Pergunta").Press(ButtonNames[id]);
    // Every button shown at once; press the one under test.
    EXPECT_EQ(DlgConfirmation(L"Pergunta", {mbOK, mbYes, mbNo, mbCancel, mbAbort, mbRetry, mbIgnore,
                                            mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose}),
              ButtonResults[id]);
  }
}

TEST(Dialogs, HelpDoesNotClose) {
  UiDriver ui;
  ui.When(L"Ajuda").Do([](WindowView& w) {
    w.Press(L"Help");
    // Pumping the queue lets any close that the Help press posted take effect before visibility is
    // checked.
    Application().ProcessMessages();
    EXPECT_TRUE(w.Visible());
    w.Press(L"OK");
  });
  // The return value is not checked; only the dialog staying open after Help matters here, and OK
  // then ends it.
  DlgInformation(L"Ajuda", {mbHelp, mbOK});
}

// Each dialog kind must set its own caption, show a non-empty icon image and put the text in the
// Message label.
TEST(Dialogs, KindsHaveTitlesAndIcons) {
  struct Case {
    TMsgDlgType kind;
    const wchar_t* title;
  };
  for (Case c : {Case{mtWarning, L"Warning"}, Case{mtError, L"Error"},
                 Case{mtInformation, L"Information"}, Case{mtConfirmation, L"Confirm"}}) {
    UiDriver ui;
    ui.When(L"Mensagem").Do([&](WindowView& w) {
      EXPECT_EQ(w.Caption(), c.title);
      auto* image = w.As<TImage>(L"Image");
      // ASSERT ends the lambda early on a null image so the next line never dereferences it.
      ASSERT_NE(image, nullptr);
      EXPECT_FALSE(image->Empty());
      EXPECT_EQ(w.Text(L"Message"), L"Mensagem");
      w.Press(L"OK");
    });
    EXPECT_EQ(DlgMessage(L"Mensagem", c.kind, {mbOK}), 1);
  }
}

// The short forms fix their buttons: MsgError shows only OK, and MsgConfirmation focuses OK, with
// Esc giving 2 and Enter 1.
TEST(Dialogs, ShortForms) {
  UiDriver ui;
  ui.WhenCaption(L"Error").Do([](WindowView& w) {
    EXPECT_EQ(w.Buttons(), std::vector<std::wstring>{L"OK"});
    w.Key(VK_RETURN);
  });
  EXPECT_EQ(MsgError(L"Falhou"), 1);
  // A frame close gives 2 even though the error box has no Cancel button.
  ui.WhenCaption(L"Error").Close();
  EXPECT_EQ(MsgError(L"Falhou"), 2);
  ui.WhenCaption(L"Information").Press(L"OK");
  MsgInformation(L"Aviso");
  ui.WhenCaption(L"Confirm").Do([](WindowView& w) {
    EXPECT_EQ(w.FocusedName(), L"OK");
    w.Key(VK_ESCAPE);
  });
  EXPECT_EQ(MsgConfirmation(L"Continuar?"), 2);
  ui.WhenCaption(L"Confirm").Key(VK_RETURN);
  EXPECT_EQ(MsgConfirmation(L"Continuar?"), 1);
}

TEST(Dialogs, FrameCloseGivesTwo) {
  UiDriver ui;
  ui.When(L"Sim ou não").Close();
  // Yes/No has no Cancel button, yet closing the frame still yields 2.
  EXPECT_EQ(DlgConfirmation(L"Sim ou não", {mbYes, mbNo}), 2);
}

// The rule the rows show: an existing "&&" pair is kept, and any leftover single '&' is doubled.
// Trace for "a&&&b": the first two form a pair and stay, the third is alone and becomes "&&",
// giving "a&&&&b".
TEST(Dialogs, ProtectAmpersands) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"P&D", L"P&&D"},         {L"P&&D", L"P&&D"},     {L"&", L"&&"},
      {L"a&&&b", L"a&&&&b"},     {L"&&&", L"&&&&"},      {L"sem", L"sem"},
      {L"x&", L"x&&"},           {L"", L""},             {L"&a&b&&c", L"&&a&&b&&c"},
  };
  // The UTF-8 input is added to the failure message so the failing row can be read.
  for (auto& [in, out] : cases) EXPECT_EQ(ProtectAmpersands(in), out) << qrx::WideToUtf8(in);
}

TEST(Dialogs, AmpersandsShowLiterally) {
  // A single and a doubled ampersand both reach the label as the same raw text.
  for (const wchar_t* text : {L"Pasta C:\\P&D\\Dados", L"Pasta C:\\P&&D\\Dados"}) {
    UiDriver ui;
    ui.When(L"Pasta").Do([](WindowView& w) {
      // Raw label text with doubled ampersands: shown as a single "&".
      EXPECT_EQ(w.Text(L"Message"), L"Pasta C:\\P&&D\\Dados");
      EXPECT_EQ(StripAccelChars(w.Text(L"Message")), L"Pasta C:\\P&D\\Dados");
      w.Press(L"OK");
    });
    EXPECT_EQ(DlgError(text, {mbOK}), 1);
  }
}

// Trace with a 30000 ms time-out: 30000 ms left shows 30; after 1000 ms, 29000 left shows 29;
// after 27999 more, 1001 left shows 1; after 2 more, 999 left gives no whole second, so OK is
// pressed and the call returns 1.
TEST(Dialogs, CountdownShowsAtOnceCountsAndPressesAtZero) {
  FakeClock clock;
  std::vector<std::wstring> captions;
  UiDriver ui;
  ui.WhenCaption(L"Warning").Do([&](WindowView& w) {
    captions.push_back(w.Text(L"OK"));  // shown when the dialog opens
    clock.now += 1000;
    // Timers are driven by hand, so the countdown reads the advanced fake clock instead of waiting
    // in real time.
    TickTimers();
    captions.push_back(w.Text(L"OK"));
    clock.now += 27999;  // 1001 ms left
    TickTimers();
    captions.push_back(w.Text(L"OK"));
    clock.now += 2;  // 999 ms left: no whole second, the button is pressed
    TickTimers();
  });
  EXPECT_EQ(DlgMessage(L"Certificado vence em breve", mtWarning, {mbOK}, 30000, clock.Source()), 1);
  EXPECT_THAT(captions, ElementsAreArray({L"OK (30)", L"OK (29)", L"OK (1)"}));
  // Once the dialog has closed, no timer may remain active.
  EXPECT_TRUE(TTimer::ActiveTimers().empty());
}

// The countdown goes on Cancel, the first listed button, and OK keeps a plain caption; when 5000
// ms run out Cancel is pressed and the call returns 2.
TEST(Dialogs, CountdownRunsOnTheFirstListedButton) {
  FakeClock clock;
  UiDriver ui;
  ui.When(L"Tempo").Do([&](WindowView& w) {
    EXPECT_EQ(w.Text(L"Cancel"), L"Cancel (5)");
    EXPECT_EQ(w.Text(L"OK"), L"OK");
    clock.now += 5000;
    TickTimers();
  });
  EXPECT_EQ(DlgMessage(L"Tempo", mtConfirmation, {mbCancel, mbOK}, 5000, clock.Source()), 2);
}

TEST(Dialogs, CountdownWithRealTimer) {
  // A short time-out: the real 1-second timer presses the button.
  UiDriver ui;
  // 1500 ms shows as 1 whole second, and the accelerator '&' stays in the caption with the count.
  ui.When(L"Real").Do([](WindowView& w) { EXPECT_EQ(w.Text(L"Yes"), L"&Yes (1)"); });
  // No fake clock is passed, so this test waits in real time until the dialog's own timer presses
  // Yes, giving 6.
  EXPECT_EQ(DlgConfirmation(L"Real", {mbYes, mbNo}, 1500), 6);
}

// With no buttons, no timer is started, Enter and Esc do nothing, and only the frame close ends
// the dialog, with 2.
TEST(Dialogs, EmptyButtonListWithTimeOutDoesNothing) {
  FakeClock clock;
  UiDriver ui;
  ui.When(L"Vazio").Do([&](WindowView& w) {
    EXPECT_TRUE(w.Buttons().empty());
    EXPECT_TRUE(TTimer::ActiveTimers().empty());
    clock.now += 100000;
    TickTimers();
    Application().ProcessMessages();
    EXPECT_TRUE(w.Visible());
    w.Key(VK_RETURN);
    w.Key(VK_ESCAPE);
    EXPECT_TRUE(w.Visible());
    w.Close();
  });
  EXPECT_EQ(DlgMessage(L"Vazio", mtInformation, {}, 1000, clock.Source()), 2);
}

// TTimerObj is built outside any dialog: its timer starts disabled with a 1000 ms interval and OK
// as the target button, and CountdownTick must return quietly when there is no form or no such
// button on it.
TEST(Dialogs, TimerObjWithoutFormOrButtonDoesNothing) {
  TTimerObj t(5000);
  EXPECT_FALSE(t.FTimer->Enabled());
  EXPECT_EQ(t.FTimer->Interval(), 1000u);
  EXPECT_EQ(t.FButton, mbOK);
  t.CountdownTick();  // no form: nothing
  TForm f;
  t.FForm = &f;
  t.CountdownTick();  // no OK button on the form: nothing
  // SUCCEED records the pass; the test only needs both ticks to return without effect.
  SUCCEED();
}

TEST(Dialogs, AcceleratorKeys) {
  UiDriver ui;
  // Alt+N presses "&No", so the dialog returns 7.
  ui.When(L"Atalho").Key('N', ssAlt);  // Alt+N presses "&No"
  EXPECT_EQ(DlgConfirmation(L"Atalho", {mbYes, mbNo}), 7);
  // With a button focused, typing the plain letter r is enough to press "&Retry", which gives 4.
  ui.When(L"Atalho").Do([](WindowView& w) { qrx::ui::testing::TypeText(L"r"); });  // a button has the focus
  EXPECT_EQ(DlgError(L"Atalho", {mbCancel, mbRetry}), 4);
}

// The first listed identifier, 15, has no button, so the countdown has nothing to label or press:
// OK keeps its plain caption and the modal result stays mrNone after the time-out.
TEST(Dialogs, CountdownOnAMissingButtonDoesNothing) {
  FakeClock clock;
  UiDriver ui;
  ui.When(L"Sem botão").Do([&](WindowView& w) {
    EXPECT_EQ(w.Text(L"OK"), L"OK");
    clock.now += 5000;
    TickTimers();
    Application().ProcessMessages();
    EXPECT_EQ(w.Form()->ModalResult(), mrNone);
    w.Press(L"OK");
  });
  EXPECT_EQ(DlgMessage(L"Sem botão", mtWarning, {15, mbOK}, 1000, clock.Source()), 1);
}
