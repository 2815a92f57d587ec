// The two canonicalizers: the own writer over MSXML and Canonical XML 1.0
// through libxml2 give the same bytes on documents of the usual shapes, and
// each reports the documents and elements it cannot handle.
#include <gtest/gtest.h>

#include "XmlTestUtil.h"
#include "certificates/QRXCanon.h"
#include "certificates/QRXLibXML2.h"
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

TEST(Canonicalizers, ReportWhatTheyCannotCanonicalize) {
  test::XmlLibraryFolder libs(true);
  const std::wstring declared = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><e>t</e></a>";
  // The own search starts at the document's first child: a declaration there
  // ends it. libxml2 reads past it.
  EXPECT_EQ(MessageOf([&] { CanonQuarix(declared, L"e"); }),
            L"Elemento e n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.");
  EXPECT_EQ(CanonLibXML2(declared, L"e"), "<e>t</e>");

  const std::wstring missing = L"Elemento infNFe n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.";
  EXPECT_EQ(MessageOf([&] { CanonQuarix(L"<a><b/></a>", L"infNFe"); }), missing);
  EXPECT_EQ(MessageOf([&] { CanonQuarix(L"<a><b></a>", L"infNFe"); }), missing);

  EXPECT_EQ(MessageOf([&] { CanonLibXML2(L"<a><b/></a>", L"infNFe"); }), L"Nenhum elemento encontrado.");
  EXPECT_EQ(MessageOf([&] { CanonLibXML2(L"<a><b/></a>", L"b' or '1'='1"); }), L"Nenhum elemento encontrado.");
  EXPECT_EQ(MessageOf([&] { CanonLibXML2(L"<a><b></a>", L"b"); }),
            L"Erro ao carregar XML para canonicaliza\u00e7\u00e3o C14N!");
}

TEST(CanonicalWriting, EntriesAndText) {
  EXPECT_EQ(canon::EscapeText(L"a\r\nb\rc&<>\"'"), L"a\nb\nc&amp;&lt;&gt;\"'");
  EXPECT_EQ(canon::AttributeEntry(L"v", L"a\tb\r\nc\rd\ne&<\">"), L"v=\"a b c d e&amp;&lt;&quot;>\"");
  EXPECT_TRUE(canon::IsNamespaceName(L"XMLNS:p"));
  EXPECT_FALSE(canon::IsNamespaceName(L"xmln"));

  canon::TSortedEntries list;
  list.Add(L"c=\"1\"");
  list.Add(L"A=\"2\"");
  list.Add(L"b=\"3\"");
  list.Add(L"a=\"2\"");  // the same entry without regard to case
  EXPECT_EQ(list.Items(), (std::vector<std::wstring>{L"A=\"2\"", L"b=\"3\"", L"c=\"1\""}));
  list.Declare(L"b=\"4\"");
  EXPECT_EQ(list.Items(), (std::vector<std::wstring>{L"A=\"2\"", L"b=\"4\"", L"c=\"1\""}));
}

}  // namespace
}  // namespace qrx
