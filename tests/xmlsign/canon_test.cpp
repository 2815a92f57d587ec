// The two canonicalizers: the own writer and Canonical XML 1.0
// through libxml2 give the same bytes on documents of the usual shapes, and
// each reports the documents and elements it cannot handle.
#include <gtest/gtest.h>

#include <map>

#include "XmlTestUtil.h"
#include "certificates/QRXCanon.h"
#include "certificates/QRXLibXML2.h"
#include "certificates/QRXXmlScan.h"
#include "certificates/QRXXmlText.h"
#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using test::MessageOf;

struct CanonCase {
  const char* what;
  const wchar_t* xml;
  const wchar_t* element;
  const char* expected;  // UTF-8
};

// A fiscal document as editors write it: default namespace on the root, the
// signed element with an Id, nested content, line breaks and tabs.
constexpr const wchar_t* kFiscal =
    L"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n"
    L"  <infNFe Id=\"NFe35200100000000000000550010000000011000000019\" versao=\"4.00\">\r\n"
    L"    <ide>\r\n\t\t<cUF>35</cUF>\r\n\t\t<natOp>Venda de mercadoria</natOp>\r\n    </ide>\r\n"
    L"    <emit><xNome>Ol\u00e1 &amp; Cia &lt;Ltda&gt;</xNome></emit>\r\n"
    L"  </infNFe>\r\n"
    L"</NFe>";

const CanonCase kCases[] = {
    {"namespace first, attributes sorted, text escaped",
     L"<a xmlns=\"urn:x\"><b c=\"1\" a=\"2\">x&amp;y</b></a>", L"b",
     "<b xmlns=\"urn:x\" a=\"2\" c=\"1\">x&amp;y</b>"},
    {"pretty-printed fiscal document", kFiscal, L"infNFe",
     "<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" Id=\"NFe35200100000000000000550010000000011000000019\" "
     "versao=\"4.00\">\n    <ide>\n\t\t<cUF>35</cUF>\n\t\t<natOp>Venda de mercadoria</natOp>\n    </ide>\n"
     "    <emit><xNome>Ol\xc3\xa1 &amp; Cia &lt;Ltda&gt;</xNome></emit>\n  </infNFe>"},
    {"attribute values with &, < and quotes",
     L"<r><e v=\"a&amp;b&lt;c&quot;d\" w='x\"y'/></r>", L"e",
     "<e v=\"a&amp;b&lt;c&quot;d\" w=\"x&quot;y\"></e>"},
    {"CDATA written as escaped text", L"<r><e><![CDATA[a<b&c]]></e></r>", L"e", "<e>a&lt;b&amp;c</e>"},
    {"comments left out", L"<r><e>a<!-- note -->b</e></r>", L"e", "<e>ab</e>"},
    {"declarations of a sibling's subtree stay there",
     L"<r xmlns=\"urn:r\"><x xmlns:p=\"urn:p\"/><e><p:y xmlns:p=\"urn:p\"/></e></r>", L"e",
     "<e xmlns=\"urn:r\"><p:y xmlns:p=\"urn:p\"></p:y></e>"},
    {"an inner default namespace overrides the outer one",
     L"<r xmlns=\"urn:a\"><s xmlns=\"urn:b\"><e/></s></r>", L"e", "<e xmlns=\"urn:b\"></e>"},
    {"a redeclared namespace is written once",
     L"<r xmlns=\"urn:a\"><e><f xmlns=\"urn:a\">t</f></e></r>", L"e", "<e xmlns=\"urn:a\"><f>t</f></e>"},
    {"declarations by prefix, then attributes by namespace URI and local name, in code point order",
     L"<r xmlns=\"urn:d\" xmlns:b=\"urn:b\" xmlns:a=\"urn:z\">"
     L"<e a:x=\"1\" b:y=\"2\" z=\"3\" a=\"4\" B=\"5\" xmlns:c=\"urn:c\"/></r>",
     L"e",
     "<e xmlns=\"urn:d\" xmlns:a=\"urn:z\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" B=\"5\" a=\"4\" z=\"3\" b:y=\"2\" "
     "a:x=\"1\"></e>"},
    {"TAB, LF and CR kept as character references",
     L"<r><e v=\"a&#9;b&#10;c&#13;d\" w=\"1\t2\">x&#13;y\r\nz</e></r>", L"e",
     "<e v=\"a&#x9;b&#xA;c&#xD;d\" w=\"1 2\">x&#xD;y\nz</e>"},
    {"xml: attributes of the ancestors are inherited, the nearest first",
     L"<r xml:lang=\"pt-BR\" xml:space=\"preserve\"><s xml:lang=\"en\"><e xml:space=\"default\" n=\"1\"/></s></r>",
     L"e", "<e n=\"1\" xml:lang=\"en\" xml:space=\"default\"></e>"},
    {"a declaration is compared with its parent's binding",
     L"<r xmlns:p=\"urn:1\"><e><s xmlns:p=\"urn:2\"><t xmlns:p=\"urn:1\"/></s></e></r>", L"e",
     "<e xmlns:p=\"urn:1\"><s xmlns:p=\"urn:2\"><t xmlns:p=\"urn:1\"></t></s></e>"},
    {"no default namespace on the apex writes nothing",
     L"<r xmlns=\"urn:a\"><e xmlns=\"\"><f/></e></r>", L"e", "<e><f></f></e>"},
    {"no default namespace below a default one is written",
     L"<r xmlns=\"urn:a\"><e><f xmlns=\"\"/></e></r>", L"e", "<e xmlns=\"urn:a\"><f xmlns=\"\"></f></e>"},
    {"declaration, DOCTYPE, comment and instruction before the root",
     L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!DOCTYPE r SYSTEM \"r.dtd\">\r\n<!-- c --><?pi x?>"
     L"<r><e>t<?pi data?></e></r>",
     L"e", "<e>t<?pi data?></e>"},
    {"UTF-8 text with a byte order mark", L"\ufeff<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><e>\u00e7</e></r>", L"e",
     "<e>\xc3\xa7</e>"},
    {"line ends of text and CDATA read as LF; characters beyond the basic plane, written and referenced",
     L"<r><e>a\r\nb\rc<![CDATA[d\r\ne\r]]>&#x1F600;\U0001F600 &gt; ></e></r>", L"e",
     "<e>a\nb\ncd\ne\n\xf0\x9f\x98\x80\xf0\x9f\x98\x80 &gt; &gt;</e>"},
    {"instructions with and without data; references in attribute values",
     L"<r><e a=\"&lt;&#x1F600;&apos;&#62;\" b='\"'><?go?><?pi  two  words ?></e></r>", L"e",
     "<e a=\"&lt;\xf0\x9f\x98\x80'>\" b=\"&quot;\"><?go?><?pi two  words ?></e>"},
};

TEST(Canonicalizers, WriteTheSameBytes) {
  test::XmlLibraryFolder libs(true);
  for (const CanonCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CanonQuarix(c.xml, c.element), c.expected);
    EXPECT_EQ(CanonLibXML2(c.xml, c.element), c.expected);
  }
  EXPECT_EQ(LoadedLibXML2Path(), libs.Path() + L"libxml2.dll");
}

// Every document of the corpus, read in its encoding: the own canonicalizer
// writes exactly libxml2's Canonical XML of the element.
TEST(Canonicalizers, AgreeOnEveryDocumentOfTheCorpus) {
  test::XmlLibraryFolder libs(true);
  const auto corpus = test::Corpus();
  ASSERT_GE(corpus.size(), 13u);
  for (const auto& doc : corpus) {
    SCOPED_TRACE(WideToUtf8(doc.Name));
    const std::wstring text = DecodeXml(std::vector<std::uint8_t>(doc.Bytes.begin(), doc.Bytes.end())).Text;
    const std::string own = CanonQuarix(text, doc.Element);
    EXPECT_EQ(own, CanonLibXML2(text, doc.Element));
    EXPECT_EQ(own.rfind(WideToUtf8(L"<" + doc.Element + L" xmlns=\"http://www."), 0), 0u) << own.substr(0, 80);
    EXPECT_NE(own.find("EMPRESA"), std::string::npos);
  }
}

TEST(Canonicalizers, ReportWhatTheyCannotCanonicalize) {
  test::XmlLibraryFolder libs(true);
  EXPECT_EQ(MessageOf([&] { CanonQuarix(L"<a><b/></a>", L"infNFe"); }),
            L"Elemento infNFe n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.");
  EXPECT_EQ(MessageOf([&] { CanonLibXML2(L"<a><b/></a>", L"infNFe"); }), L"Nenhum elemento encontrado.");
  EXPECT_EQ(MessageOf([&] { CanonLibXML2(L"<a><b/></a>", L"b' or '1'='1"); }), L"Nenhum elemento encontrado.");

  // A document that does not parse is named as such, with its line and
  // column, by both; a DTD is refused before anything is expanded.
  const struct {
    const wchar_t* xml;
    const wchar_t* message;
  } faults[] = {
      {L"<a>\r\n  <b>\r\n  </a>",
       L"XML inv\u00e1lido na linha 3, coluna 3: marca de fim </a> n\u00e3o corresponde a <b> (aberta na linha 2, "
       L"coluna 3)."},
      {L"<a>\n<b x=\"1\" x=\"2\"/></a>", L"XML inv\u00e1lido na linha 2, coluna 10: atributo x repetido."},
      {L"<a>&nbsp;</a>", L"XML inv\u00e1lido na linha 1, coluna 4: entidade n\u00e3o declarada &nbsp;."},
      {L"<a><b>", L"XML inv\u00e1lido na linha 1, coluna 7: o documento termina com <b> (aberto na linha 1, coluna "
                  L"4) sem marca de fim."},
      {L"<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x \"y\">]>\n<a>&x;</a>",
       L"DTD n\u00e3o permitido (linha 2, coluna 1): o XML n\u00e3o pode declarar entidades nem um DTD interno."},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(WideToUtf8(f.xml));
    EXPECT_EQ(MessageOf([&] { CanonQuarix(f.xml, L"a"); }), f.message);
    EXPECT_EQ(MessageOf([&] { CanonLibXML2(f.xml, L"a"); }), f.message);
  }
}

// The element is one node: the first of its name (a lot holds several), or
// the one at an address; a name without prefix also finds the element
// written with one.
TEST(Canonicalizers, CanonicalizeExactlyTheElementAddressed) {
  test::XmlLibraryFolder libs(true);
  const std::wstring lot =
      L"<enviNFe xmlns=\"urn:n\"><NFe><infNFe Id=\"a\">1</infNFe></NFe><NFe><infNFe Id=\"b\">2</infNFe></NFe></enviNFe>";
  const std::wstring prefixed =
      L"<ns2:Lote xmlns:ns2=\"urn:s\"><ns2:Rps><ns2:Inf Id=\"r\"><ns2:V>1</ns2:V></ns2:Inf></ns2:Rps></ns2:Lote>";
  const struct {
    const std::wstring& xml;
    const wchar_t* element;
    TElementAddress at;
    const char* expected;
  } cases[] = {
      {lot, L"infNFe", {4, L"infNFe"}, "<infNFe xmlns=\"urn:n\" Id=\"b\">2</infNFe>"},
      {prefixed, L"ns2:Inf", {2, L"ns2:Inf"}, "<ns2:Inf xmlns:ns2=\"urn:s\" Id=\"r\"><ns2:V>1</ns2:V></ns2:Inf>"},
  };
  EXPECT_EQ(CanonQuarix(lot, L"infNFe"), "<infNFe xmlns=\"urn:n\" Id=\"a\">1</infNFe>");
  EXPECT_EQ(CanonLibXML2(lot, L"infNFe"), "<infNFe xmlns=\"urn:n\" Id=\"a\">1</infNFe>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(CanonQuarix(c.xml, c.at), c.expected);
    EXPECT_EQ(CanonLibXML2(c.xml, c.at), c.expected);
  }
  for (const wchar_t* name : {L"ns2:Inf", L"Inf"}) {
    EXPECT_EQ(CanonQuarix(prefixed, name), cases[1].expected);
    EXPECT_EQ(CanonLibXML2(prefixed, name), cases[1].expected);
  }
  // An address whose name does not fit is not taken for another element.
  EXPECT_EQ(MessageOf([&] { CanonLibXML2(lot, TElementAddress{4, L"NFe"}); }), L"Nenhum elemento encontrado.");
}

// An element of a document already read, with one Signature left out and
// another replaced by a signature's text (as signing and checking do): both
// canonicalizers write it as if the document held that text, in the
// namespace context where it stands.
TEST(Canonicalizers, CanonicalizeAReadElementWithEdits) {
  test::XmlLibraryFolder libs(true);
  const std::wstring doc =
      L"<r xmlns=\"urn:r\" xmlns:p=\"urn:p\"><e Id=\"1\">\r\n<a/><Signature/><b>x</b><Signature></Signature>"
      L"<!-- c --></e><Signature/></r>";
  const TXmlStructure s(doc);
  ASSERT_EQ(s.Count(), 7u);  // r, e, a, Signature, b, Signature, and the Signature after e
  const std::map<size_t, std::wstring> made = {
      {5, L"<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><p:x xmlns:p=\"urn:p\" "
          L"y=\"1\"/></SignedInfo></Signature>"},
      {6, L"<Signature xmlns=\"urn:other\"/>"}};  // outside the element: no effect
  const TCanonEdits edits{3, &made};
  const std::string expected =
      "<e xmlns=\"urn:r\" xmlns:p=\"urn:p\" Id=\"1\">\n<a></a><b>x</b><Signature "
      "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><p:x y=\"1\"></p:x></SignedInfo></Signature></e>";
  EXPECT_EQ(CanonQuarix(s, 1, edits), expected);
  EXPECT_EQ(CanonLibXML2(s, 1, edits), expected);
  // Without edits, the element as the document has it.
  const std::string plain =
      "<e xmlns=\"urn:r\" xmlns:p=\"urn:p\" Id=\"1\">\n<a></a><Signature></Signature><b>x</b><Signature></Signature></e>";
  EXPECT_EQ(CanonQuarix(s, 1), plain);
  EXPECT_EQ(CanonLibXML2(s, 1), plain);
}

// Elements larger than what libxml2 is given at once (it canonicalizes them a
// stretch of their content at a time, one level down for a large child):
// the same bytes as the own canonicalizer, edits included.
TEST(Canonicalizers, LargeElementsGiveTheSameBytes) {
  test::XmlLibraryFolder libs(true);
  std::wstring doc = L"<r xmlns=\"urn:r\" xmlns:p=\"urn:p\" xml:lang=\"pt\">\r\n<head a=\"1\"/>\r\n<big Id=\"b\">";
  for (int k = 0; k < 60000; ++k)
    doc += Format(L"\r\n\t<p:i n=\"%d\">t&amp;\u00e7<![CDATA[<x>]]><!-- c --></p:i>", k);
  doc += L"<Signature/></big>\r\n";
  for (int k = 0; k < 60000; ++k) doc += Format(L"<e xmlns=\"urn:e\"><f>%d</f></e>\n", k);
  doc += L"<Signature/></r>";
  const TXmlStructure s(doc);
  size_t big = 0, signature = 0;
  for (size_t i = 0; i < s.Count(); ++i) {
    if (s.QName(i) == L"big") big = i;
    if (s.QName(i) == L"Signature" && signature == 0) signature = i;
  }
  ASSERT_GT(s[0].End - s[0].Start, 4u << 20);
  ASSERT_GT(s[big].End - s[big].Start, 2u << 20);
  const std::map<size_t, std::wstring> made = {{s.Count() - 1, L"<Signature xmlns=\"urn:s\"><v>1</v></Signature>"}};
  for (const TCanonEdits& edits : {TCanonEdits{}, TCanonEdits{signature, &made}}) {
    for (size_t element : {size_t{0}, big}) {
      SCOPED_TRACE("element " + std::to_string(element) + (edits.Replaced ? ", edited" : ""));
      const std::string own = CanonQuarix(s, element, edits);
      EXPECT_EQ(own, CanonLibXML2(s, element, edits));
      EXPECT_EQ(own.find("<Signature></Signature>") == std::string::npos, edits.Replaced != nullptr);
    }
  }
}

TEST(CanonicalWriting, EscapesAndPrologue) {
  EXPECT_EQ(canon::EscapeText(L"a\r\nb\tc&<>\"'"), L"a&#xD;\nb\tc&amp;&lt;&gt;\"'");
  EXPECT_EQ(canon::EscapeAttribute(L"a\tb\r\nc&<\">'"), L"a&#x9;b&#xD;&#xA;c&amp;&lt;&quot;>'");
  EXPECT_EQ(canon::WithoutDeclaration(L"\ufeff<?xml version='1.0'?><!--c--><!DOCTYPE r PUBLIC \"a>\" 'b'><r/>"),
            L"<!--c--><r/>");
  // A DOCTYPE with an internal subset stays for the parser to judge.
  EXPECT_EQ(canon::WithoutDeclaration(L"<!DOCTYPE r [<!ENTITY e 'x'>]><r/>"), L"<!DOCTYPE r [<!ENTITY e 'x'>]><r/>");
  EXPECT_TRUE(canon::CodePointLess(L"B", L"a"));
  EXPECT_TRUE(canon::CodePointLess(L"\uffff", L"\U00010000"));
}

}  // namespace
}  // namespace qrx
