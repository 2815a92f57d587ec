#include "bootstrap/UnitInstallRead.h"

#include "QRXSettings.h"
#include "archive/QRXZip.h"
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


std::wstring MessageOf(const std::exception& e) {
  if (const auto* q = dynamic_cast<const Exception*>(&e)) return q->Message();
  return Utf8ToWide(e.what());
}

}  // namespace

void WritePackageResource(HMODULE module, const std::wstring& path) {
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceExW(module, RT_RCDATA, L"ZIPDATA", kResourceLanguage);
  if (!res) throw EOSError::FromLastError();
  HGLOBAL h = LoadResource(module, res);
  const void* data = h ? LockResource(h) : nullptr;
  if (!data) throw EOSError::FromLastError();
  WriteFileBytes(path, data, SizeofResource(module, res));
}

int UnpackPackage(IInstallReadView& view, const std::wstring& tempFolder, HMODULE resourceModule) {
  view.ProcessMessages();
  view.SetMessage(L"Extraindo dados de instalação...");
  view.ProcessMessages();
  const std::wstring dataZip = IncludeTrailingBackslash(tempFolder) + L"Data.zip";
  try {
    WritePackageResource(resourceModule, dataZip);
  } catch (const std::exception& e) {
    DeleteFileW(dataZip.c_str());
    view.ShowError(L"Erro ao iniciar programa de instalação.\r\rErro: " + MessageOf(e) + L"\r\r" +
                   L"Operação encerrada!");
    return kResultCancel;
  }
  if (!FileExists(dataZip)) return kResultCancel;

  view.SetMessage(L"Descompactando dados do arquivo...");
  view.ProcessMessages();
  struct RemoveDataZip {
    const std::wstring& path;
    ~RemoveDataZip() { DeleteFileW(path.c_str()); }
  } removeDataZip{dataZip};

  view.SetProgress(0);
  PackageSize = 0;
  // A library that can't be provided ends the form without a word of its own
  // (the provisioning has shown its message).
  try {
    EnsureArchiveLibrary();
  } catch (const std::exception&) {
    return kResultCancel;
  }
  bool ok = false;
  try {
    ok = ExtractArchive(
        dataZip, IncludeTrailingBackslash(tempFolder), settings::PackagePassword,
        [](TCompressProgress& worker) {
          for (size_t i = 0; i < worker.Arquivo().ItemCount(); ++i) PackageSize += worker.Arquivo().Item(i).Size;
        },
        [&view](TZipArchive&, int percent) {
          view.SetProgress(percent);
          view.ProcessMessages();
        },
        [&view] { return view.CancelRequested(); }, view.MessageLabel(), nullptr, nullptr, false);
  } catch (const std::exception&) {
    // The user's cancel just ends the form; a package that can't even be
    // opened is as damaged as one whose items fail, and says so.
    if (view.CancelRequested()) return kResultCancel;
  }
  if (!ok) {
    view.ShowError(L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!");
    return kResultCancel;
  }
  DeleteFileW(dataZip.c_str());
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
  SetTop(work.bottom - work.top - GetSystemMetrics(SM_CYBORDER) - GetSystemMetrics(SM_CYDLGFRAME) - Height());
  SetLeft(work.right - work.left - GetSystemMetrics(SM_CXBORDER) - GetSystemMetrics(SM_CXDLGFRAME) - Width());

  libraryProvided_ = ProvideArchiveLibraryAtStart();
}

int TFormInstallInit::Execute() {
  if (!libraryProvided_) return ui::mrCancel;
  return ShowModal();
}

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
  if (!ProvideArchiveLibraryAtStart()) return false;
  THeadlessInstallRead view;
  return UnpackPackage(view, IncludeTrailingBackslash(tempFolder)) == kResultOk;
}

}  // namespace qrx
