#include "certificates/QRXCanon.h"

#include <windows.h>
#include <msxml2.h>
#include <oleauto.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>
#include <unordered_map>

#include "certificates/QRXLibXML2.h"
#include "certificates/QRXXmlScan.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/Strings.h"

namespace qrx {

namespace canon {

std::wstring EscapeText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'\r': out += L"&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

std::wstring EscapeAttribute(std::wstring_view value) {
  std::wstring out;
  out.reserve(value.size());
  for (wchar_t c : value) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\t': out += L"&#x9;"; break;
      case L'\n': out += L"&#xA;"; break;
      case L'\r': out += L"&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// End of the DOCTYPE starting at `at` (just past its '>'), or npos when it
// has an internal subset or no end.
size_t DoctypeEnd(std::wstring_view xml, size_t at) {
  wchar_t quote = 0;
  for (size_t i = at + 9; i < xml.size(); ++i) {
    wchar_t c = xml[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == L'"' || c == L'\'') {
      quote = c;
    } else if (c == L'[') {
      return std::wstring_view::npos;
    } else if (c == L'>') {
      return i + 1;
    }
  }
  return std::wstring_view::npos;
}
}  // namespace

std::wstring WithoutDeclaration(std::wstring_view xml) {
  if (!xml.empty() && xml[0] == 0xFEFF) xml.remove_prefix(1);
  std::wstring out;
  size_t at = 0;
  if (xml.substr(0, 5) == L"<?xml" && xml.size() > 5 && IsXmlSpace(xml[5])) {
    size_t end = xml.find(L"?>");
    if (end == std::wstring_view::npos) return std::wstring(xml);
    at = end + 2;
  }
  // The rest of the prolog: blanks, comments and processing instructions are
  // kept; a DOCTYPE without internal subset is left out.
  size_t i = at;
  for (;;) {
    while (i < xml.size() && IsXmlSpace(xml[i])) ++i;
    if (xml.substr(i, 4) == L"<!--") {
      size_t end = xml.find(L"-->", i + 4);
      if (end == std::wstring_view::npos) break;
      i = end + 3;
    } else if (xml.substr(i, 2) == L"<?") {
      size_t end = xml.find(L"?>", i + 2);
      if (end == std::wstring_view::npos) break;
      i = end + 2;
    } else if (xml.substr(i, 9) == L"<!DOCTYPE") {
      size_t end = DoctypeEnd(xml, i);
      if (end == std::wstring_view::npos) break;
      out.append(xml.substr(at, i - at));
      at = i = end;
    } else {
      break;
    }
  }
  out.append(xml.substr(at));
  return out;
}

std::wstring_view ParserText(const std::wstring& xml, std::wstring& storage) {
  // A text that starts with its root element has nothing to leave out: it is
  // handed on as it is (a large document is not copied once more).
  if (xml.size() > 1 && xml[0] == L'<' && xml[1] != L'?' && xml[1] != L'!') return xml;
  storage = WithoutDeclaration(xml);
  return storage;
}

bool CodePointLess(std::wstring_view a, std::wstring_view b) {
  // UTF-16 code units sort as code points once the surrogates are moved
  // above the rest of the basic plane.
  auto key = [](wchar_t c) -> unsigned {
    unsigned u = static_cast<unsigned>(c);
    if (u >= 0xD800 && u <= 0xDFFF) return u + 0x2000;
    if (u >= 0xE000) return u - 0x800;
    return u;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](wchar_t x, wchar_t y) { return key(x) < key(y); });
}

}  // namespace canon

TCanonLib DefCanon() { return cnQuarix; }

bool IsCanonCompat(int canon) { return canon == cnAuto || canon == cnQuarix || canon == cnLibXML2; }

// ---------------------------------------------------------------------------
// The own canonicalizer over MSXML.

namespace {

constexpr const wchar_t* kXmlNamespace = L"http://www.w3.org/XML/1998/namespace";

// Class and interface identifiers of MSXML (not all MinGW headers carry them).
constexpr CLSID kClsidDOMDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr CLSID kClsidDOMDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
constexpr IID kIidIXMLDOMDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIidIXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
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

ComPtr<IXMLDOMNode> Parent(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> parent;
  node->get_parentNode(parent.put());
  return parent;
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

// The namespace declarations in an element's start tag as MSXML writes it
// out: (attribute name, value).
std::vector<std::pair<std::wstring, std::wstring>> DeclarationsInStartTag(IXMLDOMNode* node) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  Bstr xml;
  if (FAILED(node->get_xml(xml.put()))) return out;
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
      while (at < text.size() && !iswspace(text[at]) && text[at] != L'=') ++at;
      std::wstring name = text.substr(i + 1, at - i - 1);
      if (name != L"xmlns" && name.compare(0, 6, L"xmlns:") != 0) continue;
      while (at < text.size() && iswspace(text[at])) ++at;
      if (at >= text.size() || text[at] != L'=') continue;
      ++at;
      while (at < text.size() && iswspace(text[at])) ++at;
      if (at >= text.size() || (text[at] != L'"' && text[at] != L'\'')) continue;
      size_t end = text.find(text[at], at + 1);
      if (end == std::wstring::npos) break;
      std::wstring value = text.substr(at + 1, end - at - 1);
      value = ReplaceAll(value, L"&quot;", L"\"");
      value = ReplaceAll(value, L"&apos;", L"'");
      value = ReplaceAll(value, L"&lt;", L"<");
      value = ReplaceAll(value, L"&gt;", L">");
      out.emplace_back(name, ReplaceAll(value, L"&amp;", L"&"));
      i = end;
    }
  }
  return out;
}

// (name, value) of an element's attributes, in document order. Some MSXML
// builds cannot hand out every namespace declaration as an item (the item
// comes back empty); the declarations are then read from the start tag.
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
  if (missing) {
    for (auto& declaration : DeclarationsInStartTag(node)) {
      if (std::none_of(out.begin(), out.end(), [&](const auto& a) { return a.first == declaration.first; }))
        out.push_back(std::move(declaration));
    }
  }
  return out;
}

// Prefix of a qualified name ("" without one) and its local part.
std::wstring_view PrefixOf(std::wstring_view qname) {
  size_t colon = qname.find(L':');
  return colon == std::wstring_view::npos ? std::wstring_view() : qname.substr(0, colon);
}
std::wstring_view LocalOf(std::wstring_view qname) {
  size_t colon = qname.find(L':');
  return colon == std::wstring_view::npos ? qname : qname.substr(colon + 1);
}

// The namespace a declaration attribute binds ("" for the default), or
// nothing when the attribute is not a declaration.
bool DeclaredPrefix(const std::wstring& name, std::wstring& prefix) {
  if (name == L"xmlns") {
    prefix.clear();
    return true;
  }
  if (name.compare(0, 6, L"xmlns:") == 0) {
    prefix = name.substr(6);
    return true;
  }
  return false;
}

// Namespaces in scope: prefix ("" the default) to URI; an empty URI for the
// default means no default namespace.
using Scope = std::map<std::wstring, std::wstring>;

std::wstring Lookup(const Scope& scope, const std::wstring& prefix) {
  auto it = scope.find(prefix);
  return it == scope.end() ? std::wstring() : it->second;
}

void Declare(Scope& scope, const std::vector<std::pair<std::wstring, std::wstring>>& attributes) {
  std::wstring prefix;
  for (const auto& [name, value] : attributes)
    if (DeclaredPrefix(name, prefix)) scope[prefix] = value;
}

struct Attribute {
  std::wstring uri, local, qname, value;
};

bool AttributeLess(const Attribute& a, const Attribute& b) {
  if (a.uri != b.uri) return canon::CodePointLess(a.uri, b.uri);
  return canon::CodePointLess(a.local, b.local);
}

// Elements from the document's root down to the node, the node included.
std::vector<ComPtr<IXMLDOMNode>> PathTo(IXMLDOMNode* node) {
  std::vector<ComPtr<IXMLDOMNode>> path;
  node->AddRef();
  ComPtr<IXMLDOMNode> at(node);
  while (at && NodeType(at.get()) == NODE_ELEMENT) {
    ComPtr<IXMLDOMNode> up = Parent(at.get());
    path.push_back(std::move(at));
    at = std::move(up);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

class Writer {
 public:
  // The apex of the subset: every namespace in scope, and the xml:
  // attributes of its ancestors that it does not carry itself.
  std::string Apex(IXMLDOMNode* element) {
    std::vector<ComPtr<IXMLDOMNode>> path = PathTo(element);
    Scope scope;
    std::map<std::wstring, Attribute> inheritedXml;  // by local name, the nearest ancestor's
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      auto attributes = Attributes(path[i].get());
      Declare(scope, attributes);
      for (const auto& [name, value] : attributes)
        if (PrefixOf(name) == L"xml")
          inheritedXml[std::wstring(LocalOf(name))] = Attribute{kXmlNamespace, std::wstring(LocalOf(name)), name, value};
    }
    out_.clear();
    Element(element, scope, true, &inheritedXml);
    return WideToUtf8(out_);
  }

 private:
  void Node(IXMLDOMNode* node, const Scope& scope) {
    switch (NodeType(node)) {
      case NODE_ELEMENT:
        Element(node, scope, false, nullptr);
        return;
      case NODE_TEXT:
      case NODE_CDATA_SECTION:
        out_ += canon::EscapeText(NodeValue(node));
        return;
      case NODE_PROCESSING_INSTRUCTION: {
        std::wstring data = NodeValue(node);
        out_ += L"<?" + NodeName(node) + (data.empty() ? L"" : L" " + data) + L"?>";
        return;
      }
      case NODE_ENTITY_REFERENCE:  // its replacement text stands in its place
        Children(node, scope);
        return;
      default:  // comments and anything else are not part of the canonical form
        return;
    }
  }

  void Children(IXMLDOMNode* node, const Scope& scope) {
    ForEachChild(node, [&](IXMLDOMNode* child) {
      Node(child, scope);
      return false;
    });
  }

  // parentScope: the namespaces in scope at the parent (for the apex: at the
  // apex's parent, none of them written yet).
  void Element(IXMLDOMNode* node, const Scope& parentScope, bool apex,
               std::map<std::wstring, Attribute>* inheritedXml) {
    const auto attributes = Attributes(node);
    Scope scope = parentScope;
    Declare(scope, attributes);

    // Namespace declarations: at the apex every namespace in scope; below it
    // those whose binding differs from the parent's. No default namespace is
    // written as xmlns="" only where a parent in the output had one.
    std::vector<std::pair<std::wstring, std::wstring>> declarations;
    if (apex) {
      for (const auto& [prefix, uri] : scope)
        if (!uri.empty() && prefix != L"xml") declarations.emplace_back(prefix, uri);
    } else {
      std::wstring prefix;
      for (const auto& [name, value] : attributes) {
        if (!DeclaredPrefix(name, prefix) || prefix == L"xml") continue;
        if (Lookup(parentScope, prefix) != value) declarations.emplace_back(prefix, value);
      }
    }
    std::sort(declarations.begin(), declarations.end(),
              [](const auto& a, const auto& b) { return canon::CodePointLess(a.first, b.first); });

    std::vector<Attribute> written;
    std::wstring prefix;
    for (const auto& [name, value] : attributes) {
      if (DeclaredPrefix(name, prefix)) continue;
      std::wstring p(PrefixOf(name));
      std::wstring uri = p.empty() ? std::wstring() : p == L"xml" ? std::wstring(kXmlNamespace) : Lookup(scope, p);
      written.push_back(Attribute{uri, std::wstring(LocalOf(name)), name, value});
      if (inheritedXml && p == L"xml") inheritedXml->erase(std::wstring(LocalOf(name)));
    }
    if (inheritedXml)
      for (auto& [local, attribute] : *inheritedXml) written.push_back(attribute);
    std::sort(written.begin(), written.end(), AttributeLess);

    const std::wstring name = NodeName(node);
    out_ += L'<';
    out_ += name;
    for (const auto& [p, uri] : declarations)
      out_ += (p.empty() ? L" xmlns=\"" : L" xmlns:" + p + L"=\"") + canon::EscapeAttribute(uri) + L'"';
    for (const Attribute& a : written) out_ += L' ' + a.qname + L"=\"" + canon::EscapeAttribute(a.value) + L'"';
    out_ += L'>';
    Children(node, scope);
    out_ += L"</" + name + L'>';
  }

  std::wstring out_;
};

ComPtr<IXMLDOMDocument> NewDomDocument() {
  ComPtr<IXMLDOMDocument> doc;
  HRESULT hr = CoCreateInstance(kClsidDOMDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidIXMLDOMDocument, doc.put_void());
  if (FAILED(hr))
    hr = CoCreateInstance(kClsidDOMDocument30, nullptr, CLSCTX_INPROC_SERVER, kIidIXMLDOMDocument, doc.put_void());
  if (FAILED(hr)) throw EOSError(L"MSXML is not available: " + SysErrorMessage(static_cast<DWORD>(hr)), hr);
  // Text nodes are kept as loaded (also those of white space only); no DTD
  // or external entity is fetched. A DOCTYPE without internal subset has
  // been taken out of the text before (WithoutDeclaration).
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

// The document parsed by MSXML; raises the parser's complaint with its line
// and column when it does not parse.
ComPtr<IXMLDOMDocument> LoadDocument(const std::wstring& xml) {
  ComPtr<IXMLDOMDocument> doc = NewDomDocument();
  std::wstring storage;
  Bstr text(canon::ParserText(xml, storage));
  storage = std::wstring();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  doc->loadXML(text.get(), &loaded);
  if (loaded == VARIANT_TRUE) return doc;
  ComPtr<IXMLDOMParseError> error;
  long line = 0, column = 0;
  Bstr reason;
  if (SUCCEEDED(doc->get_parseError(error.put())) && error) {
    error->get_line(&line);
    error->get_linepos(&column);
    error->get_reason(reason.put());
  }
  throw Exception(Format(L"XML inv\u00e1lido na linha %ld, coluna %ld: %ls", line, column,
                         Trim(reason.str()).c_str()));
}

// Depth-first over the elements below `node`, in document order; stops when
// fn answers true.
template <typename Fn>
bool ForEachElement(IXMLDOMNode* node, Fn&& fn) {
  bool stop = false;
  ForEachChild(node, [&](IXMLDOMNode* child) {
    if (NodeType(child) != NODE_ELEMENT) return false;
    stop = fn(child) || ForEachElement(child, fn);
    return stop;
  });
  return stop;
}

[[noreturn]] void NotFoundQuarix(const std::wstring& name) {
  throw Exception(Format(L"Elemento %ls n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.", name.c_str()));
}

// The element at that position in document order, which must have that name.
ComPtr<IXMLDOMNode> ElementAt(IXMLDOMDocument* doc, const TElementAddress& at) {
  ComPtr<IXMLDOMNode> found;
  size_t n = 0;
  ForEachElement(doc, [&](IXMLDOMNode* e) {
    if (n++ != at.Ordinal) return false;
    if (NodeName(e) == at.QName) {
      e->AddRef();
      found = ComPtr<IXMLDOMNode>(e);
    }
    return true;
  });
  if (!found) NotFoundQuarix(at.QName);
  return found;
}

}  // namespace

bool FindElementByName(const std::wstring& xml, const std::wstring& elemento, TElementAddress& at) {
  TXmlStructure structure(xml);
  for (size_t i = 0; i < structure.Count(); ++i) {
    if (structure.NameMatches(i, elemento)) {
      at.Ordinal = i;
      at.QName = std::wstring(structure.QName(i));
      return true;
    }
  }
  return false;
}

std::string CanonQuarix(const std::wstring& xml, const std::wstring& elemento) {
  if (!IsCanonCompat(cnQuarix))
    throw Exception(L"Canonicaliza\u00e7\u00e3o Quarix n\u00e3o compat\u00edvel com esta vers\u00e3o do Windows.");
  TElementAddress at;
  if (!FindElementByName(xml, elemento, at)) NotFoundQuarix(elemento);
  return CanonQuarix(xml, at);
}

std::string CanonQuarix(const std::wstring& xml, const TElementAddress& at) {
  if (!IsCanonCompat(cnQuarix))
    throw Exception(L"Canonicaliza\u00e7\u00e3o Quarix n\u00e3o compat\u00edvel com esta vers\u00e3o do Windows.");
  ComScope com;
  ComPtr<IXMLDOMDocument> doc = LoadDocument(xml);
  ComPtr<IXMLDOMNode> found = ElementAt(doc.get(), at);
  return Writer().Apex(found.get());
}

// ---------------------------------------------------------------------------
// Reading enveloped signatures for their check.

namespace {

std::wstring NamespaceOf(IXMLDOMNode* element) {
  Scope scope;
  for (const auto& e : PathTo(element)) Declare(scope, Attributes(e.get()));
  std::wstring prefix(PrefixOf(NodeName(element)));
  return prefix == L"xml" ? std::wstring(kXmlNamespace) : Lookup(scope, prefix);
}

bool IsDsig(IXMLDOMNode* element, const wchar_t* local) {
  return LocalOf(NodeName(element)) == local && NamespaceOf(element) == kDsigNamespace;
}

// The first element below `node` (children only, or all descendants) of the
// XML-Signature namespace with that local name.
ComPtr<IXMLDOMNode> DsigChild(IXMLDOMNode* node, const wchar_t* local, bool deep = false) {
  ComPtr<IXMLDOMNode> found;
  auto match = [&](IXMLDOMNode* e) {
    if (!IsDsig(e, local)) return false;
    e->AddRef();
    found = ComPtr<IXMLDOMNode>(e);
    return true;
  };
  if (deep) {
    ForEachElement(node, match);
  } else {
    ForEachChild(node, [&](IXMLDOMNode* e) { return NodeType(e) == NODE_ELEMENT && match(e); });
  }
  return found;
}

std::wstring TextOf(IXMLDOMNode* node) {
  Bstr text;
  if (node) node->get_text(text.put());
  return text.str();
}

std::wstring AttributeOf(IXMLDOMNode* node, const wchar_t* name) {
  if (!node) return {};
  for (const auto& [n, value] : Attributes(node))
    if (n == name) return value;
  return {};
}

}  // namespace

std::wstring IdOfElement(const std::wstring& xml, const std::wstring& elemento) {
  TXmlStructure structure(xml);
  for (size_t i = 0; i < structure.Count(); ++i)
    if (structure.NameMatches(i, elemento)) return structure.Id(i);
  NotFoundQuarix(elemento);
}

// Each Signature is read from its own text, in the namespace context where it
// stands; each reference is resolved by Id in the structure of the whole
// document and canonicalized from the text of the element alone (this
// Signature cut out of it when the enveloped-signature transform applies).
// The document is never held as one DOM: memory and time follow its size.
std::vector<TSignatureParts> ReadSignatures(const std::wstring& xml) {
  const TXmlStructure s(xml);
  const std::wstring_view text = s.Text();
  std::unordered_map<std::wstring, std::vector<size_t>> ids;
  std::vector<size_t> signatures;
  for (size_t i = 0; i < s.Count(); ++i) {
    for (const TXmlAttribute& a : s.Attributes(i))
      if (a.Name == L"Id" || a.Name == L"ID" || a.Name == L"id") ids[a.Value()].push_back(i);
    if (s.LocalName(i) == L"Signature" && s.ElementNamespace(i) == kDsigNamespace) signatures.push_back(i);
  }

  ComScope com;
  std::vector<TSignatureParts> out;
  for (size_t sig : signatures) {
    const TXmlElement& se = s[sig];
    std::wstring open, close;
    size_t depth = 0;
    s.Context(sig, open, close, depth);
    ComPtr<IXMLDOMDocument> doc = LoadDocument(open + std::wstring(text.substr(se.Start, se.End - se.Start)) + close);
    ComPtr<IXMLDOMNode> signature = ElementAt(doc.get(), TElementAddress{depth, std::wstring(s.QName(sig))});

    TSignatureParts parts;
    ComPtr<IXMLDOMNode> signedInfo = DsigChild(signature.get(), L"SignedInfo");
    parts.SignatureValue = TextOf(DsigChild(signature.get(), L"SignatureValue").get());
    parts.Certificate = TextOf(DsigChild(signature.get(), L"X509Certificate", true).get());
    if (signedInfo) {
      parts.CanonicalizationMethod = AttributeOf(DsigChild(signedInfo.get(), L"CanonicalizationMethod").get(), L"Algorithm");
      parts.SignatureMethod = AttributeOf(DsigChild(signedInfo.get(), L"SignatureMethod").get(), L"Algorithm");
      parts.SignedInfo = Writer().Apex(signedInfo.get());
      ForEachChild(signedInfo.get(), [&](IXMLDOMNode* r) {
        if (NodeType(r) != NODE_ELEMENT || !IsDsig(r, L"Reference")) return false;
        TSignedReference ref;
        ref.URI = AttributeOf(r, L"URI");
        if (ComPtr<IXMLDOMNode> transforms = DsigChild(r, L"Transforms")) {
          ForEachChild(transforms.get(), [&](IXMLDOMNode* t) {
            if (NodeType(t) == NODE_ELEMENT && IsDsig(t, L"Transform"))
              ref.Transforms.push_back(AttributeOf(t, L"Algorithm"));
            return false;
          });
        }
        ref.DigestMethod = AttributeOf(DsigChild(r, L"DigestMethod").get(), L"Algorithm");
        ref.DigestValue = TextOf(DsigChild(r, L"DigestValue").get());
        long target = -1;
        if (ref.URI.empty()) {
          target = 0;  // the whole document: its root element
          ref.Occurrences = 1;
        } else if (ref.URI[0] == L'#') {
          auto it = ids.find(ref.URI.substr(1));
          ref.Occurrences = it == ids.end() ? 0 : static_cast<int>(it->second.size());
          if (ref.Occurrences == 1) target = static_cast<long>(it->second[0]);
          if (target >= 0) {
            const TXmlElement& te = s[static_cast<size_t>(target)];
            ref.Belongs = se.Parent == target || (se.Parent == te.Parent && te.Start < se.Start);
          }
        }
        if (target >= 0) {
          ref.Found = true;
          const size_t ti = static_cast<size_t>(target);
          const TXmlElement& te = s[ti];
          const bool enveloped = std::find(ref.Transforms.begin(), ref.Transforms.end(),
                                           std::wstring(kDsigNamespace) + L"enveloped-signature") != ref.Transforms.end();
          std::wstring tOpen, tClose;
          size_t tDepth = 0;
          s.Context(ti, tOpen, tClose, tDepth);
          std::wstring element = std::move(tOpen);
          if (enveloped && s.Contains(ti, sig)) {
            element.append(text.substr(te.Start, se.Start - te.Start));
            element.append(text.substr(se.End, te.End - se.End));
          } else {
            element.append(text.substr(te.Start, te.End - te.Start));
          }
          element += tClose;
          ref.Canonical = CanonQuarix(element, TElementAddress{tDepth, std::wstring(s.QName(ti))});
        }
        parts.References.push_back(std::move(ref));
        return false;
      });
    }
    out.push_back(std::move(parts));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Canonical XML through libxml2.

namespace {

struct LibDoc {
  const libxml2::Functions& x;
  libxml2::xmlDoc* doc;
  ~LibDoc() {
    if (doc) x.xmlFreeDoc(doc);
  }
};

// Parsed as UTF-8 (the terminating zero counted), or else as ISO-8859-1 text
// in the system's ANSI code page. The text is already decoded: an encoding
// named by its declaration no longer applies and is left out. Without a DTD
// (refused before) the parser's size limits for huge documents are lifted.
libxml2::xmlDoc* ParseWithLibXML2(const libxml2::Functions& x, const std::wstring& xml) {
  std::wstring storage;
  const std::wstring_view text = canon::ParserText(xml, storage);
  const int options =
      libxml2::XML_PARSE_NONET | (text.find(L"<!DOCTYPE") == std::wstring_view::npos ? libxml2::XML_PARSE_HUGE : 0);
  libxml2::xmlDoc* doc = nullptr;
  {
    std::string utf8 = WideToUtf8(text);
    doc = x.xmlReadMemory(utf8.c_str(), static_cast<int>(utf8.size() + 1), nullptr,
                          x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_UTF8), options);
  }
  if (doc) return doc;
  std::wstring why;
  if (libxml2::xmlError* e = x.xmlGetLastError()) {
    why = Format(L"XML inv\u00e1lido na linha %d, coluna %d: %ls", e->line, e->int2,
                 Trim(Utf8ToWide(e->message ? e->message : "")).c_str());
  }
  std::string ansi = WideToAnsi(text);
  doc = x.xmlReadMemory(ansi.c_str(), static_cast<int>(ansi.size() + 1), nullptr,
                        x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_8859_1), options);
  if (doc) return doc;
  throw Exception(why.empty() ? std::wstring(L"Erro ao carregar XML para canonicaliza\u00e7\u00e3o C14N!") : why);
}

// The element at a position in document order, by one walk of the tree.
libxml2::xmlNode* NthElement(libxml2::xmlDoc* doc, size_t ordinal) {
  auto* root = reinterpret_cast<libxml2::xmlNode*>(doc);
  size_t n = 0;
  libxml2::xmlNode* at = root->children;
  while (at) {
    if (at->type == libxml2::XML_ELEMENT_NODE) {
      if (n++ == ordinal) return at;
      if (at->children) {
        at = at->children;
        continue;
      }
    }
    while (at && !at->next) {
      at = at->parent;
      if (at == root) at = nullptr;
    }
    if (at) at = at->next;
  }
  return nullptr;
}

// Marks the element, everything it contains and every attribute on the way
// as part of the canonical subset (libxml2 leaves `_private` to its users).
void MarkSubtree(libxml2::xmlNode* apex, void* mark) {
  libxml2::xmlNode* at = apex;
  while (at) {
    at->_private = mark;
    if (at->type == libxml2::XML_ELEMENT_NODE) {
      for (libxml2::xmlNode* a = static_cast<libxml2::xmlElementNode*>(at)->properties; a; a = a->next) {
        a->_private = mark;
        for (libxml2::xmlNode* v = a->children; v; v = v->next) v->_private = mark;
      }
    }
    if (at->children && at->type == libxml2::XML_ELEMENT_NODE) {
      at = at->children;
      continue;
    }
    while (at && at != apex && !at->next) at = at->parent;
    if (!at || at == apex) break;
    at = at->next;
  }
}

int VisibleInSubset(void* mark, libxml2::xmlNode* node, libxml2::xmlNode* parent) {
  if (!node) return 0;
  if (node->type == libxml2::XML_NAMESPACE_DECL) return parent && parent->_private == mark;
  return node->_private == mark;
}

int AppendOutput(void* context, const char* buffer, int len) {
  static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
  return len;
}

const libxml2::Functions& LoadedLibXML2() {
  if (!IsCanonCompat(cnLibXML2))
    throw Exception(L"Canonicaliza\u00e7\u00e3o LibXML2 n\u00e3o compat\u00edvel com esta vers\u00e3o do Windows.");
  if (!LoadLibXML2())
    throw Exception(L"N\u00e3o foi carregar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.");
  return LibXML2();
}

}  // namespace

std::string CanonLibXML2(const std::wstring& xml, const std::wstring& elementos) {
  LoadedLibXML2();
  TElementAddress at;
  if (!FindElementByName(xml, elementos, at)) throw Exception(L"Nenhum elemento encontrado.");
  return CanonLibXML2(xml, at);
}

std::string CanonLibXML2(const std::wstring& xml, const TElementAddress& at) {
  const libxml2::Functions& x = LoadedLibXML2();
  LibDoc doc{x, ParseWithLibXML2(x, xml)};
  libxml2::xmlNode* apex = NthElement(doc.doc, at.Ordinal);
  if (!apex) throw Exception(L"Nenhum elemento encontrado.");
  // The element must be the one asked for (its qualified name as written).
  std::string qname = reinterpret_cast<const char*>(apex->name);
  if (auto* ns = static_cast<libxml2::xmlElementNode*>(apex)->ns) {
    // xmlNs: next, type, href, prefix
    struct NsRecord {
      void* next;
      int type;
      const unsigned char* href;
      const unsigned char* prefix;
    };
    const auto* prefix = static_cast<NsRecord*>(ns)->prefix;
    if (prefix) qname = std::string(reinterpret_cast<const char*>(prefix)) + ":" + qname;
  }
  if (Utf8ToWide(qname) != at.QName) throw Exception(L"Nenhum elemento encontrado.");

  char mark = 0;
  MarkSubtree(apex, &mark);
  std::string canonical;
  libxml2::xmlOutputBuffer* out = x.xmlOutputBufferCreateIO(&AppendOutput, nullptr, &canonical, nullptr);
  if (!out) throw Exception(L"Erro ao aplicar canonicaliza\u00e7\u00e3o C14N!");
  int written = x.xmlC14NExecute(doc.doc, &VisibleInSubset, &mark, libxml2::XML_C14N_1_0, nullptr, 0, out);
  int closed = x.xmlOutputBufferClose(out);
  if (written < 0 || closed < 0) throw Exception(L"Erro ao aplicar canonicaliza\u00e7\u00e3o C14N!");
  if (canonical.empty()) throw Exception(L"Retorno da canonicaliza\u00e7\u00e3o C14N incorreto/vazio!");
  return canonical;
}

}  // namespace qrx
