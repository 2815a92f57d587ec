/*
 * Puts the fixture folder's test certificates into the current user's store "My" and takes them
 * out again. The constructor first calls RemoveAll, then for each name reads NAME.cer, imports
 * NAME.pvk into its own key container (except for semalt), sets the key-provider property, adds
 * the certificate and keeps the store's context. A failure is appended to error_ and the loop goes
 * on. Commit makes the store's changes visible while those contexts are still held. The destructor
 * frees them before RemoveAll, which finds certificates by issuer name and deletes containers by
 * certificate name.
 */
#include "TestCertStore.h"

#include <cstdio>

namespace qrx::test {

namespace {

constexpr const wchar_t* kProvider = MS_ENH_RSA_AES_PROV_W;
constexpr const wchar_t* kAuthority = L"AC Quarix Teste";
// Header of a .pvk file before the private key blob: magic, reserved, key
// type, encrypted flag, salt length, key length.
constexpr size_t kPvkHeader = 24;

// Maps each byte to the code unit of equal value, so L"ab" comes from "ab" and byte 0xE9 becomes
// U+00E9.
std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (char c : s) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

// A name longer than the 256-character buffer comes back cut short, and RemoveAll compares this
// result with kAuthority.
std::wstring IssuerName(PCCERT_CONTEXT c) {
  wchar_t name[256] = {};
  CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 256);
  return name;
}

// No handle is kept after CRYPT_DELETEKEYSET, and a failure, such as a missing container, is
// ignored so that cleanup also runs on a clean machine.
void DeleteContainer(const std::wstring& container) {
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, container.c_str(), kProvider, PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

// Wine writes a system store's changes to the registry only when the store is
// really closed, which waits for every context still held from it; the
// commit makes them visible to other openings at once.
void Commit(HCERTSTORE store) {
  CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  CertCloseStore(store, 0);
}

}  // namespace

std::wstring TestCertsFolder() {
  // Turns the Unix-style build path into a drive path: "/tmp/certs" becomes "Z:\tmp\certs\".
  std::wstring folder = L"Z:" + Widen(QRX_TEST_CERTS_DIR);
  for (auto& c : folder)
    if (c == L'/') c = L'\\';
  return folder + L"\\";
}

std::string TestCertFile(const std::wstring& fileName) {
  std::string bytes;
  FILE* f = _wfopen((TestCertsFolder() + fileName).c_str(), L"rb");
  // A missing file gives an empty string, which the constructor treats as unreadable.
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// The bytes of NAME.serial are taken as they stand, with nothing trimmed.
std::wstring TestCertSerial(const std::wstring& name) { return Widen(TestCertFile(name + L".serial")); }

std::vector<std::wstring> AllTestCerts() {
  // sanruim is not listed, so it is never imported by default, yet RemoveAll deletes its container
  // separately.
  return {L"cnpj", L"cpf", L"cnpjdv", L"semalt", L"expirado", L"renovado", L"vence10"};
}

std::wstring TestCertContainer(const std::wstring& name) { return L"qrx-test-" + name; }

TestCertStore::TestCertStore(const std::vector<std::wstring>& names) {
  // Without this, a container left behind by a crashed run would make CRYPT_NEWKEYSET below fail.
  RemoveAll();
  HCERTSTORE store = CertOpenSystemStoreW(0, L"My");
  if (store == nullptr) {
    error_ = L"cannot open the store My";
    return;
  }
  for (const auto& name : names) {
    std::string der = TestCertFile(name + L".cer");
    PCCERT_CONTEXT cert = der.empty() ? nullptr
                                      : CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                                     reinterpret_cast<const BYTE*>(der.data()),
                                                                     static_cast<DWORD>(der.size()));
    // The name is recorded in error_ and the loop goes on, so ok() is false while the other
    // certificates are still imported.
    if (cert == nullptr) {
      error_ += L"cannot read " + name + L".cer; ";
      continue;
    }
    const bool withKey = name != L"semalt";
    std::wstring container = TestCertContainer(name);
    if (withKey) {
      std::string pvk = TestCertFile(name + L".pvk");
      HCRYPTPROV prov = 0;
      HCRYPTKEY key = 0;
      // The file must be longer than the 24-byte header to hold a key blob. When it is not, no
      // container is created.
      bool imported = pvk.size() > kPvkHeader &&
                      CryptAcquireContextW(&prov, container.c_str(), kProvider, PROV_RSA_AES, CRYPT_NEWKEYSET);
      if (imported) {
        // An exchange key, the kind the signing code asks for.
        auto* header = reinterpret_cast<BLOBHEADER*>(pvk.data() + kPvkHeader);
        // Rewrites the blob header inside the string's own buffer so the key is imported as an
        // exchange key, matching AT_KEYEXCHANGE below.
        header->aiKeyAlg = CALG_RSA_KEYX;
        imported = CryptImportKey(prov, reinterpret_cast<const BYTE*>(pvk.data() + kPvkHeader),
                                  static_cast<DWORD>(pvk.size() - kPvkHeader), 0, CRYPT_EXPORTABLE, &key) != FALSE;
        // The key stays in the named container, so the handle is needed only for the import.
        if (key) CryptDestroyKey(key);
      }
      if (prov) CryptReleaseContext(prov, 0);
      CRYPT_KEY_PROV_INFO info{};
      info.pwszContainerName = container.data();
      info.pwszProvName = const_cast<wchar_t*>(kProvider);
      info.dwProvType = PROV_RSA_AES;
      info.dwKeySpec = AT_KEYEXCHANGE;
      // A failed import or a failed property both give one message, and the certificate is still
      // added below.
      if (!imported || !CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
        error_ += L"cannot import the key of " + name + L" (" + std::to_wstring(GetLastError()) + L"); ";
    }
    PCCERT_CONTEXT added = nullptr;
    // Replace-existing overwrites a copy already in the store. The returned context belongs to
    // this object until the destructor frees it.
    if (!CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, &added))
      error_ += L"cannot add " + name + L" to the store; ";
    else
      imported_.emplace_back(name, added);
    CertFreeCertificateContext(cert);
  }
  Commit(store);
}

TestCertStore::~TestCertStore() {
  // Freed first, so no context still held from an opening of the store is outstanding when
  // RemoveAll commits.
  for (auto& [name, c] : imported_) CertFreeCertificateContext(c);
  RemoveAll();
}

// Linear search that returns the first match, or nullptr for a name that was not imported.
PCCERT_CONTEXT TestCertStore::Context(const std::wstring& name) const {
  for (const auto& [n, c] : imported_)
    if (n == name) return c;
  return nullptr;
}

void TestCertStore::RemoveAll() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"My");
  if (store == nullptr) return;
  std::vector<PCCERT_CONTEXT> ours;
  PCCERT_CONTEXT c = nullptr;
  // Each enumeration step frees the previous context, so matches are duplicated to outlive the
  // loop and are deleted only after it.
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
    if (IssuerName(c) == kAuthority) ours.push_back(CertDuplicateCertificateContext(c));
  for (PCCERT_CONTEXT cert : ours) CertDeleteCertificateFromStore(cert);  // frees the context
  Commit(store);
  // Containers are deleted by name whether or not any certificate was found.
  for (const auto& name : AllTestCerts()) DeleteContainer(TestCertContainer(name));
  DeleteContainer(TestCertContainer(L"sanruim"));
}

}  // namespace qrx::test
