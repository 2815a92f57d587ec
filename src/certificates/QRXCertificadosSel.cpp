/*
 * Runs the modal dialog that lets the user pick one certificate from a TCertificados list.
 * TCertificados::Seleciona hands the list's items to the form as pointers it does not own. The
 * form sorts them by description and sets only a row count on a virtual report list, which asks
 * for each row's text and picture when it needs them. Rows are drawn in alternating colours, with
 * red text for certificates near their end date, and a click on a column header re-sorts them. OK
 * with a row chosen closes the dialog and returns that pointer.
 */
#include "certificates/QRXCertificadosSel.h"

#include <algorithm>
#include <cmath>

#include "dialogs/QRXError.h"
#include "support/Strings.h"

namespace qrx {

using namespace ui;

namespace {

constexpr TColor kOddRowColor = 0xEFEFEF;

// Days between 1601-01-01 (file time zero) and 1899-12-30 (date-time zero).
constexpr double kFileTimeEpochDays = 109205.0;
// 100-nanosecond file-time ticks per day: 86,400 seconds × 10,000,000 = 864,000,000,000.
constexpr double kTicksPerDay = 864000000000.0;

// One 16 x 16 picture: a card in the kind's colour with a mark on it.
void AddCardPicture(HIMAGELIST images, HDC screen, COLORREF fill, const wchar_t* mark) {
  // Magenta fills the whole square first, so the corners outside the rounded card keep it and
  // ImageList_AddMasked turns them transparent.
  constexpr COLORREF kMask = RGB(255, 0, 255);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, 16, 16};
  HBRUSH mask = CreateSolidBrush(kMask);
  FillRect(dc, &all, mask);
  DeleteObject(mask);
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(64, 64, 64));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundRect(dc, 0, 2, 16, 14, 4, 4);
  // A negative height selects the font by character height, here 9 pixels, small enough for "A1"
  // inside 16 pixels.
  HFONT font = CreateFontW(-9, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0,
                           L"Tahoma");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT text{0, 2, 16, 14};
  DrawTextW(dc, mark, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The old objects go back into the DC before the font, pen, brush and bitmap are deleted, so
  // none is deleted while still selected.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(pen);
  DeleteObject(brush);
  ImageList_AddMasked(images, bitmap, kMask);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

HIMAGELIST MakeCertPictures() {
  // Pictures are added in TCertType order, so a kind's value is its picture index; FillRow passes
  // Tipo() straight as iImage.
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 3, 0);
  if (images == nullptr) return nullptr;
  HDC screen = GetDC(nullptr);
  AddCardPicture(images, screen, RGB(128, 128, 128), L"?");  // ctDesconhecido
  AddCardPicture(images, screen, RGB(0, 128, 64), L"A1");    // ctA1
  AddCardPicture(images, screen, RGB(0, 64, 160), L"A3");    // ctA3
  ReleaseDC(nullptr, screen);
  return images;
}

}  // namespace

// Uses the absolute difference, so a certificate that ended up to 30 days ago also counts. For
// example, 30.9 days away truncates to 30 and gives true, while 31.0 gives false.
bool VenceEmBreve(double validoFim, double now) { return std::trunc(std::fabs(validoFim - now)) <= 30; }

std::wstring FormatValidade(double dateTime) {
  // Shifts the day count to the 1601 epoch and converts it to ticks, rounded to whole seconds. For
  // example, 0.5 (1899-12-30 12:00) gives (109205.5 × 864e9) ticks, and the text is "30/12/1899
  // 12:00:00".
  double ticks = std::round((dateTime + kFileTimeEpochDays) * kTicksPerDay / 10000000.0) * 10000000.0;
  SYSTEMTIME st{};
  // Dates before 1601-01-01 give negative ticks and an empty text; values FileTimeToSystemTime
  // rejects give empty as well.
  if (ticks < 0) return {};
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME ft{t.LowPart, t.HighPart};
  if (!FileTimeToSystemTime(&ft, &st)) return {};
  return Format(L"%02u/%02u/%04u %02u:%02u:%02u", st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute, st.wSecond);
}

// Columns 0, 1, 3 and 4 order by kind, CPF/CNPJ, end date and issuer. Column 2 and any other
// column order by description alone, which is also the tie-breaker. stable_sort keeps equal rows
// in their current order.
void SortCertificados(std::vector<TCertificado*>& certs, int column) {
  std::stable_sort(certs.begin(), certs.end(), [column](TCertificado* a, TCertificado* b) {
    int order = 0;
    switch (column) {
      case 0: order = static_cast<int>(a->Tipo()) - static_cast<int>(b->Tipo()); break;
      case 1: order = a->CPFCNPJ.compare(b->CPFCNPJ); break;
      case 3: order = a->ValidoFim < b->ValidoFim ? -1 : a->ValidoFim > b->ValidoFim ? 1 : 0; break;
      case 4: order = a->Emissor.compare(b->Emissor); break;
      default: break;
    }
    if (order == 0) order = a->Descricao.compare(b->Descricao);
    return order < 0;
  });
}

// The list of the dialog: rows supplied on demand from Certs, drawn with
// their colours, sorted by a click on a column header.
class TFormCertificadoSelect::TCertListView : public TListView {
 public:
  // With LVS_OWNERDATA the control stores only a row count and asks for each row through
  // LVN_GETDISPINFOW. LVS_SHAREIMAGELISTS leaves the image list to the form's destructor.
  TCertListView(TControl* parent, TFormCertificadoSelect* form)
      : TListView(parent, vsReport, LVS_OWNERDATA | LVS_SHAREIMAGELISTS), form_(form) {}

  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == CN_NOTIFY) {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      switch (header->code) {
        case LVN_GETDISPINFOW:
          FillRow(reinterpret_cast<NMLVDISPINFOW*>(lp)->item);
          return 0;
        case NM_CUSTOMDRAW:
          return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
        case LVN_COLUMNCLICK:
          form_->SortBy(reinterpret_cast<NMLISTVIEW*>(lp)->iSubItem);
          return 0;
        case NM_DBLCLK:
          // A double-click goes through the same check as the OK button.
          form_->BtnOk->Click();
          return 0;
        default:
          break;
      }
    }
    return TListView::WndProc(msg, wp, lp);
  }

 private:
  void FillRow(LVITEMW& item) {
    // Requests outside Certs are ignored, leaving the item unchanged.
    if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= form_->Certs.size()) return;
    TCertificado* c = form_->Certs[static_cast<size_t>(item.iItem)];
    if (item.mask & LVIF_PARAM) item.lParam = reinterpret_cast<LPARAM>(c);
    if (item.mask & LVIF_IMAGE) item.iImage = static_cast<int>(c->Tipo());
    if (item.mask & LVIF_TEXT) {
      switch (item.iSubItem) {
        case 0: text_ = std::wstring(L" ") + CertTypeText(c->Tipo()); break;
        case 1: text_ = c->CPFCNPJ; break;
        case 2: text_ = c->Descricao; break;
        case 3: text_ = FormatValidade(c->ValidoFim); break;
        case 4: text_ = c->Emissor; break;
        default: text_.clear(); break;
      }
      // Copies at most cchTextMax − 1 characters and adds the terminator; with a 260-character
      // buffer, a 300-character issuer shows its first 259.
      if (item.pszText != nullptr && item.cchTextMax > 0) {
        size_t n = std::min(text_.size(), static_cast<size_t>(item.cchTextMax - 1));
        text_.copy(item.pszText, n);
        item.pszText[n] = L'\0';
      }
    }
  }

  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        // Asks for one item notification per row; CDRF_NEWFONT then makes the control use the
        // colours set below.
        return CDRF_NOTIFYITEMDRAW;
      case CDDS_ITEMPREPAINT: {
        size_t row = static_cast<size_t>(draw->nmcd.dwItemSpec);
        draw->clrTextBk = row % 2 == 1 ? kOddRowColor : SysColor(COLOR_WINDOW);
        // The clock is read again for each row drawn, and the bound check covers a row count not
        // yet matching Certs.
        bool red = row < form_->Certs.size() && VenceEmBreve(form_->Certs[row]->ValidoFim, AgoraLocal());
        draw->clrText = red ? clRed : SysColor(COLOR_WINDOWTEXT);
        return CDRF_NEWFONT;
      }
      default:
        return CDRF_DODEFAULT;
    }
  }

  TFormCertificadoSelect* form_;
  std::wstring text_;
};

TFormCertificadoSelect::TFormCertificadoSelect(TForm* owner) : TForm(owner) {
  SetCaption(L"Selecione o certificado digital para utilização");
  SetBorderStyle(bsDialog);
  SetBorderIcons(true, false, false);
  SetPosition(poOwnerFormCenter);
  SetClientSize(697, 304);

  GroupBox1 = Place(Add<TGroupBox>(L" Certificados "), L"GroupBox1", 8, 8, 681, 241);
  ListCerts = Place(GroupBox1->Add<TCertListView>(this), L"ListCerts", 16, 24, 649, 185);
  ListCerts->AddColumn(L"Tipo", 45);
  ListCerts->AddColumn(L"CNPJ/CPF", 120, taCenter);
  ListCerts->AddColumn(L"Emitido para", 200);
  ListCerts->AddColumn(L"Validade", 120, taCenter);
  ListCerts->AddColumn(L"Emitido por", 135);
  CertImgs = MakeCertPictures();
  // Without an image list the rows are drawn with no pictures.
  if (CertImgs != nullptr) ListView_SetImageList(ListCerts->Handle(), CertImgs, LVSIL_SMALL);
  LabelCount = Place(GroupBox1->Add<TLabel>(L"0 certificados digitais encontrados"), L"LabelCount", 502, 216, 163, 13);
  LabelCount->SetAlignment(taRightJustify);

  BtnOk = Place(Add<TButton>(L"O&k"), L"BtnOk", 244, 264, 97, 25);
  BtnOk->SetDefault(true);
  BtnOk->OnClick = [this] { OkClick(); };
  BtnCancel = Place(Add<TButton>(L"Cancelar"), L"BtnCancel", 356, 264, 97, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->SetModalResult(mrCancel);
  SetActiveControl(ListCerts);
}

TFormCertificadoSelect::~TFormCertificadoSelect() {
  if (CertImgs != nullptr) ImageList_Destroy(CertImgs);
}

void TFormCertificadoSelect::SetCertificados(std::vector<TCertificado*> certs) {
  Certs = std::move(certs);
  std::stable_sort(Certs.begin(), Certs.end(),
                   [](TCertificado* a, TCertificado* b) { return a->Descricao < b->Descricao; });
  // Nothing is stored in the control, so setting this count is what makes the rows appear.
  ListView_SetItemCountEx(ListCerts->Handle(), static_cast<int>(Certs.size()), 0);
  LabelCount->SetCaption(Format(L"%d certificados digitais encontrados", static_cast<int>(Certs.size())));
}

// ItemIndex is negative when no row is chosen, giving nullptr.
TCertificado* TFormCertificadoSelect::Selecionado() const {
  int row = ListCerts->ItemIndex();
  if (row < 0 || static_cast<size_t>(row) >= Certs.size()) return nullptr;
  return Certs[static_cast<size_t>(row)];
}

// Without a chosen row the dialog stays open and focus returns to the list.
void TFormCertificadoSelect::OkClick() {
  if (Selecionado() != nullptr) {
    SetModalResult(mrOk);
    return;
  }
  MsgError(L"Favor selecionar um certificado digital para utilização.");
  ListCerts->SetFocus();
}

void TFormCertificadoSelect::SortBy(int column) {
  // The chosen certificate stays chosen in its new row.
  TCertificado* chosen = Selecionado();
  SortCertificados(Certs, column);
  if (chosen != nullptr) {
    // The sort only reorders the same pointers, so the chosen one is always found.
    auto it = std::find(Certs.begin(), Certs.end(), chosen);
    ListCerts->SetItemIndex(static_cast<int>(it - Certs.begin()));
  }
  // Owner-data rows are asked for again only when redrawn, so every row is repainted after the
  // sort.
  ListView_RedrawItems(ListCerts->Handle(), 0, static_cast<int>(Certs.size()) - 1);
  ListCerts->Invalidate();
}

// The returned pointer is read before the local form is destroyed and stays valid because this
// list still owns the certificate.
TCertificado* TCertificados::Seleciona() {
  TFormCertificadoSelect form;
  std::vector<TCertificado*> certs;
  for (int i = 0; i < Count(); ++i) certs.push_back(GetItem(i));
  form.SetCertificados(std::move(certs));
  if (form.ShowModal() != mrOk) return nullptr;
  return form.Selecionado();
}

}  // namespace qrx
