// The uninstaller's windows driven in this process: places and captions,
// the close refusal and saving the log.
#include <gtest/gtest.h>

#include "support/Strings.h"
#include "ui/TestDriver.h"
#include "uninstaller/UnitLog.h"
#include "uninstaller/UnitMain.h"
#include "BuildPaths.h"
#include "Product.h"

using namespace qrx;
using namespace qrx::ui::testing;

TEST(UninstallerForms, MainWindowLayoutAndCloseRefusal) {
  qrx::test::Product p(L"Forms");
  p.Install();
  TFormMain form(p.name);
  EXPECT_EQ(form.Caption(), L"Desinstalar programa");
  struct Place {
    ui::TControl* c;
    int l, t, w, h;
  } places[] = {{form.QRXImage, 9, 18, 51, 43},       {form.Image1, 25, 34, 32, 32},
                {form.LabelPrograma, 72, 8, 313, 33}, {form.ProgressBar, 72, 45, 313, 17},
                {form.LabelStatus, 72, 66, 313, 17},  {form.Bevel1, 8, 81, 377, 10},
                {form.BtnDetalhes, 184, 97, 97, 25},  {form.BtnOk, 288, 97, 97, 25}};
  for (const Place& pl : places) {
    SCOPED_TRACE(pl.c->Name());
    EXPECT_EQ(pl.c->Left(), pl.l);
    EXPECT_EQ(pl.c->Top(), pl.t);
    EXPECT_EQ(pl.c->Width(), pl.w);
    EXPECT_EQ(pl.c->Height(), pl.h);
  }
  EXPECT_NE(form.QRXImage->Bitmap(), nullptr);  // the maker's logo
  EXPECT_EQ(form.LabelPrograma->Caption(), L"Removendo programa:\r\n");
  EXPECT_EQ(form.LabelStatus->Caption(), L"Verificando configurações de desinstalação...");
  EXPECT_FALSE(form.BtnOk->Enabled());
  EXPECT_FALSE(form.BtnDetalhes->Visible());
  RECT rc;
  GetClientRect(form.Handle(), &rc);
  EXPECT_EQ(rc.right, 392);
  EXPECT_EQ(rc.bottom, 129);
  EXPECT_EQ(GetWindowLongW(form.Handle(), GWL_STYLE) & WS_SYSMENU, 0);

  UiDriver driver;
  driver.WhenCaption(L"Confirm")
      .Do([&](WindowView&) {
        // Closing the main window is refused while it waits for the answer.
        SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindowVisible(form.Handle()));
        EXPECT_EQ(form.LabelPrograma->Caption(), L"Desinstalar:\r" + p.name);
      })
      .Press(L"Cancel");
  form.ShowModal();
  driver.Verify();
  EXPECT_TRUE(form.CloseAllowed());
  EXPECT_TRUE(FileExists(p.exe));
}

// A product name too long for two lines: the heading grows and the window
// with it, so every label shows its whole text.
TEST(UninstallerForms, LongProductNameFitsTheHeading) {
  qrx::test::Product p(L"Sistema Integrado de Gestão Empresarial para Contabilidade e Folha de Pagamento");
  p.Install();
  TFormMain form(p.name);
  UiDriver driver;
  driver.WhenCaption(L"Confirm")
      .Do([&](WindowView&) {
        EXPECT_TRUE(ClippedLabels(form).empty());
        EXPECT_GT(form.LabelPrograma->Height(), 33);
        EXPECT_GE(form.ProgressBar->Top(), form.LabelPrograma->Top() + form.LabelPrograma->Height());
        EXPECT_EQ(form.BtnOk->Top() + form.BtnOk->Height() + 7, form.ClientHeight());
      })
      .Press(L"Cancel");
  form.ShowModal();
  driver.Verify();
}

TEST(UninstallerForms, LogWindowShowsAndSavesTheLines) {
  std::vector<std::wstring> lines = {L"Deletando arquivo C:\\a\\Ελληνικά.txt... OK",
                                     L"Deletando pasta C:\\a\\... Erro: Acesso negado."};
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring file = std::wstring(tmp) + L"qrx_log_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  auto saved = TFormLog::PromptSaveFile;
  TFormLog::PromptSaveFile = [&](HWND, std::wstring& name) {
    name = file;
    return true;
  };
  UiDriver driver;
  driver.WhenCaption(L"Log")
      .Expect([&](WindowView& w) {
        auto* form = w.FormAs<TFormLog>();
        ASSERT_NE(form, nullptr);
        RECT rc;
        GetClientRect(w.Handle(), &rc);
        EXPECT_EQ(rc.right, 328);
        EXPECT_EQ(rc.bottom, 176);
        EXPECT_EQ(form->MemoLog->Lines(), lines);
        EXPECT_TRUE(form->BtnOk->Default());
        EXPECT_TRUE(form->BtnOk->Cancel());
        EXPECT_EQ(form->BtnSave->Caption(), L"Salvar...");
      })
      .Press(L"BtnSave")
      .Press(L"BtnOk");
  ShowLog(lines);
  driver.Verify();
  TFormLog::PromptSaveFile = saved;
  std::vector<std::uint8_t> bytes = ReadFileBytes(file);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text, "\xEF\xBB\xBF" + WideToUtf8(lines[0] + L"\r\n" + lines[1] + L"\r\n"));
  DeleteFileW(file.c_str());
}

// The whole window with the program-list deletion refused to this process:
// the real elevated start of QRXUninstall.exe (Wine has no UAC prompt, so
// "runas" starts it at once) removes the entry and the run ends as usual;
// when that start fails, the summary counts the error, the details say why
// and the window never reports a plain success.
TEST(UninstallerForms, RefusedProgramListEntry) {
  struct Case {
    const char* what;
    bool startable;
  } cases[] = {{"elevated copy runs", true}, {"elevated copy can't start", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qrx::test::Product p(L"FormsElevar");
    p.Install();
    TFormMain form(p.name);
    form.ElevatedProgram =
        c.startable ? qrx::test::BuildPath(QRX_UNINSTALL_EXE) : p.root + L"QRXUninstall_ausente.exe";
    form.Uninstaller().DeleteEntry = [](const std::wstring&) { return static_cast<DWORD>(ERROR_ACCESS_DENIED); };
    UiDriver driver;
    driver.WhenCaption(L"Confirm").Press(L"OK");
    if (!c.startable) driver.When(L"Houve(ram) 001 erro(s)").Press(L"OK");
    std::wstring status;
    form.OnStart = [&, start = form.OnStart] {
      start();
      status = form.LabelStatus->Caption();
      form.BtnOk->Click();
    };
    form.ShowModal();
    driver.Verify();
    const std::wstring& last = form.Uninstaller().Log().back();
    if (c.startable) {
      EXPECT_EQ(status, L"Operação finalizada!");
      EXPECT_EQ(last, TUninstaller::EntryLineText() + L" OK");
      EXPECT_EQ(p.KeysExist().to_ulong(), 0u);
    } else {
      EXPECT_EQ(status, L"Operação finalizada com erros!");
      EXPECT_EQ(last.rfind(TUninstaller::EntryLineText() + L" Erro: ", 0), 0u) << WideToUtf8(last);
      EXPECT_EQ(p.KeysExist().to_ulong(), 7u);
    }
  }
}
