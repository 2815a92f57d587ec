#include "certificates/QRXAssinaXML.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "certificates/QRXCertConfig.h"
#include "certificates/QRXXmlScan.h"
#include "dialogs/QRXError.h"
#include "support/Exceptions.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

namespace {

constexpr const wchar_t* kC14N = L"http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const wchar_t* kEnveloped = L"http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr size_t kSignatureStartTagLength = 53;  // "<Signature xmlns=\"...\"" without ">"

std::mutex g_warnedLock;
std::wstring g_expiryWarned;  // upper-case serials, each followed by ';'

// The current local time as a date-time (days since 1899-12-30).
double NowDateTime() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  ULARGE_INTEGER u{};
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<double>(u.QuadPart) / 864000000000.0 - 109205.0;
}

// Text for an attribute value between double quotes.
std::wstring QuoteSafe(const std::wstring& value) {
  std::wstring out;
  for (wchar_t c : value) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void WarnOfExpiry(TCertificado& certificado) {
  const double left = certificado.ValidoFim - NowDateTime();
  if (!(left < 30)) return;
  const std::wstring key = UpperCase(certificado.Serial) + L";";
  {
    std::lock_guard<std::mutex> hold(g_warnedLock);
    if (g_expiryWarned.find(key) != std::wstring::npos) return;
  }
  // Whole days: a certificate that ends ten days from its issue reads 10.
  const std::wstring text = Format(L"O certificado digital selecionado est\u00e1 a %d dia(s) de expirar. "
                                   L"Favor providenciar sua renova\u00e7\u00e3o!",
                                   static_cast<int>(std::lround(left)));
  if (TMessageSink sink = MessageSink())
    sink(text);
  else if (ui::Application().InMainThread())
    DlgWarning(text, {mbOK}, 30000);
  std::lock_guard<std::mutex> hold(g_warnedLock);
  if (g_expiryWarned.find(key) == std::wstring::npos) g_expiryWarned += key;
}

bool IsLineBreakOrTab(wchar_t c) { return c == L'\t' || c == L'\r' || c == L'\n'; }

// The Signature elements a document already carries (not empty) and what
// their references cover: spans of the text that must stay as they are.
// The whole document when a signature references it ("").
std::vector<std::pair<size_t, size_t>> SignedSpans(const TXmlStructure& s,
                                                   const std::unordered_map<std::wstring, std::vector<size_t>>& ids) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t i = 0; i < s.Count(); ++i) {
    if (s.LocalName(i) != L"Signature" || s.ElementNamespace(i) != kDsigNamespace || s.IsEmptyElement(i)) continue;
    spans.emplace_back(s[i].Start, s[i].End);
    for (size_t r = i + 1; r < s.Count() && s[r].Start < s[i].End; ++r) {
      std::wstring uri;
      if (s.LocalName(r) != L"Reference" || !s.Attribute(r, L"URI", uri)) continue;
      if (uri.empty()) {
        spans.emplace_back(0, s.Text().size());
      } else if (uri[0] == L'#') {
        auto it = ids.find(uri.substr(1));
        if (it != ids.end())
          for (size_t e : it->second) spans.emplace_back(s[e].Start, s[e].End);
      }
    }
  }
  for (const auto& c : s.CData()) spans.push_back(c);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first < merged.back().second)
      merged.back().second = std::max(merged.back().second, span.second);
    else
      merged.push_back(span);
  }
  return merged;
}

// Removes TAB, CR and LF from the document, in place, except in the kept
// spans. In a tag (outside attribute values) they separate names and become
// blanks. What is written never passes what is still to be read.
void RemoveLineBreaksAndTabs(std::wstring& text, const std::vector<std::pair<size_t, size_t>>& keep) {
  const size_t n = text.size();
  size_t w = 0;
  auto put = [&](wchar_t c) { text[w++] = c; };
  auto copy = [&](size_t from, size_t to) {
    if (w != from) std::wmemmove(&text[w], &text[from], to - from);
    w += to - from;
  };
  auto copyRemoving = [&](size_t from, size_t to) {
    for (size_t j = from; j < to; ++j)
      if (!IsLineBreakOrTab(text[j])) put(text[j]);
  };
  size_t k = 0;
  size_t i = 0;
  while (i < n) {
    if (k < keep.size() && i >= keep[k].first) {
      if (keep[k].second > i) copy(i, keep[k].second);
      i = std::max(i, keep[k].second);
      ++k;
      continue;
    }
    const wchar_t c = text[i];
    if (c != L'<') {
      if (!IsLineBreakOrTab(c)) put(c);
      ++i;
      continue;
    }
    size_t end;
    if (text.compare(i, 4, L"<!--") == 0) {
      end = text.find(L"-->", i + 4) + 3;
      copyRemoving(i, end);
    } else if (text.compare(i, 2, L"<?") == 0) {
      end = text.find(L"?>", i + 2) + 2;
      copyRemoving(i, end);
    } else if (text.compare(i, 9, L"<![CDATA[") == 0) {
      end = text.find(L"]]>", i + 9) + 3;
      copy(i, end);
    } else {
      // A start tag, an end tag or a DOCTYPE without internal subset.
      wchar_t quote = 0;
      for (end = i; end < n; ++end) {
        const wchar_t t = text[end];
        if (quote) {
          if (t == quote) quote = 0;
          if (IsLineBreakOrTab(t)) continue;
        } else if (t == L'"' || t == L'\'') {
          quote = t;
        } else if (t == L'>') {
          put(t);
          ++end;
          break;
        } else if (IsLineBreakOrTab(t)) {
          put(L' ');
          continue;
        }
        put(t);
      }
    }
    i = end;
  }
  text.resize(w);
}

// Lines and columns of the elements as the user gave them: the text is
// changed before the elements are chosen, and messages name the places the
// user sees.
class GivenPlaces {
 public:
  explicit GivenPlaces(const TXmlStructure& s) {
    starts_.reserve(s.Count());
    for (size_t i = 0; i < s.Count(); ++i) starts_.push_back(s[i].Start);
    const std::wstring_view t = s.Text();
    lineStarts_.push_back(0);
    for (size_t k = 0; k < t.size(); ++k)
      if (t[k] == L'\n' || (t[k] == L'\r' && (k + 1 >= t.size() || t[k + 1] != L'\n')))
        lineStarts_.push_back(static_cast<std::uint32_t>(k + 1));
  }

  // The element's name with its line and column.
  std::wstring Where(const TXmlStructure& s, size_t i) const {
    const std::uint32_t offset = starts_[i];
    auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    const size_t line = static_cast<size_t>(next - lineStarts_.begin());
    const size_t column = offset - *(next - 1) + 1;
    return Format(L"%ls (linha %u, coluna %u)", std::wstring(s.QName(i)).c_str(), static_cast<unsigned>(line),
                  static_cast<unsigned>(column));
  }

 private:
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> lineStarts_;
};

std::unordered_map<std::wstring, std::vector<size_t>> IdsOf(const TXmlStructure& s) {
  std::unordered_map<std::wstring, std::vector<size_t>> ids;
  for (size_t i = 0; i < s.Count(); ++i)
    for (const TXmlAttribute& a : s.Attributes(i))
      if (a.Name == L"Id" || a.Name == L"ID" || a.Name == L"id") ids[a.Value()].push_back(i);
  return ids;
}

bool IsPlaceholder(const TXmlStructure& s, size_t i) {
  if (s.LocalName(i) != L"Signature" || !s.IsEmptyElement(i)) return false;
  // Unprefixed it stands in whatever namespace the document gives it (the
  // signature brings its own); with a prefix, that of XML-Signature.
  return s.Prefix(i).empty() || s.ElementNamespace(i) == kDsigNamespace;
}

// The placeholder that belongs to the element: an empty Signature among its
// children, or else the first one among the siblings that follow it.
size_t PlaceholderOf(const TXmlStructure& s, const GivenPlaces& lines, size_t t, const std::vector<bool>& claimed) {
  for (std::int32_t c = s[t].FirstChild; c >= 0; c = s[static_cast<size_t>(c)].NextSibling)
    if (IsPlaceholder(s, static_cast<size_t>(c)) && !claimed[static_cast<size_t>(c)]) return static_cast<size_t>(c);
  for (std::int32_t c = s[t].NextSibling; c >= 0; c = s[static_cast<size_t>(c)].NextSibling)
    if (IsPlaceholder(s, static_cast<size_t>(c)) && !claimed[static_cast<size_t>(c)]) return static_cast<size_t>(c);
  throw Exception(L"Nenhum marcador de assinatura vazio (<Signature/>) pertence ao elemento " + lines.Where(s, t) +
                  L": o marcador deve ser filho do elemento ou vir depois dele, dentro do mesmo elemento pai.");
}

[[noreturn]] void ElementNotFound(const std::wstring& name) {
  TCanonLib canon = CertConfig().Canon();
  if (canon == cnLibXML2) throw Exception(L"Nenhum elemento encontrado.");
  throw Exception(Format(L"Elemento %ls n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.", name.c_str()));
}

struct Target {
  size_t Element = 0;
  std::wstring URI;
  size_t Placeholder = 0;
};

// The elements the request names, each with its reference and its
// placeholder. `lines`: where the elements stand in the document as it was
// given, which the messages name.
std::vector<Target> Targets(const TXmlStructure& s, const GivenPlaces& lines,
                            const std::unordered_map<std::wstring, std::vector<size_t>>& ids,
                            const TSignRequest& request, std::vector<std::wstring>* warnings) {
  bool anyPlaceholder = false;
  for (size_t i = 0; i < s.Count() && !anyPlaceholder; ++i) anyPlaceholder = IsPlaceholder(s, i);
  if (!anyPlaceholder) throw Exception(L"Tag de assinatura Signature n\u00e3o encontrada no XML!");
  std::vector<Target> targets;
  auto idCount = [&](const std::wstring& id) {
    auto it = ids.find(id);
    return it == ids.end() ? size_t{0} : it->second.size();
  };
  auto checkName = [&](size_t t) {
    if (!request.Element.empty() && !s.NameMatches(t, request.Element))
      throw Exception(L"A refer\u00eancia \"" + request.URI + L"\" indica o elemento " + lines.Where(s, t) + L", n\u00e3o " +
                      request.Element + L".");
  };
  if (!request.AutoURI) {
    if (request.All || request.Index > 0)
      throw Exception(L"Uma refer\u00eancia (URI) indica um s\u00f3 elemento: n\u00e3o combina com a escolha de "
                      L"todos os elementos ou de uma posi\u00e7\u00e3o.");
    size_t t = 0;
    if (request.URI.empty()) {
      checkName(0);
    } else if (request.URI[0] == L'#') {
      const std::wstring id = request.URI.substr(1);
      const size_t count = idCount(id);
      if (count == 0)
        throw Exception(L"Nenhum elemento do XML tem o Id \"" + id + L"\" da refer\u00eancia \"" + request.URI + L"\".");
      if (count > 1)
        throw Exception(Format(L"O Id \"%ls\" aparece em %u elementos do XML: a refer\u00eancia \"%ls\" seria "
                               L"amb\u00edgua.",
                               id.c_str(), static_cast<unsigned>(count), request.URI.c_str()));
      t = ids.at(id)[0];
      checkName(t);
    } else {
      throw Exception(L"Refer\u00eancia (URI) n\u00e3o suportada: \"" + request.URI +
                      L"\". Use \"#\" seguido do Id do elemento, ou \"\" para o documento inteiro.");
    }
    targets.push_back({t, request.URI, 0});
  } else {
    std::vector<size_t> named;
    for (size_t i = 0; i < s.Count(); ++i)
      if (s.NameMatches(i, request.Element)) named.push_back(i);
    if (named.empty()) ElementNotFound(request.Element);
    if (request.Index > static_cast<int>(named.size()))
      throw Exception(Format(L"O XML tem %u elemento(s) %ls; n\u00e3o h\u00e1 o de n\u00famero %d.",
                             static_cast<unsigned>(named.size()), request.Element.c_str(), request.Index));
    if (!request.All) named = {named[request.Index > 0 ? static_cast<size_t>(request.Index - 1) : 0]};
    for (size_t t : named) {
      const std::wstring id = s.Id(t);
      if (!id.empty()) {
        if (idCount(id) > 1)
          throw Exception(Format(L"O Id \"%ls\" do elemento %ls aparece em %u elementos do XML: a "
                                 L"refer\u00eancia seria amb\u00edgua.",
                                 id.c_str(), lines.Where(s, t).c_str(), static_cast<unsigned>(idCount(id))));
        targets.push_back({t, L"#" + id, 0});
      } else if (t == 0) {
        if (warnings)
          warnings->push_back(L"o elemento " + request.Element +
                              L" n\u00e3o tem Id; a refer\u00eancia \u00e9 o documento inteiro (URI \"\").");
        targets.push_back({t, L"", 0});
      } else {
        throw Exception(L"O elemento " + lines.Where(s, t) +
                        L" n\u00e3o tem Id: a assinatura n\u00e3o tem como referenci\u00e1-lo (d\u00ea um Id ao "
                        L"elemento, ou assine o elemento raiz com a refer\u00eancia \"\").");
      }
    }
  }
  if (targets.size() > 1 && !request.TagID.empty())
    throw Exception(L"Um Id para a assinatura s\u00f3 serve quando um elemento \u00e9 assinado.");
  std::vector<bool> claimed(s.Count(), false);
  for (Target& t : targets) {
    t.Placeholder = PlaceholderOf(s, lines, t.Element, claimed);
    claimed[t.Placeholder] = true;
  }
  return targets;
}

struct Splice {
  size_t Start, End;  // the stretch of the text replaced
  std::wstring Text;
};

// Replaces the stretches (in document order, not overlapping) with their
// texts, moving the rest of the document within its own storage: from the
// end when the text grows, from the start when it shrinks.
void SpliceInPlace(std::wstring& document, const std::vector<Splice>& splices) {
  const size_t size = document.size();
  size_t final = size;
  bool grows = true, shrinks = true;
  for (const Splice& p : splices) {
    final = final + p.Text.size() - (p.End - p.Start);
    grows = grows && final >= size;
    shrinks = shrinks && final <= size;
  }
  if (grows) {
    document.resize(final);
    size_t from = size, to = final;
    for (auto p = splices.rbegin(); p != splices.rend(); ++p) {
      const size_t tail = from - p->End;
      to -= tail;
      std::wmemmove(&document[to], &document[p->End], tail);
      to -= p->Text.size();
      std::wmemcpy(&document[to], p->Text.data(), p->Text.size());
      from = p->Start;
    }
  } else if (shrinks) {
    size_t from = 0, to = 0;
    for (const Splice& p : splices) {
      std::wmemmove(&document[to], &document[from], p.Start - from);
      to += p.Start - from;
      std::wmemcpy(&document[to], p.Text.data(), p.Text.size());
      to += p.Text.size();
      from = p.End;
    }
    std::wmemmove(&document[to], &document[from], size - from);
    document.resize(final);
  } else {
    std::wstring out;
    out.reserve(final);
    size_t from = 0;
    for (const Splice& p : splices) {
      out.append(document, from, p.Start - from);
      out += p.Text;
      from = p.End;
    }
    out.append(document, from, size - from);
    document = std::move(out);
  }
}

}  // namespace

std::wstring SignatureTemplate(TQRXSignHash hashType) {
  const std::wstring n = kDsigNamespace;
  const std::wstring s = hashType == sha1 ? L"http://www.w3.org/2000/09/xmldsig#rsa-sha1"
                                          : L"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
  const std::wstring d =
      hashType == sha1 ? L"http://www.w3.org/2000/09/xmldsig#sha1" : L"http://www.w3.org/2001/04/xmlenc#sha256";
  return L"<Signature xmlns=\"" + n + L"\"><SignedInfo xmlns=\"" + n + L"\"><CanonicalizationMethod Algorithm=\"" +
         kC14N + L"\"/><SignatureMethod Algorithm=\"" + s + L"\"/>" + L"<Reference URI=\"\">" + L"<Transforms>" +
         L"<Transform Algorithm=\"" + kEnveloped + L"\"/>" + L"<Transform Algorithm=\"" + kC14N + L"\"/>" +
         L"</Transforms>" + L"<DigestMethod Algorithm=\"" + d + L"\"/>" + L"<DigestValue></DigestValue>" +
         L"</Reference>" + L"</SignedInfo>" + L"<SignatureValue></SignatureValue>" + L"<KeyInfo>" + L"<X509Data>" +
         L"<X509Certificate></X509Certificate>" + L"</X509Data>" + L"</KeyInfo>" + L"</Signature>";
}

void ResetExpiryWarnings() {
  std::lock_guard<std::mutex> hold(g_warnedLock);
  g_expiryWarned.clear();
}

std::wstring AssinaXMLElementos(TCertificado& certificado, TQRXSignHash hashType, const std::wstring& xml,
                                const TSignRequest& request, const std::wstring& senhaPin,
                                std::vector<std::wstring>* warnings) {
  return AssinaXMLElementos(certificado, hashType, std::wstring(xml), request, senhaPin, warnings);
}

std::wstring AssinaXMLElementos(TCertificado& certificado, TQRXSignHash hashType, std::wstring&& xml,
                                const TSignRequest& request, const std::wstring& senhaPin,
                                std::vector<std::wstring>* warnings) {
  WarnOfExpiry(certificado);

  // What is digested is what is returned: the document without TAB, CR and
  // LF, but for what other signatures cover and CDATA sections. The text is
  // changed in place; the document is held once.
  std::wstring document = std::move(xml);
  std::unique_ptr<GivenPlaces> lines;
  {
    const TXmlStructure original(document);
    lines = std::make_unique<GivenPlaces>(original);
    const auto keep = SignedSpans(original, IdsOf(original));
    RemoveLineBreaksAndTabs(document, keep);
  }
  auto structure = std::make_unique<TXmlStructure>(document);
  const TXmlStructure& s = *structure;
  const std::vector<Target> targets = Targets(s, *lines, IdsOf(s), request, warnings);
  lines.reset();  // only needed for the messages

  // Signatures made so far, by placeholder.
  std::map<size_t, std::wstring> made;

  // Inner elements first: an element that holds another's placeholder is
  // digested with that signature in place.
  std::vector<Target> order = targets;
  std::sort(order.begin(), order.end(), [&](const Target& a, const Target& b) { return s[a.Element].Start > s[b.Element].Start; });
  const std::wstring certificate = TCertificados::CertToDERBase64(certificado.CertCtx());
  for (const Target& t : order) {
    // The canonical form goes to the digest a piece at a time: a large
    // element's is never held whole. The digest's failures are worded as
    // the certificate's own (TCertificado::CalculaHash).
    auto hashing = [](auto&& step) {
      try {
        step();
      } catch (const Exception& e) {
        throw Exception(L"Erro ao calcular hash via certificado digital.\r\n\r\n" + e.Message());
      }
    };
    std::unique_ptr<TDigestStream> stream;
    hashing([&] { stream = std::make_unique<TDigestStream>(hashType); });
    Canonicaliza(s, t.Element, TCanonEdits{t.Placeholder, &made},
                 [&](const std::string& piece) { hashing([&] { stream->Add(piece.data(), piece.size()); }); });
    std::string digest;
    hashing([&] { digest = stream->Base64(); });
    stream.reset();

    std::wstring signature = SignatureTemplate(hashType);
    if (!request.TagID.empty())
      signature.insert(kSignatureStartTagLength, L" Id=\"" + QuoteSafe(request.TagID) + L"\"");
    if (!t.URI.empty())
      signature = ReplaceAll(signature, L"<Reference URI=\"\">", L"<Reference URI=\"" + QuoteSafe(t.URI) + L"\">");
    signature = ReplaceAll(signature, L"<DigestValue></DigestValue>",
                           L"<DigestValue>" + Utf8ToWide(digest) + L"</DigestValue>");
    size_t begin = signature.find(L"<SignedInfo");
    if (begin == std::wstring::npos) throw Exception(L"Tag de assinatura SignedInfo n\u00e3o encontrada no XML!");
    if (signature.find(L"</SignedInfo>", begin) == std::wstring::npos)
      throw Exception(L"Tag final de assinatura /SignedInfo n\u00e3o encontrada no XML!");
    signature = ReplaceAll(signature, L"<X509Certificate></X509Certificate>",
                           L"<X509Certificate>" + certificate + L"</X509Certificate>");
    // SignedInfo inherits the namespace from Signature.
    signature =
        ReplaceAll(signature, std::wstring(L"<SignedInfo xmlns=\"") + kDsigNamespace + L"\">", L"<SignedInfo>");

    // SignedInfo in canonical form where it will stand: inside Signature, in
    // the placeholder's namespace context.
    std::wstring sOpen, sClose;
    size_t sDepth = 0;
    s.Context(t.Placeholder, sOpen, sClose, sDepth);
    std::string value;
    certificado.CalculaHash(Canonicaliza(sOpen + signature + sClose, TElementAddress{sDepth + 1, L"SignedInfo"}),
                            hashType, value, senhaPin, true);
    signature = ReplaceAll(signature, L"<SignatureValue></SignatureValue>",
                           L"<SignatureValue>" + Utf8ToWide(value) + L"</SignatureValue>");
    made[t.Placeholder] = std::move(signature);
  }

  // The signatures spliced into the text in place of their placeholders.
  std::vector<Splice> splices;
  for (auto& [p, text] : made) splices.push_back({s[p].Start, s[p].End, std::move(text)});
  structure.reset();
  made.clear();
  SpliceInPlace(document, splices);
  return document;
}

std::wstring AssinaXML(TCertificado& certificado, TQRXSignHash hashType, const std::wstring& xml,
                       const std::wstring& elementos, const std::wstring& uri, const std::wstring& tagId,
                       const std::wstring& senhaPin) {
  TSignRequest request;
  request.Element = elementos;
  request.AutoURI = false;
  request.URI = uri;
  request.TagID = tagId;
  return AssinaXMLElementos(certificado, hashType, xml, request, senhaPin);
}

}  // namespace qrx
