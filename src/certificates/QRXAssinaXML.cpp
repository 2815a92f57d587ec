#include "certificates/QRXAssinaXML.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <mutex>

#include "certificates/QRXCertConfig.h"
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

std::wstring WithoutLineBreaksAndTabs(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text)
    if (c != L'\t' && c != L'\r' && c != L'\n') out += c;
  return out;
}


// A name that no element of the document has (nor any other text of it).
std::wstring UnusedName(const std::wstring& document) {
  unsigned n = GetTickCount() ^ static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&document));
  for (;; ++n) {
    std::wstring name = Format(L"QRXSignedInfo%08X", n);
    if (document.find(name) == std::wstring::npos) return name;
  }
}

// Canonical form of the signature's SignedInfo where it will stand: inside
// Signature, at `at` in the document, with the namespaces in scope there (the
// canonical form of an element carries them). The canonicalizers find an
// element by its name; this SignedInfo is given, for the search, a name no
// other element of the document has, and its own name is put back in the
// canonical text, where an element's name occurs only in its outer tags and
// has no bearing on the order of the rest.
std::string CanonicalSignedInfo(const std::wstring& document, size_t at, const std::wstring& signature) {
  const std::wstring name = UnusedName(document);
  std::wstring probe = ReplaceAll(signature, L"<SignedInfo>", L"<" + name + L">");
  probe = ReplaceAll(probe, L"</SignedInfo>", L"</" + name + L">");
  std::wstring inContext = document;
  inContext.insert(at, probe);
  std::string canonical = Canonicaliza(inContext, name);
  const std::string open = WideToUtf8(L"<" + name), close = WideToUtf8(L"</" + name + L">");
  if (canonical.compare(0, open.size(), open) != 0 || canonical.size() < close.size() ||
      canonical.compare(canonical.size() - close.size(), close.size(), close) != 0)
    throw Exception(L"Tag de assinatura SignedInfo n\u00e3o encontrada no XML!");
  std::string renamed = "<SignedInfo";
  renamed.append(canonical, open.size(), canonical.size() - open.size() - close.size());
  renamed.append("</SignedInfo>");
  return renamed;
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

std::wstring AssinaXML(TCertificado& certificado, TQRXSignHash hashType, const std::wstring& xml,
                       const std::wstring& elementos, const std::wstring& uri, const std::wstring& tagId,
                       const std::wstring& senhaPin) {
  WarnOfExpiry(certificado);

  // What is digested is what is returned: the document without TAB, CR and LF.
  std::wstring document = WithoutLineBreaksAndTabs(xml);
  size_t at = document.find(L"<Signature></Signature>");
  size_t placeholder = 23;
  if (at == std::wstring::npos) {
    at = document.find(L"<Signature/>");
    placeholder = 12;
  }
  if (at == std::wstring::npos) throw Exception(L"Tag de assinatura Signature n\u00e3o encontrada no XML!");
  document.erase(at, placeholder);

  std::string digest;
  certificado.CalculaHash(Canonicaliza(document, elementos), hashType, digest, L"", false);

  std::wstring signature = SignatureTemplate(hashType);
  if (!tagId.empty()) signature.insert(kSignatureStartTagLength, L" Id=\"" + QuoteSafe(tagId) + L"\"");
  if (!uri.empty())
    signature = ReplaceAll(signature, L"<Reference URI=\"\">", L"<Reference URI=\"" + QuoteSafe(uri) + L"\">");
  signature = ReplaceAll(signature, L"<DigestValue></DigestValue>",
                         L"<DigestValue>" + Utf8ToWide(digest) + L"</DigestValue>");

  size_t begin = signature.find(L"<SignedInfo");
  if (begin == std::wstring::npos) throw Exception(L"Tag de assinatura SignedInfo n\u00e3o encontrada no XML!");
  size_t end = signature.find(L"</SignedInfo>", begin);
  if (end == std::wstring::npos)
    throw Exception(L"Tag final de assinatura /SignedInfo n\u00e3o encontrada no XML!");

  signature = ReplaceAll(signature, L"<X509Certificate></X509Certificate>",
                         L"<X509Certificate>" + TCertificados::CertToDERBase64(certificado.CertCtx()) +
                             L"</X509Certificate>");
  // SignedInfo inherits the namespace from Signature.
  signature = ReplaceAll(signature, std::wstring(L"<SignedInfo xmlns=\"") + kDsigNamespace + L"\">", L"<SignedInfo>");

  std::string value;
  certificado.CalculaHash(CanonicalSignedInfo(document, at, signature), hashType, value, senhaPin, true);
  signature = ReplaceAll(signature, L"<SignatureValue></SignatureValue>",
                         L"<SignatureValue>" + Utf8ToWide(value) + L"</SignatureValue>");

  document.insert(at, signature);
  return document;
}

}  // namespace qrx
