// Checks the enveloped XML signatures of a document with the own
// canonicalizer: every Reference's digest and every SignatureValue against
// the certificate the signature carries.
#pragma once

#include <string>
#include <vector>

namespace qrx {

// True when the document holds at least one signature and every one of them
// is whole. `report` gets one line per signature (and per failing
// reference) saying what was checked and what fails. Raises Exception when
// the document does not parse. Whether the certificate is trusted is not
// judged: only that the signed content is what the certificate's key signed.
bool VerificaXML(const std::wstring& xml, std::vector<std::wstring>& report);

}  // namespace qrx
