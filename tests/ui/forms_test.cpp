// Forms and controls driven as a user would: buttons, keys, close protocol,
// the show-then-post convention and the default error box.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/Exceptions.h"
#include "ui/TestDriver.h"
#include "ui/UI.h"

using namespace qrx::ui;
using namespace qrx::ui::testing;
using ::testing::HasSubstr;

namespace {

// A small form: an edit, a check box, OK (default) and Cancel (cancel) buttons.
class TFormSample : public TForm {
 public:
  // Set by the constructor; tests reach the controls through these pointers, and the driver finds
  // them by the names set below.
  TEdit* EditNome;
  TCheckBox* CheckRun;
  TButton* BtnOk;
  TButton* BtnCancel;

  // OK is the default button, so Enter anywhere presses it, and Cancel is the cancel button, so
  // Esc presses it; each ends ShowModal through its modal result.
  TFormSample() {
    SetCaption(L"Amostra");
    SetBorderStyle(bsDialog);
    SetClientSize(300, 120);
    SetPosition(poScreenCenter);
    EditNome = Add<TEdit>();
    EditNome->SetName(L"EditNome");
    EditNome->SetBounds(10, 10, 200, 21);
    CheckRun = Add<TCheckBox>(L"&Executar");
    CheckRun->SetName(L"CheckRun");
    CheckRun->SetBounds(10, 40, 120, 17);
    BtnOk = Add<TButton>(L"OK");
    BtnOk->SetName(L"BtnOk");
    BtnOk->SetBounds(130, 85, 75, 25);
    BtnOk->SetModalResult(mrOk);
    BtnOk->SetDefault(true);
    BtnCancel = Add<TButton>(L"Cancelar");
    BtnCancel->SetName(L"BtnCancel");
    BtnCancel->SetBounds(215, 85, 75, 25);
    BtnCancel->SetModalResult(mrCancel);
    BtnCancel->SetCancel(true);
  }
};

}  // namespace

// The driver presses OK by control name, and ShowModal returns mrOk with the form hidden again.
TEST(Forms, ButtonModalResultClosesForm) {
  TFormSample f;
  UiDriver ui;
  ui.When(L"Amostra").Press(L"BtnOk");
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_FALSE(f.Showing());
}

TEST(Forms, ButtonFoundByCaptionWithoutAccelerator) {
  TFormSample f;
  UiDriver ui;
  // Press also matches captions, ignoring case and the '&' accelerator: "executar" reaches
  // "&Executar" and ticks the check box, and "cancelar" then ends the form.
  ui.When(L"Amostra").Press(L"executar").Press(L"cancelar");
  EXPECT_EQ(f.ShowModal(), mrCancel);
  EXPECT_TRUE(f.CheckRun->Checked());
}

TEST(Forms, DialogKeys) {
  struct Case {
    const char* what;
    std::vector<std::pair<WORD, TShiftState>> keys;
    int result;
    bool typedIntoEdit;
  };
  // Focus starts on the edit (first in tab order).
  const Case cases[] = {
      {"Enter in the edit presses the default button", {{VK_RETURN, 0}}, mrOk, false},
      {"Esc presses the cancel button", {{VK_ESCAPE, 0}}, mrCancel, false},
      {"Tab Tab reaches OK, Tab Cancel, Enter presses the focused button",
       {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_RETURN, 0}}, mrCancel, false},
      {"Shift+Tab from the edit wraps to Cancel", {{VK_TAB, ssShift}, {VK_RETURN, 0}}, mrCancel, false},
  };
  // Each case builds its own form and driver so focus and results do not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFormSample f;
    UiDriver ui;
    ui.When(L"Amostra").Do([&](WindowView& w) {
      EXPECT_EQ(w.FocusedName(), L"EditNome");
      for (auto [vk, shift] : c.keys) w.Key(vk, shift);
    });
    EXPECT_EQ(f.ShowModal(), c.result);
  }
}

// The filter sets each non-digit printable character to 0, so for "a1b2c3" only 1, 2 and 3 reach
// the edit, and OnChange runs three times.
TEST(Forms, TypingRunsKeyPressAndChange) {
  TFormSample f;
  int changes = 0;
  f.EditNome->OnChange = [&] { ++changes; };
  // Only digits get through.
  f.EditNome->OnKeyPress = [](wchar_t& ch) {
    // Characters below space, such as control keys, pass unchanged.
    if (ch >= L' ' && (ch < L'0' || ch > L'9')) ch = 0;
  };
  UiDriver ui;
  std::wstring typed;
  ui.When(L"Amostra").Type(L"EditNome", L"a1b2c3").Do([&](WindowView& w) {
    typed = w.Text(L"EditNome");
    w.Key(VK_RETURN);
  });
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_EQ(typed, L"123");
  EXPECT_EQ(changes, 3);
}

// With KeyPreview set, the form's OnKeyDown sees each key before the focused control: setting key
// to 0 swallows Esc, and Shift+F5 ends the form with mrRetry.
TEST(Forms, KeyPreviewSeesKeysFirst) {
  TFormSample f;
  f.KeyPreview = true;
  std::vector<WORD> seen;
  f.OnKeyDown = [&](WORD& key, TShiftState shift) {
    seen.push_back(key);
    if (key == VK_F5 && (shift & ssShift)) f.SetModalResult(mrRetry);
    if (key == VK_ESCAPE) key = 0;  // swallowed: the cancel button is not pressed
  };
  UiDriver ui;
  ui.When(L"Amostra").Do([](WindowView& w) {
    w.Key(VK_ESCAPE);
    EXPECT_TRUE(w.Visible());
    w.Key(VK_F5, ssShift);
  });
  EXPECT_EQ(f.ShowModal(), mrRetry);
  EXPECT_THAT(seen, ::testing::ElementsAre(VK_ESCAPE, VK_F5));
}

// An edit that takes Enter itself (as the input controls do): WM_GETDLGCODE
// asks for all keys and WM_KEYDOWN moves the focus on.
class TEnterEdit : public TEdit {
 public:
  using TEdit::TEdit;
  int enters = 0;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    // DLGC_WANTALLKEYS is added to the base answer so the dialog keys deliver Enter to this edit
    // instead of pressing the default button.
    if (msg == WM_GETDLGCODE) return TEdit::WndProc(msg, wp, lp) | DLGC_WANTALLKEYS;
    if (msg == WM_KEYDOWN && wp == VK_RETURN) {
      ++enters;
      // Focus moves forward, or backward when Shift is held.
      Form()->SelectNext(this, !(KeyboardShiftState() & ssShift));
      return 0;
    }
    // The '\r' character that follows the Enter key-down is dropped, so the edit never receives
    // it.
    if (msg == WM_CHAR && wp == L'\r') return 0;
    return TEdit::WndProc(msg, wp, lp);
  }
};

// Tab order 0 puts this edit first, so it starts focused; Enter moves to EditNome, and Shift+Enter
// from the first control wraps back to BtnCancel.
TEST(Forms, EnterReachesControlThatWantsIt) {
  TFormSample f;
  auto* e = f.Add<TEnterEdit>();
  e->SetName(L"EditEnter");
  e->SetTabOrder(0);
  UiDriver ui;
  ui.When(L"Amostra").Do([&](WindowView& w) {
    EXPECT_EQ(w.FocusedName(), L"EditEnter");
    w.Key(VK_RETURN);
    EXPECT_EQ(w.FocusedName(), L"EditNome");
    w.SetFocus(L"EditEnter");
    w.Key(VK_RETURN, ssShift);  // Shift+Enter goes back (wraps to Cancel)
    EXPECT_EQ(w.FocusedName(), L"BtnCancel");
    w.Press(L"BtnOk");
  });
  EXPECT_EQ(f.ShowModal(), mrOk);
  // One count for each Enter the edit handled itself.
  EXPECT_EQ(e->enters, 2);
}

// Trace: the first close is asked once and refused; the OK press is asked a second time and
// allowed, but OnClose answers caNone, so the form stays with its modal result reset; the frame
// close is asked a third time, OnClose now answers caHide, and ShowModal returns mrCancel.
TEST(Forms, CloseQueryAndOnClose) {
  TFormSample f;
  int asked = 0;
  f.OnCloseQuery = [&](bool& can) { can = ++asked > 1; };
  TCloseAction next = caNone;
  f.OnClose = [&](TCloseAction& a) {
    a = next;
    next = caHide;
  };
  UiDriver ui;
  // Each step runs once the modal loop has decided on the previous close.
  ui.When(L"Amostra").Close();  // refused by OnCloseQuery
  ui.When(L"Amostra").Do([&](WindowView& w) {
    EXPECT_EQ(asked, 1);
    w.Press(L"BtnOk");  // OnCloseQuery agrees, OnClose answers caNone
  });
  ui.When(L"Amostra").Do([&](WindowView& w) {
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(f.ModalResult(), mrNone);
    w.Close();  // frame close: mrCancel, now allowed
  });
  EXPECT_EQ(f.ShowModal(), mrCancel);
  EXPECT_EQ(asked, 3);
}

// OnShow runs before the window is visible; PostStart posts a message, so OnStart runs from the
// loop once the window shows.
TEST(Forms, ShowThenPostStartsWorkAfterTheWindowIsVisible) {
  TForm f;
  f.SetCaption(L"Trabalho");
  std::vector<std::string> order;
  f.OnShow = [&] {
    order.push_back(f.Showing() ? "show(visible)" : "show(hidden)");
    f.PostStart();
  };
  f.OnStart = [&] {
    order.push_back(f.Showing() ? "start(visible)" : "start(hidden)");
    f.SetModalResult(mrOk);
  };
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_THAT(order, ::testing::ElementsAre("show(hidden)", "start(visible)"));
}

// A derived form handles WM_USER + 1 through its virtual handler.
class TFormStart : public TForm {
 public:
  WPARAM got = 0;

 protected:
  void DoShow() override { PostStart(42); }
  void DoStart(WPARAM wp, LPARAM) override {
    got = wp;
    EndModal(mrAbort);
  }
};

TEST(Forms, DerivedStartHandler) {
  TFormStart f;
  EXPECT_EQ(f.ShowModal(), mrAbort);
  EXPECT_EQ(f.got, 42u);
}

// An exception from a click handler is caught in the message loop and shown in a standard box
// captioned with the application title; the form keeps running, and the same path handles a
// std::runtime_error.
TEST(Forms, ExceptionInClickHandlerShowsErrorBoxAndProgramGoesOn) {
  TFormSample f;
  auto* boom = f.Add<TButton>(L"Falhar");
  boom->SetName(L"BtnBoom");
  int clicks = 0;
  boom->OnClick = [&] {
    ++clicks;
    throw qrx::Exception(L"Arquivo não encontrado: C:\\x.ini");
  };
  auto* stdBoom = f.Add<TButton>(L"Falhar2");
  stdBoom->SetName(L"BtnStd");
  stdBoom->SetTop(30);
  stdBoom->OnClick = [] { throw std::runtime_error("plain failure"); };
  std::wstring boxCaption, boxText;
  UiDriver ui;
  ui.When(L"Amostra").Press(L"BtnBoom");
  // The box is found by its message text, because its caption is the application title.
  ui.When(L"Arquivo não encontrado").Do([&](WindowView& w) {
    boxCaption = w.Caption();
    boxText = w.AllText();
    EXPECT_EQ(w.Form(), nullptr);  // the standard box, not one of our forms
    w.Press(L"OK");
  });
  ui.When(L"Amostra").Press(L"BtnStd");
  ui.When(L"plain failure").Press(L"OK");
  ui.When(L"Amostra").Press(L"BtnBoom");  // still alive: handler runs again
  ui.When(L"Arquivo").Press(L"OK");
  ui.When(L"Amostra").Press(L"BtnOk");
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(boxCaption, Application().Title());
  EXPECT_THAT(boxText, HasSubstr(L"Arquivo não encontrado: C:\\x.ini"));
}

TEST(Forms, AbortIsSilentAndOnExceptionReplacesTheBox) {
  TFormSample f;
  // EAbort shows no box and does not reach OnException, so only the Cancel handler's message is
  // recorded.
  f.BtnOk->OnClick = [] { throw qrx::EAbort(); };
  f.BtnCancel->OnClick = [] { throw qrx::Exception(L"capturada"); };
  std::vector<std::wstring> errors;
  Application().OnException = [&](const std::wstring& m) { errors.push_back(m); };
  UiDriver ui;
  ui.When(L"Amostra").Press(L"BtnOk");
  EXPECT_EQ(f.ShowModal(), mrOk);  // the modal result was set before OnClick
  ui.When(L"Amostra").Press(L"BtnCancel");
  EXPECT_EQ(f.ShowModal(), mrCancel);
  // Resetting the handler gives later tests the default error box again.
  Application().OnException = nullptr;
  EXPECT_THAT(errors, ::testing::ElementsAre(L"capturada"));
}

// While the inner form is modal its owner is disabled; poOwnerFormCenter centres it on the owner,
// and its frame close returns mrCancel to the click handler before the owner is enabled again.
TEST(Forms, ModalFormOverModalForm) {
  TFormSample outer;
  TForm inner(&outer);
  inner.SetCaption(L"Interna");
  inner.SetPosition(poOwnerFormCenter);
  inner.SetClientSize(100, 50);
  auto* open = outer.Add<TButton>(L"Abrir");
  open->SetName(L"BtnOpen");
  int innerResult = -1;
  open->OnClick = [&] { innerResult = inner.ShowModal(); };
  UiDriver ui;
  ui.When(L"Amostra").Press(L"BtnOpen");
  ui.When(L"Interna").Do([&](WindowView& w) {
    EXPECT_FALSE(outer.Enabled());  // the owner is disabled while the inner form is modal
    RECT o = outer.BoundsRect(), i = inner.BoundsRect();
    // The 2-pixel margin allows for rounding when centring.
    EXPECT_NEAR((o.left + o.right) / 2, (i.left + i.right) / 2, 2);
    EXPECT_NEAR((o.top + o.bottom) / 2, (i.top + i.bottom) / 2, 2);
    w.Close();
  });
  ui.When(L"Amostra").Do([&](WindowView& w) {
    EXPECT_TRUE(outer.Enabled());
    w.Press(L"BtnOk");
  });
  EXPECT_EQ(outer.ShowModal(), mrOk);
  EXPECT_EQ(innerResult, mrCancel);
}

// Forms default to Tahoma 8, and controls share the form's font handle; poScreenCenter centres on
// the work area, within 2 pixels.
TEST(Forms, ScreenCentreAndClientSize) {
  TFormSample f;
  EXPECT_EQ(f.ClientWidth(), 300);
  EXPECT_EQ(f.ClientHeight(), 120);
  EXPECT_EQ(f.Font().Name, L"Tahoma");
  EXPECT_EQ(f.Font().Size, 8);
  EXPECT_EQ(f.EditNome->FontHandle(), f.FontHandle());
  UiDriver ui;
  ui.When(L"Amostra").Do([&](WindowView& w) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT r = f.BoundsRect();
    EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 2);
    EXPECT_NEAR((r.top + r.bottom) / 2, (work.top + work.bottom) / 2, 2);
    w.Press(L"BtnOk");
  });
  f.ShowModal();
}

TEST(Forms, MissingWindowFailsInsteadOfHanging) {
  // The driver's 300 ms watchdog reports the missing window and closes the form, which returns
  // mrCancel; EXPECT_NONFATAL_FAILURE requires the reported text to contain "did not appear".
  EXPECT_NONFATAL_FAILURE(
      {
        TFormSample f;
        UiDriver ui(std::chrono::milliseconds(300));
        ui.When(L"Nunca aparece").Press(L"OK");
        EXPECT_EQ(f.ShowModal(), mrCancel);  // closed by the watchdog
      },
      "did not appear");
}

// A step never used is reported when the driver goes out of scope.
TEST(Forms, UnusedStepFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        UiDriver ui;
        ui.When(L"Janela esperada");
      },
      "never appeared");
}

// A window shown with no step registered is reported and then closed by the watchdog.
TEST(Forms, WindowWithoutStepIsClosedByTheWatchdog) {
  EXPECT_NONFATAL_FAILURE(
      {
        TFormSample f;
        UiDriver ui(std::chrono::milliseconds(300));
        EXPECT_EQ(f.ShowModal(), mrCancel);
      },
      "no step");
}

// Pressing the disabled OK reports a failure; the Cancel press then ends the form so ShowModal
// returns.
TEST(Forms, PressingDisabledButtonFails) {
  EXPECT_NONFATAL_FAILURE(
      {
        TFormSample f;
        f.BtnOk->SetEnabled(false);
        UiDriver ui;
        ui.When(L"Amostra").Press(L"BtnOk").Press(L"BtnCancel");
        f.ShowModal();
      },
      "disabled");
}

// Show returns at once, so no modal loop runs the step; RunPending runs it against the visible
// splash and returns true.
TEST(Forms, ModelessShowAndHide) {
  TForm splash;
  splash.SetBorderStyle(bsNone);
  splash.SetCaption(L"Splash");
  auto* label = splash.Add<TLabel>(L"Carregando...");
  label->SetName(L"LabelStatus");
  bool shown = false, hidden = false;
  splash.OnShow = [&] { shown = true; };
  splash.OnHide = [&] { hidden = true; };
  splash.Show();
  EXPECT_TRUE(splash.Showing());
  UiDriver ui;
  std::wstring text;
  ui.When(L"Carregando").Do([&](WindowView& w) { text = w.Text(L"LabelStatus"); });
  EXPECT_TRUE(ui.RunPending());
  splash.Hide();
  EXPECT_FALSE(splash.Showing());
  EXPECT_TRUE(shown);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(text, L"Carregando...");
}

// Without FocusControl, the label's accelerator focuses the control added right after it,
// EditDois; once FocusControl is set it focuses EditNome instead.
TEST(Forms, LabelAcceleratorFocusesItsControl) {
  TFormSample f;
  auto* label = f.Add<TLabel>(L"&Nome:");
  auto* edit2 = f.Add<TEdit>();
  edit2->SetName(L"EditDois");
  UiDriver ui;
  ui.When(L"Amostra").Do([&](WindowView& w) {
    w.Key('N', ssAlt);  // no FocusControl: the next control after the label
    EXPECT_EQ(w.FocusedName(), L"EditDois");
    label->FocusControl = f.EditNome;
    w.Key('N', ssAlt);
    EXPECT_EQ(w.FocusedName(), L"EditNome");
    w.Key('E', ssAlt);  // "&Executar" toggles the check box
    EXPECT_TRUE(f.CheckRun->Checked());
    w.Press(L"BtnOk");
  });
  EXPECT_EQ(f.ShowModal(), mrOk);
}

// The sample form, shown while the splash is active, gets the splash as owner; after the splash is
// destroyed, its window must still exist and show again.
TEST(Forms, FormOutlivesTheFormThatOwnedIt) {
  auto splash = std::make_unique<TForm>();
  splash->SetCaption(L"Splash");
  splash->Show();
  TFormSample f;  // shown modally while the splash is active: owned by it
  UiDriver ui;
  ui.When(L"Amostra").Press(L"BtnOk");
  EXPECT_EQ(f.ShowModal(), mrOk);
  splash.reset();
  ASSERT_TRUE(IsWindow(f.Handle()));
  ui.When(L"Amostra").Press(L"BtnCancel");
  EXPECT_EQ(f.ShowModal(), mrCancel);
}

// Key sends the virtual key; OnKeyDown gets the key with its shift state, and the typed characters
// follow it: 'A' alone gives "a", 'B' with Shift gives "B".
TEST(Forms, KeyDownIsTranslatedToCharactersWithShift) {
  TFormSample f;
  std::vector<std::pair<WORD, TShiftState>> downs;
  f.EditNome->OnKeyDown = [&](WORD& key, TShiftState shift) { downs.emplace_back(key, shift); };
  UiDriver ui;
  std::wstring text;
  ui.When(L"Amostra").Do([&](WindowView& w) {
    w.Key('A');
    w.Key('B', ssShift);
    w.Key('1');
    text = w.Text(L"EditNome");
    w.Press(L"BtnOk");
  });
  f.ShowModal();
  EXPECT_EQ(text, L"aB1");
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[1], std::make_pair(WORD('B'), ssShift));
}

// A form moved to a monitor of another scale (WM_DPICHANGED): its controls'
// places and sizes, its client size and its fonts follow the new DPI, while
// the layout read back stays in 96-DPI pixels; the suggested rectangle is
// taken and OnDpiChanged runs.
TEST(Forms, RescalesWhenTheDpiChanges) {
  TForm form;
  form.SetClientSize(300, 120);
  auto* panel = form.Add<TPanel>();
  panel->SetBounds(10, 10, 200, 80);
  auto* label = panel->Add<TLabel>(L"Texto");
  label->SetBounds(7, 5, 101, 13);
  auto* bold = form.Add<TLabel>(L"Negrito");
  bold->SetBounds(10, 95, 100, 16);
  bold->SetFontBold(true);
  int start = form.Dpi();
  // Returns the control's window rectangle in its parent's client coordinates, that is, the device
  // pixels actually used.
  auto device = [](TControl* c) {
    RECT r{};
    GetWindowRect(c->Handle(), &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(c->Handle()), reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  // lfHeight holds the negative character height in device pixels.
  auto fontHeight = [](TControl* c) {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(c->Handle(), WM_GETFONT, 0, 0)), sizeof(lf), &lf);
    return lf.lfHeight;
  };
  int runs = 0;
  form.OnDpiChanged = [&] { ++runs; };
  // The target is whichever of 96 and 192 is not the current DPI, so the message always asks for a
  // change.
  int target = start == 192 ? 96 : 192;
  // The suggested rectangle is a 320x160 window at 96 DPI scaled to the target; at 192 it becomes
  // 640x320 at (40, 50).
  RECT suggested{40, 50, 40 + MulDiv(320, target, 96), 50 + MulDiv(160, target, 96)};
  SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(target, target), reinterpret_cast<LPARAM>(&suggested));

  EXPECT_EQ(form.Dpi(), target);
  EXPECT_EQ(runs, 1);
  RECT outer{};
  GetWindowRect(form.Handle(), &outer);
  EXPECT_EQ(outer.left, suggested.left);
  EXPECT_EQ(outer.right - outer.left, suggested.right - suggested.left);
  RECT r = device(label);
  // At 192 DPI the label's left 7 becomes 14, its right 7+101=108 becomes 216, and its bottom
  // 5+13=18 becomes 36.
  EXPECT_EQ(r.left, MulDiv(7, target, 96));
  EXPECT_EQ(r.right, MulDiv(108, target, 96));
  EXPECT_EQ(r.bottom, MulDiv(18, target, 96));
  r = device(panel);
  EXPECT_EQ(r.top, MulDiv(10, target, 96));
  EXPECT_EQ(r.right, MulDiv(210, target, 96));
  // Read back in 96-DPI pixels.
  EXPECT_EQ(label->Left(), 7);
  EXPECT_EQ(label->Width(), 101);
  EXPECT_EQ(panel->Height(), 80);
  // Tahoma 8 pt at the new DPI, for inherited and own fonts alike.
  EXPECT_EQ(fontHeight(label), -MulDiv(8, target, 72));
  EXPECT_EQ(fontHeight(bold), -MulDiv(8, target, 72));
  // Text measured at the new scale is given back in 96-DPI pixels.
  SIZE s = label->TextSize(L"Texto");
  // The measured height is given back in 96-DPI pixels, so it stays near the label's 13 pixels
  // instead of doubling.
  EXPECT_GE(s.cy, 13);
  EXPECT_LE(s.cy, 16);
}
