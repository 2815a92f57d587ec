// Canonicalization of one element of an XML document, in UTF-8: the own
// canonicalizer over an MSXML DOM (CanonQuarix) and Canonical XML 1.0 without
// comments through libxml2 (CanonLibXML2).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrx {

// Which canonicalizer runs: automatic (the own one), the own one, libxml2.
enum TCanonLib { cnAuto = 0, cnQuarix = 1, cnLibXML2 = 2 };

// The automatic choice: always cnQuarix.
TCanonLib DefCanon();
// True for the three known values.
bool IsCanonCompat(int canon);

// The first element named `elemento` (qualified name, exact) found by the
// search, written in the canonical form. Raises "Elemento %s não encontrado
// pra canonicalização XML Quarix." when there is none.
std::string CanonQuarix(const std::wstring& xml, const std::wstring& elemento);

// Canonical XML 1.0 (without comments) of every element whose local name is
// `elementos`, with what it contains. Raises the system's messages when
// libxml2 cannot be loaded, the document does not parse or nothing matches.
std::string CanonLibXML2(const std::wstring& xml, const std::wstring& elementos);

// Pieces of the own canonical writing, without the DOM.
namespace canon {
// Text content: CR LF and lone CR become LF; & < > escaped.
std::wstring EscapeText(std::wstring_view text);
// name="value": TAB, CR LF, CR and LF in the value become a blank, then
// & < and the double quote are escaped.
std::wstring AttributeEntry(std::wstring_view name, std::wstring_view value);
// Whether the attribute name declares a namespace ("xmlns", any case).
bool IsNamespaceName(std::wstring_view name);
// The name part of an entry (before the first '=').
std::wstring_view EntryName(std::wstring_view entry);

// A sorted list of entries (the user locale's order without regard to case)
// that ignores duplicates.
class TSortedEntries {
 public:
  void Add(const std::wstring& entry);
  // Namespace declarations: a later declaration of the same name replaces
  // the earlier one (an inner scope overrides an outer one).
  void Declare(const std::wstring& entry);
  bool Contains(std::wstring_view entry) const;
  const std::vector<std::wstring>& Items() const { return items_; }

 private:
  std::vector<std::wstring> items_;
};
}  // namespace canon

}  // namespace qrx
