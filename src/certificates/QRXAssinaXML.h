// Enveloped XML signature (XML-Signature Syntax and Processing) of one
// element of a document, with a user's certificate.
#pragma once

#include <string>

#include "certificates/QRXCertificados.h"

namespace qrx {

// Signs the element `elementos` of `xml`, which holds one empty placeholder
// "<Signature></Signature>" or "<Signature/>", and returns the document with
// the Signature element in the placeholder's place. TAB, CR and LF are
// removed from the document before anything is digested, so the text that
// is returned is the text that was signed. uri: the Reference URI ("#" and
// the element's Id, or empty for the whole document); tagId: an Id for the
// Signature element, or empty; senhaPin: the PIN of a card or token, or
// empty (the provider asks). Warns once per certificate and process when the
// certificate expires within 30 days. Raises Exception on every failure.
std::wstring AssinaXML(TCertificado& certificado, TQRXSignHash hashType, const std::wstring& xml,
                       const std::wstring& elementos, const std::wstring& uri, const std::wstring& tagId,
                       const std::wstring& senhaPin);

// The signature template of a digest algorithm (the texts and identifiers of
// the standard, with empty DigestValue, SignatureValue and X509Certificate).
std::wstring SignatureTemplate(TQRXSignHash hashType);

// Forgets which certificates were warned about (tests of the warning).
void ResetExpiryWarnings();

}  // namespace qrx
