// The progress window (step computation, throttled updates, cancel), the
// window that disables the others while it exists, the taskbar state rule,
// and the extraction's own progress window with its Cancel button.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "archive/QRXZip.h"
#include "support/Exceptions.h"
#include "dialogs/QRXDialogs_FormMessageProgress.h"
#include "dialogs/uTaskBarListProgress.h"
#include "ui/Application.h"
#include "ui/Forms.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

// Puts the window on a clock of the test's own, from a full update on.
struct FakeTicks {
  DWORD now = 100000;
  void Drive(TCustomFormMessageProgress& w) {
    w.Clock = [this] { return now; };
    w.ForceUpdate();
  }
};

TEST(FormMessageProgress, StepsNeverExceedAThousand) {
  struct Case {
    int total, recs, steps;
  } cases[] = {{250, 1, 250}, {1000, 1, 1000}, {1001, 2, 501}, {2500, 3, 834}, {300000, 300, 1000}, {0, 0, 0}};
  for (const auto& c : cases) {
    auto w = CreateMessageProgress(L"T", L"m", false, false);
    w->SetProgressCount(c.total);
    EXPECT_EQ(w->DetailEtapaRecs, c.recs) << c.total;
    EXPECT_EQ(w->DetailEtapas, c.steps) << c.total;
  }
}

TEST(FormMessageProgress, CountsInWholeStepsAndServicesTheQueueAtMostEvery500ms) {
  FakeTicks ticks;
  auto w = CreateMessageProgress(L"Cópia", L"Copiando...", false, true);
  ticks.Drive(*w);
  w->SetProgressCount(2500);
  int full = w->FullUpdates();
  for (int i = 0; i < 2500; ++i) w->DoProgress(1);
  EXPECT_EQ(w->FullUpdates(), full);  // no time passed: no full update
  EXPECT_EQ(w->Position, 833);
  EXPECT_EQ(w->ProgressBar->Position(), 833);
  EXPECT_EQ(w->ProgressBar->Max(), 834);
  EXPECT_EQ(w->LabelProgress->Caption(), L"02499/02500");
  w->ForceUpdate();
  EXPECT_EQ(w->LabelProgress->Caption(), L"02500/02500");
  EXPECT_EQ(w->FullUpdates(), full + 1);
  ticks.now += 501;
  w->DoProgress(1);  // between whole steps nothing is shown
  EXPECT_EQ(w->FullUpdates(), full + 1);
  w->DoProgress(1);  // a whole step after 500 ms: the queue is serviced
  EXPECT_EQ(w->FullUpdates(), full + 2);
  EXPECT_EQ(w->Position, 834);
}

TEST(FormMessageProgress, CancelAskingOnCancelProcFirst) {
  auto w = CreateMessageProgress(L"T", L"Trabalhando...", true, true);
  EXPECT_TRUE(w->BtnCancel->Enabled());
  int asked = 0;
  w->OnCancelProc = [&](TCustomFormMessageProgress&, bool& can) {
    ++asked;
    can = false;
  };
  w->BtnCancel->Click();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(w->ProcessCanceled());
  EXPECT_TRUE(w->BtnCancel->Enabled());
  EXPECT_EQ(w->Mensagem(), L"Trabalhando...");

  w->OnCancelProc = nullptr;
  w->BtnCancel->Click();
  EXPECT_TRUE(w->ProcessCanceled());
  EXPECT_FALSE(w->BtnCancel->Enabled());
  EXPECT_EQ(w->BtnCancel->Caption(), L"Cancelando");
  EXPECT_EQ(w->Mensagem(), L"Cancelando...");
  EXPECT_EQ(w->Message->Caption(), L"Cancelando...");
}

TEST(FormOnTop, DisablesTheOtherWindowsAndRestoresOnlyThose) {
  ui::TForm a, b;
  a.SetCaption(L"A");
  b.SetCaption(L"B");
  a.Show();
  b.Show();
  EnableWindow(b.Handle(), FALSE);
  {
    auto w = CreateMessageProgress(L"T", L"m", false, true);
    EXPECT_FALSE(IsWindowEnabled(a.Handle()));
    EXPECT_FALSE(IsWindowEnabled(b.Handle()));
    EXPECT_TRUE(IsWindowEnabled(w->Handle()));
  }
  EXPECT_TRUE(IsWindowEnabled(a.Handle()));
  EXPECT_FALSE(IsWindowEnabled(b.Handle()));
  {
    auto w = CreateMessageProgress(L"T", L"m", false, true);
    EXPECT_FALSE(IsWindowEnabled(a.Handle()));
    w->Hide();  // hiding gives the windows back
    EXPECT_TRUE(IsWindowEnabled(a.Handle()));
  }
}

TEST(TaskbarProgress, StateRule) {
  struct Case {
    std::int64_t min, max, pos;
    TTaskBarProgressState state;
    bool marquee;
    int flags;
  } cases[] = {
      {0, 100, 0, tbpsNormal, false, TBPF_NOPROGRESS}, {0, 100, 50, tbpsNormal, false, TBPF_NORMAL},
      {0, 100, 100, tbpsNormal, false, TBPF_PAUSED},   {0, 100, 50, tbpsError, false, TBPF_ERROR},
      {0, 100, 50, tbpsPaused, false, TBPF_PAUSED},    {0, 100, 50, tbpsNormal, true, TBPF_INDETERMINATE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TaskbarProgressFlags(c.min, c.max, c.pos, c.state, c.marquee), c.flags) << c.pos << " " << c.state;
}

// The progress window shown over the application's window mirrors on that
// window's taskbar button (an owned window has none); the component follows
// the bar's changes through its hook.
TEST(TaskbarProgress, MirrorsTheBarOnTheRootOwnersButton) {
  ui::TForm main;
  main.SetCaption(L"Principal");
  main.Show();
  ui::Application().ProcessMessages();
  auto w = CreateMessageProgress(L"Cópia", L"Copiando...", false, true);
  ASSERT_EQ(GetWindow(w->Handle(), GW_OWNER), main.Handle());
  TTaskbarListProgress& taskbar = *w->TaskbarListProgress1;
  EXPECT_EQ(taskbar.TaskbarEntry(), main.Handle());
  w->ProgressBar->SetRange(0, 40);
  w->ProgressBar->SetPosition(10);
  ui::Application().ProcessMessages();  // the posted update runs here
  EXPECT_EQ(taskbar.Max(), 40);
  EXPECT_EQ(taskbar.Position(), 10);
  taskbar.SetTaskBarEntryHandle(w->Handle());
  EXPECT_EQ(taskbar.TaskbarEntry(), w->Handle());
  w.reset();
  ui::Application().ProcessMessages();
}

// The extraction with neither label nor bar opens "Compactação"; its Cancel
// button cancels through the test driver.
TEST(ExtractArchiveWindow, CancelButtonOfTheOwnProgressWindowCancels) {
  test::ProvisioningSandbox box;
  auto bytes = EmbeddedArchiveLibrary();
  WriteFileBytes(box.Prog() + L"7z.dll", bytes.data(), bytes.size());
  EnsureArchiveLibrary();
  test::ScratchFolder dir;
  test::WriteText(dir / L"a.txt", std::string(200000, 'a'));
  archive::CreateZip(*archive::CurrentLibrary(), dir / L"x.zip", {{dir / L"a.txt", L"a.txt"}}, L"");
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ui::testing::UiDriver driver;
  std::wstring shown;
  driver.When(L"Compactação").Read(&shown).Press(L"BtnCancel").Do([gate](ui::testing::WindowView&) { SetEvent(gate); });
  auto hold = [gate](TCompressProgress& w) {
    w.Arquivo().SetOnProgress([&w, gate](std::uint64_t v, std::uint64_t m) {
      w.HandleProgress(v, m);
      WaitForSingleObject(gate, 20000);
    });
  };
  test::ScratchFolder out;
  try {
    ExtractArchive(dir / L"x.zip", out.Path(), L"", hold, {}, {}, nullptr, nullptr, nullptr, false);
    ADD_FAILURE() << "no cancel error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Operação cancelada pelo usuário");
  }
  CloseHandle(gate);
  driver.Verify();
  EXPECT_THAT(WideToUtf8(shown), ::testing::HasSubstr("Compactando arquivo..."));
}

}  // namespace
}  // namespace qrx
