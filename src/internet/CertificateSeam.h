// What the HTTP client needs of the certificate subsystem, which sits above
// this folder: the certificate object it presents (TCertificadoBase, the base
// of the subsystem's TCertificado), the list offered when a server asks for a
// client certificate, and the serial number and subject name of a server's
// certificate.
//
// The certificate subsystem registers its functions here when it is linked
// into a program (RegisterCertificateFunctions). Without it the list is empty
// and the two names are empty.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

namespace qrx {

// The fields of a user's certificate that the HTTP client reads.
class TCertificadoBase {
 public:
  TCertificadoBase() = default;
  TCertificadoBase(const TCertificadoBase&) = delete;
  TCertificadoBase& operator=(const TCertificadoBase&) = delete;
  virtual ~TCertificadoBase() = default;

  std::wstring Serial;     // upper-case hexadecimal, most significant byte first
  std::wstring Descricao;  // the holder's display name
  std::wstring CPFCNPJ;    // formatted CNPJ or CPF of the holder, or empty
  double ValidoIni = 0;    // validity limits as local date-times
  double ValidoFim = 0;
  std::wstring Emissor;  // the issuer's display name

  // The system certificate context (owned by the object); presented unchanged
  // as the client certificate.
  PCCERT_CONTEXT CertCtx() const noexcept { return FCertCtx; }

 protected:
  PCCERT_CONTEXT FCertCtx = nullptr;
};

using TCertificadoList = std::vector<std::unique_ptr<TCertificadoBase>>;

struct TCertificateFunctions {
  // The certificates valid now that carry a valid CPF or CNPJ, in the store's order.
  TCertificadoList (*LoadUserCertificates)() = nullptr;
  std::wstring (*GetSerialNumber)(PCCERT_CONTEXT cert) = nullptr;
  std::wstring (*GetSubjectName)(PCCERT_CONTEXT cert) = nullptr;
};

// Installs the certificate subsystem's functions (a copy is kept).
void RegisterCertificateFunctions(const TCertificateFunctions& functions);

TCertificadoList LoadUserCertificates();
std::wstring GetSerialNumber(PCCERT_CONTEXT cert);
std::wstring GetSubjectName(PCCERT_CONTEXT cert);

}  // namespace qrx
