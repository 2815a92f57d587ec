// The structure of an XML document read straight from its text, in one pass:
// every element with the offsets of its tags, its parent, and the CDATA
// sections. It checks that the document is well formed (tags, attributes,
// references, characters) and reports the first fault with its line and
// column; a DTD with an internal subset is refused. Signing and verifying
// address elements through it: by Id, by name and position, and by the
// placeholder that belongs to an element; and they hand the canonicalizers
// only the element they need, in the namespace context where it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrx {

// Offsets are 32-bit (a document of up to 4 G characters), which keeps the
// record of a large document's millions of elements small.
struct TXmlElement {
  std::uint32_t Start = 0;       // its '<'
  std::uint32_t TagEnd = 0;      // just past the start tag
  std::uint32_t ContentEnd = 0;  // its end tag's '<' (TagEnd for <x/>)
  std::uint32_t End = 0;         // just past its end tag
  std::uint32_t NameLength = 0;
  std::int32_t Parent = -1;       // index of the parent element, -1 for the root
  std::int32_t FirstChild = -1;   // index of its first child element
  std::int32_t NextSibling = -1;  // index of the next element with the same parent
};

struct TXmlAttribute {
  std::wstring_view Name;
  std::wstring_view Raw;  // the value as written, between the quotes
  size_t Start = 0;       // offset of the name
  size_t End = 0;         // just past the closing quote
  std::wstring Value() const;  // references resolved, TAB/CR/LF as blanks
};

class TXmlStructure {
 public:
  // Raises Exception "XML inválido na linha L, coluna C: ..." for a fault,
  // and "DTD não permitido (linha L, coluna C)." for a DOCTYPE with an
  // internal subset (a DOCTYPE without one is passed over).
  explicit TXmlStructure(std::wstring_view text);

  std::wstring_view Text() const { return text_; }
  const std::vector<TXmlElement>& Elements() const { return elements_; }
  const TXmlElement& operator[](size_t i) const { return elements_[i]; }
  size_t Count() const { return elements_.size(); }
  // [begin, end) of every CDATA section, in document order.
  const std::vector<std::pair<size_t, size_t>>& CData() const { return cdata_; }

  std::wstring_view QName(size_t i) const;
  std::wstring_view LocalName(size_t i) const;
  std::wstring_view Prefix(size_t i) const;
  std::vector<TXmlAttribute> Attributes(size_t i) const;
  // The same into `out` (emptied first), whose storage is reused.
  void Attributes(size_t i, std::vector<TXmlAttribute>& out) const;
  // The decoded value of the attribute with that exact name; false without it.
  bool Attribute(size_t i, std::wstring_view name, std::wstring& value) const;
  // The Id of the element (attribute Id, ID or id); empty without one.
  std::wstring Id(size_t i) const;
  // The namespace URI bound to the prefix ("" the default) where the element
  // stands; empty when unbound.
  std::wstring NamespaceOf(size_t i, std::wstring_view prefix) const;
  std::wstring ElementNamespace(size_t i) const { return NamespaceOf(i, Prefix(i)); }
  // Whether the name given by a user names the element: its qualified name
  // exactly, or its local name when the name has no prefix.
  bool NameMatches(size_t i, std::wstring_view name) const;
  // Whether `inner` is `outer` or lies inside it.
  bool Contains(size_t outer, size_t inner) const;
  // No child element and nothing but blanks between its tags.
  bool IsEmptyElement(size_t i) const;
  // Line and column (from 1) of an offset of the text.
  std::pair<size_t, size_t> LineColumn(size_t offset) const;

  // The start tags of the element's ancestors (root first), each with only
  // its namespace declarations and xml: attributes as written, and the
  // matching end tags: text that, around the element, gives it the same
  // canonical form it has in the whole document. `depth` gets the number of
  // ancestors (the element's position in document order in that text).
  void Context(size_t i, std::wstring& open, std::wstring& close, size_t& depth) const;

 private:
  std::wstring_view text_;
  std::vector<TXmlElement> elements_;
  std::vector<std::pair<size_t, size_t>> cdata_;
};

// Resolves the five predefined entities and character references, and turns
// TAB, CR and LF into blanks (the value an attribute has once read).
std::wstring DecodeAttributeValue(std::wstring_view raw);

}  // namespace qrx
