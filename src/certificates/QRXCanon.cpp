#include "certificates/QRXCanon.h"

#include <windows.h>
#include <msxml2.h>
#include <oleauto.h>

#include <algorithm>
#include <cwctype>

#include "certificates/QRXLibXML2.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/Strings.h"

namespace qrx {

namespace canon {

std::wstring EscapeText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    switch (c) {
      case L'\r':
        if (i + 1 < text.size() && text[i + 1] == L'\n') break;  // the LF follows
        out += L'\n';
        break;
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring AttributeEntry(std::wstring_view name, std::wstring_view value) {
  std::wstring out(name);
  out += L"=\"";
  for (size_t i = 0; i < value.size(); ++i) {
    wchar_t c = value[i];
    switch (c) {
      case L'\r':
        if (i + 1 < value.size() && value[i + 1] == L'\n') ++i;
        out += L' ';
        break;
      case L'\n':
      case L'\t': out += L' '; break;
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  out += L'"';
  return out;
}

bool IsNamespaceName(std::wstring_view name) {
  return name.size() >= 5 && SameText(name.substr(0, 5), L"xmlns");
}

std::wstring_view EntryName(std::wstring_view entry) { return entry.substr(0, entry.find(L'=')); }

namespace {
int LocaleCompare(std::wstring_view a, std::wstring_view b) {
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) -
         CSTR_EQUAL;
}
}  // namespace

void TSortedEntries::Add(const std::wstring& entry) {
  auto at = std::lower_bound(items_.begin(), items_.end(), entry,
                             [](const std::wstring& a, const std::wstring& b) { return LocaleCompare(a, b) < 0; });
  if (at != items_.end() && LocaleCompare(*at, entry) == 0) return;
  items_.insert(at, entry);
}

void TSortedEntries::Declare(const std::wstring& entry) {
  std::wstring_view name = EntryName(entry);
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const std::wstring& e) { return EntryName(e) == name; }),
               items_.end());
  Add(entry);
}

bool TSortedEntries::Contains(std::wstring_view entry) const {
  return std::any_of(items_.begin(), items_.end(), [&](const std::wstring& e) { return LocaleCompare(e, entry) == 0; });
}

}  // namespace canon

TCanonLib DefCanon() { return cnQuarix; }

bool IsCanonCompat(int canon) { return canon == cnAuto || canon == cnQuarix || canon == cnLibXML2; }

// ---------------------------------------------------------------------------
// The own canonicalizer over MSXML.

namespace {

// Class and interface identifiers of MSXML (not all MinGW headers carry them).
constexpr CLSID kClsidDOMDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr CLSID kClsidDOMDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
constexpr IID kIidIXMLDOMDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIidIXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

std::wstring NodeName(IXMLDOMNode* node) {
  Bstr b;
  node->get_nodeName(b.put());
  return b.str();
}

std::wstring NodeValue(IXMLDOMNode* node) {
  VARIANT v;
  VariantInit(&v);
  std::wstring out;
  if (SUCCEEDED(node->get_nodeValue(&v)) && v.vt == VT_BSTR && v.bstrVal)
    out.assign(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return out;
}

DOMNodeType NodeType(IXMLDOMNode* node) {
  DOMNodeType t = NODE_INVALID;
  node->get_nodeType(&t);
  return t;
}

template <typename Fn>
void ForEachChild(IXMLDOMNode* node, Fn&& fn) {
  ComPtr<IXMLDOMNode> child;
  node->get_firstChild(child.put());
  while (child) {
    if (fn(child.get())) return;
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.put());
    child = std::move(next);
  }
}

// Value of the default namespace declaration in an element's start tag as
// MSXML writes it out; empty when there is none.
std::wstring DeclaredDefaultNamespace(IXMLDOMNode* node) {
  Bstr xml;
  if (FAILED(node->get_xml(xml.put()))) return {};
  const std::wstring text = xml.str();
  wchar_t quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == L'"' || c == L'\'') {
      quote = c;
    } else if (c == L'>') {
      break;
    } else if (iswspace(c) && text.compare(i + 1, 5, L"xmlns") == 0) {
      size_t at = i + 6;
      while (at < text.size() && iswspace(text[at])) ++at;
      if (at >= text.size() || text[at] != L'=') continue;
      ++at;
      while (at < text.size() && iswspace(text[at])) ++at;
      if (at >= text.size() || (text[at] != L'"' && text[at] != L'\'')) continue;
      size_t end = text.find(text[at], at + 1);
      if (end == std::wstring::npos) return {};
      std::wstring value = text.substr(at + 1, end - at - 1);
      value = ReplaceAll(value, L"&quot;", L"\"");
      value = ReplaceAll(value, L"&apos;", L"'");
      value = ReplaceAll(value, L"&lt;", L"<");
      value = ReplaceAll(value, L"&gt;", L">");
      return ReplaceAll(value, L"&amp;", L"&");
    }
  }
  return {};
}

// (name, value) of an element's attributes, in document order. Some MSXML
// builds cannot hand out the default namespace declaration as an item (the
// item comes back empty); its value is then the element's own namespace for
// an element without prefix, or else read from the start tag.
std::vector<std::pair<std::wstring, std::wstring>> Attributes(IXMLDOMNode* node) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  ComPtr<IXMLDOMNamedNodeMap> map;
  if (FAILED(node->get_attributes(map.put())) || !map) return out;
  long count = 0;
  map->get_length(&count);
  bool missing = false;
  for (long i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> item;
    std::wstring name;
    if (SUCCEEDED(map->get_item(i, item.put())) && item) name = NodeName(item.get());
    if (name.empty()) {
      missing = true;
      continue;
    }
    out.emplace_back(name, NodeValue(item.get()));
  }
  bool hasDefault = std::any_of(out.begin(), out.end(), [](const auto& a) { return a.first == L"xmlns"; });
  if (missing && !hasDefault) {
    std::wstring value;
    if (NodeName(node).find(L':') == std::wstring::npos) {
      Bstr uri;
      node->get_namespaceURI(uri.put());
      value = uri.str();
    } else {
      value = DeclaredDefaultNamespace(node);
    }
    out.emplace_back(L"xmlns", value);
  }
  return out;
}

// The search: at each element the namespace declarations are noted; the
// first element with the name is the result. Declarations are carried down
// the path only, so the result sees those of its ancestors and its own.
bool Search(IXMLDOMNode* node, const std::wstring& name, canon::TSortedEntries namespaces,
            ComPtr<IXMLDOMNode>& found, canon::TSortedEntries& collected) {
  if (NodeType(node) != NODE_ELEMENT) return false;
  for (const auto& [attrName, value] : Attributes(node)) {
    if (canon::IsNamespaceName(attrName)) namespaces.Declare(canon::AttributeEntry(attrName, value));
  }
  if (NodeName(node) == name) {
    node->AddRef();
    found = ComPtr<IXMLDOMNode>(node);
    collected = std::move(namespaces);
    return true;
  }
  bool hit = false;
  ForEachChild(node, [&](IXMLDOMNode* child) { return hit = Search(child, name, namespaces, found, collected); });
  return hit;
}

void WriteNode(IXMLDOMNode* node, const canon::TSortedEntries& collected, bool isResult, std::wstring& out);

void WriteChildren(IXMLDOMNode* node, const canon::TSortedEntries& collected, std::wstring& out) {
  ForEachChild(node, [&](IXMLDOMNode* child) {
    WriteNode(child, collected, false, out);
    return false;
  });
}

void WriteNode(IXMLDOMNode* node, const canon::TSortedEntries& collected, bool isResult, std::wstring& out) {
  switch (NodeType(node)) {
    case NODE_TEXT:
    case NODE_CDATA_SECTION:
      out += canon::EscapeText(NodeValue(node));
      return;
    case NODE_COMMENT:  // the canonical form has no comments
      return;
    case NODE_PROCESSING_INSTRUCTION: {
      std::wstring data = NodeValue(node);
      out += L"<?" + NodeName(node) + (data.empty() ? L"" : L" " + data) + L"?>";
      return;
    }
    case NODE_ENTITY_REFERENCE:  // its replacement text stands in its place
      WriteChildren(node, collected, out);
      return;
    default:
      break;
  }
  canon::TSortedEntries namespaces = isResult ? collected : canon::TSortedEntries();
  canon::TSortedEntries attributes;
  for (const auto& [name, value] : Attributes(node)) {
    std::wstring entry = canon::AttributeEntry(name, value);
    if (canon::IsNamespaceName(name)) {
      if (!isResult && collected.Contains(entry)) continue;
      namespaces.Declare(entry);
    } else {
      attributes.Add(entry);
    }
  }
  const std::wstring name = NodeName(node);
  out += L'<';
  out += name;
  for (const auto& e : namespaces.Items()) out += L' ' + Trim(e);
  for (const auto& e : attributes.Items()) out += L' ' + Trim(e);
  out += L'>';
  WriteChildren(node, collected, out);
  out += L"</" + name + L'>';
}

ComPtr<IXMLDOMDocument> NewDomDocument() {
  ComPtr<IXMLDOMDocument> doc;
  HRESULT hr = CoCreateInstance(kClsidDOMDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidIXMLDOMDocument, doc.put_void());
  if (FAILED(hr))
    hr = CoCreateInstance(kClsidDOMDocument30, nullptr, CLSCTX_INPROC_SERVER, kIidIXMLDOMDocument, doc.put_void());
  if (FAILED(hr)) throw EOSError(L"MSXML is not available: " + SysErrorMessage(static_cast<DWORD>(hr)), hr);
  // Text nodes are kept as loaded (also those of white space only); no DTD
  // or external entity is fetched.
  doc->put_async(VARIANT_FALSE);
  doc->put_preserveWhiteSpace(VARIANT_TRUE);
  doc->put_resolveExternals(VARIANT_FALSE);
  doc->put_validateOnParse(VARIANT_FALSE);
  ComPtr<IXMLDOMDocument2> doc2;
  if (SUCCEEDED(doc->QueryInterface(kIidIXMLDOMDocument2, doc2.put_void())) && doc2) {
    Bstr prop(L"ProhibitDTD");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    doc2->setProperty(prop.get(), v);
  }
  return doc;
}

}  // namespace

std::string CanonQuarix(const std::wstring& xml, const std::wstring& elemento) {
  if (!IsCanonCompat(cnQuarix))
    throw Exception(L"Canonicaliza\u00e7\u00e3o Quarix n\u00e3o compat\u00edvel com esta vers\u00e3o do Windows.");
  ComScope com;
  ComPtr<IXMLDOMDocument> doc = NewDomDocument();
  Bstr text(xml);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  doc->loadXML(text.get(), &loaded);  // a document that does not parse stays empty

  ComPtr<IXMLDOMNode> found;
  canon::TSortedEntries collected;
  ComPtr<IXMLDOMNode> first;
  if (loaded == VARIANT_TRUE) doc->get_firstChild(first.put());
  if (!first || !Search(first.get(), elemento, canon::TSortedEntries(), found, collected)) {
    throw Exception(Format(L"Elemento %ls n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.", elemento.c_str()));
  }
  std::wstring out;
  WriteNode(found.get(), collected, true, out);
  return WideToUtf8(out);
}

// ---------------------------------------------------------------------------
// Canonical XML through libxml2.

namespace {

// An XML name as the XPath expression takes it: no quote or other character
// that could end the string literal it is placed in.
bool IsPlainName(const std::wstring& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'-' || c == L'.' || c == L':' || c > 0x7F;
  });
}

}  // namespace

std::string CanonLibXML2(const std::wstring& xml, const std::wstring& elementos) {
  if (!IsCanonCompat(cnLibXML2))
    throw Exception(L"Canonicaliza\u00e7\u00e3o LibXML2 n\u00e3o compat\u00edvel com esta vers\u00e3o do Windows.");
  if (!LoadLibXML2())
    throw Exception(L"N\u00e3o foi carregar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.");
  const libxml2::Functions& x = LibXML2();

  // Parsed as UTF-8 (the terminating zero counted), or else as ISO-8859-1
  // text in the system's ANSI code page.
  std::string utf8 = WideToUtf8(xml);
  libxml2::xmlDoc* doc = x.xmlReadMemory(utf8.c_str(), static_cast<int>(utf8.size() + 1), nullptr,
                                         x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_UTF8), 0);
  if (!doc) {
    std::string ansi = WideToAnsi(xml);
    doc = x.xmlReadMemory(ansi.c_str(), static_cast<int>(ansi.size() + 1), nullptr,
                          x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_8859_1), 0);
  }
  if (!doc) throw Exception(L"Erro ao carregar XML para canonicaliza\u00e7\u00e3o C14N!");
  struct DocOwner {
    const libxml2::Functions& x;
    libxml2::xmlDoc* doc;
    ~DocOwner() { x.xmlFreeDoc(doc); }
  } docOwner{x, doc};

  libxml2::xmlXPathContext* context = x.xmlXPathNewContext(doc);
  if (!context) throw Exception(L"Erro ao obter o contexto do XPath");
  libxml2::xmlXPathObject* result = nullptr;
  if (IsPlainName(elementos)) {
    std::string expr = "(//.|//@*|//namespace::*)[ancestor-or-self::*[local-name()='" + WideToUtf8(elementos) + "']]";
    result = x.xmlXPathEvalExpression(reinterpret_cast<const unsigned char*>(expr.c_str()), context);
  }
  x.xmlXPathFreeContext(context);
  if (!result && IsPlainName(elementos)) throw Exception(L"Erro ao selecionar os elementos do XML.");
  struct ResultOwner {
    const libxml2::Functions& x;
    libxml2::xmlXPathObject* obj;
    ~ResultOwner() {
      if (!obj) return;
      if (x.xmlXPathFreeObject) {
        x.xmlXPathFreeObject(obj);
      } else if (obj->nodesetval) {
        x.xmlXPathFreeNodeSet(obj->nodesetval);
      }
    }
  } resultOwner{x, result};
  if (!result || !result->nodesetval || result->nodesetval->nodeNr == 0)
    throw Exception(L"Nenhum elemento encontrado.");

  unsigned char* out = nullptr;
  int size = x.xmlC14NDocDumpMemory(doc, result->nodesetval, libxml2::XML_C14N_1_0, nullptr, 0, &out);
  if (size < 0) throw Exception(L"Erro ao aplicar canonicaliza\u00e7\u00e3o C14N!");
  if (!out) throw Exception(L"Retorno da canonicaliza\u00e7\u00e3o C14N incorreto/vazio!");
  std::string canonical(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  if (x.xmlFree && *x.xmlFree) (*x.xmlFree)(out);
  return canonical;
}

}  // namespace qrx
