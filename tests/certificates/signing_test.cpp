// Hashing and signing through CryptoAPI and CNG, checked against openssl's
// digests and signatures of the same bytes (made by the fixture).
#include <gtest/gtest.h>

#include <iterator>

#include "TestCertStore.h"
#include "certificates/CertCrypto.h"
#include "certificates/CryptoBinding.h"
#include "certificates/QRXCertificados.h"
#include "support/Exceptions.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using test::TestCertFile;

// Wine exports wine_get_version from its ntdll, so a lookup that succeeds means the tests run
// under Wine. It is used only to skip known Wine gaps.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Only qrx Exception is caught; any other exception escapes and fails the test. The fallback text
// lets an expectation on the message fail readably when nothing was thrown.
std::string Message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// rfind at position 0 matches only at the start, so it tests a prefix without searching the rest.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Selects the library for one test.
class LibraryScope {
 public:
  // The library source receives a captureless lambda that reads the static member, so a later
  // scope in the same test overrides the choice of an earlier one.
  explicit LibraryScope(TCryptoLib lib) {
    g_lib = lib;
    SetCryptoLibSource([] { return g_lib; });
  }
  // The source is reset to none on destruction. With nested scopes, the first destructor already
  // clears it for the remaining ones.
  ~LibraryScope() { SetCryptoLibSource(nullptr); }

 private:
  // Shared by every scope; one value at a time.
  static inline TCryptoLib g_lib = cryAuto;
};

// Both libraries must produce exactly the openssl digests stored by the fixture, in base64.
TEST(Hashing, BothLibrariesGiveOpensslsDigest) {
  const std::string data = TestCertFile(L"data.bin");
  ASSERT_FALSE(data.empty());
  // Each pair names a hash algorithm and the file with its expected base64 digest.
  for (auto [alg, file] : {std::pair{sha1, L"data.sha1.b64"}, std::pair{sha256, L"data.sha256.b64"}}) {
    const std::string expected = TestCertFile(file);
    std::string capi, cng;
    // No certificate context and the sign flag false ask for a plain digest; no key is touched.
    TCertFuncs::CalcHashCAPI(nullptr, data, capi, false, L"", alg);
    TCertFuncs::CalcHashCNG(nullptr, data, cng, false, L"", alg);
    EXPECT_EQ(capi, expected);
    EXPECT_EQ(cng, expected);
    // The same digest taken a piece at a time (nothing, one byte, the rest).
    for (TCryptoLib library : {cryCAPI, cryCNG}) {
      // The incremental digest must match the one-shot result.
      TDigestStream stream(alg, library);
      // A zero-length piece must leave the state unchanged.
      stream.Add(data.data(), 0);
      stream.Add(data.data(), 1);
      stream.Add(data.data() + 1, data.size() - 1);
      EXPECT_EQ(stream.Base64(), expected) << (library == cryCNG ? "CNG" : "CryptoAPI");
    }
  }
  // Empty data and data of other lengths (Base64 padding).
  std::string a, b;
  // Inputs of lengths 0, 1 and 2 cover the short cases.
  for (const std::string& d : {std::string(), std::string("a"), std::string("ab")}) {
    TCertFuncs::CalcHashCAPI(nullptr, d, a, false, L"", sha256);
    TCertFuncs::CalcHashCNG(nullptr, d, b, false, L"", sha256);
    EXPECT_EQ(a, b);
    // A SHA-256 digest has 32 bytes, which base64 writes as 11 groups of 4 characters, 44 in all,
    // whatever the input length.
    EXPECT_EQ(a.size(), 44u);
  }
  TCertFuncs::CalcHashCNG(nullptr, "", b, false, L"", sha256);
  // A fixed constant pins the empty-input digest so that both libraries can't agree on a wrong
  // value.
  EXPECT_EQ(b, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// A TCertificado without a certificate can still hash but cannot sign.
TEST(Hashing, CalculaHashUsesTheChosenLibraryAndWrapsFailures) {
  const std::string data = TestCertFile(L"data.bin");
  TCertificado none;
  for (TCryptoLib lib : {cryAuto, cryCAPI, cryCNG}) {
    LibraryScope scope(lib);
    std::string hash;
    // With signing off, the result matches the openssl digest under every library choice,
    // automatic included.
    none.CalculaHash(data, sha256, hash, L"", false);
    EXPECT_EQ(hash, TestCertFile(L"data.sha256.b64")) << lib;
    // Signing without a certificate raises an error wrapped with the signing prefix, whichever
    // library is chosen.
    EXPECT_EQ(Message([&] { none.CalculaHash(data, sha256, hash, L"", true); }),
              "Erro ao assinar documento XML via certificado digital.\r\n\r\nCertificado não carregado")
        << lib;
  }
  // Algorithm value 5 is outside the enum. Each library reports it with its own text under the
  // hash-calculation prefix.
  LibraryScope capi(cryCAPI);
  std::string hash = "old";
  EXPECT_EQ(Message([&] { none.CalculaHash(data, static_cast<TQRXSignHash>(5), hash, L"", false); }),
            "Erro ao calcular hash via certificado digital.\r\n\r\nCálculo HASH não suportado via CryptoAPI");
  LibraryScope cng(cryCNG);
  EXPECT_EQ(Message([&] { none.CalculaHash(data, static_cast<TQRXSignHash>(5), hash, L"", false); }),
            "Erro ao calcular hash via certificado digital.\r\n\r\nCálculo HASH não suportado via Crypto CNG.");
  // With an unknown library value, nothing is thrown and the output ends up empty, although it
  // held "old" before.
  LibraryScope unknown(static_cast<TCryptoLib>(7));
  none.CalculaHash(data, sha256, hash, L"", false);
  EXPECT_EQ(hash, "");
}

// Each test gets its own fixture store with the test certificates.
class SigningTest : public ::testing::Test {
 protected:
  // A failed store setup stops the test in SetUp and prints the store's error.
  void SetUp() override { ASSERT_TRUE(store_.ok()) << testing::PrintToString(store_.error()); }
  test::TestCertStore store_;
};

// The signatures are compared with fixed openssl files, so the test relies on the signing being
// deterministic for the same key and data.
TEST_F(SigningTest, CryptoApiSignatureEqualsOpenssls) {
  const std::string data = TestCertFile(L"data.bin");
  for (const wchar_t* name : {L"cnpj", L"cpf"}) {
    for (auto [alg, ext] : {std::pair{sha1, L".sha1.b64"}, std::pair{sha256, L".sha256.b64"}}) {
      std::string signature;
      // A context with the sign flag true gives the base64 signature instead of the digest.
      TCertFuncs::CalcHashCAPI(store_.Context(name), data, signature, true, L"", alg);
      EXPECT_EQ(signature, TestCertFile(std::wstring(name) + ext)) << testing::PrintToString(std::wstring(name) + ext);
    }
  }
  // Through the certificate object, a PIN given to a software key changes nothing.
  LibraryScope capi(cryCAPI);
  // A serial alone lists just that certificate.
  TCertificados list(test::TestCertSerial(L"cnpj"));
  ASSERT_EQ(list.Count(), 1);
  std::string signature;
  // The PIN is passed but ignored by the software key; the signature is still the stored one.
  list[0]->CalculaHash(data, sha256, signature, L"1234", true);
  EXPECT_EQ(signature, TestCertFile(L"cnpj.sha256.b64"));
}

// The CNG private-key blob (BCRYPT_RSAKEY_BLOB, numbers most significant byte
// first) of a CryptoAPI PRIVATEKEYBLOB (numbers least significant first).
std::string CngPrivateBlob(const std::string& legacy) {
  // The CryptoAPI blob starts with a BLOBHEADER, then an RSAPUBKEY, then the key numbers.
  const auto* pub = reinterpret_cast<const RSAPUBKEY*>(legacy.data() + sizeof(BLOBHEADER));
  // For a 2048-bit key, the modulus takes 256 bytes and each prime 128.
  const DWORD modulus = pub->bitlen / 8, prime = pub->bitlen / 16;
  const char* numbers = legacy.data() + sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  // Reverses n bytes, turning little-endian numbers into the big-endian order CNG expects.
  auto reversed = [](const char* p, DWORD n) { return std::string(std::make_reverse_iterator(p + n), std::make_reverse_iterator(p)); };
  std::string exponent;
  // The exponent is written big-endian without leading zeros: 65537 becomes 01 00 01, which is 3
  // bytes.
  for (DWORD e = pub->pubexp; e != 0; e >>= 8) exponent.insert(exponent.begin(), static_cast<char>(e & 0xFF));
  // The header lists the sizes of the exponent, the modulus and both primes, in the order their
  // bytes follow.
  BCRYPT_RSAKEY_BLOB head{BCRYPT_RSAPRIVATE_MAGIC, pub->bitlen, static_cast<ULONG>(exponent.size()), modulus, prime,
                          prime};
  std::string blob(reinterpret_cast<const char*>(&head), sizeof(head));
  blob += exponent;
  // The CryptoAPI blob stores the modulus, then prime1, then prime2, each reversed here. The
  // remaining legacy fields are left out because the CNG private blob ends with the second prime.
  blob += reversed(numbers, modulus);
  blob += reversed(numbers + modulus, prime);
  blob += reversed(numbers + modulus + prime, prime);
  return blob;
}

// The CNG signing code is checked with an in-memory key so that the test also runs where persisted
// keys can't be opened.
TEST_F(SigningTest, CngSignatureOfAnImportedKeyEqualsOpenssls) {
  // Wine cannot open a persisted CNG key; the signature itself is checked on
  // the same private key imported in memory.
  std::string pvk = TestCertFile(L"cpf.pvk");
  ASSERT_GT(pvk.size(), 24u);
  // The first 24 bytes of the .pvk file are skipped; the rest is read as a PRIVATEKEYBLOB.
  std::string blob = CngPrivateBlob(pvk.substr(24));
  // NCryptImportKey is resolved from ncrypt.dll at call time.
  crypto::LateBound<decltype(&::NCryptImportKey)> importKey{L"ncrypt.dll", "NCryptImportKey"};
  crypto::NCryptObject provider, key;
  NCRYPT_PROV_HANDLE p = 0;
  // Zero is the success status of the NCrypt calls.
  ASSERT_EQ(crypto::NCryptOpenStorageProvider(&p, MS_KEY_STORAGE_PROVIDER, 0), 0);
  // The handle goes to an owning wrapper only after the call succeeded, so a failed open leaves
  // nothing to free.
  provider.reset(p);
  NCRYPT_KEY_HANDLE k = 0;
  // No wrapping key, no key name and no flags: an ephemeral key held only by this handle.
  ASSERT_EQ(importKey(p, NCRYPT_KEY_HANDLE{0}, BCRYPT_RSAPRIVATE_BLOB, nullptr, &k,
                      reinterpret_cast<PBYTE>(blob.data()), static_cast<DWORD>(blob.size()), DWORD{0}),
            0);
  key.reset(k);
  const std::string data = TestCertFile(L"data.bin");
  for (auto [alg, file] : {std::pair{sha1, L"cpf.sha1.b64"}, std::pair{sha256, L"cpf.sha256.b64"}}) {
    // The data is hashed first, then the digest alone is signed with the same algorithm named.
    auto signature = certcrypto::CngSignDigest(k, certcrypto::CngDigest(data, alg), alg);
    // The result is compared as one base64 line against openssl's file.
    EXPECT_EQ(certcrypto::Base64Line(signature.data(), signature.size()), TestCertFile(file));
  }
}

// This path opens the key persisted for the store certificate through CNG.
TEST_F(SigningTest, CngSignatureWithAStoredKey) {
  const std::string data = TestCertFile(L"data.bin");
  std::string signature;
  try {
    TCertFuncs::CalcHashCNG(store_.Context(L"cnpj"), data, signature, true, L"", sha256);
  } catch (const Exception& e) {
    // Only the known Wine failure, an error starting with NCryptOpen, turns into a skip; every
    // other error is rethrown and fails the test.
    if (UnderWine() && StartsWith(e.what(), "NCryptOpen"))
      GTEST_SKIP() << "Wine cannot open a persisted CNG key: " << e.what();
    throw;
  }
  EXPECT_EQ(signature, TestCertFile(L"cnpj.sha256.b64"));
}

// "semalt" has no private-key property, so both paths fail while looking up its key information.
TEST_F(SigningTest, CertificateWithoutKeyInformation) {
  const std::string data = TestCertFile(L"data.bin");
  PCCERT_CONTEXT semalt = store_.Context(L"semalt");
  ASSERT_NE(semalt, nullptr);
  std::string hash;
  // The two paths are told apart by their prefixes: CryptoAPI writes "-len: " and CNG writes "
  // len: ".
  EXPECT_PRED2(StartsWith, Message([&] { TCertFuncs::CalcHashCAPI(semalt, data, hash, true, L"", sha256); }),
               "CertGetCertificateContextProperty-len: ");
  EXPECT_PRED2(StartsWith, Message([&] { TCertFuncs::CalcHashCNG(semalt, data, hash, true, L"", sha256); }),
               "CertGetCertificateContextProperty len: ");
  // The system's text and the code: "<text> ($80092004)" (CRYPT_E_NOT_FOUND).
  EXPECT_NE(Message([&] { TCertFuncs::CalcHashCAPI(semalt, data, hash, true, L"", sha256); }).find("($80092004)"),
            std::string::npos);
}

// Missing-key errors get long guidance, other errors a short function name with the code.
TEST(KeyMessages, MissingKeyByErrorAndProviderKind) {
  const std::wstring capiLong =
      L"O certificado digital aparenta não estar conectado ou disponível.\r\n\r\nCertifique-se que o mesmo está "
      L"conectado (em caso de cartão ou token) e acessível.\r\nEm caso de dúvidas, verifique sua disponibilidade "
      L"pelo aplicativo de \"Administração de Token\" (se cartão ou token) ou pelo gerenciamento de certificados "
      L"digitais (certmgr.msc) do Windows.\r\n\r\nDetalhes técnicos: "
      L"[CryptAcquireContext/CryptAcquireCertificatePrivateKey] ";
  const std::wstring cngToken =
      L"O cartão/token do certificado digital aparenta não estar conectado ou disponível.\r\n\r\nCertifique-se que "
      L"o mesmo está conectado e acessível e, em caso de dúvidas, verifique sua disponibilidade pelo aplicativo de "
      L"\"Administração de Token\" do Windows.\r\n\r\nDetalhes técnicos: [NCryptOpenKey] ";
  const std::wstring cngA1 =
      L"O certificado digital A1 aparenta inválido ou corrompido.\r\n\r\nVerifique sua situação no gerenciador de "
      L"certificados do Windows (certmgr.msc) e tente novamente.\r\n\r\nDetalhes técnicos: [NCryptOpenKey] ";
  auto code = [](DWORD c) { return ErrorTextWithCode(c); };
  // Both NTE_BAD_KEYSET and NTE_KEYSET_NOT_DEF count as a missing key for CryptoAPI.
  EXPECT_EQ(certcrypto::AcquireKeyFailureMessage(NTE_BAD_KEYSET), capiLong + code(NTE_BAD_KEYSET));
  EXPECT_EQ(certcrypto::AcquireKeyFailureMessage(NTE_KEYSET_NOT_DEF), capiLong + code(NTE_KEYSET_NOT_DEF));
  // An access error keeps the short form even though it also stops key access.
  EXPECT_EQ(certcrypto::AcquireKeyFailureMessage(ERROR_ACCESS_DENIED),
            L"CryptAcquireContext/CryptAcquireCertificatePrivateKey: " + code(ERROR_ACCESS_DENIED));
  // For CNG, the text depends on the certificate kind. A3 gets the token text, while A1 and
  // unknown share the A1 text.
  EXPECT_EQ(certcrypto::OpenKeyFailureMessage(NTE_BAD_KEYSET, ctA3), cngToken + code(NTE_BAD_KEYSET));
  EXPECT_EQ(certcrypto::OpenKeyFailureMessage(NTE_BAD_KEYSET, ctA1), cngA1 + code(NTE_BAD_KEYSET));
  EXPECT_EQ(certcrypto::OpenKeyFailureMessage(NTE_BAD_KEYSET, ctDesconhecido), cngA1 + code(NTE_BAD_KEYSET));
  // An error other than the missing key set gets the short form even for A3.
  EXPECT_EQ(certcrypto::OpenKeyFailureMessage(NTE_NOT_SUPPORTED, ctA3), L"NCryptOpenKey: " + code(NTE_NOT_SUPPORTED));
  EXPECT_NE(code(NTE_BAD_KEYSET).find(L"($80090016)"), std::wstring::npos);
}

TEST_F(SigningTest, MissingKeyContainer) {
  // The key container is gone (as a token that was pulled out): the
  // certificate still names it. Nothing ends the program; the kind stays unknown.
  HCRYPTPROV gone = 0;
  // Deleting the key set leaves the certificate in the store still naming a container that no
  // longer exists.
  CryptAcquireContextW(&gone, test::TestCertContainer(L"cpf").c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                       CRYPT_DELETEKEYSET);
  LibraryScope capi(cryCAPI);
  TCertificados list(test::TestCertSerial(L"cpf"));
  ASSERT_EQ(list.Count(), 1);
  // Without a key the provider kind can't be read, so the kind stays unknown instead of raising.
  EXPECT_EQ(list[0]->Tipo(), ctDesconhecido);
  std::string hash;
  const std::string message = Message([&] { list[0]->CalculaHash("x", sha256, hash, L"", true); });
  const std::string prefix = "Erro ao assinar documento XML via certificado digital.\r\n\r\n";
  // ASSERT stops here if the message lacks the signing prefix, before the Wine check reads the
  // rest.
  ASSERT_PRED2(StartsWith, message, prefix);
  if (UnderWine() && message.find("($8009200B)") != std::string::npos)
    GTEST_SKIP() << "Wine's CryptAcquireCertificatePrivateKey reports CRYPT_E_NO_KEY_PROPERTY where Windows "
                    "reports the missing key set: "
                 << message;
  // The exception text is UTF-8 while the key message is wide, so both are converted before
  // comparing.
  EXPECT_EQ(Utf8ToWide(message), Utf8ToWide(prefix) + certcrypto::AcquireKeyFailureMessage(NTE_BAD_KEYSET));
}

// A LateBound resolves nothing until asked. A missing function or library is only reported by
// Available or raised on call.
TEST(LateBinding, MissingFunctionRaisesOnlyWhenCalled) {
  crypto::LateBound<BOOL(WINAPI*)(DWORD)> missing{L"crypt32.dll", "QrxNoSuchFunction"};
  crypto::LateBound<BOOL(WINAPI*)(DWORD)> noLibrary{L"qrx-no-such-library.dll", "Anything"};
  EXPECT_FALSE(missing.Available());
  EXPECT_FALSE(noLibrary.Available());
  // The call raises a message naming the function and the library.
  EXPECT_PRED2(StartsWith, Message([&] { missing(DWORD{1}); }),
               "Função QrxNoSuchFunction não encontrada em crypt32.dll: ");
  // A function that exists is available.
  EXPECT_TRUE(crypto::CertOpenSystemStoreW.Available());
}

}  // namespace
}  // namespace qrx
