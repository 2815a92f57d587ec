// The certificate list over the store "My" holding the test certificates.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TestCertStore.h"
#include "certificates/CertCrypto.h"
#include "certificates/QRXCertificados.h"
#include "internet/CertificateSeam.h"
#include "support/Exceptions.h"

namespace qrx {
namespace {

using test::TestCertSerial;

// A set makes the comparison independent of the list's order.
std::set<std::wstring> Serials(const TCertificados& list) {
  std::set<std::wstring> out;
  for (int i = 0; i < list.Count(); ++i) out.insert(list[i]->Serial);
  return out;
}

// Maps fixture names to serials so the expectations read by name.
std::set<std::wstring> SerialsOf(std::initializer_list<const wchar_t*> names) {
  std::set<std::wstring> out;
  for (const wchar_t* n : names) out.insert(TestCertSerial(n));
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  // Stops the test if the fixture store could not be built.
  void SetUp() override { ASSERT_TRUE(store_.ok()) << testing::PrintToString(store_.error()); }
  test::TestCertStore store_;
};

// The default list leaves out the expired certificate and those without a usable number ("cnpjdv"
// has a wrong check digit, "semalt" has no alternative name).
TEST_F(StoreTest, DefaultListHoldsValidCertificatesWithANumber) {
  TCertificados list;
  EXPECT_EQ(Serials(list), SerialsOf({L"cnpj", L"cpf", L"renovado", L"vence10"}));

  TCertificado* c = list.Encontra(TestCertSerial(L"cnpj"));
  ASSERT_NE(c, nullptr);
  // The serial text of the fixture's first certificate.
  EXPECT_EQ(c->Serial, L"1A01");
  // The number is stored formatted, not as bare digits.
  EXPECT_EQ(c->CPFCNPJ, L"11.222.333/0001-81");
  EXPECT_EQ(c->Descricao, L"EMPRESA MODELO LTDA");
  EXPECT_EQ(c->Emissor, L"AC Quarix Teste");
  ASSERT_NE(c->CertCtx(), nullptr);
  // Dated 30 days back and 365 ahead by the fixture, in local time.
  EXPECT_NEAR(c->ValidoIni, AgoraLocal() - 30, 0.1);
  EXPECT_NEAR(c->ValidoFim, AgoraLocal() + 365, 0.1);
  EXPECT_EQ(list.Encontra(TestCertSerial(L"cpf"))->CPFCNPJ, L"529.982.247-25");
  // The search compares serials exactly, so case matters.
  EXPECT_EQ(list.Encontra(L"1a01"), nullptr);  // exact comparison
}

// validos keeps only certificates in date. cnpjs and cpfs keep those of each kind, and both false
// means no number filter at all. With all three false, nothing is selected.
TEST_F(StoreTest, FiltersAndSerial) {
  struct Case {
    bool validos, cnpjs, cpfs;
    std::set<std::wstring> expected;
  } cases[] = {
      {true, true, false, SerialsOf({L"cnpj"})},
      {true, false, true, SerialsOf({L"cpf", L"renovado", L"vence10"})},
      {false, false, true, SerialsOf({L"cpf", L"expirado", L"renovado", L"vence10"})},
      {false, true, true, SerialsOf({L"cnpj", L"cpf", L"expirado", L"renovado", L"vence10"})},
      {true, false, false, SerialsOf({L"cnpj", L"cpf", L"cnpjdv", L"semalt", L"renovado", L"vence10"})},
      {false, false, false, {}},
  };
  for (const auto& c : cases) {
    TCertificados list(c.validos, c.cnpjs, c.cpfs);
    // The three flags are printed as digits so a failure names its row.
    EXPECT_EQ(Serials(list), c.expected) << c.validos << c.cnpjs << c.cpfs;
  }
  // A serial alone, whatever its dates or numbers; it overrides the filters.
  EXPECT_EQ(Serials(TCertificados(TestCertSerial(L"expirado"))), SerialsOf({L"expirado"}));
  // With a serial, the flags are ignored, even for a certificate without a number.
  EXPECT_EQ(Serials(TCertificados(true, true, true, TestCertSerial(L"semalt"))), SerialsOf({L"semalt"}));
  // An unknown serial gives an empty list, not an error.
  EXPECT_EQ(TCertificados(L"FFFF").Count(), 0);

  // Localiza refills the same list.
  TCertificados list(false, true, false);
  EXPECT_EQ(Serials(list), SerialsOf({L"cnpj"}));
  list.Localiza(false, false, false, TestCertSerial(L"cpf"));
  EXPECT_EQ(Serials(list), SerialsOf({L"cpf"}));
}

// The list is built empty, yet ProcuraNovo still finds certificates, so it searches the store and
// not the list's items.
TEST_F(StoreTest, ProcuraNovoFindsTheValidCertificateOfTheSameHolder) {
  TCertificados list(false, false, false);
  // An expired certificate leads to the valid one of the same holder.
  EXPECT_EQ(list.ProcuraNovo(TestCertSerial(L"expirado")), TestCertSerial(L"renovado"));
  // A certificate that is already valid returns its own serial.
  EXPECT_EQ(list.ProcuraNovo(TestCertSerial(L"renovado")), TestCertSerial(L"renovado"));
  EXPECT_EQ(list.ProcuraNovo(TestCertSerial(L"cnpj")), TestCertSerial(L"cnpj"));
  EXPECT_EQ(list.ProcuraNovo(TestCertSerial(L"semalt")), L"");  // no number, not in the search
  // An unknown serial gives the empty text.
  EXPECT_EQ(list.ProcuraNovo(L"FFFF"), L"");
}

// Extrai removes the item and hands ownership to the caller.
TEST_F(StoreTest, ExtraiHandsTheItemOver) {
  std::unique_ptr<TCertificado> taken;
  {
    TCertificados list;
    TCertificado* c = list.Encontra(TestCertSerial(L"cpf"));
    ASSERT_NE(c, nullptr);
    taken = list.Extrai(c);
    EXPECT_EQ(taken.get(), c);
    // The four default certificates drop to three.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Encontra(TestCertSerial(L"cpf")), nullptr);
    // A pointer no longer in the list gives null rather than a second removal.
    EXPECT_EQ(list.Extrai(c), nullptr);
  }
  // The list and its store are gone; the item and its context live on.
  EXPECT_EQ(TCertificados::GetSubjectName(taken->CertCtx()), L"JOANA PEREIRA");
}

// Static helpers on a certificate context need no list.
TEST_F(StoreTest, ContextFunctions) {
  PCCERT_CONTEXT cnpj = store_.Context(L"cnpj");
  ASSERT_NE(cnpj, nullptr);
  std::string der = test::TestCertFile(L"cnpj.cer");
  // The expected text is the single-line base64 of the fixture's DER file.
  std::string b64 = certcrypto::Base64Line(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
  std::wstring text = TCertificados::CertToDERBase64(cnpj);
  EXPECT_EQ(text, std::wstring(b64.begin(), b64.end()));
  // The text has no line breaks.
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  EXPECT_GT(text.size(), 1000u);
  EXPECT_EQ(TCertificados::GetIssuerName(cnpj), L"AC Quarix Teste");
  // A number with a wrong check digit reads as empty rather than being shown unchecked.
  EXPECT_EQ(TCertificados::GetCPFCNPJ(store_.Context(L"cnpjdv")), L"");  // wrong check digit
  EXPECT_EQ(TCertificados::GetCPFCNPJ(store_.Context(L"semalt")), L"");
  // No context: the empty values.
  EXPECT_EQ(TCertificados::CertToDERBase64(nullptr), L"");
  EXPECT_EQ(TCertificados::GetSubjectName(nullptr), L"");
  EXPECT_EQ(TCertificados::GetCPFCNPJ(nullptr), L"");
  EXPECT_EQ(TCertificados::GetNotAfter(nullptr), 0);
}

// The CryptoAPI source is installed by hand and cleared before the test ends, so no later test
// inherits it.
TEST_F(StoreTest, KindOfTheKeyProvider) {
  SetCryptoLibSource([] { return cryCAPI; });
  TCertificados list;
  TCertificado* c = list.Encontra(TestCertSerial(L"cnpj"));
  ASSERT_NE(c, nullptr);
  // The fixture's key sits in a software provider, which counts as A1.
  EXPECT_EQ(c->Tipo(), ctA1);  // the software provider
  TCertificados noKey(TestCertSerial(L"semalt"));
  ASSERT_EQ(noKey.Count(), 1);
  EXPECT_EQ(noKey[0]->Tipo(), ctDesconhecido);
  SetCryptoLibSource(nullptr);
  // A certificate without a context has an unknown kind.
  TCertificado empty;
  EXPECT_EQ(empty.Tipo(), ctDesconhecido);
}

// The seam used by the HTTP client must list the same certificates as the default list.
TEST_F(StoreTest, HttpClientSeamListsTheUsersCertificates) {
  TCertificadoList list = LoadUserCertificates();
  std::set<std::wstring> serials;
  for (const auto& c : list) serials.insert(c->Serial);
  EXPECT_EQ(serials, SerialsOf({L"cnpj", L"cpf", L"renovado", L"vence10"}));
  EXPECT_EQ(GetSerialNumber(store_.Context(L"vence10")), TestCertSerial(L"vence10"));
  EXPECT_EQ(GetSubjectName(store_.Context(L"vence10")), L"DANIELA LIMA");
}

// A certificate whose alternative names can't be read makes the default list raise instead of
// skipping it.
TEST(StoreBadCertificate, UnreadableAlternativeNamesStopTheSearch) {
  test::TestCertStore store({L"cnpj", L"sanruim"});
  ASSERT_TRUE(store.ok()) << testing::PrintToString(store.error());
  try {
    TCertificados list;
    FAIL() << "the search went on";
  } catch (const Exception& e) {
    // Only the start of the message is fixed; the system's error text follows it.
    EXPECT_EQ(e.Message().rfind(L"Erro ao obter tamanho buffer da extensão do certificado digital. Erro: ", 0), 0u)
        << testing::PrintToString(e.Message());
  }
  // Looking for another serial never reads that extension.
  EXPECT_EQ(TCertificados(TestCertSerial(L"cnpj")).Count(), 1);
}

}  // namespace
}  // namespace qrx
