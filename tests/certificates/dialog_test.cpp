// The certificate selection dialog, driven as a user would through the test driver.
#include <gtest/gtest.h>

#include "TestCertStore.h"
#include "certificates/QRXCertificadosSel.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

using namespace ui;
using namespace ui::testing;

// The holder doubles as the serial, which gives each row a distinct serial.
std::unique_ptr<TCertificado> Cert(const wchar_t* holder, const wchar_t* number, double validoFim,
                                   const wchar_t* issuer = L"AC Teste", TCertType kind = ctDesconhecido) {
  auto c = std::make_unique<TCertificado>();
  c->Descricao = holder;
  c->CPFCNPJ = number;
  c->ValidoFim = validoFim;
  c->Emissor = issuer;
  c->Serial = holder;
  c->SetTipo(kind);
  return c;
}

// Throws instead of returning null, so a title that matched some other window fails the test
// loudly.
TFormCertificadoSelect& Dialog(WindowView& w) {
  auto* form = w.FormAs<TFormCertificadoSelect>();
  if (form == nullptr) throw std::runtime_error("not the certificate dialog");
  return *form;
}

// Reads the rows in their displayed order, so the result shows the current sort. Column 2 holds
// the holder.
std::vector<std::wstring> Column(TFormCertificadoSelect& f, int column) {
  std::vector<std::wstring> out;
  for (int i = 0; i < f.ListCerts->ItemCount(); ++i) out.push_back(f.ListCerts->ItemText(i, column));
  return out;
}

// The answer the list gives when Windows asks how to draw a row.
std::pair<COLORREF, COLORREF> RowColors(TFormCertificadoSelect& f, int row) {
  // Sends a fake item-prepaint notification to GroupBox1, as the list would send it, and reads
  // back the colours the handler wrote into the struct.
  NMLVCUSTOMDRAW draw{};
  draw.nmcd.hdr.hwndFrom = f.ListCerts->Handle();
  draw.nmcd.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(f.ListCerts->Handle()));
  draw.nmcd.hdr.code = NM_CUSTOMDRAW;
  draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
  draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
  // SendMessageW is synchronous, so draw is already filled in when it returns.
  SendMessageW(f.GroupBox1->Handle(), WM_NOTIFY, draw.nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&draw));
  return {draw.clrText, draw.clrTextBk};
}

void Notify(TFormCertificadoSelect& f, UINT code, int column = 0) {
  NMLISTVIEW nm{};
  nm.hdr.hwndFrom = f.ListCerts->Handle();
  nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(f.ListCerts->Handle()));
  nm.hdr.code = code;
  // No particular row. For LVN_COLUMNCLICK, iSubItem carries the clicked column.
  nm.iItem = -1;
  nm.iSubItem = column;
  SendMessageW(f.GroupBox1->Handle(), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

TEST(CertificateDialog, RowsTextsAndColours) {
  const double now = AgoraLocal();
  TCertificados list(false, false, false);  // empty, the store untouched
  list.Add(Cert(L"Vence em dez dias", L"529.982.247-25", now + 10.2, L"AC Um", ctA3));
  list.Add(Cert(L"Venceu ha quarenta", L"111.444.777-35", now - 40.5));
  list.Add(Cert(L"Longe", L"11.222.333/0001-81", now + 400, L"AC Dois", ctA1));
  list.Add(Cert(L"Venceu ha dez", L"", now - 10.5));
  list.Add(Cert(L"Trinta e meio", L"", now + 30.5));
  list.Add(Cert(L"Trinta e um", L"", now + 31.2));

  // The steps are only registered here. They run when Seleciona below shows the dialog modally.
  UiDriver ui;
  ui.When(L"Selecione o certificado digital para utilização")
      .Expect([&](WindowView& w) {
        auto& f = Dialog(w);
        EXPECT_EQ(f.ClientWidth(), 697);
        EXPECT_EQ(f.ClientHeight(), 304);
        EXPECT_EQ(w.Text(L"LabelCount"), L"6 certificados digitais encontrados");
        EXPECT_EQ(w.FocusedName(), L"ListCerts");
        EXPECT_EQ(f.ListCerts->ColumnCount(), 5);
        // Sorted by holder.
        EXPECT_EQ(Column(f, 2), (std::vector<std::wstring>{L"Longe", L"Trinta e meio", L"Trinta e um",
                                                           L"Vence em dez dias", L"Venceu ha dez",
                                                           L"Venceu ha quarenta"}));
        // A1 and A3 are shown with a leading space, and ctDesconhecido is shown as " ?".
        EXPECT_EQ(Column(f, 0), (std::vector<std::wstring>{L" A1", L" ?", L" ?", L" A3", L" ?", L" ?"}));
        EXPECT_EQ(f.ListCerts->ItemText(0, 1), L"11.222.333/0001-81");
        EXPECT_EQ(f.ListCerts->ItemText(0, 4), L"AC Dois");
        EXPECT_EQ(f.ListCerts->ItemText(0, 3), FormatValidade(now + 400));
        // Red within 30 whole days of the end of validity, either way; odd rows shaded.
        const bool red[] = {false, true, false, true, true, false};
        for (int row = 0; row < 6; ++row) {
          auto [text, back] = RowColors(f, row);
          EXPECT_EQ(text, red[row] ? clRed : SysColor(COLOR_WINDOWTEXT)) << row;
          EXPECT_EQ(back, row % 2 ? COLORREF{0xEFEFEF} : SysColor(COLOR_WINDOW)) << row;
        }
      })
      .Press(L"Cancelar");
  // Cancelar leaves nothing chosen.
  EXPECT_EQ(list.Seleciona(), nullptr);
}

TEST(CertificateDialog, ColumnClickSortsWithTiesByHolder) {
  TCertificados list(false, false, false);
  list.Add(Cert(L"Carla", L"222", 45000, L"AC B", ctA3));
  list.Add(Cert(L"Ana", L"222", 46000, L"AC C", ctA1));
  list.Add(Cert(L"Bruno", L"111", 44000, L"AC B", ctA1));
  list.Add(Cert(L"Davi", L"333", 44000, L"AC A"));

  // For column 1, Ana and Carla share "222" and tie; holder order puts Ana first.
  struct Case {
    int column;
    std::vector<std::wstring> holders;
  } cases[] = {
      {0, {L"Davi", L"Ana", L"Bruno", L"Carla"}},   // kind: ?, A1, A1, A3
      {1, {L"Bruno", L"Ana", L"Carla", L"Davi"}},   // number, ties by holder
      {3, {L"Bruno", L"Davi", L"Carla", L"Ana"}},   // earliest end first
      {4, {L"Davi", L"Bruno", L"Carla", L"Ana"}},   // issuer
      {2, {L"Ana", L"Bruno", L"Carla", L"Davi"}},
  };
  UiDriver ui;
  ui.When(L"Selecione o certificado digital").Expect([&](WindowView& w) {
    auto& f = Dialog(w);
    // The initial holder order is Ana, Bruno, Carla, Davi, so row 2 is Carla.
    f.ListCerts->SetItemIndex(2);  // Carla
    for (const auto& c : cases) {
      Notify(f, LVN_COLUMNCLICK, c.column);
      EXPECT_EQ(Column(f, 2), c.holders) << "column " << c.column;
      ASSERT_NE(f.Selecionado(), nullptr);
      // Each resort must move the selection with Carla, not keep it on the row index.
      EXPECT_EQ(f.Selecionado()->Descricao, L"Carla") << "the selection follows its certificate";
    }
  }).Press(L"Cancelar");
  EXPECT_EQ(list.Seleciona(), nullptr);
}

TEST(CertificateDialog, OkNeedsARowAndEnterOrDoubleClickChooses) {
  TCertificados list(false, false, false);
  list.Add(Cert(L"Beta", L"", 0));
  list.Add(Cert(L"Alfa", L"", 0));

  UiDriver ui;
  // With no row selected, OK shows a warning and leaves the dialog open for the next step.
  ui.When(L"Selecione o certificado digital").Press(L"BtnOk");
  ui.When(L"Favor selecionar um certificado digital para utilização.").Press(L"OK");
  ui.When(L"Selecione o certificado digital")
      .Expect([](WindowView& w) {
        EXPECT_TRUE(w.Visible());
        EXPECT_EQ(w.FocusedName(), L"ListCerts");
        // In holder order row 1 is Beta, which was added first, hence list[0].
        Dialog(w).ListCerts->SetItemIndex(1);
      })
      .Key(VK_RETURN);
  EXPECT_EQ(list.Seleciona(), list[0]);  // "Beta", the second row
  ui.Verify();

  // A second Seleciona on the same list. The double-click alone closes the dialog and picks row 0,
  // Alfa, which is list[1].
  ui.When(L"Selecione o certificado digital").Do([](WindowView& w) {
    auto& f = Dialog(w);
    f.ListCerts->SetItemIndex(0);
    Notify(f, NM_DBLCLK);
  });
  EXPECT_EQ(list.Seleciona(), list[1]);  // "Alfa"
}

TEST(CertificateDialog, ChoosesFromTheStore) {
  test::TestCertStore store;
  ASSERT_TRUE(store.ok()) << ::testing::PrintToString(store.error());
  TCertificados list;
  // The default-constructed list reads the store, and only four of the seven imported certificates
  // appear in it.
  ASSERT_EQ(list.Count(), 4);
  UiDriver ui;
  ui.When(L"Selecione o certificado digital")
      .Expect([](WindowView& w) {
        auto& f = Dialog(w);
        EXPECT_EQ(w.Text(L"LabelCount"), L"4 certificados digitais encontrados");
        EXPECT_EQ(Column(f, 2), (std::vector<std::wstring>{L"CARLOS SOUZA", L"DANIELA LIMA", L"EMPRESA MODELO LTDA",
                                                           L"JOANA PEREIRA"}));
        EXPECT_EQ(Column(f, 1)[2], L"11.222.333/0001-81");
        // DANIELA LIMA expires in 10 days.
        EXPECT_EQ(RowColors(f, 1).first, clRed);
        EXPECT_EQ(RowColors(f, 2).first, SysColor(COLOR_WINDOWTEXT));
        // Row 2 is EMPRESA MODELO LTDA, the CNPJ row checked above.
        f.ListCerts->SetItemIndex(2);
      })
      .Press(L"BtnOk");
  TCertificado* chosen = list.Seleciona();
  ASSERT_NE(chosen, nullptr);
  // Finding it by the cnpj serial ties the chosen row to that test certificate.
  EXPECT_EQ(chosen, list.Encontra(test::TestCertSerial(L"cnpj")));
}

}  // namespace
}  // namespace qrx
