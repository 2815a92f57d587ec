// What the HTTP client needs of the certificate subsystem: the user's
// certificate objects (the client certificate and the list offered when a server
// asks for one) and the serial number and subject name of a certificate.
//
// Stand-in until the certificate store lands: the list is empty and the two names
// are empty. Replace the bodies in CertificateSeam.cpp with calls into it.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

namespace qrx {

// A certificate of the user's store as the certificate subsystem describes it.
class TCertificado {
 public:
  virtual ~TCertificado() = default;
  PCCERT_CONTEXT CertCtx = nullptr;  // presented unchanged as the client certificate
  std::wstring Serial;
  std::wstring Descricao;
  std::wstring Emissor;
  double ValidoIni = 0;  // date-time values
  double ValidoFim = 0;
};

// The certificates valid now that carry a valid CPF or CNPJ, in the store's order.
std::vector<std::unique_ptr<TCertificado>> LoadUserCertificates();
std::wstring GetSerialNumber(PCCERT_CONTEXT cert);
std::wstring GetSubjectName(PCCERT_CONTEXT cert);

}  // namespace qrx
