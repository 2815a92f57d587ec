// The dialog in which the user chooses one of the listed certificates.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "certificates/QRXCertificados.h"
#include "ui/Forms.h"

namespace qrx {

// Whether a certificate's end of validity is drawn in red: 30 whole days or
// fewer away from now, before or after. Date-times in days.
bool VenceEmBreve(double validoFim, double now);

// "DD/MM/YYYY HH:NN:SS" of a local date-time.
std::wstring FormatValidade(double dateTime);

// Orders certificates by a column of the dialog (0 kind, 1 CNPJ/CPF, 2 holder,
// 3 end of validity, 4 issuer), ties by holder; texts compared ordinally.
void SortCertificados(std::vector<TCertificado*>& certs, int column);

class TFormCertificadoSelect : public ui::TForm {
 public:
  explicit TFormCertificadoSelect(ui::TForm* owner = nullptr);
  ~TFormCertificadoSelect() override;

  // Shows the certificates (not owned), sorted by holder.
  void SetCertificados(std::vector<TCertificado*> certs);
  // The certificate of the selected row, or nullptr.
  TCertificado* Selecionado() const;

  // The certificates in the order of the rows; the list never owns them.
  std::vector<TCertificado*> Certs;

  ui::TGroupBox* GroupBox1;
  ui::TListView* ListCerts;
  ui::TLabel* LabelCount;
  ui::TButton* BtnOk;
  ui::TButton* BtnCancel;
  HIMAGELIST CertImgs = nullptr;  // one picture per kind, index = Tipo

 private:
  class TCertListView;
  void OkClick();
  void SortBy(int column);
};

}  // namespace qrx
