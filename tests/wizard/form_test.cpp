// The wizard form: pages, navigation, checks before leaving a page, the
// close questions and the completion page. The form is driven through its
// handlers; the message dialogs it opens are answered by the test driver.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "WizardFakes.h"
#include "archive/QRXZip.h"
#include "definition/InstallConsts.h"
#include "dialogs/QRXError.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "ui/TestDriver.h"
#include "QRXSettings.h"
#include "support/HandOver.h"
#include "wizard/UnitInstallInfo.h"
#include "wizard/WizardLinks.h"

using namespace qrx;
using namespace qrx::ui;
using namespace qrx::ui::testing;
using namespace qrx::wizardtest;
using ::testing::HasSubstr;

namespace {

class FormTest : public ::testing::Test {
 protected:
  std::wstring root, package, previous;
  std::wstring product = L"Produto Teste Assistente";
  FakeServices services;
  std::unique_ptr<TFormInstallInfo> form;

  // Services whose archive extraction is the real adapter's; onPoll runs at
  // every poll of the extraction's cancel query.
  struct RealArchiveServices : FakeServices {
    std::function<void()> onPoll;
    bool ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& names, std::wstring& error) override {
      TExtractCall watched = call;
      watched.IsCancelled = [&] {
        if (onPoll) onPoll();
        return call.IsCancelled();
      };
      return TInstallServices::ExtractArchive(watched, names, error);
    }
  };
  // The wizard over a package of app.exe and the archive entry `archive`
  // (unpacked into the destination), with these services; returns the
  // destination, made and entered on the folders page.
  std::wstring MakeWithArchive(const std::wstring& archive, TInstallServices& with) {
    Make(L"Pasta=Q\r\nMenu=M\r\nAplicativo=app.exe\r\n",
         L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n" + archive + L"=1;;1;1;1\r\n", &with);
    const std::wstring dest = root + L"destino\\";
    CreateDirectoryW(dest.c_str(), nullptr);
    form->EditPastaDestino->SetText(dest);
    return dest;
  }

  // The program's carried 7-Zip library, provided in root\\lib\\ (no download).
  void UseCarriedArchiveLibrary() {
    const std::wstring lib = root + L"lib\\";
    CreateDirectoryW(lib.c_str(), nullptr);
    ResetArchiveEnvironment();
    ArchiveEnvironment().ProgramFolder = lib;
    ArchiveEnvironment().SystemFolder = lib;
    ArchiveEnvironment().DownloadFile = [](const std::wstring&, const std::wstring&, bool, unsigned) { return 1; };
    ArchiveEnvironment().ShowError = [](const std::wstring& m) { ADD_FAILURE() << WideToUtf8(m); };
    ASSERT_TRUE(ProvideArchiveLibraryAtStart());
    EnsureArchiveLibrary();
  }

  void SetUp() override {
    root = GetSpecialFolder(sfTemp) + L"qrx_wizform_" + NewGuidText() + L"\\";
    package = root + L"pkg\\";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(package.c_str(), nullptr);
    services.regRoot = L"\\Software\\Quarix\\Tests\\" + NewGuidText() + L"\\";
  }
  void TearDown() override {
    form.reset();
    try {
      DeleteFolderTree(root);
    } catch (...) {
    }
    TQRXRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    reg.DeleteKey(ExcludeTrailingBackslash(services.regRoot));
    reg.SetRootKey(HKEY_CURRENT_USER);
    reg.DeleteKey(L"\\Software\\Quarix\\Uninstall\\" + product);
  }

  void Make(const std::wstring& header, const std::wstring& details = L"", TInstallServices* with = nullptr) {
    WriteIniFile(package + L"Install.ini", L"[Instalação]\r\nNome=" + product + L"\r\n" + header + details);
    form = std::make_unique<TFormInstallInfo>(package, previous, with ? with : &services);
    form->Step = 1;
    form->ShowStep();
  }
  int VisiblePanel() const {
    for (int i = 0; i < 6; ++i)
      if (form->Panels[i]->Visible()) return i + 1;
    return 0;
  }
};

TEST_F(FormTest, LayoutAndTexts) {
  Make(L"Pasta=Quarix\\Sistema\r\nMenu=Quarix\r\n");
  EXPECT_EQ(form->ClientWidth(), 467);
  EXPECT_EQ(form->ClientHeight(), 289);
  EXPECT_EQ(form->Caption(), L"Instalação do " + product + L" - Quarix");
  EXPECT_EQ(Application().Title(), L"Instalação do " + product);
  EXPECT_EQ(form->Label1->Caption(), L"Bem vindo ao programa de instalação do\r" + product +
                                         L".\r\rO instalador irá guiá-lo durante a instalação deste programa no seu computador.");
  EXPECT_EQ(form->Label6->Caption(), L"Configure as pastas onde o " + product + L" será instalado.");
  EXPECT_EQ(form->BtnPrior->Caption(), L"<  Voltar");
  EXPECT_EQ(form->BtnNext->Caption(), L"Avançar  >");
  EXPECT_EQ(form->BtnCancel->Caption(), L"Cancelar");
  EXPECT_FALSE(form->BtnPrior->Enabled());
  EXPECT_EQ(VisiblePanel(), 1);
  // The destination proposed: program files folder followed by Pasta.
  EXPECT_EQ(form->EditPastaDestino->Text(), GetSpecialFolder(sfProgramFiles) + L"Quarix\\Sistema");
  EXPECT_EQ(previous, GetSpecialFolder(sfProgramFiles) + L"Quarix\\Sistema");
  EXPECT_EQ(form->EditFolder->Text(), L"Quarix");
  // Providers for the path macros.
  EXPECT_EQ(GetFileTypePath(7, L""), IncludeTrailingBackslash(GetSpecialFolder(sfPrograms) + L"Quarix"));
}

// Without a read-me, page 2 is passed over in both directions.
TEST_F(FormTest, ReadMePageSkippedBothWays) {
  Make(L"Pasta=Q\r\nMenu=\r\nReadme=naoexiste.txt\r\n");
  form->BtnNextClick();
  EXPECT_EQ(form->Step, 3);
  EXPECT_EQ(VisiblePanel(), 3);
  // An empty Menu disables the start-menu edit and the folder list.
  EXPECT_FALSE(form->EditFolder->Enabled());
  EXPECT_FALSE(form->ListFolders->Enabled());
  EXPECT_TRUE(form->EditPastaDestino->Enabled());
  form->BtnPriorClick();
  EXPECT_EQ(form->Step, 1);
  EXPECT_EQ(VisiblePanel(), 1);
  EXPECT_FALSE(form->BtnPrior->Enabled());
}

// A read-me with the terms box unchecked keeps the user on page 2.
TEST_F(FormTest, TermsMustBeAccepted) {
  std::string readme = "\xEF\xBB\xBFLinha um\r\nLinha dois ç\r\n";
  WriteText(package + L"leia.txt", readme);
  Make(L"Pasta=Q\r\nMenu=M\r\nReadme=leia.txt\r\n");
  form->BtnNextClick();
  ASSERT_EQ(form->Step, 2);
  EXPECT_THAT(WideToUtf8(form->MemoInfo->Text()), HasSubstr("Linha dois ç"));
  {
    UiDriver ui;
    ui.When(L"Você deve aceitar os termos de condição de uso para continuar.").Press(L"OK");
    form->BtnNextClick();
  }
  EXPECT_EQ(form->Step, 2);
  form->CheckOk->SetChecked(true);
  form->BtnNextClick();
  EXPECT_EQ(form->Step, 3);
  form->BtnPriorClick();
  EXPECT_EQ(form->Step, 2);  // the page has text: no skip going back
}

// A destination that does not exist: the long question; Cancel stays, OK
// moves on to the confirmation page with its summary.
TEST_F(FormTest, MissingDestinationAsks) {
  Make(L"Pasta=Q\r\nMenu=Quarix\\Sistema\r\n");
  form->BtnNextClick();
  ASSERT_EQ(form->Step, 3);
  const std::wstring dest = root + L"nova";
  form->EditPastaDestino->SetText(dest);
  {
    UiDriver ui;
    ui.When(L"não existe").Do([&](WindowView& w) {
      EXPECT_THAT(WideToUtf8(w.AllText()), HasSubstr(WideToUtf8(L"A pasta destino " + dest + L" não existe.")));
      EXPECT_THAT(WideToUtf8(w.AllText()), HasSubstr("Deseja continuar e criá-la automaticamente"));
      w.Press(L"Cancel");
    });
    form->BtnNextClick();
  }
  EXPECT_EQ(form->Step, 3);
  {
    UiDriver ui;
    ui.When(L"não existe").Press(L"OK");
    form->BtnNextClick();
  }
  EXPECT_EQ(form->Step, 4);
  auto lines = form->MemoStartCopy->Lines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[1], L"O " + product + L" será instalado na pasta:");
  EXPECT_EQ(lines[2], L"> " + dest);
  EXPECT_EQ(lines[5], L"> Quarix\\Sistema");
  EXPECT_EQ(lines[8], L"> Completo");

  // An existing, writable folder passes without a question.
  form->BtnPriorClick();
  form->EditPastaDestino->SetText(root);
  form->BtnNextClick();
  EXPECT_EQ(form->Step, 4);
}

// The destination field: blanks typed at its end are not read back, Enter
// moves to the next field without pressing Next, "..." opens the folder
// dialog, and a folder without drive or share is refused on page 3.
TEST_F(FormTest, DestinationFieldAndFullPathCheck) {
  Make(L"Pasta=Q\r\nMenu=M\r\n");
  form->Show();
  form->BtnNextClick();
  ASSERT_EQ(form->Step, 3);
  ::SetFocus(form->EditPastaDestino->Handle());
  form->EditPastaDestino->SelectAll();
  TypeText(root + L"dest  ");
  EXPECT_EQ(form->EditPastaDestino->Text(), root + L"dest");
  SendKey(VK_RETURN);
  EXPECT_EQ(GetFocus(), form->EditFolder->Handle());
  EXPECT_EQ(form->Step, 3);
  {
    UiDriver ui;
    ui.When(L"Pasta de instalação do " + product + L":").Press(L"Cancel");
    form->EditPastaDestino->ButtonClick();
  }
  EXPECT_EQ(form->EditPastaDestino->Text(), root + L"dest");

  for (const wchar_t* relative : {L"Quarix\\Sistema", L"\\Quarix\\Sistema", L"C:Quarix", L""}) {
    form->EditPastaDestino->SetText(relative);
    UiDriver ui;
    ui.When(L"não é um caminho completo").Press(L"OK");
    form->BtnNextClick();
    EXPECT_EQ(form->Step, 3) << WideToUtf8(relative);
  }
  form->EditPastaDestino->SetText(root);
  form->BtnNextClick();
  EXPECT_EQ(form->Step, 4);
}

TEST(WizardHelpers, FullFolderPaths) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"C:\\Quarix", true},       {L"d:/Quarix", true},          {L"C:\\", true},
      {L"\\\\srv\\share", true}, {L"\\\\srv\\share\\Q", true}, {L"C:Quarix", false},
      {L"Quarix\\Sistema", false}, {L"\\Quarix", false},          {L"\\\\srv", false},
      {L"\\\\srv\\", false},     {L"\\\\\\share", false},     {L"1:\\x", false},
      {L"", false},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(IsFullFolderPath(path), full) << WideToUtf8(path);
}

// Every fixed label shows its whole text at the fonts in use, also with a
// long product name; the fields a taller heading pushes down stay on the page.
TEST_F(FormTest, EveryTextFitsItsLabel) {
  product = L"Sistema Integrado de Gestão Empresarial Quarix para Contabilidade, Estoque e Folha de Pagamento";
  Make(L"Pasta=Q\r\nMenu=M\r\n");
  EXPECT_THAT(ClippedLabels(*form), ::testing::IsEmpty());
  EXPECT_GE(form->Label4->Top(), form->Label6->Top() + form->Label6->Height() - 1);
  EXPECT_GE(form->MemoStartCopy->Top(), form->Label9->Top() + form->Label9->Height());
  EXPECT_LE(form->ListFolders->Top() + form->ListFolders->Height(), form->Panels[2]->Height());
  EXPECT_GE(form->ListFolders->Height(), 3 * 13);
}

TEST_F(FormTest, ListFoldersKeepsLastLevel) {
  Make(L"Pasta=Q\r\nMenu=Quarix\\Sistema\r\n");
  form->ListFolders->SetItems({L"Acessórios", L"Outros"});
  form->ListFolders->SetItemIndex(0);
  form->ListFoldersClick();
  EXPECT_EQ(form->EditFolder->Text(), L"Acessórios\\Sistema");
  form->EditFolder->SetText(L"Sistema");
  form->ListFoldersClick();
  EXPECT_EQ(form->EditFolder->Text(), L"Acessórios");
}

// Closing outside page 5 asks, Cancel focused; Cancel keeps the wizard open.
TEST_F(FormTest, CloseQuestion) {
  Make(L"Pasta=Q\r\nMenu=M\r\n");
  form->BtnNextClick();
  {
    UiDriver ui;
    ui.When(L"Tem certeza que deseja encerrar o programa de instalação?").Do([](WindowView& w) {
      EXPECT_EQ(w.FocusedName(), L"Cancel");
      w.Press(L"Cancel");
    });
    EXPECT_FALSE(form->CloseQuery());
  }
  {
    UiDriver ui;
    ui.When(L"Tem certeza que deseja encerrar").Press(L"OK");
    EXPECT_TRUE(form->CloseQuery());
  }
}

// On page 5 the close box (and Cancel) asks twice; only two OKs cancel, and
// the close itself is never refused.
TEST_F(FormTest, CancelQuestionsOnProgressPage) {
  Make(L"Pasta=Q\r\nMenu=M\r\n");
  form->Step = 5;
  {
    UiDriver ui;
    ui.When(L"Você deseja cancelar o processo de instalação do " + product + L"?").Press(L"OK");
    ui.When(L"Você tem certeza que deseja cancelar o processo de instalação do " + product + L"?").Press(L"Cancel");
    EXPECT_TRUE(form->CloseQuery());
  }
  EXPECT_FALSE(form->CopyCancelled());
  {
    UiDriver ui;
    ui.When(L"Você deseja cancelar").Press(L"OK");
    ui.When(L"Você tem certeza").Press(L"OK");
    EXPECT_TRUE(form->CloseQuery());
  }
  EXPECT_TRUE(form->CopyCancelled());
}

// While the actions run, every close attempt asks again until the user
// confirms; a "no" leaves the run going and no result behind. The question
// says that the run stops after the current action and that what the
// actions did stays. Once confirmed, closing asks nothing more, the next
// action does not run and the run undoes its files.
TEST_F(FormTest, CancelAsksOnEveryAttemptWhileRunning) {
  Make(L"Pasta=Q\r\nMenu=M\r\nAplicativo=app.exe\r\n",
       L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n[Ações]\r\nA=1;nada.exe;0;setup.exe\r\nB=1;nada.exe;0;outro.exe\r\n");
  WriteText(package + L"app.exe", "MZ");
  WriteText(package + L"setup.exe", "MZ");
  WriteText(package + L"outro.exe", "MZ");
  form->EditPastaDestino->SetText(root + L"destino");
  UiDriver ui;
  const std::wstring ask = L"Deseja interromper a instalação do " + product +
                           L" depois da ação em andamento?\r\n\r\nAs ações já executadas não serão desfeitas.";
  ui.When(ask).Press(L"Cancel");
  ui.When(ask).Press(L"Cancel");
  ui.When(ask).Press(L"OK");
  std::vector<int> results;
  int runs = 0;
  services.onRun = [&]() {
    if (++runs > 1) return;
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);  // no
    results.push_back(form->ModalResult());
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);  // no
    results.push_back(form->ModalResult());
    EXPECT_FALSE(form->CopyCancelled());
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);  // yes
    results.push_back(form->ModalResult());
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);  // asks nothing more
  };
  form->Step = 4;
  form->BtnNextClick();
  ui.Verify();
  EXPECT_THAT(results, ::testing::ElementsAre(mrNone, mrNone, mrCancel));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(form->CopyCancelled());
  EXPECT_EQ(form->ExitCode, 1602);  // cancelled by the user
  EXPECT_FALSE(FileExists(root + L"destino\\app.exe"));
}

// The real archive adapter inside the wizard: the extraction shows in the
// progress page's label and file bar, with no window of its own, and a
// cancel confirmed while an archive unpacks undoes the run: the earlier
// files (one replaced by a copy, one by an item of the archive) come back.
TEST_F(FormTest, ArchiveUnpacksInsideWizardAndCancelRollsBack) {
  ASSERT_NO_FATAL_FAILURE(UseCarriedArchiveLibrary());
  std::string noise(8 << 20, '\0');
  std::uint32_t seed = 12345;
  for (auto& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  WriteText(root + L"item.txt", "item novo");
  WriteText(root + L"grande.bin", noise);
  archive::CreateZip(*archive::CurrentLibrary(), package + L"dados.zip",
                     {{root + L"item.txt", L"item.txt"}, {root + L"grande.bin", L"Sub\\grande.bin"}}, L"");
  WriteText(package + L"app.exe", "MZ novo");

  RealArchiveServices real;
  const std::wstring dest = MakeWithArchive(L"dados.zip", real);
  WriteText(dest + L"app.exe", "MZ antigo");
  WriteText(dest + L"item.txt", "do usuario");

  UiDriver ui;
  ui.When(L"Você deseja cancelar").Press(L"OK");
  ui.When(L"Você tem certeza").Press(L"OK");
  bool ownWindow = false;
  std::wstring label;
  real.onPoll = [&]() {
    if (!label.empty()) return;
    label = form->LabelProgress->Caption();
    ownWindow = FindWindowW(nullptr, L"Compactação") != nullptr;
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  };
  form->Step = 4;
  try {
    form->BtnNextClick();
    ADD_FAILURE() << "the cancelled extraction raised nothing";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), kOperacaoCancelada);
  }
  ui.Verify();
  EXPECT_EQ(label, L"Descompactando...");
  EXPECT_FALSE(ownWindow);
  EXPECT_EQ(form->ExitCode, 1602);  // cancelled by the user
  EXPECT_EQ(ReadFileBytes(dest + L"app.exe").size(), 9u);
  EXPECT_EQ(ReadFileBytes(dest + L"item.txt").size(), 10u);
  EXPECT_FALSE(DirectoryExists(dest + L"Sub"));
  EXPECT_FALSE(FileExists(dest + L"dados.zip"));
  form.reset();
  archive::SetCurrentLibrary(nullptr);
  ResetArchiveEnvironment();
}

// An archive whose folder has a record of its own before its files (as
// many zip writers make them): the folder is made, not taken for a file to
// place, and the run completes on its first try.
TEST_F(FormTest, ArchiveWithAFolderRecordInstallsOnTheFirstTry) {
  ASSERT_NO_FATAL_FAILURE(UseCarriedArchiveLibrary());
  // "modelos/" is the folder's own record, before the folder's file.
  const std::vector<std::uint8_t> zip =
      test::MakeStoredZip({{"modelos/", ""}, {"modelos/recibo.txt", "recibo"}, {"clientes.csv", "a;b"}});
  WriteFileBytes(package + L"Dados.zip", zip.data(), zip.size());
  WriteText(package + L"app.exe", "MZ");

  RealArchiveServices real;
  const std::wstring dest = MakeWithArchive(L"Dados.zip", real);
  {
    // No window is expected: the Retry/Cancel question of a failed
    // extraction fails the test and is closed.
    UiDriver ui(std::chrono::seconds(5));
    form->Step = 4;
    try {
      form->BtnNextClick();
    } catch (const Exception&) {
    }
    EXPECT_FALSE(ui.TimedOut());
  }
  EXPECT_EQ(form->ExitCode, 1);
  EXPECT_TRUE(DirectoryExists(dest + L"modelos"));
  EXPECT_FALSE(FileExists(dest + L"modelos"));
  const auto recibo = ReadFileBytes(dest + L"modelos\\recibo.txt");
  EXPECT_EQ(std::string(recibo.begin(), recibo.end()), "recibo");
  const auto clientes = ReadFileBytes(dest + L"clientes.csv");
  EXPECT_EQ(std::string(clientes.begin(), clientes.end()), "a;b");
  form.reset();
  archive::SetCurrentLibrary(nullptr);
  ResetArchiveEnvironment();
}

// Next on page 4 runs the installation; a completed run gives exit code 1.
TEST_F(FormTest, InstallRunFromConfirmationPage) {
  Make(L"Pasta=Q\r\nMenu=M\r\nAplicativo=app.exe\r\n", L"[Arquivos]\r\napp.exe=1;;1;1;0\r\n");
  WriteText(package + L"app.exe", "MZ");
  form->EditPastaDestino->SetText(root + L"destino");
  form->Step = 4;
  form->BtnNextClick();
  EXPECT_EQ(form->ExitCode, 1);
  EXPECT_FALSE(form->BtnNext->Enabled());
  EXPECT_FALSE(form->BtnPrior->Enabled());
  EXPECT_TRUE(FileExists(root + L"destino\\app.exe"));
  EXPECT_TRUE(FileExists(package + L"caminho.ini"));
  EXPECT_FALSE(form->OnCloseQuery);  // closing no longer asks
}

// Page 6: the registration runs first; both options true end with only
// "Executar o programa." checked; Cancel becomes "Finalizar".
TEST_F(FormTest, CompletionPage) {
  Make(L"Pasta=Q\r\nMenu=M\r\nAplicativo=app.exe\r\n[Opções]\r\nReiniciar=1\r\nExecutar=1\r\n");
  WriteText(package + L"caminho.ini", "[Instalacao]\r\nDiretorio=C:\\destino\\\r\nMenu=Escolhido\r\n");
  form->Step = 6;
  form->ShowStep();
  EXPECT_EQ(VisiblePanel(), 6);
  EXPECT_TRUE(form->CheckRun->Checked());
  EXPECT_FALSE(form->CheckRestart->Checked());
  EXPECT_TRUE(form->CheckRun->Enabled());
  EXPECT_EQ(form->BtnCancel->Caption(), L"Finalizar");
  EXPECT_TRUE(form->BtnCancel->Enabled());
  EXPECT_FALSE(form->BtnNext->Enabled());
  EXPECT_EQ(form->LabelProgress->Caption(), L"Finalizado com sucesso...");
  EXPECT_EQ(form->EditPastaDestino->Text(), L"C:\\destino\\");
  EXPECT_EQ(form->EditFolder->Text(), L"Escolhido");
  form->CheckRestart->SetChecked(true);
  EXPECT_FALSE(form->CheckRun->Checked());
  form->BtnCancelClick();
  EXPECT_THAT(services.commands, ::testing::ElementsAre(L"<restart>"));
}

// The maker's link opens in the desktop user's session: the launcher opens
// it itself; the elevated copy only hands it to the launcher, whose opener
// runs it, and never starts a browser of its own.
TEST_F(FormTest, MakerLinkOpensOnlyAsTheDesktopUser) {
  Make(L"");
  std::vector<std::wstring> direct, handed;
  auto savedOpener = wizardlinks::ShellOpener();
  wizardlinks::ShellOpener() = [&](HWND, const std::wstring& url) { direct.push_back(url); };
  handover::SetOpenSink([&](const std::wstring& url) { handed.push_back(url); });
  struct Restore {
    std::function<void(HWND, const std::wstring&)> opener;
    ~Restore() {
      wizardlinks::ShellOpener() = opener;
      handover::SetOpenSink(nullptr);
      handover::Disconnect();
    }
  } restore{savedOpener};

  form->Label2Click();  // launcher
  EXPECT_EQ(direct, std::vector<std::wstring>{settings::MakerUrl});

  const std::wstring launcherFolder = GetSpecialFolder(sfTemp) + L"QRXInst_" + NewGuidText() + L"\\";
  handover::TChannelServer launcher(handover::ChannelName(launcherFolder));
  launcher.Start();
  ASSERT_TRUE(handover::Connect(launcherFolder));  // from here on, the elevated copy
  form->Label2Click();
  handover::Disconnect();
  launcher.Finish(GetCurrentProcessId());
  EXPECT_EQ(handed, std::vector<std::wstring>{settings::MakerUrl});
  EXPECT_EQ(direct.size(), 1u);
}

TEST(WizardHelpers, ReadMeEncodings) {
  std::wstring file = GetSpecialFolder(sfTemp) + L"qrx_readme_" + NewGuidText() + L".txt";
  const std::pair<std::string, std::wstring> cases[] = {
      {"\xEF\xBB\xBF" "a\xC3\xA7", L"aç"},
      {std::string("\xFF\xFE" "a\0\xE7\0", 6), L"aç"},
      {std::string("\xFE\xFF\0a\0\xE7", 6), L"aç"},
  };
  for (const auto& [bytes, text] : cases) {
    WriteText(file, bytes);
    EXPECT_EQ(LoadReadMeText(file), text);
  }
  DeleteFileW(file.c_str());
}

}  // namespace
