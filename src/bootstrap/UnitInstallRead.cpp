#include "bootstrap/UnitInstallRead.h"

#include <atomic>
#include <memory>
#include <vector>

#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "definition/InstallConsts.h"
#include "support/Exceptions.h"
#include "dialogs/QRXError.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace qrx {

std::uint64_t PackageSize = 0;

namespace {

constexpr WORD kResourceLanguage = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);  // 1046
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;


bool MessageLabel(IInstallReadView& view) { return view.MessageLabel() != nullptr; }

std::wstring MessageOf(const std::exception& e) {
  if (const auto* q = dynamic_cast<const Exception*>(&e)) return q->Message();
  return Utf8ToWide(e.what());
}

}  // namespace

const void* PackageResource(HMODULE module, std::uint64_t& size) {
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceExW(module, RT_RCDATA, L"ZIPDATA", kResourceLanguage);
  if (!res) throw EOSError::FromLastError();
  HGLOBAL h = LoadResource(module, res);
  const void* data = h ? LockResource(h) : nullptr;
  if (!data) throw EOSError::FromLastError();
  size = SizeofResource(module, res);
  return data;
}

void WritePackageResource(HMODULE module, const std::wstring& path) {
  std::uint64_t size = 0;
  const void* data = PackageResource(module, size);
  WriteFileBytes(path, data, static_cast<size_t>(size));
}

int UnpackPackage(IInstallReadView& view, const std::wstring& tempFolder, HMODULE resourceModule) {
  view.ProcessMessages();
  view.SetMessage(L"Extraindo dados de instalação...");
  view.ProcessMessages();
  // The package is read where it is, in the program's image: only what the
  // launcher opens itself (Install.ini and the read-me it names) is
  // unpacked, so this step takes the same time whatever the product's size.
  const void* data = nullptr;
  std::uint64_t size = 0;
  const std::wstring folder = IncludeTrailingBackslash(tempFolder);
  try {
    if (!DirectoryExists(ExcludeTrailingBackslash(folder))) {
      throw EInOutError(L"Cannot write " + folder + L": " + SysErrorMessage(ERROR_PATH_NOT_FOUND), ERROR_PATH_NOT_FOUND);
    }
    data = PackageResource(resourceModule, size);
  } catch (const std::exception& e) {
    view.ShowError(L"Erro ao iniciar programa de instalação.\r\rErro: " + MessageOf(e) + L"\r\r" +
                   L"Operação encerrada!");
    return kResultCancel;
  }

  view.SetMessage(L"Descompactando dados do arquivo...");
  view.ProcessMessages();
  view.SetProgress(0);
  PackageSize = 0;
  std::unique_ptr<archive::ZipReader> reader;
  // The package is read without the archive library when the direct reader
  // takes it; the library is provided only for one it does not. A library
  // that can't be provided ends the form without a word of its own (the
  // provisioning has shown its message).
  bool libraryFailed = false;
  archive::LibraryFn library = [&libraryFailed]() {
    try {
      if (!ProvideArchiveLibraryAtStart()) throw Exception(L"The archive library could not be provided");
      EnsureArchiveLibrary();
    } catch (...) {
      libraryFailed = true;
      throw;
    }
    return archive::CurrentLibrary();
  };
  try {
    reader = std::make_unique<archive::ZipReader>(library, data, size, L"ZIPDATA");
    reader->SetPassword(settings::PackagePassword);
    reader->ListItems();
    // A package cut short or with damaged headers may still list its first
    // items; it is damaged all the same.
    std::wstring why;
    if (reader->StructureDamaged(&why)) throw Exception(why);
  } catch (const std::exception&) {
    // The user's cancel just ends the form; a package that can't even be
    // opened is as damaged as one whose items fail, and says so.
    if (view.CancelRequested() || libraryFailed) return kResultCancel;
    view.ShowError(L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!");
    return kResultCancel;
  }
  for (const auto& item : reader->Items()) PackageSize += item.Size;
  if (MessageLabel(view)) view.MessageLabel()->SetCaption(L"Descompactando...");
  view.ProcessMessages();
  std::atomic<bool> stop{false};
  auto unpack = [&](int index) {
    if (index < 0) return;
    std::vector<std::uint32_t> one{static_cast<std::uint32_t>(index)};
    reader->ExtractAll(folder, false, {}, &stop, 1, &one);
  };
  try {
    int ini = reader->IndexOf(L"Install.ini");
    unpack(ini);
    view.SetProgress(50);
    view.ProcessMessages();
    if (view.CancelRequested()) return kResultCancel;
    if (ini >= 0) {
      TInstallIni header(folder + L"Install.ini");
      if (!header.ReadMeFile().empty()) {
        int readMe = reader->IndexOf(header.ReadMeFile());
        if (readMe != ini) unpack(readMe);
      }
    }
  } catch (const std::exception&) {
    if (libraryFailed) return kResultCancel;
    view.ShowError(L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!");
    return kResultCancel;
  }
  view.SetProgress(100);
  view.ProcessMessages();
  if (view.CancelRequested()) return kResultCancel;
  view.SetMessage(L"Verificando arquivos...");
  view.ProcessMessages();
  return kResultOk;
}

TFormInstallInit::TFormInstallInit(std::wstring tempFolder, HMODULE resourceModule)
    : tempFolder_(std::move(tempFolder)), resourceModule_(resourceModule) {
  SetName(L"FormInstallInit");
  SetCaption(L"Instalando...");
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons(true, false, false);
  SetStayOnTop(true);
  SetClientSize(328, 77);
  SetCursorShape(IDC_WAIT);

  Image1 = ui::Place(Add<ui::TImage>(), L"Image1", 8, 8, 32, 32);
  Image1->SetSystemIcon(IDI_INFORMATION);

  LabelMessage = ui::Place(Add<ui::TLabel>(L"Aguarde!! Lendo arquivo de instalação..."),
                           L"LabelMessage", 48, 8, 272, 16);
  LabelMessage->SetShowAccelChar(false);

  ProgressBar = ui::Place(Add<ui::TProgressBar>(), L"ProgressBar", 48, 28, 272, 16);

  BtnCancel = ui::Place(Add<ui::TButton>(L"Cancelar"), L"BtnCancel", 245, 48, 75, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->SetDefault(true);
  BtnCancel->OnClick = [this] {
    BtnCancel->SetEnabled(false);
    ui::Application().ProcessMessages();
  };
  // The close box does not stop a running unpacking; the result is decided
  // when it ends.
  OnCloseQuery = [this](bool& canClose) { canClose = !busy_; };

  // Lower right corner of the work area.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT self{};
  GetWindowRect(Handle(), &self);
  SetWindowPos(Handle(), nullptr,
               work.right - work.left - GetSystemMetrics(SM_CXBORDER) - GetSystemMetrics(SM_CXDLGFRAME) -
                   (self.right - self.left),
               work.bottom - work.top - GetSystemMetrics(SM_CYBORDER) - GetSystemMetrics(SM_CYDLGFRAME) -
                   (self.bottom - self.top),
               0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TFormInstallInit::Execute() { return ShowModal(); }

void TFormInstallInit::DoShow() {
  ui::TForm::DoShow();
  ui::Application().ProcessMessages();
  PostStart();
}

void TFormInstallInit::DoStart(WPARAM, LPARAM) {
  busy_ = true;
  int result = ui::mrCancel;
  try {
    result = UnpackPackage(*this, tempFolder_, resourceModule_);
  } catch (...) {
    busy_ = false;
    SetModalResult(ui::mrCancel);
    throw;
  }
  busy_ = false;
  SetModalResult(result);
}

void TFormInstallInit::SetMessage(const std::wstring& text) { LabelMessage->SetCaption(text); }

void TFormInstallInit::SetProgress(int percent) {
  ProgressBar->SetRange(0, 100);
  ProgressBar->SetPosition(percent);
}

bool TFormInstallInit::CancelRequested() { return !BtnCancel->Enabled(); }

void TFormInstallInit::ProcessMessages() { ui::Application().ProcessMessages(); }

void TFormInstallInit::ShowError(const std::wstring& text) { MsgError(text); }

bool RunInstallRead(const std::wstring& tempFolder) {
  TFormInstallInit form(IncludeTrailingBackslash(tempFolder));
  return form.Execute() == ui::mrOk;
}

namespace {

class THeadlessInstallRead : public IInstallReadView {
 public:
  void SetMessage(const std::wstring&) override {}
  ui::TLabel* MessageLabel() override { return nullptr; }
  void SetProgress(int) override {}
  bool CancelRequested() override { return false; }
  void ProcessMessages() override { ui::Application().ProcessMessages(); }
  void ShowError(const std::wstring& text) override { MsgError(text); }
};

}  // namespace

bool RunInstallReadUnattended(const std::wstring& tempFolder) {
  THeadlessInstallRead view;
  return UnpackPackage(view, IncludeTrailingBackslash(tempFolder)) == kResultOk;
}

}  // namespace qrx
