#include "internet/CertificateSeam.h"

namespace qrx {

// Stand-ins until the certificate store lands (see the header).
std::vector<std::unique_ptr<TCertificado>> LoadUserCertificates() { return {}; }
std::wstring GetSerialNumber(PCCERT_CONTEXT) { return {}; }
std::wstring GetSubjectName(PCCERT_CONTEXT) { return {}; }

}  // namespace qrx
