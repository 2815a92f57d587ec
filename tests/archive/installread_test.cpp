// The start-up unpacking (UnitInstallRead) and the package builder that makes
// its input: ZIPDATA written to Data.zip, unpacked with the package password,
// PackageSize, the failure messages, Data.zip removed on every path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "bootstrap/UnitInstallRead.h"
#include "support/Strings.h"
#include "../../tools/QRXPack/PackBuilder.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

using test::ProvisioningSandbox;
using test::ScratchFolder;

// A scripted window: records messages and errors, cancels on request.
class FakeView : public IInstallReadView {
 public:
  // Each call appends, so the tests can compare the whole sequence of messages shown during
  // unpacking, in order.
  void SetMessage(const std::wstring& t) override { Messages.push_back(t); }
  // Returns a real label owned by form_, so code that writes into the label directly still has a
  // control to write to.
  ui::TLabel* MessageLabel() override { return &label_; }
  void SetProgress(int p) override { Progress.push_back(p); }
  // Read on every query, so setting Cancel to true before UnpackPackage makes the first check see
  // a cancel.
  bool CancelRequested() override { return Cancel; }
  void ProcessMessages() override {}
  void ShowError(const std::wstring& t) override { Errors.push_back(t); }
  std::vector<std::wstring> Messages, Errors;
  std::vector<int> Progress;
  bool Cancel = false;

 private:
  ui::TForm form_;
  // label_ is built with &form_ as its owner, so form_ must stay declared above it: members are
  // initialized in declaration order.
  ui::TLabel label_{&form_};
};

class InstallReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The embedded archive library is written into the sandbox's program folder before
    // EnsureArchiveLibrary runs, so that call finds a usable copy there.
    auto bytes = EmbeddedArchiveLibrary();
    WriteFileBytes(box_.Prog() + L"7z.dll", bytes.data(), bytes.size());
    EnsureArchiveLibrary();
    product_ = test::MakeFolder(dir_ / L"product");
    // Install.ini lists prog.exe and dados\tabela.txt under [Arquivos] and names LeiaMe.txt as the
    // read-me; with Install.ini itself these make up the package whose size the first test sums.
    test::WriteText(product_ + L"Install.ini",
                    "[Instala\xE7\xE3o]\r\nNome=Demo\r\nReadme=LeiaMe.txt\r\n[Arquivos]\r\nprog.exe=1;;1;1;0\r\n"
                    "dados\\tabela.txt=1;;1;1;0\r\n");
    test::WriteText(product_ + L"LeiaMe.txt", "Leia-me");
    // Sizes of 50000 and 1234 bytes are distinct, so a missing or doubled file shows up in the
    // PackageSize sum.
    test::WriteText(product_ + L"prog.exe", std::string(50000, 'p'));
    test::MakeFolder(product_ + L"dados");
    test::WriteText(product_ + L"dados\\tabela.txt", std::string(1234, 't'));
    // temp_ is the folder UnpackPackage writes into; the tests inspect it afterwards for leftovers
    // such as Data.zip.
    temp_ = test::MakeFolder(dir_ / L"temp");
  }
  void TearDown() override {
    // Frees the carrier loaded as a data file; module_ stays null in tests that never build one.
    if (module_) FreeLibrary(module_);
  }

  // An executable that carries the package as ZIPDATA, loaded as data.
  HMODULE PackageModule(const std::wstring& password) {
    // Builds the package zip with the given password, writes it as a resource into carrier.exe
    // made from ModuleFileName(), and loads that file as data so its resources can be read without
    // running it; module_ keeps the handle for TearDown.
    std::wstring zip = dir_ / L"pkg.zip";
    pack::BuildPackageZip(product_, zip, password);
    std::wstring exe = dir_ / L"carrier.exe";
    pack::WritePackageResource(ModuleFileName(), exe, zip);
    module_ = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module_;
  }

  ProvisioningSandbox box_;
  ScratchFolder dir_;
  std::wstring product_, temp_;
  HMODULE module_ = nullptr;
};

// The launcher unpacks only what it reads itself (Install.ini and the
// read-me): the rest of the package stays in the program.
TEST_F(InstallReadTest, UnpacksOnlyWhatTheLauncherReadsAndSumsThePackageSize) {
  // A nonzero starting value, so the exact total expected below shows the earlier value is not
  // kept.
  HMODULE m = PackageModule(settings::PackagePassword);
  ASSERT_TRUE(m);
  FakeView view;
  PackageSize = 12345;
  // 1 is the success result; every failure and cancel test below expects 2.
  EXPECT_EQ(UnpackPackage(view, temp_, m), 1);
  EXPECT_TRUE(view.Errors.empty()) << WideToUtf8(view.Errors.empty() ? L"" : view.Errors[0]);
  // Worked sum: 50000 (prog.exe) + 1234 (tabela.txt) + 7 ("Leia-me") + Install.ini's byte count,
  // so every file of the package counts even though only two are unpacked.
  EXPECT_EQ(PackageSize, 50000u + 1234u + 7u + ReadFileBytes(product_ + L"Install.ini").size());
  EXPECT_THAT(test::ListTree(temp_), ::testing::UnorderedElementsAre(L"Install.ini", L"LeiaMe.txt"));
  EXPECT_FALSE(FileExists(temp_ + L"Data.zip"));
  // Exactly these three messages in this order; an extra message or a reorder fails.
  EXPECT_THAT(view.Messages, ::testing::ElementsAre(L"Extraindo dados de instalação...",
                                                    L"Descompactando dados do arquivo...", L"Verificando arquivos..."));
  ASSERT_FALSE(view.Progress.empty());
  EXPECT_EQ(view.Progress.back(), 100);
}

// The direct reader takes the package: no archive library is provided,
// loaded or written for the first page.
TEST_F(InstallReadTest, PackageTheDirectReaderTakesNeedsNoArchiveLibrary) {
  HMODULE m = PackageModule(settings::PackagePassword);
  ASSERT_TRUE(m);
  // Drops the library SetUp loaded, so the check at the end proves unpacking loaded none.
  archive::SetCurrentLibrary(nullptr);
  ScratchFolder own;
  // An empty scratch folder as the own folder; it must still be empty afterwards, so no library
  // was written there.
  ArchiveEnvironment().OwnFolder = own.Path();
  FakeView view;
  EXPECT_EQ(UnpackPackage(view, temp_, m), 1);
  EXPECT_TRUE(view.Errors.empty());
  EXPECT_THAT(test::ListTree(temp_), ::testing::UnorderedElementsAre(L"Install.ini", L"LeiaMe.txt"));
  EXPECT_EQ(ReadFileBytes(temp_ + L"LeiaMe.txt"), ReadFileBytes(product_ + L"LeiaMe.txt"));
  EXPECT_EQ(archive::CurrentLibrary(), nullptr);
  EXPECT_TRUE(test::ListTree(own.Path()).empty());
  EXPECT_TRUE(test::ListTree(box_.Sys()).empty());
}

TEST_F(InstallReadTest, WrongPackagePasswordShowsTheExtractionErrorAndRemovesDataZip) {
  // Built with a password other than the one the successful tests use.
  HMODULE m = PackageModule(L"outra!");
  FakeView view;
  // The full message is compared, including its \r\n\r\n breaks.
  EXPECT_EQ(UnpackPackage(view, temp_, m), 2);
  EXPECT_THAT(view.Errors, ::testing::ElementsAre(L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!"));
  EXPECT_FALSE(FileExists(temp_ + L"Data.zip"));
}

TEST_F(InstallReadTest, PackageThatCannotBeOpenedShowsTheExtractionErrorAndRemovesDataZip) {
  // The signatures of the first local header and of the end record gone:
  // not even the item list can be read.
  std::wstring zip = dir_ / L"pkg.zip";
  pack::BuildPackageZip(product_, zip, settings::PackagePassword);
  auto bytes = ReadFileBytes(zip);
  // The local header signature is bytes 0..3; an end record with no comment is 22 bytes long, so
  // its signature starts at size - 22.
  for (size_t i = 0; i < 4; ++i) bytes[i] = 0, bytes[bytes.size() - 22 + i] = 0;
  WriteFileBytes(zip, bytes.data(), bytes.size());
  std::wstring exe = dir_ / L"carrier.exe";
  // Built by hand rather than through PackageModule because the zip must be altered between
  // building and embedding.
  pack::WritePackageResource(ModuleFileName(), exe, zip);
  module_ = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module_);
  FakeView view;
  EXPECT_EQ(UnpackPackage(view, temp_, module_), 2);
  EXPECT_THAT(view.Errors, ::testing::ElementsAre(L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!"));
  // Nothing at all remains in temp_, not even a partial Data.zip.
  EXPECT_TRUE(test::ListTree(temp_).empty());
}

TEST_F(InstallReadTest, CancelEndsWithCancelSilentlyAndRemovesDataZip) {
  HMODULE m = PackageModule(settings::PackagePassword);
  FakeView view;
  view.Cancel = true;
  EXPECT_EQ(UnpackPackage(view, temp_, m), 2);
  // A cancel returns 2 like a failure but shows no error.
  EXPECT_TRUE(view.Errors.empty());
  EXPECT_FALSE(FileExists(temp_ + L"Data.zip"));
}

TEST_F(InstallReadTest, MissingPackageOrUnwritableFolderShowsTheStartError) {
  FakeView view;
  // the test program itself carries no ZIPDATA
  EXPECT_EQ(UnpackPackage(view, temp_, nullptr), 2);
  // Exactly one error; only its prefix and suffix are compared, since the middle carries the
  // underlying error text.
  ASSERT_EQ(view.Errors.size(), 1u);
  // This message uses single \r breaks, unlike the \r\n\r\n of the extraction error.
  EXPECT_TRUE(StartsText(L"Erro ao iniciar programa de instalação.\r\rErro: ", view.Errors[0]));
  EXPECT_TRUE(EndsText(L"\r\rOperação encerrada!", view.Errors[0]));

  HMODULE m = PackageModule(settings::PackagePassword);
  FakeView view2;
  // A subfolder of temp_ that was never created, so writing into it fails and gives the same start
  // error.
  EXPECT_EQ(UnpackPackage(view2, temp_ + L"missing\\", m), 2);
  ASSERT_EQ(view2.Errors.size(), 1u);
  EXPECT_TRUE(StartsText(L"Erro ao iniciar programa de instalação.\r\rErro: ", view2.Errors[0]));
}

TEST_F(InstallReadTest, FormPlacedAtTheLowerRightAndEscCancels) {
  HMODULE m = PackageModule(settings::PackagePassword);
  ui::testing::UiDriver driver;
  bool enabledBefore = false;
  // When a window captioned "Instalando..." appears, the driver records whether BtnCancel is
  // enabled and then presses Esc.
  driver.When(L"Instalando...").Do([&](ui::testing::WindowView& w) {
    enabledBefore = w.Enabled(L"BtnCancel");
    w.Key(VK_ESCAPE);
  });
  TFormInstallInit form(temp_, m);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Right edge plus the border and dialog-frame widths equals the work area's width, placing the
  // form at the lower right; the next check does the same vertically.
  EXPECT_EQ(form.Left() + form.Width() + GetSystemMetrics(SM_CXBORDER) + GetSystemMetrics(SM_CXDLGFRAME),
            work.right - work.left);
  EXPECT_EQ(form.Top() + form.Height() + GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYDLGFRAME),
            work.bottom - work.top);
  EXPECT_EQ(form.Execute(), ui::mrCancel);
  driver.Verify();
  EXPECT_TRUE(enabledBefore);
  // Enabled while running, disabled once the cancel was taken.
  EXPECT_FALSE(form.BtnCancel->Enabled());
  EXPECT_FALSE(FileExists(temp_ + L"Data.zip"));
}

TEST_F(InstallReadTest, FormEndsWithOkAfterUnpacking) {
  HMODULE m = PackageModule(settings::PackagePassword);
  TFormInstallInit form(temp_, m);
  // With no driver step the form runs the unpacking to the end and closes itself with mrOk.
  EXPECT_EQ(form.Execute(), ui::mrOk);
  EXPECT_TRUE(FileExists(temp_ + L"Install.ini"));
  // The label keeps the last message of the unpacking sequence.
  EXPECT_EQ(form.LabelMessage->Caption(), L"Verificando arquivos...");
}

TEST(QRXPack, PackagesEveryFileOfTheFolderWithInstallIniFirst) {
  ScratchFolder dir;
  test::WriteText(dir / L"a.exe", "x");
  test::WriteText(dir / L"Install.ini", "[Instala\xE7\xE3o]\r\nNome=A\r\n");
  // Install.ini is expected first and a.exe after it; no other entries are listed.
  EXPECT_THAT(pack::PackageFiles(dir.Path()), ::testing::ElementsAre(L"Install.ini", L"a.exe"));
}

}  // namespace
}  // namespace qrx
