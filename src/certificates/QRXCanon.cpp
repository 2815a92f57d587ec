#include "certificates/QRXCanon.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "certificates/QRXLibXML2.h"
#include "certificates/QRXXmlScan.h"
#include "support/Exceptions.h"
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
// The own canonicalizer: written straight from the structure of the text,
// in one walk, without a tree of nodes.

namespace {

constexpr const wchar_t* kXmlNamespace = L"http://www.w3.org/XML/1998/namespace";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Prefix of a qualified name ("" without one) and its local part.
std::wstring_view PrefixOf(std::wstring_view qname) {
  size_t colon = qname.find(L':');
  return colon == std::wstring_view::npos ? std::wstring_view() : qname.substr(0, colon);
}
std::wstring_view LocalOf(std::wstring_view qname) {
  size_t colon = qname.find(L':');
  return colon == std::wstring_view::npos ? qname : qname.substr(colon + 1);
}

// The prefix a namespace declaration binds ("" the default); false when the
// attribute is not a declaration.
bool DeclaredPrefix(std::wstring_view name, std::wstring_view& prefix) {
  if (name == L"xmlns") {
    prefix = {};
    return true;
  }
  if (name.substr(0, 6) == L"xmlns:") {
    prefix = name.substr(6);
    return true;
  }
  return false;
}

void PutCodePoint(std::string& out, unsigned long v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// The code point at t[i], a surrogate pair read as one (a lone surrogate as
// U+FFFD, as the conversion to UTF-8 writes it); `i` moves past it.
unsigned long NextCodePoint(std::wstring_view t, size_t& i) {
  unsigned long c = t[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i < t.size() && t[i] >= 0xDC00 && t[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(t[i++]) - 0xDC00);
  return 0xFFFD;
}

// A character of text content (attribute: false) or of an attribute value,
// escaped as the canonical form writes it.
void PutEscaped(std::string& out, unsigned long c, bool attribute) {
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '\r': out += "&#xD;"; return;
    case '>':
      if (!attribute) {
        out += "&gt;";
        return;
      }
      break;
    case '"':
      if (attribute) {
        out += "&quot;";
        return;
      }
      break;
    case '\t':
      if (attribute) {
        out += "&#x9;";
        return;
      }
      break;
    case '\n':
      if (attribute) {
        out += "&#xA;";
        return;
      }
      break;
    default: break;
  }
  PutCodePoint(out, c);
}

void PutName(std::string& out, std::wstring_view name) {
  for (size_t i = 0; i < name.size();) PutCodePoint(out, NextCodePoint(name, i));
}

void PutAttributeValue(std::string& out, std::wstring_view value) {
  for (size_t i = 0; i < value.size();) PutEscaped(out, NextCodePoint(value, i), true);
}

// The character a reference of well-formed text stands for; `i` is at its
// '&' and moves past its ';'.
unsigned long ReferenceAt(std::wstring_view t, size_t& i) {
  const size_t semi = t.find(L';', i);
  const std::wstring_view ref = t.substr(i + 1, semi - i - 1);
  i = semi + 1;
  if (ref == L"amp") return '&';
  if (ref == L"lt") return '<';
  if (ref == L"gt") return '>';
  if (ref == L"quot") return '"';
  if (ref == L"apos") return '\'';
  const bool hex = ref.size() > 1 && ref[1] == L'x';
  unsigned long v = 0;
  for (wchar_t c : ref.substr(hex ? 2 : 1)) {
    if (c >= L'0' && c <= L'9') v = v * (hex ? 16 : 10) + static_cast<unsigned long>(c - L'0');
    else if (c >= L'a' && c <= L'f') v = v * 16 + static_cast<unsigned long>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F') v = v * 16 + static_cast<unsigned long>(c - L'A' + 10);
  }
  return v;
}

// Characters as read by a parser: line ends (CR LF, or a CR alone) become
// LF; escaped for text content, or written as they are (`escape` false).
void PutCharacters(std::string& out, std::wstring_view t, size_t from, size_t to, bool escape) {
  for (size_t i = from; i < to;) {
    if (t[i] == L'\r') {
      out += '\n';
      ++i;
      if (i < to && t[i] == L'\n') ++i;
      continue;
    }
    const unsigned long c = NextCodePoint(t, i);
    if (escape) PutEscaped(out, c, false);
    else PutCodePoint(out, c);
  }
}

// What stands between two tags of an element, t[from, to): text, CDATA
// sections (written as text), processing instructions (kept) and comments
// (left out). `escape` false: the characters of text as they are.
void PutContent(std::string& out, std::wstring_view t, size_t from, size_t to, bool escape = true) {
  size_t i = from;
  while (i < to) {
    const wchar_t c = t[i];
    if (c == L'<') {
      if (t.compare(i, 4, L"<!--") == 0) {
        i = t.find(L"-->", i + 4) + 3;
      } else if (t.compare(i, 9, L"<![CDATA[") == 0) {
        const size_t end = t.find(L"]]>", i + 9);
        PutCharacters(out, t, i + 9, end, true);
        i = end + 3;
      } else {  // "<?": the target, and the data after the blanks that follow it
        const size_t end = t.find(L"?>", i + 2);
        size_t nameEnd = i + 2;
        while (nameEnd < end && !IsBlank(t[nameEnd])) ++nameEnd;
        out += "<?";
        PutName(out, t.substr(i + 2, nameEnd - i - 2));
        size_t data = nameEnd;
        while (data < end && IsBlank(t[data])) ++data;
        if (data < end) {
          out += ' ';
          PutCharacters(out, t, data, end, false);
        }
        out += "?>";
        i = end + 2;
      }
    } else if (c == L'&') {
      const unsigned long v = ReferenceAt(t, i);
      if (escape) PutEscaped(out, v, false);
      else PutCodePoint(out, v);
    } else if (c == L'\r') {
      out += '\n';
      ++i;
      if (i < to && t[i] == L'\n') ++i;
    } else if (!escape) {
      PutCodePoint(out, NextCodePoint(t, i));
    } else if (c < 0x80 && c != L'>') {
      out += static_cast<char>(c);
      ++i;
    } else {
      PutEscaped(out, NextCodePoint(t, i), false);
    }
  }
}

// The text a parser gives for an element's content: its text and CDATA
// sections, and those of the elements inside it, references resolved.
std::wstring TextContent(const TXmlStructure& s, size_t e) {
  std::string utf8;
  const std::wstring_view t = s.Text();
  size_t i = s[e].TagEnd;
  const size_t to = s[e].ContentEnd;
  while (i < to) {
    const wchar_t c = t[i];
    if (c != L'<') {
      const size_t next = std::min(t.find(L'<', i), to);
      PutContent(utf8, t, i, next, false);
      i = next;
    } else if (t.compare(i, 4, L"<!--") == 0) {
      i = t.find(L"-->", i + 4) + 3;
    } else if (t.compare(i, 9, L"<![CDATA[") == 0) {
      const size_t end = t.find(L"]]>", i + 9);
      PutCharacters(utf8, t, i + 9, end, false);
      i = end + 3;
    } else if (t.compare(i, 2, L"<?") == 0) {
      i = t.find(L"?>", i + 2) + 2;
    } else {  // a tag: up to its '>' outside quotes
      wchar_t quote = 0;
      for (++i; i < to; ++i) {
        if (quote) {
          if (t[i] == quote) quote = 0;
        } else if (t[i] == L'"' || t[i] == L'\'') {
          quote = t[i];
        } else if (t[i] == L'>') {
          ++i;
          break;
        }
      }
    }
  }
  return Utf8ToWide(utf8);
}

struct OutAttribute {
  std::wstring_view uri, local, qname;
  std::wstring value;
};

bool OutAttributeLess(const OutAttribute& a, const OutAttribute& b) {
  if (a.uri != b.uri) return canon::CodePointLess(a.uri, b.uri);
  return canon::CodePointLess(a.local, b.local);
}

// Canonical XML 1.0 (without comments) of one element as a document subset
// (the element and all it holds), appended in UTF-8.
class CanonicalWriter {
 public:
  // `write`: when given, receives the output in pieces of about kPiece bytes.
  CanonicalWriter(std::string& out, const TCanonSink* write = nullptr) : out_(out), write_(write) {}

  static constexpr size_t kPiece = 1 << 20;

  void Apex(const TXmlStructure& s, size_t apex, const TCanonEdits& edits) {
    // What the ancestors give the apex: their namespace declarations (root
    // first, so that the nearest binding of a prefix is found last) and
    // their xml: attributes, the nearest ancestor's of each name.
    std::vector<size_t> chain;
    for (std::int32_t p = s[apex].Parent; p >= 0; p = s[static_cast<size_t>(p)].Parent)
      chain.push_back(static_cast<size_t>(p));
    std::reverse(chain.begin(), chain.end());
    for (size_t a : chain) {
      s.Attributes(a, attributes_);
      for (const TXmlAttribute& attribute : attributes_) {
        std::wstring_view prefix;
        if (DeclaredPrefix(attribute.Name, prefix))
          scope_.emplace_back(std::wstring(prefix), attribute.Value());
        else if (PrefixOf(attribute.Name) == L"xml")
          inheritedXml_[std::wstring(LocalOf(attribute.Name))] = {std::wstring(attribute.Name), attribute.Value()};
      }
    }

    struct Frame {
      const TXmlStructure* s;
      size_t element;
      size_t pos;          // where the content not yet written starts
      std::int32_t next;   // the next child element to write
      size_t scope;        // bindings in scope before the element's own
    };
    std::vector<Frame> stack;
    std::vector<std::unique_ptr<TXmlStructure>> replacements;
    stack.push_back({&s, apex, s[apex].TagEnd, s[apex].FirstChild, Open(s, apex, true)});
    while (!stack.empty()) {
      if (write_ && out_.size() >= kPiece) {
        (*write_)(out_);
        out_.clear();
      }
      Frame& f = stack.back();
      const TXmlStructure& at = *f.s;
      if (f.next < 0) {
        PutContent(out_, at.Text(), f.pos, at[f.element].ContentEnd);
        out_ += "</";
        PutName(out_, at.QName(f.element));
        out_ += '>';
        scope_.resize(f.scope);
        stack.pop_back();
        continue;
      }
      const size_t c = static_cast<size_t>(f.next);
      PutContent(out_, at.Text(), f.pos, at[c].Start);
      f.pos = at[c].End;
      f.next = at[c].NextSibling;
      if (&at == &s && c == edits.LeftOut) continue;
      if (&at == &s && edits.Replaced) {
        auto it = edits.Replaced->find(c);
        if (it != edits.Replaced->end()) {
          // Another element's text in its place, in this namespace context.
          replacements.push_back(std::make_unique<TXmlStructure>(it->second));
          const TXmlStructure& r = *replacements.back();
          const size_t mark = Open(r, 0, false);
          stack.push_back({&r, 0, r[0].TagEnd, r[0].FirstChild, mark});
          continue;
        }
      }
      const size_t mark = Open(at, c, false);
      stack.push_back({&at, c, at[c].TagEnd, at[c].FirstChild, mark});
    }
  }

 private:
  std::wstring_view Lookup(std::wstring_view prefix) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (it->first == prefix) return it->second;
    return {};
  }

  // Writes the start tag; returns the number of bindings in scope before
  // the element's own declarations.
  size_t Open(const TXmlStructure& s, size_t e, bool apex) {
    const size_t mark = scope_.size();
    s.Attributes(e, attributes_);

    // Namespace declarations: at the apex every namespace in scope; below it
    // those whose binding differs from the parent's (which writes xmlns=""
    // only where the parent had a default namespace).
    declarations_.clear();
    for (const TXmlAttribute& a : attributes_) {
      std::wstring_view prefix;
      if (!DeclaredPrefix(a.Name, prefix)) continue;
      std::wstring uri = a.Value();
      if (!apex && prefix != L"xml" && Lookup(prefix) != uri) declarations_.emplace_back(prefix, uri);
      own_.emplace_back(std::wstring(prefix), std::move(uri));
    }
    for (auto& binding : own_) scope_.push_back(std::move(binding));
    own_.clear();
    if (apex) {
      for (size_t k = scope_.size(); k-- > 0;) {
        const auto& [prefix, uri] = scope_[k];
        if (uri.empty() || prefix == L"xml") continue;
        bool later = false;  // a nearer binding of the same prefix wins
        for (size_t j = k + 1; j < scope_.size() && !later; ++j) later = scope_[j].first == prefix;
        if (!later) declarations_.emplace_back(prefix, uri);
      }
    }
    std::sort(declarations_.begin(), declarations_.end(),
              [](const auto& a, const auto& b) { return canon::CodePointLess(a.first, b.first); });

    written_.clear();
    for (const TXmlAttribute& a : attributes_) {
      std::wstring_view prefix;
      if (DeclaredPrefix(a.Name, prefix)) continue;
      const std::wstring_view p = PrefixOf(a.Name);
      const std::wstring_view uri = p.empty() ? std::wstring_view() : p == L"xml" ? kXmlNamespace : Lookup(p);
      written_.push_back(OutAttribute{uri, LocalOf(a.Name), a.Name, a.Value()});
    }
    if (apex) {
      for (const auto& [local, attribute] : inheritedXml_) {
        bool own = false;
        for (const TXmlAttribute& a : attributes_) own = own || (PrefixOf(a.Name) == L"xml" && LocalOf(a.Name) == local);
        if (!own) written_.push_back(OutAttribute{kXmlNamespace, local, attribute.first, attribute.second});
      }
    }
    std::sort(written_.begin(), written_.end(), OutAttributeLess);

    out_ += '<';
    PutName(out_, s.QName(e));
    for (const auto& [prefix, uri] : declarations_) {
      if (prefix.empty()) {
        out_ += " xmlns=\"";
      } else {
        out_ += " xmlns:";
        PutName(out_, prefix);
        out_ += "=\"";
      }
      PutAttributeValue(out_, uri);
      out_ += '"';
    }
    for (const OutAttribute& a : written_) {
      out_ += ' ';
      PutName(out_, a.qname);
      out_ += "=\"";
      PutAttributeValue(out_, a.value);
      out_ += '"';
    }
    out_ += '>';
    return mark;
  }

  std::string& out_;
  const TCanonSink* write_;
  std::vector<std::pair<std::wstring, std::wstring>> scope_;  // (prefix, URI), outermost first
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> inheritedXml_;  // local name: (name, value)
  std::vector<TXmlAttribute> attributes_;
  std::vector<std::pair<std::wstring_view, std::wstring>> declarations_;
  std::vector<std::pair<std::wstring, std::wstring>> own_;
  std::vector<OutAttribute> written_;
};

// UTF-8 of the text appended to `out`, converted a stretch at a time (no
// copy of the whole text is made).
void AppendUtf8(std::string& out, std::wstring_view text) {
  constexpr size_t kStretch = 1 << 20;
  while (!text.empty()) {
    size_t n = std::min(text.size(), kStretch);
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // a pair stays whole
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes > 0 ? bytes : 0));
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(n), out.data() + at, bytes, nullptr, nullptr);
    text.remove_prefix(n);
  }
}

[[noreturn]] void NotFoundQuarix(const std::wstring& name) {
  throw Exception(Format(L"Elemento %ls n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.", name.c_str()));
}

void CheckQuarix() {
  if (!IsCanonCompat(cnQuarix))
    throw Exception(L"Canonicaliza\u00e7\u00e3o Quarix n\u00e3o compat\u00edvel com esta vers\u00e3o do Windows.");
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
  CheckQuarix();
  const TXmlStructure s(xml);
  for (size_t i = 0; i < s.Count(); ++i)
    if (s.NameMatches(i, elemento)) return CanonQuarix(s, i);
  NotFoundQuarix(elemento);
}

std::string CanonQuarix(const std::wstring& xml, const TElementAddress& at) {
  CheckQuarix();
  const TXmlStructure s(xml);
  if (at.Ordinal >= s.Count() || s.QName(at.Ordinal) != at.QName) NotFoundQuarix(at.QName);
  return CanonQuarix(s, at.Ordinal);
}

std::string CanonQuarix(const TXmlStructure& s, size_t element, const TCanonEdits& edits) {
  CheckQuarix();
  std::string out;
  out.reserve(s[element].End - s[element].Start);
  CanonicalWriter(out).Apex(s, element, edits);
  return out;
}

void CanonQuarix(const TXmlStructure& s, size_t element, const TCanonEdits& edits, const TCanonSink& write) {
  CheckQuarix();
  std::string out;
  out.reserve(CanonicalWriter::kPiece + (1 << 16));
  CanonicalWriter(out, &write).Apex(s, element, edits);
  if (!out.empty()) write(out);
}

namespace {

// The text s[from, to) with the edits of the elements that lie inside it
// (but `whole`, the element the text may be), appended as UTF-8.
void AppendEdited(std::string& out, const TXmlStructure& s, size_t from, size_t to, const TCanonEdits& edits,
                  size_t whole = static_cast<size_t>(-1)) {
  std::vector<std::pair<size_t, const std::wstring*>> cuts;
  if (edits.LeftOut < s.Count()) cuts.emplace_back(edits.LeftOut, nullptr);
  if (edits.Replaced)
    for (const auto& [i, text] : *edits.Replaced)
      if (i < s.Count()) cuts.emplace_back(i, &text);
  std::sort(cuts.begin(), cuts.end());
  const std::wstring_view t = s.Text();
  size_t at = from;
  for (const auto& [i, text] : cuts) {
    // Only elements inside the stretch, and not inside one already cut.
    if (i == whole || s[i].Start < at || s[i].End > to) continue;
    AppendUtf8(out, t.substr(at, s[i].Start - at));
    if (text) AppendUtf8(out, *text);
    at = s[i].End;
  }
  AppendUtf8(out, t.substr(at, to - at));
}

}  // namespace

std::string WrappedElementUtf8(const TXmlStructure& s, size_t element, const TCanonEdits& edits, size_t& depth) {
  std::wstring open, close;
  s.Context(element, open, close, depth);
  const TXmlElement& e = s[element];
  std::string out;
  out.reserve(open.size() + (e.End - e.Start) + close.size() + 16);
  AppendUtf8(out, open);
  AppendEdited(out, s, e.Start, e.End, edits, element);
  AppendUtf8(out, close);
  return out;
}

// ---------------------------------------------------------------------------
// Reading enveloped signatures for their check.

namespace {

bool IsDsig(const TXmlStructure& s, size_t e, const wchar_t* local) {
  return s.LocalName(e) == local && s.ElementNamespace(e) == kDsigNamespace;
}

// The first child (or descendant, `deep`) of the element of the
// XML-Signature namespace with that local name; -1 when there is none.
long DsigChild(const TXmlStructure& s, long parent, const wchar_t* local, bool deep = false) {
  if (parent < 0) return -1;
  const size_t p = static_cast<size_t>(parent);
  if (deep) {
    for (size_t r = p + 1; r < s.Count() && s[r].Start < s[p].End; ++r)
      if (IsDsig(s, r, local)) return static_cast<long>(r);
    return -1;
  }
  for (std::int32_t c = s[p].FirstChild; c >= 0; c = s[static_cast<size_t>(c)].NextSibling)
    if (IsDsig(s, static_cast<size_t>(c), local)) return c;
  return -1;
}

std::wstring TextOf(const TXmlStructure& s, long e) { return e < 0 ? std::wstring() : TextContent(s, static_cast<size_t>(e)); }

std::wstring AttributeOf(const TXmlStructure& s, long e, const wchar_t* name) {
  std::wstring value;
  if (e >= 0) s.Attribute(static_cast<size_t>(e), name, value);
  return value;
}

}  // namespace

std::wstring IdOfElement(const std::wstring& xml, const std::wstring& elemento) {
  TXmlStructure structure(xml);
  for (size_t i = 0; i < structure.Count(); ++i)
    if (structure.NameMatches(i, elemento)) return structure.Id(i);
  NotFoundQuarix(elemento);
}

// Each Signature is read from the structure of the document; each reference
// is resolved by Id and canonicalized from the text of the element (this
// Signature left out when the enveloped-signature transform applies). No
// copy of the document is made: memory and time follow its size.
std::vector<TSignatureParts> ReadSignatures(const std::wstring& xml, const TReferenceDigest& digest) {
  const TXmlStructure s(xml);
  std::unordered_map<std::wstring, std::vector<size_t>> ids;
  std::vector<size_t> signatures;
  std::vector<TXmlAttribute> attributes;
  for (size_t i = 0; i < s.Count(); ++i) {
    s.Attributes(i, attributes);
    for (const TXmlAttribute& a : attributes)
      if (a.Name == L"Id" || a.Name == L"ID" || a.Name == L"id") ids[a.Value()].push_back(i);
    if (s.LocalName(i) == L"Signature" && s.ElementNamespace(i) == kDsigNamespace) signatures.push_back(i);
  }

  std::vector<TSignatureParts> out;
  for (size_t sig : signatures) {
    const TXmlElement& se = s[sig];
    const long signature = static_cast<long>(sig);
    TSignatureParts parts;
    const long signedInfo = DsigChild(s, signature, L"SignedInfo");
    parts.SignatureValue = TextOf(s, DsigChild(s, signature, L"SignatureValue"));
    parts.Certificate = TextOf(s, DsigChild(s, signature, L"X509Certificate", true));
    if (signedInfo >= 0) {
      parts.CanonicalizationMethod = AttributeOf(s, DsigChild(s, signedInfo, L"CanonicalizationMethod"), L"Algorithm");
      parts.SignatureMethod = AttributeOf(s, DsigChild(s, signedInfo, L"SignatureMethod"), L"Algorithm");
      parts.SignedInfo = CanonQuarix(s, static_cast<size_t>(signedInfo));
      for (std::int32_t r = s[static_cast<size_t>(signedInfo)].FirstChild; r >= 0;
           r = s[static_cast<size_t>(r)].NextSibling) {
        if (!IsDsig(s, static_cast<size_t>(r), L"Reference")) continue;
        TSignedReference ref;
        ref.URI = AttributeOf(s, r, L"URI");
        const long transforms = DsigChild(s, r, L"Transforms");
        if (transforms >= 0) {
          for (std::int32_t t = s[static_cast<size_t>(transforms)].FirstChild; t >= 0;
               t = s[static_cast<size_t>(t)].NextSibling)
            if (IsDsig(s, static_cast<size_t>(t), L"Transform")) ref.Transforms.push_back(AttributeOf(s, t, L"Algorithm"));
        }
        ref.DigestMethod = AttributeOf(s, DsigChild(s, r, L"DigestMethod"), L"Algorithm");
        ref.DigestValue = TextOf(s, DsigChild(s, r, L"DigestValue"));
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
          const bool enveloped = std::find(ref.Transforms.begin(), ref.Transforms.end(),
                                           std::wstring(kDsigNamespace) + L"enveloped-signature") != ref.Transforms.end();
          TCanonEdits edits;
          if (enveloped && s.Contains(ti, sig) && ti != sig) edits.LeftOut = sig;
          ref.Digest = digest(ref.DigestMethod, [&](const TCanonSink& write) { CanonQuarix(s, ti, edits, write); });
        }
        parts.References.push_back(std::move(ref));
      }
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

// Options of every parse: no network; text nodes stored compactly. Without
// a DTD (an internal one is refused before) the parser's size limits for
// huge documents are lifted.
int ParseOptions(bool doctype) {
  return libxml2::XML_PARSE_NONET | libxml2::XML_PARSE_COMPACT | (doctype ? 0 : libxml2::XML_PARSE_HUGE);
}

std::wstring LastParseError(const libxml2::Functions& x) {
  if (libxml2::xmlError* e = x.xmlGetLastError())
    return Format(L"XML inv\u00e1lido na linha %d, coluna %d: %ls", e->line, e->int2,
                  Trim(Utf8ToWide(e->message ? e->message : "")).c_str());
  return {};
}

// Parsed as UTF-8 (the terminating zero counted), or else as ISO-8859-1 text
// in the system's ANSI code page. The text is already decoded: an encoding
// named by its declaration no longer applies and is left out.
libxml2::xmlDoc* ParseWithLibXML2(const libxml2::Functions& x, const std::wstring& xml) {
  std::wstring storage;
  const std::wstring_view text = canon::ParserText(xml, storage);
  const int options = ParseOptions(text.find(L"<!DOCTYPE") != std::wstring_view::npos);
  libxml2::xmlDoc* doc = nullptr;
  {
    std::string utf8 = WideToUtf8(text);
    doc = x.xmlReadMemory(utf8.c_str(), static_cast<int>(utf8.size() + 1), nullptr,
                          x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_UTF8), options);
  }
  if (doc) return doc;
  const std::wstring why = LastParseError(x);
  std::string ansi = WideToAnsi(text);
  doc = x.xmlReadMemory(ansi.c_str(), static_cast<int>(ansi.size() + 1), nullptr,
                        x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_8859_1), options);
  if (doc) return doc;
  throw Exception(why.empty() ? std::wstring(L"Erro ao carregar XML para canonicaliza\u00e7\u00e3o C14N!") : why);
}

// UTF-8 text of one element in its namespace context (no declaration, no
// DOCTYPE), parsed and then freed: only the tree stays.
libxml2::xmlDoc* ParseUtf8WithLibXML2(const libxml2::Functions& x, std::string utf8) {
  libxml2::xmlDoc* doc = x.xmlReadMemory(utf8.c_str(), static_cast<int>(utf8.size() + 1), nullptr,
                                         x.xmlGetCharEncodingName(libxml2::XML_CHAR_ENCODING_UTF8), ParseOptions(false));
  if (doc) return doc;
  const std::wstring why = LastParseError(x);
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

namespace {

// The canonical form of the element at that address of a parsed document.
std::string CanonOfParsed(const libxml2::Functions& x, libxml2::xmlDoc* parsed, const TElementAddress& at) {
  LibDoc doc{x, parsed};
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

}  // namespace

std::string CanonLibXML2(const std::wstring& xml, const TElementAddress& at) {
  const libxml2::Functions& x = LoadedLibXML2();
  return CanonOfParsed(x, ParseWithLibXML2(x, xml), at);
}

namespace {

// A large element canonicalized by libxml2 a stretch of its content at a
// time, so that its tree never holds more than one stretch. Each text given
// to libxml2 is the apex in its namespace context with the start tags down
// to the element whose content is cut, a stretch of whole children (and the
// text between them), and the end tags. Its canonical form is the canonical
// start tags of that chain, the stretch's canonical form and the end tags:
// what the chain gives with no content at all is cut off both ends. A child
// larger than a stretch is written the same way, one level down.
class LibXML2Stretches {
 public:
  static constexpr size_t kStretch = 1 << 21;  // characters of content per parse

  LibXML2Stretches(const libxml2::Functions& x, const TXmlStructure& s, size_t apex, const TCanonEdits& edits,
                   const TCanonSink& write)
      : x_(x), s_(s), apex_(apex), edits_(edits), write_(write) {
    std::wstring open, close;
    s.Context(apex, open, close, depth_);
    AppendUtf8(open_, open);
    AppendUtf8(close_, close);
  }

  void Run() {
    chain_.push_back(apex_);
    Element(0);
    Flush();
  }

 private:
  bool IsEdited(size_t e) const {
    return e == edits_.LeftOut || (edits_.Replaced && edits_.Replaced->count(e) != 0);
  }

  void AppendStretch(std::string& out, size_t from, size_t to) const { AppendEdited(out, s_, from, to, edits_); }

  void Flush() {
    if (!out_.empty()) write_(out_);
    out_.clear();
  }

  std::string EndTags() const {
    std::string end;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      end += "</";
      AppendUtf8(end, s_.QName(*it));
      end += '>';
    }
    return end;
  }

  // The canonical form of the apex holding the chain with that content.
  std::string Canon(const std::string& content) const {
    std::string text = open_;
    for (size_t e : chain_) AppendUtf8(text, s_.Text().substr(s_[e].Start, s_[e].TagEnd - s_[e].Start));
    text += content;
    text += EndTags();
    text += close_;
    return CanonOfParsed(x_, ParseUtf8WithLibXML2(x_, std::move(text)),
                         TElementAddress{depth_, std::wstring(s_.QName(apex_))});
  }

  // The stretch's own canonical form out of the chain's.
  void Cut(const std::string& canonical, const std::string& start, const std::string& end) {
    if (canonical.size() < start.size() + end.size() || canonical.compare(0, start.size(), start) != 0 ||
        canonical.compare(canonical.size() - end.size(), end.size(), end) != 0)
      throw Exception(L"Retorno da canonicaliza\u00e7\u00e3o C14N incorreto/vazio!");
    out_.append(canonical, start.size(), canonical.size() - start.size() - end.size());
    Flush();
  }

  // The last element of the chain: its canonical start tag (what follows
  // the first `written` bytes of the chain's start tags), its content, its
  // end tag.
  void Element(size_t written) {
    const size_t n = chain_.back();
    const std::string end = EndTags();
    const std::string empty = Canon({});
    if (empty.size() < end.size() + written || empty.compare(empty.size() - end.size(), end.size(), end) != 0)
      throw Exception(L"Retorno da canonicaliza\u00e7\u00e3o C14N incorreto/vazio!");
    const std::string start = empty.substr(0, empty.size() - end.size());
    out_.append(start, written, std::string::npos);

    std::string stretch;
    size_t pos = s_[n].TagEnd;
    auto flush = [&] {
      if (!stretch.empty()) Cut(Canon(stretch), start, end);
      stretch.clear();
    };
    for (std::int32_t c = s_[n].FirstChild; c >= 0; c = s_[static_cast<size_t>(c)].NextSibling) {
      const size_t child = static_cast<size_t>(c);
      if (IsEdited(child) || s_[child].End - s_[child].Start <= kStretch) {
        AppendStretch(stretch, pos, s_[child].End);
        pos = s_[child].End;
        if (stretch.size() >= kStretch) flush();
        continue;
      }
      AppendStretch(stretch, pos, s_[child].Start);
      flush();
      chain_.push_back(child);
      Element(start.size());
      chain_.pop_back();
      pos = s_[child].End;
    }
    AppendStretch(stretch, pos, s_[n].ContentEnd);
    flush();
    out_ += "</";
    AppendUtf8(out_, s_.QName(n));
    out_ += '>';
  }

  const libxml2::Functions& x_;
  const TXmlStructure& s_;
  size_t apex_;
  const TCanonEdits& edits_;
  const TCanonSink& write_;
  size_t depth_ = 0;
  std::string open_, close_;
  std::vector<size_t> chain_;
  std::string out_;
};

}  // namespace

void CanonLibXML2(const TXmlStructure& s, size_t element, const TCanonEdits& edits, const TCanonSink& write) {
  const libxml2::Functions& x = LoadedLibXML2();
  if (s[element].End - s[element].Start > LibXML2Stretches::kStretch) {
    LibXML2Stretches(x, s, element, edits, write).Run();
    return;
  }
  size_t depth = 0;
  std::string text = WrappedElementUtf8(s, element, edits, depth);
  write(CanonOfParsed(x, ParseUtf8WithLibXML2(x, std::move(text)), TElementAddress{depth, std::wstring(s.QName(element))}));
}

std::string CanonLibXML2(const TXmlStructure& s, size_t element, const TCanonEdits& edits) {
  std::string out;
  CanonLibXML2(s, element, edits, [&](const std::string& piece) { out += piece; });
  return out;
}

}  // namespace qrx
