/*
 * Keeps one copy of the certificate subsystem's function table in a function-local static; each
 * wrapper reads its pointer and calls it, or gives an empty list or string when nothing was
 * registered.
 */
#include "internet/CertificateSeam.h"

namespace qrx {

namespace {
// Set before main by the certificate subsystem's registration, read afterwards.
TCertificateFunctions& Registered() {
  static TCertificateFunctions functions;
  return functions;
}
}  // namespace

// A later registration replaces the whole table.
void RegisterCertificateFunctions(const TCertificateFunctions& functions) { Registered() = functions; }

TCertificadoList LoadUserCertificates() {
  auto fn = Registered().LoadUserCertificates;
  return fn ? fn() : TCertificadoList{};
}

std::wstring GetSerialNumber(PCCERT_CONTEXT cert) {
  auto fn = Registered().GetSerialNumber;
  return fn ? fn(cert) : std::wstring{};
}

std::wstring GetSubjectName(PCCERT_CONTEXT cert) {
  auto fn = Registered().GetSubjectName;
  return fn ? fn(cert) : std::wstring{};
}

}  // namespace qrx
