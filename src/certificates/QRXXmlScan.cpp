/*
 * Checks that a UTF-16 XML document is well formed and records, in one pass, each element's
 * offsets and tree links. Later queries on names, attributes, namespaces and positions are
 * answered from those offsets without copying the text. The TXmlStructure constructor reserves
 * room for the elements and then runs Scanner. Scanner validates character data, references,
 * comments, processing instructions, CDATA and DOCTYPE, and keeps a stack of open elements to pair
 * end tags and link each element to its parent and previous sibling. Any violation throws
 * Exception with a line and column. text_ is a view, so the caller's text must outlive the
 * structure.
 */
#include "certificates/QRXXmlScan.h"

#include <algorithm>

#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {

namespace {

constexpr const wchar_t* kXmlNamespace = L"http://www.w3.org/XML/1998/namespace";

// Only the four XML whitespace characters count as blank.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// A range check on single code units: ASCII letters, '_' and ':', and any unit from 0xC0 up except
// the multiplication and division signs and the last two noncharacters. Digits cannot start a
// name.
bool IsNameStart(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L':' ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0xFFFE);
}
// Adds digits, '-', '.' and the middle dot.
bool IsNameChar(wchar_t c) {
  return IsNameStart(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == 0xB7;
}
// Characters XML 1.0 admits (surrogates come in pairs from the decoder).
bool IsXmlChar(wchar_t c) { return c >= 0x20 ? c < 0xFFFE : (c == L'\t' || c == L'\n' || c == L'\r'); }

// Hex requires a lowercase 'x'. At most 8 digits keeps the value within 32 bits, for example "x41"
// gives 65 with ok set. The value is returned even when ok is false, such as for "0" or a
// surrogate.
unsigned long ReferenceValue(std::wstring_view ref, bool& ok) {
  // ref: what stands between "&#" and ";".
  ok = false;
  if (ref.empty()) return 0;
  unsigned long v = 0;
  const bool hex = ref[0] == L'x';
  std::wstring_view digits = hex ? ref.substr(1) : ref;
  if (digits.empty() || digits.size() > 8) return 0;
  for (wchar_t c : digits) {
    unsigned d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (hex && c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (hex && c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return 0;
    v = v * (hex ? 16 : 10) + d;
  }
  ok = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
       (v >= 0x10000 && v <= 0x10FFFF);
  return v;
}

// UTF-16 encoding. U+1F600 minus 0x10000 is 0xF600, giving high 0xD800+0x3D = 0xD83D and low
// 0xDC00+0x200 = 0xDE00.
void AppendCodePoint(std::wstring& out, unsigned long v) {
  if (v >= 0x10000) {
    v -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (v >> 10));
    out += static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
  } else {
    out += static_cast<wchar_t>(v);
  }
}

// Writes into vectors owned by the caller. Besides Run, its LineColumnOf is also used on its own.
class Scanner {
 public:
  Scanner(std::wstring_view text, std::vector<TXmlElement>& elements, std::vector<std::pair<size_t, size_t>>& cdata)
      : t_(text), elements_(elements), cdata_(cdata) {}

  void Run() {
    size_t i = 0;
    if (!t_.empty() && t_[0] == 0xFEFF) i = 1;
    // A stack of open element indices. lastChild runs parallel to it and is pushed and popped
    // together with it, with -1 meaning no child yet.
    std::vector<std::int32_t> open;
    std::vector<std::int32_t> lastChild;  // per open element, its last child so far
    std::int32_t lastRootLevel = -1;
    bool rootSeen = false;
    const size_t n = t_.size();
    while (i < n) {
      wchar_t c = t_[i];
      // Outside the root only blanks may appear. Inside, references are validated, characters are
      // checked, and "]]>" is caught at its '>' by looking back two units.
      if (c != L'<') {
        // Character data.
        if (open.empty()) {
          if (!IsBlank(c)) Fail(i, rootSeen ? L"texto depois do elemento raiz" : L"texto antes do elemento raiz");
          ++i;
          continue;
        }
        if (c == L'&') {
          i = Reference(i);
          continue;
        }
        if (!IsXmlChar(c)) Fail(i, Format(L"caractere inv\u00e1lido (c\u00f3digo %u)", static_cast<unsigned>(c)));
        if (c == L'>' && i >= 2 && t_[i - 1] == L']' && t_[i - 2] == L']')
          Fail(i - 2, L"\"]]>\" fora de uma se\u00e7\u00e3o CDATA");
        ++i;
        continue;
      }
      // The comment's content is skipped unchecked.
      if (Starts(i, L"<!--")) {
        size_t end = t_.find(L"-->", i + 4);
        if (end == std::wstring_view::npos) Fail(i, L"coment\u00e1rio sem fim (\"-->\")");
        i = end + 3;
      } else if (Starts(i, L"<?")) {
        size_t end = t_.find(L"?>", i + 2);
        if (end == std::wstring_view::npos) Fail(i, L"instru\u00e7\u00e3o de processamento sem fim (\"?>\")");
        size_t nameEnd = i + 2;
        while (nameEnd < n && IsNameChar(t_[nameEnd])) ++nameEnd;
        if (nameEnd == i + 2) Fail(i, L"instru\u00e7\u00e3o de processamento sem nome");
        std::wstring_view target = t_.substr(i + 2, nameEnd - i - 2);
        // "xml" in any letter case is allowed as a target only at the very start, or just after a
        // BOM. For example, "<?xml" at offset 0 passes and at offset 5 fails. The declaration's
        // content is not checked.
        if (target.size() == 3 && (target[0] | 0x20) == L'x' && (target[1] | 0x20) == L'm' &&
            (target[2] | 0x20) == L'l' && i > (t_[0] == 0xFEFF ? 1u : 0u))
          Fail(i, L"declara\u00e7\u00e3o XML fora do in\u00edcio do documento");
        i = end + 2;
      } else if (Starts(i, L"<![CDATA[")) {
        if (open.empty()) Fail(i, L"se\u00e7\u00e3o CDATA fora do elemento raiz");
        size_t end = t_.find(L"]]>", i + 9);
        if (end == std::wstring_view::npos) Fail(i, L"se\u00e7\u00e3o CDATA sem fim (\"]]>\")");
        for (size_t k = i + 9; k < end; ++k)
          if (!IsXmlChar(t_[k])) Fail(k, Format(L"caractere inv\u00e1lido (c\u00f3digo %u)", static_cast<unsigned>(t_[k])));
        // The range runs from '<' to just past "]]>".
        cdata_.emplace_back(i, end + 3);
        i = end + 3;
      } else if (Starts(i, L"<!DOCTYPE")) {
        if (rootSeen) Fail(i, L"DOCTYPE depois do elemento raiz");
        i = Doctype(i);
      } else if (Starts(i, L"<!")) {
        Fail(i, L"marca\u00e7\u00e3o desconhecida \"<!\"");
      } else if (Starts(i, L"</")) {
        size_t at = i + 2;
        size_t nameEnd = Name(at);
        std::wstring_view name = t_.substr(at, nameEnd - at);
        at = nameEnd;
        while (at < n && IsBlank(t_[at])) ++at;
        if (at >= n || t_[at] != L'>') Fail(at, L"marca de fim </" + std::wstring(name) + L"> sem \">\"");
        if (open.empty()) Fail(i, L"marca de fim </" + std::wstring(name) + L"> sem elemento aberto");
        TXmlElement& e = elements_[static_cast<size_t>(open.back())];
        std::wstring_view openName = t_.substr(e.Start + 1, e.NameLength);
        if (name != openName) {
          auto [line, column] = LineColumnOf(e.Start);
          Fail(i, Format(L"marca de fim </%ls> n\u00e3o corresponde a <%ls> (aberta na linha %u, coluna %u)",
                         std::wstring(name).c_str(), std::wstring(openName).c_str(), static_cast<unsigned>(line),
                         static_cast<unsigned>(column)));
        }
        // ContentEnd is the end tag's '<', and End is just past its '>'.
        e.ContentEnd = static_cast<std::uint32_t>(i);
        e.End = static_cast<std::uint32_t>(at + 1);
        open.pop_back();
        lastChild.pop_back();
        i = at + 1;
      } else {
        // The index is the position the record will take in elements_. It is linked as its
        // parent's first child or after the previous sibling before being pushed.
        if (open.empty() && rootSeen) Fail(i, L"um segundo elemento raiz");
        TXmlElement e;
        e.Start = static_cast<std::uint32_t>(i);
        size_t at = Name(i + 1);
        e.NameLength = static_cast<std::uint32_t>(at - i - 1);
        bool empty = false;
        at = AttributesOf(i, at, empty);
        e.TagEnd = static_cast<std::uint32_t>(at);
        // An empty-element tag closes at once, with TagEnd, ContentEnd and End equal, and is never
        // put on the open stack.
        if (empty) e.ContentEnd = e.End = static_cast<std::uint32_t>(at);
        const auto index = static_cast<std::int32_t>(elements_.size());
        if (!open.empty()) {
          e.Parent = open.back();
          if (lastChild.back() < 0) elements_[static_cast<size_t>(open.back())].FirstChild = index;
          else elements_[static_cast<size_t>(lastChild.back())].NextSibling = index;
          lastChild.back() = index;
        } else {
          rootSeen = true;
          lastRootLevel = index;
        }
        elements_.push_back(e);
        if (!empty) {
          open.push_back(index);
          lastChild.push_back(-1);
        }
        i = at;
      }
    }
    (void)lastRootLevel;
    // Reported at the end of the text, naming the innermost element that is still open.
    if (!open.empty()) {
      const TXmlElement& e = elements_[static_cast<size_t>(open.back())];
      auto [line, column] = LineColumnOf(e.Start);
      Fail(n, Format(L"o documento termina com <%ls> (aberto na linha %u, coluna %u) sem marca de fim",
                     std::wstring(t_.substr(e.Start + 1, e.NameLength)).c_str(), static_cast<unsigned>(line),
                     static_cast<unsigned>(column)));
    }
    if (!rootSeen) Fail(n, L"documento sem elemento raiz");
  }

  std::pair<size_t, size_t> LineColumnOf(size_t offset) const {
    size_t line = 1, lineStart = 0;
    offset = std::min(offset, t_.size());
    for (size_t k = 0; k < offset; ++k) {
      if (t_[k] == L'\n' || (t_[k] == L'\r' && (k + 1 >= t_.size() || t_[k + 1] != L'\n'))) {
        ++line;
        lineStart = k + 1;
      }
    }
    return {line, offset - lineStart + 1};
  }

 private:
  // False near the end of the text when fewer units remain than `what` holds.
  bool Starts(size_t at, std::wstring_view what) const { return t_.compare(at, what.size(), what) == 0; }

  // Being noreturn lets Doctype end with Fail and lets callers skip any return after it.
  [[noreturn]] void Fail(size_t at, const std::wstring& why) const {
    auto [line, column] = LineColumnOf(at);
    throw Exception(Format(L"XML inv\u00e1lido na linha %u, coluna %u: %ls.", static_cast<unsigned>(line),
                           static_cast<unsigned>(column), why.c_str()));
  }

  // End of the name starting at `at`; fails when there is none.
  size_t Name(size_t at) const {
    if (at >= t_.size() || !IsNameStart(t_[at])) Fail(at, L"nome de elemento ou atributo esperado");
    size_t end = at + 1;
    while (end < t_.size() && IsNameChar(t_[end])) ++end;
    return end;
  }

  // A reference in text or an attribute value, starting at '&'; returns the
  // offset past its ';'. Without a DTD only the five predefined entities and
  // character references exist.
  size_t Reference(size_t at) const {
    // The ';' must come within 12 units after '&'. For example, "&amp;" gives 4 and "&#x10FFFF;"
    // gives 9. The reference is only validated here, not decoded.
    size_t semi = t_.find(L';', at + 1);
    if (semi == std::wstring_view::npos || semi - at > 12) Fail(at, L"\"&\" que n\u00e3o inicia uma refer\u00eancia (use &amp;)");
    std::wstring_view ref = t_.substr(at + 1, semi - at - 1);
    if (!ref.empty() && ref[0] == L'#') {
      bool ok = false;
      ReferenceValue(ref.substr(1), ok);
      if (!ok) Fail(at, L"refer\u00eancia de caractere inv\u00e1lida &" + std::wstring(ref) + L";");
    } else if (ref != L"amp" && ref != L"lt" && ref != L"gt" && ref != L"quot" && ref != L"apos") {
      Fail(at, L"entidade n\u00e3o declarada &" + std::wstring(ref) + L";");
    }
    return semi + 1;
  }

  // The attributes of a start tag; `at` is just past the element's name.
  // Returns the offset past the tag's end.
  size_t AttributesOf(size_t tagStart, size_t at, bool& empty) const {
    const size_t n = t_.size();
    std::vector<std::wstring_view> names;
    for (;;) {
      // A tag that consumed no blanks before an attribute fails, so `<a x="1"y="2">` fails at y.
      const size_t before = at;
      while (at < n && IsBlank(t_[at])) ++at;
      if (at >= n) Fail(tagStart, L"marca de in\u00edcio sem \">\"");
      if (t_[at] == L'>') return at + 1;
      if (t_[at] == L'/') {
        if (at + 1 < n && t_[at + 1] == L'>') {
          empty = true;
          return at + 2;
        }
        Fail(at, L"\"/\" sem \">\" na marca de in\u00edcio");
      }
      if (at == before) Fail(at, L"falta espa\u00e7o antes do atributo");
      size_t nameEnd = Name(at);
      std::wstring_view name = t_.substr(at, nameEnd - at);
      // Duplicates are compared by qualified name as written.
      if (std::find(names.begin(), names.end(), name) != names.end())
        Fail(at, L"atributo " + std::wstring(name) + L" repetido");
      names.push_back(name);
      at = nameEnd;
      while (at < n && IsBlank(t_[at])) ++at;
      if (at >= n || t_[at] != L'=') Fail(at, L"falta \"=\" depois do atributo " + std::wstring(name));
      ++at;
      while (at < n && IsBlank(t_[at])) ++at;
      if (at >= n || (t_[at] != L'"' && t_[at] != L'\''))
        Fail(at, L"valor do atributo " + std::wstring(name) + L" sem aspas");
      const wchar_t quote = t_[at++];
      while (at < n && t_[at] != quote) {
        wchar_t c = t_[at];
        if (c == L'<') Fail(at, L"\"<\" no valor do atributo " + std::wstring(name));
        if (c == L'&') {
          at = Reference(at);
          continue;
        }
        if (!IsXmlChar(c)) Fail(at, Format(L"caractere inv\u00e1lido (c\u00f3digo %u)", static_cast<unsigned>(c)));
        ++at;
      }
      // An unterminated value is reported at the tag's start.
      if (at >= n) Fail(tagStart, L"valor do atributo " + std::wstring(name) + L" sem aspas de fim");
      ++at;
    }
  }

  // Scans from after "<!DOCTYPE" to the first '>' outside quotes. A '[' outside quotes opens an
  // internal subset and is rejected, which is why Reference knows only the five predefined
  // entities.
  size_t Doctype(size_t at) const {
    wchar_t quote = 0;
    for (size_t k = at + 9; k < t_.size(); ++k) {
      wchar_t c = t_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == L'"' || c == L'\'') {
        quote = c;
      } else if (c == L'[') {
        auto [line, column] = LineColumnOf(at);
        throw Exception(Format(L"DTD n\u00e3o permitido (linha %u, coluna %u): o XML n\u00e3o pode declarar "
                               L"entidades nem um DTD interno.",
                               static_cast<unsigned>(line), static_cast<unsigned>(column)));
      } else if (c == L'>') {
        return k + 1;
      }
    }
    Fail(at, L"DOCTYPE sem fim");
  }

  std::wstring_view t_;
  std::vector<TXmlElement>& elements_;
  std::vector<std::pair<size_t, size_t>>& cdata_;
};

}  // namespace

// Resolves references and turns each tab, newline, carriage return or "\r\n" into one space, while
// characters that come from references are kept. Unknown references, and an '&' with no ';', are
// copied as written. For example, `a&amp;b&#x41;\r\nc` becomes `a&bA c`.
std::wstring DecodeAttributeValue(std::wstring_view raw) {
  std::wstring out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    wchar_t c = raw[i];
    if (c == L'&') {
      size_t semi = raw.find(L';', i);
      if (semi == std::wstring_view::npos) {
        out += c;
        continue;
      }
      std::wstring_view ref = raw.substr(i + 1, semi - i - 1);
      bool ok = true;
      if (!ref.empty() && ref[0] == L'#') {
        unsigned long v = ReferenceValue(ref.substr(1), ok);
        if (ok) AppendCodePoint(out, v);
      } else if (ref == L"amp") out += L'&';
      else if (ref == L"lt") out += L'<';
      else if (ref == L"gt") out += L'>';
      else if (ref == L"quot") out += L'"';
      else if (ref == L"apos") out += L'\'';
      else ok = false;
      if (!ok) out.append(raw.substr(i, semi - i + 1));
      i = semi;
    } else if (c == L'\r') {
      if (i + 1 < raw.size() && raw[i + 1] == L'\n') ++i;
      out += L' ';
    } else if (c == L'\t' || c == L'\n') {
      out += L' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Decoded again on every call.
std::wstring TXmlAttribute::Value() const { return DecodeAttributeValue(Raw); }

TXmlStructure::TXmlStructure(std::wstring_view text) : text_(text) {
  // Element offsets are stored in 32 bits.
  if (text.size() >= 0xFFFFFFFFu) throw Exception(L"XML grande demais (mais de 4 G caracteres).");
  // Room for every element at once: each starts with '<' and a name, which
  // bounds their number. Growing the records of a large document step by
  // step would hold the old and the new records at once.
  size_t starts = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == L'<' && IsNameStart(text[i + 1])) ++starts;
  elements_.reserve(starts);
  // An invalid document throws from here, so no partly built structure escapes.
  Scanner(text, elements_, cdata_).Run();
}

std::wstring_view TXmlStructure::QName(size_t i) const {
  return text_.substr(elements_[i].Start + 1, elements_[i].NameLength);
}

// For "ds:Signature" this gives "Signature", and Prefix gives "ds".
std::wstring_view TXmlStructure::LocalName(size_t i) const {
  std::wstring_view q = QName(i);
  size_t colon = q.find(L':');
  return colon == std::wstring_view::npos ? q : q.substr(colon + 1);
}

std::wstring_view TXmlStructure::Prefix(size_t i) const {
  std::wstring_view q = QName(i);
  size_t colon = q.find(L':');
  return colon == std::wstring_view::npos ? std::wstring_view() : q.substr(0, colon);
}

std::vector<TXmlAttribute> TXmlStructure::Attributes(size_t i) const {
  std::vector<TXmlAttribute> out;
  Attributes(i, out);
  return out;
}

// Parses the tag again on each call and relies on Scanner's checks: the first quote after the name
// opens the value and the same quote closes it. Start is at the name and End is past the closing
// quote.
void TXmlStructure::Attributes(size_t i, std::vector<TXmlAttribute>& out) const {
  // The tag is known to be well formed: names, '=', quoted values.
  out.clear();
  const TXmlElement& e = elements_[i];
  size_t at = e.Start + 1 + e.NameLength;
  for (;;) {
    while (at < e.TagEnd && IsBlank(text_[at])) ++at;
    if (at >= e.TagEnd || text_[at] == L'>' || text_[at] == L'/') break;
    TXmlAttribute a;
    a.Start = at;
    size_t nameEnd = at;
    while (nameEnd < e.TagEnd && IsNameChar(text_[nameEnd])) ++nameEnd;
    a.Name = text_.substr(at, nameEnd - at);
    size_t q = text_.find_first_of(L"\"'", nameEnd);
    size_t qe = text_.find(text_[q], q + 1);
    a.Raw = text_.substr(q + 1, qe - q - 1);
    a.End = qe + 1;
    out.push_back(a);
    at = qe + 1;
  }
}

// Returns the first attribute with exactly this qualified name, built from the full list on each
// call.
bool TXmlStructure::Attribute(size_t i, std::wstring_view name, std::wstring& value) const {
  for (const TXmlAttribute& a : Attributes(i)) {
    if (a.Name == name) {
      value = a.Value();
      return true;
    }
  }
  return false;
}

std::wstring TXmlStructure::Id(size_t i) const {
  std::wstring value;
  // Tried in this order, skipping empty values. Id="" ID="x" gives "x".
  for (const wchar_t* name : {L"Id", L"ID", L"id"})
    if (Attribute(i, name, value) && !value.empty()) return value;
  return {};
}

// Walks from the element up through its parents, so the nearest declaration wins. An empty prefix
// looks for the default namespace. Empty is returned when nothing is declared, and also for
// xmlns="".
std::wstring TXmlStructure::NamespaceOf(size_t i, std::wstring_view prefix) const {
  if (prefix == L"xml") return kXmlNamespace;
  const std::wstring declaration = prefix.empty() ? std::wstring(L"xmlns") : L"xmlns:" + std::wstring(prefix);
  for (std::int32_t at = static_cast<std::int32_t>(i); at >= 0; at = elements_[static_cast<size_t>(at)].Parent) {
    std::wstring value;
    if (Attribute(static_cast<size_t>(at), declaration, value)) return value;
  }
  return {};
}

// A name with a colon must match exactly. Without a colon it also matches the local name whatever
// the prefix, so "Signature" matches "ds:Signature".
bool TXmlStructure::NameMatches(size_t i, std::wstring_view name) const {
  if (QName(i) == name) return true;
  return name.find(L':') == std::wstring_view::npos && LocalName(i) == name;
}

// Works by offsets, so an element contains itself.
bool TXmlStructure::Contains(size_t outer, size_t inner) const {
  return elements_[outer].Start <= elements_[inner].Start && elements_[inner].End <= elements_[outer].End;
}

// Comments, CDATA or processing instructions in the content make it non-empty, because their '<'
// is not blank.
bool TXmlStructure::IsEmptyElement(size_t i) const {
  const TXmlElement& e = elements_[i];
  if (e.FirstChild >= 0) return false;
  for (size_t k = e.TagEnd; k < e.ContentEnd; ++k)
    if (!IsBlank(text_[k])) return false;
  return true;
}

std::pair<size_t, size_t> TXmlStructure::LineColumn(size_t offset) const {
  std::vector<TXmlElement> none;
  std::vector<std::pair<size_t, size_t>> noCdata;
  // A throwaway Scanner, since only the text is needed.
  return Scanner(text_, none, noCdata).LineColumnOf(offset);
}

// Rebuilds the ancestors from the root down to the parent, keeping only namespace declarations and
// xml: attributes as written. For e in `<r xmlns="u" a="1"><p><e/></p></r>` this gives `<r
// xmlns="u"><p>`, then `</p></r>`, with depth 2. For the root it gives empty strings and 0.
void TXmlStructure::Context(size_t i, std::wstring& open, std::wstring& close, size_t& depth) const {
  std::vector<size_t> chain;
  for (std::int32_t at = elements_[i].Parent; at >= 0; at = elements_[static_cast<size_t>(at)].Parent)
    chain.push_back(static_cast<size_t>(at));
  std::reverse(chain.begin(), chain.end());
  open.clear();
  close.clear();
  for (size_t a : chain) {
    open += L'<';
    open += QName(a);
    for (const TXmlAttribute& attr : Attributes(a)) {
      if (attr.Name == L"xmlns" || attr.Name.substr(0, 6) == L"xmlns:" || attr.Name.substr(0, 4) == L"xml:") {
        open += L' ';
        open += text_.substr(attr.Start, attr.End - attr.Start);
      }
    }
    open += L'>';
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    close += L"</";
    close += QName(*it);
    close += L'>';
  }
  depth = chain.size();
}

}  // namespace qrx
