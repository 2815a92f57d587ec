// Enveloped XML signature (XML-Signature Syntax and Processing) of one
// element of a document, with a user's certificate.
#pragma once

#include <string>
#include <vector>

#include "certificates/QRXCertificados.h"

namespace qrx {

// Which elements of a document are signed, and how they are referenced.
struct TSignRequest {
  // Name of the element: its qualified name, or its local name when it has
  // no prefix. May be empty when URI names the element by its Id.
  std::wstring Element;
  // true: each element is referenced by "#" and its Id (a root element
  // without Id by "", the whole document). false: URI is the reference and
  // names the element: "#X" the one element whose Id is X, "" the root.
  bool AutoURI = true;
  std::wstring URI;
  int Index = 0;     // with AutoURI: 0 the first element of that name, n the n-th
  bool All = false;  // with AutoURI: every element of that name, one signature each
  std::wstring TagID;  // an Id for the Signature element (one element only)
};

// Signs the elements the request names. Each gets its signature in place of
// the empty placeholder Signature element that belongs to it: a child of
// the element, or else the first one among the siblings that follow it;
// written <Signature/>, <Signature></Signature> or with a prefix of the
// XML-Signature namespace, and found in the structure of the document (never
// inside a comment or a CDATA section). Before anything is digested, TAB, CR
// and LF are removed from the document, except inside CDATA sections and
// inside what signatures already in the document cover (their elements and
// the Signature elements themselves), which stay byte for byte; in a tag,
// outside attribute values, they become blanks. The text that is returned
// is the text that was signed. senhaPin: the PIN of a card or token, or
// empty (the provider asks). `warnings` gets what the caller should tell the
// user (an element without Id signed as the whole document). Warns once per
// certificate and process when the certificate expires within 30 days.
// Raises Exception on every failure; nothing is then returned.
std::wstring AssinaXMLElementos(TCertificado& certificado, TQRXSignHash hashType, const std::wstring& xml,
                                const TSignRequest& request, const std::wstring& senhaPin,
                                std::vector<std::wstring>* warnings = nullptr);
// The same with the document handed over: it is changed and signed in its
// own storage, so a large document is held once.
std::wstring AssinaXMLElementos(TCertificado& certificado, TQRXSignHash hashType, std::wstring&& xml,
                                const TSignRequest& request, const std::wstring& senhaPin,
                                std::vector<std::wstring>* warnings = nullptr);

// Signs the element `elementos` of `xml` (AssinaXMLElementos with that
// element): uri "#X" signs the element whose Id is X, an empty uri the whole
// document (the root element, which `elementos` must then name); tagId: an
// Id for the Signature element, or empty.
std::wstring AssinaXML(TCertificado& certificado, TQRXSignHash hashType, const std::wstring& xml,
                       const std::wstring& elementos, const std::wstring& uri, const std::wstring& tagId,
                       const std::wstring& senhaPin);

// The signature template of a digest algorithm (the texts and identifiers of
// the standard, with empty DigestValue, SignatureValue and X509Certificate).
std::wstring SignatureTemplate(TQRXSignHash hashType);

// Forgets which certificates were warned about (tests of the warning).
void ResetExpiryWarnings();

}  // namespace qrx
