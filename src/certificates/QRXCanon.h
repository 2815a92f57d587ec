// Canonicalization of one element of an XML document, in UTF-8: the own
// canonicalizer, which writes it straight from the structure of the text in
// one walk (CanonQuarix), and libxml2 (CanonLibXML2). Both write Canonical
// XML 1.0 without comments of the element as a document subset: the element
// with everything it contains, the namespaces in scope at the element and
// the xml: attributes it inherits from its ancestors.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qrx {

class TXmlStructure;

// Changes to the text of an element before it is canonicalized, by index of
// the document's elements: one element left out (the Signature being made or
// checked), and elements replaced by other text (signatures already made,
// each a whole element that declares its own namespace).
struct TCanonEdits {
  size_t LeftOut = static_cast<size_t>(-1);
  const std::map<size_t, std::wstring>* Replaced = nullptr;
};

// Which canonicalizer runs: automatic (the own one), the own one, libxml2.
enum TCanonLib { cnAuto = 0, cnQuarix = 1, cnLibXML2 = 2 };

// The automatic choice: always cnQuarix.
TCanonLib DefCanon();
// True for the three known values.
bool IsCanonCompat(int canon);

// One element of a document: the element at that position in document
// order (0 the root), which has that qualified name.
struct TElementAddress {
  size_t Ordinal = 0;
  std::wstring QName;
};

// The first element named `elemento` in document order (its qualified name,
// or its local name when the name has no prefix), in canonical form. An XML
// declaration, a DOCTYPE without internal subset, comments and processing
// instructions before the root element are passed over. Raises the parse
// error with its line and column for a document that is not well formed,
// "DTD não permitido ..." for an internal DTD, and "Elemento %s não
// encontrado pra canonicalização XML Quarix." when there is no such element.
std::string CanonQuarix(const std::wstring& xml, const std::wstring& elemento);
// The element at that address, in canonical form.
std::string CanonQuarix(const std::wstring& xml, const TElementAddress& at);
// Element `element` of a document already read, with the edits.
std::string CanonQuarix(const TXmlStructure& s, size_t element, const TCanonEdits& edits = {});
// Receives a canonical form a piece at a time, in order.
using TCanonSink = std::function<void(const std::string& piece)>;
// The same handed to `write` in pieces of about a megabyte, so that the
// canonical form of a large element is never held whole.
void CanonQuarix(const TXmlStructure& s, size_t element, const TCanonEdits& edits, const TCanonSink& write);

// Canonical XML 1.0 (without comments) through libxml2 of the first element
// named `elementos` (found as by CanonQuarix), with what it contains. Raises
// the system's messages when libxml2 cannot be loaded, the document does not
// parse ("XML inválido na linha ...") or nothing matches ("Nenhum elemento
// encontrado.").
std::string CanonLibXML2(const std::wstring& xml, const std::wstring& elementos);
// The element at that address: exactly that node and what it contains, in
// time linear in the size of the document.
std::string CanonLibXML2(const std::wstring& xml, const TElementAddress& at);
// Element `element` of a document already read, with the edits: libxml2 gets
// the element alone, inside its ancestors' start tags (WrappedElementUtf8).
std::string CanonLibXML2(const TXmlStructure& s, size_t element, const TCanonEdits& edits = {});
void CanonLibXML2(const TXmlStructure& s, size_t element, const TCanonEdits& edits, const TCanonSink& write);

// The text of element `element` with the edits, in UTF-8, inside the start
// tags of its ancestors with their namespace declarations and xml:
// attributes (TXmlStructure::Context): it has there the canonical form it
// has in the whole document. `depth` gets its position in that text.
std::string WrappedElementUtf8(const TXmlStructure& s, size_t element, const TCanonEdits& edits, size_t& depth);

// The address of the first element named `elemento` (as CanonQuarix finds
// it); false when there is none. Raises for a document that is not well
// formed.
bool FindElementByName(const std::wstring& xml, const std::wstring& elemento, TElementAddress& at);

// The Id attribute (also ID or id) of the first element named `elemento`;
// empty when the element has none. Raises like CanonQuarix when there is no
// such element.
std::wstring IdOfElement(const std::wstring& xml, const std::wstring& elemento);

// The XML-Signature namespace.
inline constexpr const wchar_t* kDsigNamespace = L"http://www.w3.org/2000/09/xmldsig#";

// What checking the enveloped signatures of a document needs, read with the
// own canonicalizer: every Signature element of the XML-Signature namespace
// in document order.
struct TSignedReference {
  std::wstring URI;
  std::vector<std::wstring> Transforms;  // Algorithm of each Transform
  std::wstring DigestMethod;
  std::wstring DigestValue;
  bool Found = false;     // the referenced element (or document) exists
  int Occurrences = 0;    // elements that carry the referenced Id
  bool Belongs = true;    // the element is the one this Signature belongs to:
                          // its parent, or an earlier sibling of it
  std::string Digest;     // the digest of its canonical form (this Signature
                          // left out), as the `digest` of ReadSignatures gives it
};
struct TSignatureParts {
  std::wstring CanonicalizationMethod;
  std::wstring SignatureMethod;
  std::wstring SignatureValue;
  std::wstring Certificate;  // the first X509Certificate (Base64)
  std::string SignedInfo;    // canonical form of SignedInfo where it stands
  std::vector<TSignedReference> References;
};
// The digest (by the DigestMethod's algorithm) of a canonical form that
// `canonicalize` hands to the sink it is given, a piece at a time; empty
// when the algorithm is not known.
using TReferenceDigest =
    std::function<std::string(const std::wstring& digestMethod, const std::function<void(const TCanonSink&)>& canonicalize)>;
// Raises the parse error, with its line and column, when the text is not
// well formed.
std::vector<TSignatureParts> ReadSignatures(const std::wstring& xml, const TReferenceDigest& digest);

// Pieces of the canonical writing, without the DOM.
namespace canon {
// Text content: & < > and CR escaped.
std::wstring EscapeText(std::wstring_view text);
// Attribute value: & < " TAB LF and CR escaped.
std::wstring EscapeAttribute(std::wstring_view value);
// The text without what stands before the root element and the canonical
// form never holds, which parsers of a text already decoded may stumble on:
// a byte order mark, the XML declaration (its encoding no longer applies)
// and a DOCTYPE without internal subset. Everything else is kept.
std::wstring WithoutDeclaration(std::wstring_view xml);
// The text a parser is given: `xml` itself when it starts with its root
// element, otherwise WithoutDeclaration of it, kept in `storage`.
std::wstring_view ParserText(const std::wstring& xml, std::wstring& storage);
// Whether `a` sorts before `b` in Unicode code point order.
bool CodePointLess(std::wstring_view a, std::wstring_view b);
}  // namespace canon

}  // namespace qrx
