// The installation wizard form and its two entry points.
#include "wizard/UnitInstallInfo.h"

#include <shellapi.h>

#include <algorithm>

#include "QRXSettings.h"
#include "controls/QRXNewEdit.h"
#include "database/UnitRemoveFIB.h"
#include "dialogs/QRXError.h"
#include "dialogs/QRXUtilFilesUI.h"
#include "support/CommandLine.h"
#include "support/QRXUtil.h"
#include "wizard/WizardUtil.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "wizard/UnattendedUI.h"
#include "wizard/WizardArt.h"
#include "wizard/WizardLinks.h"
#include "support/InstallLog.h"

namespace qrx {

using namespace ui;

TFormInstallInfo* FormInstallInfo = nullptr;

// The maker's web address over the bottom of the picture: white, bold,
// centred, underlined while the mouse is over it, hand cursor.
class TWizardLinkLabel : public TControl {
 public:
  TWizardLinkLabel(TControl* parent, TImage* background)
      : TControl(parent, nullptr, WS_CHILD | WS_VISIBLE, 0), FBackground(background) {}

  std::function<void()> OnMouseEnter;
  std::function<void()> OnMouseLeave;

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_MOUSEMOVE:
        if (!FHover) {
          FHover = true;
          TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, Handle(), 0};
          TrackMouseEvent(&tme);
          if (OnMouseEnter) Application().Guard([&] { OnMouseEnter(); });
        }
        break;
      case WM_MOUSELEAVE:
        FHover = false;
        if (OnMouseLeave) Application().Guard([&] { OnMouseLeave(); });
        break;
      case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      case WM_LBUTTONUP:
        Application().Guard([&] { Click(); });
        return 0;
      default:
        break;
    }
    return TControl::WndProc(msg, wp, lp);
  }

 protected:
  void Paint(HDC dc, const RECT& client) override {
    // The picture below shows through.
    if (FBackground && FBackground->Bitmap()) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, FBackground->Bitmap());
      // Where this label lies over the picture, in device pixels.
      RECT self{}, picture{};
      GetWindowRect(Handle(), &self);
      GetWindowRect(FBackground->Handle(), &picture);
      BitBlt(dc, 0, 0, client.right, client.bottom, mem, self.left - picture.left, self.top - picture.top, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    HGDIOBJ oldFont = SelectObject(dc, FontHandle());
    RECT r = client;
    std::wstring text = Caption();
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, oldFont);
  }

 private:
  TImage* FBackground;
  bool FHover = false;
};

namespace {

TLabel* BoldLabel(TControl* parent, const wchar_t* name, int x, int y, int w, int h, std::wstring_view caption = {}) {
  auto* label = Place(parent->Add<TLabel>(caption), name, x, y, w, h);
  label->SetFontBold(true);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::wstring> ListProgramMenuFolders() {
  std::vector<std::wstring> names;
  for (unsigned char folder : {sfCommonPrograms, sfPrograms}) {
    const std::wstring base = GetSpecialFolder(folder);
    if (base.size() < 2) continue;  // no such folder ("\\" alone)
    std::wstring pattern = base + L"*.*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchLimitToDirectories, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = data.cFileName;
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
      bool present = std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return SameText(n, name); });
      if (!present) names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_LESS_THAN;
  });
  return names;
}

std::wstring LoadReadMeText(const std::wstring& file) {
  auto bytes = ReadFileBytes(file);
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
  }
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    bool bigEndian = bytes[0] == 0xFE;
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<wchar_t>(bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i])));
    }
    return text;
  }
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------

TFormInstallInfo::TFormInstallInfo(std::wstring tempFolder, std::wstring& previousFolder, TInstallServices* services)
    : FTempFolder(std::move(tempFolder)), FPreviousFolder(previousFolder) {
  if (!services) {
    FOwnServices = std::make_unique<TInstallServices>();
    services = FOwnServices.get();
  }
  FServices = services;
  FormInstallInfo = this;
  CreateControls();
  FormCreate();
}

TFormInstallInfo::~TFormInstallInfo() {
  if (FormInstallInfo == this) FormInstallInfo = nullptr;
  if (FIcon) DestroyIcon(FIcon);
}

void TFormInstallInfo::CreateControls() {
  SetName(L"FormInstallInfo");
  SetBorderStyle(bsSingle);
  SetBorderIcons(true, false, false);
  SetPosition(poScreenCenter);
  SetClientSize(467, 289);
  FIcon = CreateWizardIcon(ScaleValue(32));
  if (FIcon) SetIcon(FIcon);

  Shape1 = Place(Add<TShape>(stRectangle), L"Shape1", 6, 6, 161, 226);
  Shape1->SetPenColor(RGB(14, 46, 92));
  Shape1->SetBrushColor(clDefault);  // a frame around the picture, not a fill
  Image1 = Place(Add<TImage>(), L"Image1", 7, 7, 159, 224);
  // The picture is drawn at the window's scale (again when it moves to a
  // monitor of another scale), never stretched.
  Image1->SetBitmap(CreateWizardStripBitmap(159, 224, Dpi()));
  OnDpiChanged = [this] {
    Image1->SetBitmap(CreateWizardStripBitmap(159, 224, Dpi()));
    if (FIcon) DestroyIcon(FIcon);
    FIcon = CreateWizardIcon(ScaleValue(32));
    if (FIcon) SetIcon(FIcon);
  };
  Label2 = Place(Add<TWizardLinkLabel>(Image1), L"Label2", 54, 214, 108, 13);
  Label2->SetFontBold(true);
  Label2->SetCaption(WebAddressCaption());
  // As wide as the address needs in its bold font, centred where the
  // 108-pixel box centres it, and never wider than the picture.
  {
    int width = std::min(159, std::max(108, static_cast<int>(Label2->TextSize(Label2->Caption()).cx) + 2));
    int left = std::clamp(54 + 108 / 2 - width / 2, 7, 7 + 159 - width);
    Label2->SetBounds(left, 214, width, 13);
  }
  // The frame, the picture and the link overlap: each paints only where no
  // control above it lies (link on top, then the picture, then the frame).
  for (TControl* c : std::initializer_list<TControl*>{Shape1, Image1}) {
    SetWindowLongPtrW(c->Handle(), GWL_STYLE, GetWindowLongPtrW(c->Handle(), GWL_STYLE) | WS_CLIPSIBLINGS);
  }
  SetWindowPos(Label2->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(Image1->Handle(), Label2->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(Shape1->Handle(), Image1->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Bevel1 = Place(Add<TBevel>(bsBottomLine), L"Bevel1", 8, 235, 449, 10);

  BtnPrior = Place(Add<TButton>(L"<  Voltar"), L"BtnPrior", 159, 256, 89, 25);
  BtnPrior->SetEnabled(false);
  BtnNext = Place(Add<TButton>(L"Avançar  >"), L"BtnNext", 255, 256, 89, 25);
  BtnCancel = Place(Add<TButton>(L"Cancelar"), L"BtnCancel", 368, 256, 89, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->SetModalResult(mrCancel);

  static const wchar_t* const panelNames[6] = {L"Panel1", L"Panel2", L"Panel3", L"Panel4", L"Panel5", L"Panel6"};
  for (int i = 0; i < 6; ++i) {
    auto* panel = Place(Add<TPanel>(), panelNames[i], 176, 8, 289, 225);
    panel->SetBevelOuter(bvNone);
    panel->ShowCaption = false;
    panel->SetVisible(i == 0);
    Panels[i] = panel;
  }

  // 1 welcome
  Label1 = BoldLabel(Panels[0], L"Label1", 0, 0, 281, 97);
  Label1->SetWordWrap(true);
  Label1->SetShowAccelChar(false);
  // Vertically centred: the text box is moved to the middle by its height.
  // 2 read-me and terms
  Label3 = BoldLabel(Panels[1], L"Label3", 0, 0, 281, 22);
  MemoInfo = Place(Panels[1]->Add<TMemo>(ssBoth, true), L"MemoInfo", 0, 24, 281, 185);
  MemoInfo->SetReadOnly(true);
  MemoInfo->SetColor(SysColor(COLOR_BTNFACE));
  CheckOk = Place(Panels[1]->Add<TCheckBox>(L"Li e concordo com as condições descritas acimas."), L"CheckOk", 0, 209, 281, 16);
  // 3 folders
  Label6 = BoldLabel(Panels[2], L"Label6", 0, 0, 281, 41);
  Label6->SetWordWrap(true);
  Label4 = BoldLabel(Panels[2], L"Label4", 0, 40, 281, 13, L"Instalar em:");
  EditPastaDestino = Place(Panels[2]->Add<TQRXNewComboEdit>(), L"EditPastaDestino", 0, 56, 281, 21);
  Label5 = BoldLabel(Panels[2], L"Label5", 0, 88, 281, 13, L"Pasta de programas:");
  EditFolder = Place(Panels[2]->Add<TEdit>(), L"EditFolder", 0, 104, 281, 21);
  ListFolders = Place(Panels[2]->Add<TListBox>(), L"ListFolders", 0, 128, 281, 97);
  // 4 confirmation
  Label9 = BoldLabel(Panels[3], L"Label9", 0, 0, 281, 57,
                     L"O instalador já possui as informações necessárias para iniciar o processo de instalação. "
                     L"Confirme os dados abaixo e se os todos os dados estiverem configurados corretamente, clique em "
                     L"\"Avançar\".");
  Label9->SetWordWrap(true);
  Label9->SetAlignment(taCenter);
  Label7 = BoldLabel(Panels[3], L"Label7", 0, 64, 281, 16, L"Configurações:");
  MemoStartCopy = Place(Panels[3]->Add<TMemo>(ssNone, true), L"MemoStartCopy", 0, 80, 281, 145);
  MemoStartCopy->SetReadOnly(true);
  MemoStartCopy->SetColor(SysColor(COLOR_BTNFACE));
  // The heading takes the lines it needs in the fonts of this system; the
  // nine lines of the summary below leave it room to give up.
  int grown = Label9->GrowToText();
  MoveDown({Label7, MemoStartCopy}, grown);
  MemoStartCopy->SetHeight(MemoStartCopy->Height() - grown);
  // 5 progress
  Label11 = BoldLabel(Panels[4], L"Label11", 16, 76, 249, 16, L"Copiando arquivos...");
  ProgressBar1 = Place(Panels[4]->Add<TProgressBar>(), L"ProgressBar1", 16, 92, 249, 17);
  ProgressBar1->Step = 1;
  ProgressBar2 = Place(Panels[4]->Add<TProgressBar>(), L"ProgressBar2", 16, 116, 249, 17);
  ProgressBar2->Step = 1;
  ProgressBar2->SetRange(0, 100);
  LabelProgress = BoldLabel(Panels[4], L"LabelProgress", 16, 140, 249, 45, L"Localizando informações...");
  LabelProgress->SetWordWrap(true);
  LabelProgress->SetAlignment(taCenter);
  LabelProgress->SetShowAccelChar(false);
  // 6 completion
  Label10 = BoldLabel(Panels[5], L"Label10", 32, 20, 215, 45, L"Instalação concluída com êxito !!");
  Label10->SetFontSize(14);  // 19 pixels at 96 dpi
  Label10->SetWordWrap(true);
  Label10->SetAlignment(taCenter);
  Label10->GrowToText();  // the room down to Label8 is free
  Label8 = BoldLabel(Panels[5], L"Label8", 16, 108, 257, 16, L"Selecione os processos a serem executados:");
  CheckRun = Place(Panels[5]->Add<TCheckBox>(L"Executar o programa."), L"CheckRun", 24, 136, 249, 17);
  CheckRestart = Place(Panels[5]->Add<TCheckBox>(L"Reiniciar o computador."), L"CheckRestart", 24, 160, 249, 17);

  // Events
  BtnNext->SetDefault(true);
  BtnNext->OnClick = [this] { BtnNextClick(); };
  BtnPrior->OnClick = [this] { BtnPriorClick(); };
  BtnCancel->OnClick = [this] { BtnCancelClick(); };
  EditPastaDestino->OnButtonClick = [this] { EditPastaDestinoButtonClick(); };
  ListFolders->OnClick = [this] { ListFoldersClick(); };
  CheckRun->OnClick = [this] { CheckRunClick(); };
  CheckRestart->OnClick = [this] { CheckRestartClick(); };
  Label2->OnMouseEnter = [this] {
    TFont f = Label2->Font();
    f.Underline = true;
    Label2->SetFont(f);
    Label2->Invalidate();
  };
  Label2->OnMouseLeave = [this] {
    TFont f = Label2->Font();
    f.Underline = false;
    Label2->SetFont(f);
    Label2->Invalidate();
  };
  Label2->OnClick = [this] { Label2Click(); };
  InstallCloseQuery(true);
}

void TFormInstallInfo::InstallCloseQuery(bool on) {
  if (on) {
    OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
  } else {
    OnCloseQuery = nullptr;
  }
}

std::wstring TFormInstallInfo::WebAddressCaption() {
  // The address without its scheme, as people write it.
  std::wstring url = settings::MakerUrl;
  for (const wchar_t* scheme : {L"https://", L"http://"}) {
    if (StartsText(scheme, url)) url = url.substr(wcslen(scheme));
  }
  return url;
}

void TFormInstallInfo::FormCreate() {
  SetInstallPathProvider([]() { return FormInstallInfo ? FormInstallInfo->GetInstallPath() : std::wstring(); });
  SetProgramMenuPathProvider([]() { return FormInstallInfo ? FormInstallInfo->GetProgramMenuPath() : std::wstring(); });
  LoadInstallIni();
  IInstallUI* engineUI = this;
  if (MessagesSuppressed()) {
    FUnattended = std::make_unique<TUnattendedInstallUI>(*this);
    engineUI = FUnattended.get();
  }
  FEngine = std::make_unique<TInstallEngine>(*InstallInf, *engineUI, *FServices, FTempFolder);
  SetupPages();
}

void TFormInstallInfo::LoadInstallIni() {
  InstallInf = std::make_unique<TInstallIni>(IncludeTrailingBackslash(FTempFolder) + L"Install.ini");
}

void TFormInstallInfo::SetupPages() {
  const std::wstring& nome = InstallInf->Nome();
  Application().SetTitle(L"Instalação do " + nome);
  SetCaption(L"Instalação do " + nome + L" - Quarix");
  MemoInfo->Clear();
  if (!InstallInf->ReadMeFile().empty()) {
    std::wstring readMe = IncludeTrailingBackslash(FTempFolder) + InstallInf->ReadMeFile();
    if (FileExists(readMe)) MemoInfo->SetText(ReplaceAll(ReplaceAll(LoadReadMeText(readMe), L"\r\n", L"\n"), L"\n", L"\r\n"));
  }
  Label1->SetCaption(L"Bem vindo ao programa de instalação do\r" + nome +
                     L".\r\rO instalador irá guiá-lo durante a instalação deste programa no seu computador.");
  // Vertically centred in its 97 pixels; a longer text (a long product
  // name) takes the room of the page it needs.
  int height = std::min<int>(225, Label1->TextExtent().cy + 4);
  Label1->SetBounds(0, std::max(0, (97 - height) / 2), 281, height);
  Label3->SetCaption(L"Leia atentamente as instruções abaixo:");
  Label6->SetCaption(L"Configure as pastas onde o " + nome + L" será instalado.");
  // A heading that needs more lines pushes the fields down; the list of
  // folders gives up the room.
  int grown = Label6->GrowToText();
  MoveDown({Label4, EditPastaDestino, Label5, EditFolder, ListFolders}, grown);
  ListFolders->SetHeight(ListFolders->Height() - grown);
  EditFolder->SetText(InstallInf->Menu());
  if (FPreviousFolder.empty()) FPreviousFolder = GetSpecialFolder(sfProgramFiles) + InstallInf->Pasta();
  EditPastaDestino->SetText(FPreviousFolder);
  ListFolders->SetItems(ListProgramMenuFolders());
}

std::wstring TFormInstallInfo::GetInstallPath() const { return EditPastaDestino->Text(); }

std::wstring TFormInstallInfo::GetProgramMenuPath() const { return GetSpecialFolder(sfPrograms) + EditFolder->Text(); }

void TFormInstallInfo::ShowOnlyPanel(int number) {
  for (int i = 0; i < 6; ++i) Panels[i]->SetVisible(i + 1 == number);
}

void TFormInstallInfo::ShowStep() {
  ShowOnlyPanel(Step);
  BtnPrior->SetEnabled(true);
  BtnNext->SetEnabled(Step != 6);
  switch (Step) {
    case 1:
      BtnPrior->SetEnabled(false);
      break;
    case 2:
      if (!MemoInfo->Text().empty()) break;
      // No read-me: pass the page in the direction of travel.
      if (Step < OldStep) {
        --Step;
      } else {
        ++Step;
      }
      ShowStep();
      break;
    case 3:
      EditPastaDestino->SetEnabled(!InstallInf->Pasta().empty());
      EditFolder->SetEnabled(!InstallInf->Menu().empty());
      ListFolders->SetEnabled(EditFolder->Enabled());
      break;
    case 4:
      MemoStartCopy->Perform(WM_SETREDRAW, FALSE);
      MemoStartCopy->SetLines(ConfirmationLines(InstallInf->Nome(), EditPastaDestino->Text(), EditFolder->Text()));
      MemoStartCopy->Perform(WM_SETREDRAW, TRUE);
      MemoStartCopy->Invalidate();
      break;
    case 5:
      BtnPrior->SetEnabled(false);
      BtnNext->SetEnabled(false);
      RunInstallPage();
      break;
    case 6:
      RunRegistrationPage();
      break;
    default:
      break;
  }
}

void TFormInstallInfo::RunInstallPage() {
  FEngine->Destination = EditPastaDestino->Text();
  FEngine->MenuFolder = EditFolder->Text();
  TInstallEngine::TRunEnd end;
  LogLine(L"Destino: " + FEngine->Destination);
  LogLine(L"Pasta no menu iniciar: " + FEngine->MenuFolder);
  try {
    end = FEngine->RunInstall();
  } catch (const ENotRegistered&) {
    // Undone; nothing more can be done from here.
    ExitCode = kExitFailed;
    LogLine(L"A instalação falhou e foi desfeita: o registro do produto não foi confirmado.");
    InstallCloseQuery(false);
    Close();
    throw;
  } catch (const EPackageDamaged&) {
    // Nothing was written; nothing can be installed from this package.
    ExitCode = kExitFailed;
    LogLine(L"A instalação falhou: o pacote de instalação está danificado.");
    InstallCloseQuery(false);
    Close();
    throw;
  } catch (...) {
    // The clean-up has undone the run. A cancelled extraction closes the
    // wizard, and so does every error of an unattended run (nobody is there
    // to close it); the error reaches the default error box (the log, when
    // unattended). Any other error keeps the wizard on this page.
    ExitCode = FEngine->CopyCancelled && !(FUnattended && FUnattended->GaveUp()) ? kExitCancelled : kExitFailed;
    LogLine(ExitCode == kExitFailed ? L"A instalação falhou e foi desfeita." : L"A instalação foi cancelada e desfeita.");
    if (FEngine->CopyCancelled || FUnattended) {
      InstallCloseQuery(false);
      Close();
    }
    throw;
  }
  InstallCloseQuery(false);
  if (end == TInstallEngine::TRunEnd::Completed) {
    ExitCode = 1;
    LogLine(L"Instalação concluída na cópia elevada.");
  } else if (FUnattended && FUnattended->GaveUp()) {
    // Nobody cancelled: a failure that was waited out, now undone.
    ExitCode = kExitFailed;
    LogLine(L"A instalação falhou e foi desfeita.");
  } else {
    ExitCode = kExitCancelled;
    LogLine(L"A instalação foi cancelada pelo usuário e desfeita.");
  }
  Close();
}

void TFormInstallInfo::PackageDamaged() {
  if (Step >= 5) return;
  ExitCode = kExitFailed;
  LogLine(L"A instalação falhou: o pacote de instalação está danificado.");
  MsgError(kDamagedPackageText);
  InstallCloseQuery(false);
  Close();
}

void TFormInstallInfo::RunRegistrationPage() {
  BtnPrior->SetEnabled(false);
  BtnNext->SetEnabled(false);
  ShowOnlyPanel(5);
  // The launcher registers when the elevated copy asks it to; a form that
  // did not is registered here.
  if (!FEngine->Registered) FEngine->RunRegistration();
  ShowOnlyPanel(6);
  CheckRun->SetEnabled(!InstallInf->Aplicativo().empty());
  CheckRestart->SetChecked(InstallInf->Reiniciar());
  CheckRun->SetChecked(InstallInf->Executar());
  InstallCloseQuery(false);
  BtnCancel->SetEnabled(true);
  BtnCancel->SetCaption(L"Finalizar");
}

bool TFormInstallInfo::ValidateStep() {
  if (Step == 2) {
    if (!CheckOk->Checked()) {
      MsgError(L"Você deve aceitar os termos de condição de uso para continuar.");
      return false;
    }
  } else if (Step == 3) {
    const std::wstring d = EditPastaDestino->Text();
    if (!IsFullFolderPath(d)) {
      // A relative folder would be created under whatever folder the
      // installing process happens to run in.
      MsgError(L"A pasta destino \"" + d + L"\" não é um caminho completo." + L"\r\n\r\n" +
               L"Informe a pasta com a letra da unidade (por exemplo C:\\Quarix\\Sistema) "
               L"ou com o caminho de rede (\\\\servidor\\compartilhamento\\pasta).");
      return false;
    }
    if (DirectoryExists(d)) {
      if (!CanWriteToFolder(d)) {
        return MsgConfirmation(L"O usuário atual aparenta não ter direitos a gravação na pasta " + d +
                               L", o que pode impedir a instalação correta do aplicativo." + L"\r\n\r\n" +
                               L"Deseja prosseguir com a instalação mesmo assim?") != mrCancel;
      }
    } else {
      return MsgConfirmation(
                 L"A pasta destino " + d + L" não existe." + L"\r\n\r\n" +
                 L"Caso seja uma instalação inicial é provável que a a pasta não realmente exista, exceto apenas em casos "
                 L"de já ter sido estruturados os diretórios antecipadamente." +
                 L"\r\n" +
                 L"No entanto, em atualizações, a pasta de instalação já deveria ser sugerida de acordo com o caminho "
                 L"usado na instalação atual do sistema." +
                 L"\r\n" +
                 L"Certifique-se, ainda, que a pasta de instalação não é uma unidade de rede mapeada apenas em para o "
                 L"usuário atual do Windows. Como este instalador roda em modo administrador, " +
                 L"os mapeamentos de rede de modo usuário não são carregados, indisponibilizando o acesso a essas "
                 L"pastas/unidades." +
                 L"\r\n\r\n" + L"Deseja continuar e criá-la automaticamente durante o processo de instalação?") !=
             mrCancel;
    }
  }
  return true;
}

void TFormInstallInfo::BtnNextClick() {
  if (!ValidateStep()) return;
  OldStep = Step;
  ++Step;
  ShowStep();
}

void TFormInstallInfo::BtnPriorClick() {
  OldStep = Step;
  --Step;
  ShowStep();
}

void TFormInstallInfo::PlacingFiles(bool placing) {
  if (placing == FPlacing) return;
  FPlacing = placing;
  // Windows shows the reason beside the program when the user shuts down.
  using TReasonCreate = BOOL(WINAPI*)(HWND, LPCWSTR);
  using TReasonDestroy = BOOL(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  if (placing) {
    auto create = reinterpret_cast<TReasonCreate>(GetProcAddress(user32, "ShutdownBlockReasonCreate"));
    if (create) create(Handle(), L"Instalando arquivos. Aguarde o fim da instalação para desligar ou sair.");
  } else {
    auto destroy = reinterpret_cast<TReasonDestroy>(GetProcAddress(user32, "ShutdownBlockReasonDestroy"));
    if (destroy) destroy(Handle());
  }
}

LRESULT TFormInstallInfo::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // A shutdown or logoff waits while files are placed; should the session
  // end all the same, the run's journal finishes the job at the next start.
  if (msg == WM_QUERYENDSESSION && FPlacing) return FALSE;
  // On the progress page the close box is answered at once, also while the
  // install run is working inside this window's handlers.
  if (msg == WM_CLOSE && Step == 5 && OnCloseQuery) {
    Application().Guard([this] { ProgressPageCloseRequest(); });
    return 0;
  }
  return TForm::WndProc(msg, wp, lp);
}

void TFormInstallInfo::ProgressPageCloseRequest() {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!FEngine->CopyCancelled) {
    // The user said no: the run goes on, and the next attempt (close box,
    // Esc, Cancel) asks again. A Cancel button press leaves no result behind.
    SetModalResult(mrNone);
    return;
  }
  // Confirmed: the form closes once the run has returned, without asking again.
  InstallCloseQuery(false);
  SetModalResult(mrCancel);
}

void TFormInstallInfo::BtnCancelClick() {
  // The Cancel button of the progress page asks what the close box asks.
  if (Step == 5 && OnCloseQuery) {
    ProgressPageCloseRequest();
    return;
  }
  if (Step != 6) return;
  FEngine->Finish(CheckRestart->Checked(), CheckRun->Checked());
}

void TFormInstallInfo::EditPastaDestinoButtonClick() {
  std::wstring folder = EditPastaDestino->Text();
  if (BrowseForFolder(L"Pasta de instalação do " + InstallInf->Nome() + L":", L"", folder)) {
    EditPastaDestino->SetText(folder);
  }
}

void TFormInstallInfo::ListFoldersClick() {
  int index = ListFolders->ItemIndex();
  if (index < 0) return;
  EditFolder->SetText(ComposeMenuFolder(ListFolders->Item(index), EditFolder->Text()));
}

void TFormInstallInfo::CheckRunClick() {
  if (CheckRun->Checked()) CheckRestart->SetChecked(false);
}

void TFormInstallInfo::CheckRestartClick() {
  if (CheckRestart->Checked()) CheckRun->SetChecked(false);
}

void TFormInstallInfo::FormCloseQuery(bool& canClose) {
  if (Step == 5 && FEngine->ActionsRunning()) {
    // An action may have changed the machine already (a database server
    // removed): the run can only stop between two actions, and what the
    // actions did stays.
    const std::wstring& nome = InstallInf->Nome();
    if (MsgConfirmation(L"Deseja interromper a instalação do " + nome + L" depois da ação em andamento?" +
                        L"\r\n\r\nAs ações já executadas não serão desfeitas.") == mrOk) {
      FEngine->CopyCancelled = true;
      ProcessMessages();
    }
    canClose = true;
    return;
  }
  if (Step == 5) {
    // The same questions for the close box and the Cancel button. The close
    // is never refused here: the form closes once the run has returned, and
    // the run sees the flag at its next check.
    const std::wstring& nome = InstallInf->Nome();
    if (MsgConfirmation(L"Você deseja cancelar o processo de instalação do " + nome + L"?") == mrOk &&
        MsgConfirmation(L"Você tem certeza que deseja cancelar o processo de instalação do " + nome + L"?") == mrOk) {
      FEngine->CopyCancelled = true;
      ProcessMessages();
    }
    canClose = true;
    return;
  }
  // With the questions suppressed the click on Cancel or the close box is
  // the answer (the question's default, Cancel, would keep the wizard open
  // for good).
  if (MessagesSuppressed()) {
    LogLine(L"Programa de instalação encerrado pelo usuário.");
    canClose = true;
    return;
  }
  canClose = DlgConfirmation(L"Tem certeza que deseja encerrar o programa de instalação?", {mbCancel, mbOK}) == mrOk;
}

void TFormInstallInfo::Label2Click() {
  wizardlinks::OpenWebAddress(Handle(), settings::MakerUrl);
}

// --- IInstallUI --------------------------------------------------------------

void TFormInstallInfo::SetStatus(const std::wstring& text) {
  LabelProgress->SetCaption(text);
  LabelProgress->Update();
}
void TFormInstallInfo::SetOverallMax(int max) { ProgressBar1->SetMax(max); }
void TFormInstallInfo::SetOverallPos(int pos) { ProgressBar1->SetPosition(pos); }
void TFormInstallInfo::StepOverall() { ProgressBar1->StepIt(); }
void TFormInstallInfo::SetCurrentPos(int percent) { ProgressBar2->SetPosition(percent); }

int TFormInstallInfo::Ask(TAskKind kind, const std::wstring& text, std::initializer_list<TAskButton> buttons) {
  TMsgDlgButtons list;
  for (TAskButton b : buttons) list.push_back(static_cast<TMsgDlgBtn>(b));
  return DlgMessage(text, static_cast<TMsgDlgType>(kind), list);
}

void TFormInstallInfo::Inform(const std::wstring& text) { MsgInformation(text); }
void TFormInstallInfo::ProcessMessages() { Application().ProcessMessages(); }
void TFormInstallInfo::SetCancelEnabled(bool enabled) { BtnCancel->SetEnabled(enabled); }

void TFormInstallInfo::DestinationRead(const std::wstring& destination, const std::wstring& menuFolder) {
  EditPastaDestino->SetText(destination);
  EditFolder->SetText(menuFolder);
}

// --- entry points --------------------------------------------------------------

int ShowInstallWizard(const std::wstring& packageFolder, std::wstring& previousFolder,
                      std::function<bool(const std::wstring&)> handOver, std::function<void()> waitForPackage,
                      TPackageSource* source, std::function<void(const std::wstring&)> completed) {
  TFormInstallInfo form(packageFolder, previousFolder);
  form.Engine().HandOver = std::move(handOver);
  form.Engine().Completed = std::move(completed);
  form.Engine().Source = source;
  form.Engine().WaitForPackage = std::move(waitForPackage);
  const TInstallerSwitches& switches = RunSwitches();
  // The switches' folders replace what the folders page proposes.
  if (switches.HasDir) form.EditPastaDestino->SetText(switches.Dir);
  if (switches.HasGroup) form.EditFolder->SetText(switches.Group);
  if (switches.Unattended()) return form.RunUnattended(switches.Silent && !switches.VerySilent);
  form.Step = 1;
  form.ShowStep();
  form.ShowModal();
  return form.ExitCode;
}

int TFormInstallInfo::RunUnattended(bool showProgress) {
  // The administrator who typed the command accepts the terms.
  if (!MemoInfo->Text().empty()) {
    CheckOk->SetChecked(true);
    LogLine(L"Termos de uso aceitos pela linha de comando.");
  }
  // The folders page's checks, answered by their defaults (a new
  // destination is created); a folder they refuse ends the run.
  Step = 3;
  if (!ValidateStep()) {
    LogLine(L"A pasta destino " + EditPastaDestino->Text() + L" foi recusada.");
    return ExitCode = kExitFailed;
  }
  OldStep = 4;
  Step = 5;
  if (!showProgress) {
    // No window: the run works on the hidden form.
    try {
      ShowStep();
    } catch (...) {
      Application().HandleException(std::current_exception());
    }
    return ExitCode;
  }
  ShowOnlyPanel(5);
  BtnPrior->SetEnabled(false);
  BtnNext->SetEnabled(false);
  OnShow = [this] { PostStart(); };
  OnStart = [this] { ShowStep(); };
  ShowModal();
  return ExitCode;
}

int TFormInstallInfo::RunUnattendedCompletion() {
  ShowStep();
  if (FEngine->RestartPending && !InstallInf->Reiniciar()) {
    LogLine(L"Arquivos em uso foram substituídos: o computador precisa ser reiniciado.");
    return kExitRestartNeeded;
  }
  const bool restart = InstallInf->Reiniciar();
  LogLine(L"Registro do produto, atalhos e dados de desinstalação gravados.");
  if (restart && !RunSwitches().NoRestart) {
    LogLine(L"Reiniciando o computador.");
    FEngine->Finish(true, false);
    return kExitInstalled;
  }
  if (restart) LogLine(L"O computador precisa ser reiniciado (/NORESTART).");
  // A service of the earlier database server goes only with a restart.
  return restart || database::DatabaseRestartNeeded() ? kExitRestartNeeded : kExitInstalled;
}

std::unique_ptr<TFormInstallInfo> CreateInstallCompletion(const std::wstring& tempFolder,
                                                          std::wstring& previousFolder) {
  return std::make_unique<TFormInstallInfo>(tempFolder, previousFolder);
}

int RunInstallCompletion(TFormInstallInfo& form) {
  form.Engine().MenuFolder = form.EditFolder->Text();
  form.Step = 6;
  // Files replaced while in use are complete only after a restart (the
  // elevated copy says so in its last hand-over, after the registration).
  if (!form.Engine().RestartPending) {
    wchar_t restart[8] = {};
    GetPrivateProfileStringW(L"Instalacao", L"Reiniciar", L"", restart, 8, form.Engine().CaminhoIniPath().c_str());
    form.Engine().RestartPending = std::wstring_view(restart) == L"1";
  }
  if (RunSwitches().Unattended()) return form.RunUnattendedCompletion();
  form.ShowStep();
  form.ShowModal();
  // A restart the definition asks for and the user declined is still due.
  if (form.InstallInf->Reiniciar() && !form.CheckRestart->Checked()) {
    LogLine(L"O usuário não reiniciou o computador; o reinício é necessário.");
    return kExitRestartNeeded;
  }
  if (form.Engine().RestartPending && !form.InstallInf->Reiniciar()) {
    LogLine(L"Arquivos em uso foram substituídos: o computador precisa ser reiniciado.");
    return kExitRestartNeeded;
  }
  return database::DatabaseRestartNeeded() ? kExitRestartNeeded : kExitInstalled;
}

int ShowInstallCompletion(const std::wstring& tempFolder, std::wstring& previousFolder) {
  TFormInstallInfo form(tempFolder, previousFolder);
  return RunInstallCompletion(form);
}

}  // namespace qrx
