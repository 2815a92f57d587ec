/*
 * Verifies enveloped XML signatures. ReadSignatures parses the document and, through the callback
 * given here, computes each reference's digest. VerificaXML then checks each signature's
 * algorithms, each reference's state and digest, and finally the RSA signature over SignedInfo
 * with the key of the embedded certificate, through CryptoAPI. Results build up as report lines. A
 * failing signature makes the answer false, but the remaining signatures are still checked.
 */
#include "certificates/QRXVerificaXML.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <functional>

#include "certificates/CryptoBinding.h"
#include "certificates/QRXCanon.h"
#include "certificates/QRXCertificados.h"
#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// The only accepted identifier, both as CanonicalizationMethod and as a Reference transform.
constexpr const wchar_t* kC14N = L"http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// A hash has different URIs as a digest method and as a signature method, and signatureMethod
// picks which pair is used. The comparison is exact, and on false `hash` is left unchanged.
bool HashOf(const std::wstring& algorithm, TQRXSignHash& hash, bool signatureMethod) {
  const std::wstring sha1Id = signatureMethod ? L"http://www.w3.org/2000/09/xmldsig#rsa-sha1"
                                              : L"http://www.w3.org/2000/09/xmldsig#sha1";
  const std::wstring sha256Id = signatureMethod ? L"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
                                                : L"http://www.w3.org/2001/04/xmlenc#sha256";
  if (algorithm == sha1Id) hash = sha1;
  else if (algorithm == sha256Id) hash = sha256;
  else return false;
  return true;
}

// First call gets the size, second decodes. Empty input or any failure returns an empty vector,
// which callers treat as a failed decode.
std::vector<BYTE> FromBase64(const std::wstring& text) {
  DWORD size = 0;
  if (text.empty() || !crypto::CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                                    nullptr, &size, nullptr, nullptr))
    return {};
  std::vector<BYTE> out(size);
  if (!crypto::CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(),
                                    &size, nullptr, nullptr))
    return {};
  out.resize(size);
  return out;
}

// Drops every code unit up to and including space, so a DigestValue wrapped over lines compares
// equal. For example, "AbC=\n  dEf" becomes "AbC=dEf".
std::wstring WithoutBlanks(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c > L' ') out += c;
  return out;
}

// Whether `signature` (Base64, most significant byte first) is the RSA
// signature of `data` by the key of the certificate (DER in Base64).
bool SignatureMatches(const std::wstring& certificate, const std::string& data, const std::wstring& signature,
                      TQRXSignHash hash, std::wstring& subject) {
  std::vector<BYTE> der = FromBase64(certificate);
  std::vector<BYTE> value = FromBase64(signature);
  if (der.empty() || value.empty()) return false;
  crypto::CertContext cert(
      crypto::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!cert) return false;
  // The subject is only for the report. Failing to read it does not affect the check.
  try {
    subject = TCertificados::GetSubjectName(cert.get());
  } catch (const Exception&) {
  }
  crypto::CryptProv provider;
  // A verify-only context with no key container, enough for public-key work. PROV_RSA_AES is a
  // provider type that offers SHA-256.
  if (!crypto::CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return false;
  HCRYPTKEY key = 0;
  if (!crypto::CryptImportPublicKeyInfo(provider.get(), X509_ASN_ENCODING, &cert.get()->pCertInfo->SubjectPublicKeyInfo,
                                        &key))
    return false;
  // Destroys the imported key on every return below.
  struct KeyOwner {
    HCRYPTKEY k;
    ~KeyOwner() { crypto::CryptDestroyKey(k); }
  } keyOwner{key};
  crypto::CryptHash digest;
  if (!crypto::CryptCreateHash(provider.get(), hash == sha1 ? CALG_SHA1 : CALG_SHA_256, 0, 0, digest.put()))
    return false;
  // Empty data skips CryptHashData, and the digest of nothing is what gets verified.
  if (!data.empty() && !crypto::CryptHashData(digest.get(), reinterpret_cast<const BYTE*>(data.data()),
                                              static_cast<DWORD>(data.size()), 0))
    return false;
  std::reverse(value.begin(), value.end());  // CryptoAPI takes the least significant byte first
  return crypto::CryptVerifySignatureW(digest.get(), value.data(), static_cast<DWORD>(value.size()), key, nullptr, 0) !=
         FALSE;
}

}  // namespace

bool VerificaXML(const std::wstring& xml, std::vector<std::wstring>& report) {
  // Each reference's canonical form goes to its digest a piece at a time.
  const std::vector<TSignatureParts> signatures =
      ReadSignatures(xml, [](const std::wstring& method, const std::function<void(const TCanonSink&)>& canonicalize) {
        // An unknown method yields an empty digest. VerificaXML reports such a reference as
        // unsupported before any comparison.
        TQRXSignHash hash = sha256;
        if (!HashOf(method, hash, false)) return std::string();
        TDigestStream digest(hash, cryCAPI);
        canonicalize([&](const std::string& piece) { digest.Add(piece.data(), piece.size()); });
        // Base64 text, compared with the reference's DigestValue.
        return digest.Base64();
      });
  if (signatures.empty()) {
    report.push_back(L"Nenhuma assinatura encontrada no XML.");
    return false;
  }
  bool allGood = true;
  int n = 0;
  for (const TSignatureParts& s : signatures) {
    const std::wstring which = Format(L"Assinatura %d", ++n);
    bool good = true;
    // Only records the failure. Checking goes on, so one signature can produce several report
    // lines.
    auto fail = [&](const std::wstring& why) {
      report.push_back(which + L": " + why);
      good = false;
    };
    // Used only when HashOf succeeds. Otherwise the signature is already marked bad and
    // SignatureMatches is skipped.
    TQRXSignHash signHash = sha256;
    if (s.CanonicalizationMethod != kC14N)
      fail(L"m\u00e9todo de canonicaliza\u00e7\u00e3o n\u00e3o suportado: \"" + s.CanonicalizationMethod + L"\".");
    if (!HashOf(s.SignatureMethod, signHash, true))
      fail(L"m\u00e9todo de assinatura n\u00e3o suportado: \"" + s.SignatureMethod + L"\".");
    if (s.References.empty()) fail(L"sem refer\u00eancias (Reference).");
    for (const TSignedReference& r : s.References) {
      const std::wstring ref = L"refer\u00eancia \"" + r.URI + L"\"";
      TQRXSignHash digestHash = sha256;
      bool known = HashOf(r.DigestMethod, digestHash, false);
      // Only canonicalization and enveloped-signature transforms are allowed, and an empty list
      // passes.
      for (const std::wstring& t : r.Transforms)
        if (t != kC14N && t != std::wstring(kDsigNamespace) + L"enveloped-signature") known = false;
      // Only the first failing condition is reported per reference. For example, an Id found in
      // two elements is reported as ambiguous and its digest is not compared.
      if (!known) {
        fail(ref + L": algoritmo n\u00e3o suportado.");
      } else if (r.Occurrences > 1) {
        fail(ref + Format(L": o Id aparece em %d elementos do documento (elemento copiado para envolver a "
                          L"assinatura?); a refer\u00eancia \u00e9 amb\u00edgua.",
                          r.Occurrences));
      } else if (!r.Found) {
        fail(ref + L": elemento n\u00e3o encontrado no documento.");
      } else if (!r.Belongs) {
        fail(ref + L": o elemento referenciado n\u00e3o \u00e9 o elemento a que a assinatura pertence (a "
                   L"assinatura deve estar dentro dele ou depois dele, no mesmo elemento pai).");
      } else {
        // The comparison is case-sensitive.
        if (Utf8ToWide(r.Digest) != WithoutBlanks(r.DigestValue))
          fail(ref + L": o conte\u00fado foi alterado (DigestValue n\u00e3o confere).");
      }
    }
    std::wstring subject;
    // The RSA check runs only when everything above passed, so a bad reference adds no second line
    // about SignatureValue.
    if (good && !SignatureMatches(s.Certificate, s.SignedInfo, s.SignatureValue, signHash, subject))
      fail(L"SignatureValue n\u00e3o confere com o certificado da assinatura (SignedInfo alterado ou outra chave).");
    if (good) {
      std::wstring refs;
      // For URIs #a and #b this gives "#a", "#b" in quotes, separated by a comma.
      for (const TSignedReference& r : s.References) refs += (refs.empty() ? L"\"" : L", \"") + r.URI + L"\"";
      report.push_back(which + L": v\u00e1lida (refer\u00eancia " + refs + L"; certificado: " + subject + L").");
    }
    allGood = allGood && good;
  }
  return allGood;
}

}  // namespace qrx
