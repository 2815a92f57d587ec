// The certificate configuration, Canonicaliza with its log files, and
// enveloped signatures made by AssinaXML and QRXSign.exe with the test
// certificates. The signed documents are written to the folder of signed
// documents, where verify-signatures.sh has Debian's xmlsec1 check them (and
// refuse the copies with one character changed) after this program.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestCertStore.h"
#include "XmlTestUtil.h"
#include "certificates/QRXAssinaXML.h"
#include "certificates/QRXCertConfig.h"
#include "certificates/QRXLibXML2.h"
#include "controls/ListComboBox.h"
#include "internet/DownloadServer.h"
#include "support/Exceptions.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

using test::MessageOf;

using ui::testing::UiDriver;
using ui::testing::WindowView;

void DeleteConfigKey() {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  reg.DeleteKey(CertConfigKey);
}

// Puts the process configuration back to "nothing stored" around a test.
class ConfigScope {
 public:
  ConfigScope() { Reset(); }
  ~ConfigScope() { Reset(); }

 private:
  static void Reset() {
    DeleteConfigKey();
    CertConfig().SetValues(cryAuto, cnAuto, false);
  }
};

std::wstring SignedFolder() { return test::FromUnixPath(QRX_TEST_SIGNED_DIR) + L"\\"; }

// A fiscal document as editors write it: a root in a default namespace, the
// element to sign with an Id and nested, indented content, the placeholder.
const std::wstring kFiscal =
    L"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n"
    L"  <infNFe Id=\"NFe35200111222333000181550010000000011000000019\" versao=\"4.00\">\r\n"
    L"    <ide>\r\n\t\t<cUF>35</cUF>\r\n\t\t<natOp>Venda de mercadoria &amp; servi\u00e7o</natOp>\r\n    </ide>\r\n"
    L"    <emit>\r\n\t\t<CNPJ>11222333000181</CNPJ>\r\n\t\t<xNome>EMPRESA MODELO LTDA</xNome>\r\n    </emit>\r\n"
    L"  </infNFe>\r\n"
    L"  <Signature/>\r\n"
    L"</NFe>\r\n";
constexpr const wchar_t* kId = L"NFe35200111222333000181550010000000011000000019";

// The signed document and a copy with one character of the signed element
// changed, for the outside verifier.
void KeepForVerifier(const std::wstring& name, const std::wstring& signedXml) {
  const std::string bytes = WideToUtf8(signedXml);
  test::WriteAll(SignedFolder() + name + L".xml", bytes);
  std::string tampered = bytes;
  size_t at = tampered.find("<xNome>EMPRESA");
  ASSERT_NE(at, std::string::npos);
  tampered[at + 7] = 'F';
  test::WriteAll(SignedFolder() + name + L".tampered.xml", tampered);
}

class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!store_.ok()) GTEST_SKIP() << "test certificates not imported: " << WideToUtf8(store_.error());
    CreateDirectoryW(ExcludeTrailingBackslash(SignedFolder()).c_str(), nullptr);
    ResetExpiryWarnings();
  }
  TCertificado& Cert(const std::wstring& name) {
    certs_ = std::make_unique<TCertificados>(test::TestCertSerial(name));
    EXPECT_EQ(certs_->Count(), 1);
    return *certs_->GetItem(0);
  }
  test::TestCertStore store_;
  ConfigScope config_;
  test::XmlLibraryFolder libs_{true};
  std::unique_ptr<TCertificados> certs_;
};

// Wine cannot open persisted CNG keys: the certificates sign through CryptoAPI.
TEST_F(Signing, EveryDigestWithEveryCanonicalizerVerifies) {
  TCertificado& cert = Cert(L"cnpj");
  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    for (TQRXSignHash hash : {sha1, sha256}) {
      CertConfig().SetValues(cryCAPI, canon, false);
      const std::wstring name = Format(L"assina-%ls-%ls", canon == cnQuarix ? L"own" : L"libxml2",
                                       hash == sha1 ? L"sha1" : L"sha256");
      SCOPED_TRACE(WideToUtf8(name));
      std::wstring out = AssinaXML(cert, hash, kFiscal, L"infNFe", std::wstring(L"#") + kId, L"", L"");
      EXPECT_EQ(out.find_first_of(L"\t\r\n"), std::wstring::npos);
      EXPECT_EQ(out.find(L"<Signature/>"), std::wstring::npos);
      EXPECT_NE(out.find(L"</infNFe>  <Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"),
                std::wstring::npos);
      EXPECT_NE(out.find(std::wstring(L"<Reference URI=\"#") + kId + L"\">"), std::wstring::npos);
      KeepForVerifier(name, out);
    }
  }
}

TEST_F(Signing, TemplateDetailsAndRefusedDocuments) {
  TCertificado& cert = Cert(L"cpf");
  CertConfig().SetValues(cryCAPI, cnQuarix, false);
  const std::wstring doc = L"<r><e Id=\"x\">t</e><Signature></Signature></r>";
  std::wstring out = AssinaXML(cert, sha256, doc, L"e", L"", L"sig1", L"");
  EXPECT_NE(out.find(L"<r><e Id=\"x\">t</e><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig1\">"),
            std::wstring::npos);
  EXPECT_NE(out.find(L"<Reference URI=\"\">"), std::wstring::npos);
  EXPECT_NE(out.find(L"<X509Certificate>" + TCertificados::CertToDERBase64(cert.CertCtx()) + L"</X509Certificate>"),
            std::wstring::npos);
  EXPECT_EQ(SignatureTemplate(sha1).substr(0, 53), L"<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"");

  EXPECT_EQ(MessageOf([&] { AssinaXML(cert, sha256, L"<r><e>t</e></r>", L"e", L"", L"", L""); }),
            L"Tag de assinatura Signature n\u00e3o encontrada no XML!");
  EXPECT_EQ(MessageOf([&] { AssinaXML(cert, sha256, doc, L"nada", L"", L"", L""); }),
            L"Elemento nada n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.");
}

TEST_F(Signing, ExpiryIsWarnedOncePerCertificate) {
  TCertificado& cert = Cert(L"vence10");
  CertConfig().SetValues(cryCAPI, cnQuarix, false);
  const std::wstring doc = L"<r><e>t</e><Signature/></r>";
  std::wstring shown;
  {
    UiDriver ui;
    ui.When(L"de expirar").Read(&shown).Press(L"OK");
    AssinaXML(cert, sha256, doc, L"e", L"", L"", L"");
  }
  // The OK button counts down the seconds until the warning closes by itself.
  EXPECT_NE(shown.find(L"OK ("), std::wstring::npos) << WideToUtf8(shown);
  EXPECT_NE(shown.find(L"O certificado digital selecionado est\u00e1 a 10 dia(s) de expirar. "
                       L"Favor providenciar sua renova\u00e7\u00e3o!"),
            std::wstring::npos)
      << WideToUtf8(shown);
  UiDriver quiet;  // a second warning would be a window without a step
  AssinaXML(cert, sha256, doc, L"e", L"", L"", L"");
}

TEST_F(Signing, QRXSignSignsFromTheCommandLine) {
  // The program runs from a folder of its own, with the build's libxml2 beside it.
  test::Sandbox box;
  const std::wstring exe = box.path() + L"QRXSign.exe";
  ASSERT_TRUE(CopyFileW(test::FromUnixPath(QRX_TEST_QRXSIGN_EXE).c_str(), exe.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(test::BuiltLibXML2().c_str(), (box.path() + L"libxml2.dll").c_str(), FALSE));
  test::WriteAll(box.path() + L"in.xml", WideToUtf8(kFiscal));
  // The configuration the program reads: CryptoAPI and libxml2 from its own folder.
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(CertConfigKey, true));
  reg.WriteInteger(L"CryptoLib", cryCAPI);
  reg.WriteInteger(L"CanonLib", cnLibXML2);
  reg.CloseKey();

  auto run = [&](const std::wstring& args, std::string* err = nullptr) {
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readErr = nullptr, writeErr = nullptr;
    CreatePipe(&readErr, &writeErr, &sa, 0);
    SetHandleInformation(readErr, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeErr;
    si.hStdError = writeErr;
    PROCESS_INFORMATION pi{};
    DWORD code = 999;
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(writeErr);
      std::string text;
      char buf[4096];
      DWORD got = 0;
      while (ReadFile(readErr, buf, sizeof(buf), &got, nullptr) && got) text.append(buf, got);
      WaitForSingleObject(pi.hProcess, 60000);
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
      if (err) *err = text;
    } else {
      CloseHandle(writeErr);
    }
    CloseHandle(readErr);
    return code;
  };

  std::string listed;
  EXPECT_EQ(run(L"list", &listed), 0u);
  EXPECT_NE(listed.find(WideToUtf8(test::TestCertSerial(L"cnpj"))), std::string::npos) << listed;
  EXPECT_NE(listed.find("11.222.333/0001-81\tEMPRESA MODELO LTDA"), std::string::npos) << listed;

  for (const wchar_t* hash : {L"", L" --sha1"}) {
    const std::wstring out = box.path() + L"out.xml";
    ASSERT_EQ(run(L"sign \"" + box.path() + L"in.xml\" infNFe \"" + out + L"\" --uri #" + kId + L" --serial " +
                  test::TestCertSerial(L"cnpj") + hash),
              0u);
    std::wstring signedXml = Utf8ToWide(test::ReadAll(out));
    EXPECT_NE(signedXml.find(L"<SignatureValue>"), std::wstring::npos);
    KeepForVerifier(std::wstring(L"qrxsign") + (*hash ? L"-sha1" : L"-sha256"), signedXml);
  }
  EXPECT_EQ(test::ReadAll(box.path() + L"in.xml"), WideToUtf8(kFiscal));  // the input stays as it was

  std::string err;
  EXPECT_EQ(run(L"sign \"" + box.path() + L"in.xml\" infNFe \"" + box.path() + L"x.xml\" --serial 00", &err), 1u);
  EXPECT_NE(err.find("no certificate with the serial number 00"), std::string::npos) << err;
  EXPECT_FALSE(FileExists(box.path() + L"x.xml"));
  EXPECT_EQ(run(L"sign only-two args"), 2u);
}

// ---------------------------------------------------------------------------

TEST(CertificateConfiguration, StoredValuesAndDefaults) {
  ConfigScope scope;
  TCertConfig fresh;
  EXPECT_EQ(fresh.Crypto(), cryAuto);
  EXPECT_EQ(fresh.Canon(), cnAuto);
  EXPECT_FALSE(fresh.Log());

  fresh.SetValues(cryCAPI, cnLibXML2, true);
  fresh.SalvaConfig();
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(CertConfigKey));
  EXPECT_EQ(reg.ReadInteger(L"CryptoLib"), 2);
  EXPECT_EQ(reg.ReadInteger(L"CanonLib"), 2);
  EXPECT_EQ(reg.ReadInteger(L"Log"), 1);
  TCertConfig again;
  EXPECT_EQ(again.Crypto(), cryCAPI);
  EXPECT_EQ(again.Canon(), cnLibXML2);
  EXPECT_TRUE(again.Log());

  // The certificates' hashing follows the process configuration.
  CertConfig().SetValues(cryCAPI, cnAuto, false);
  EXPECT_EQ(ConfiguredCryptoLib(), cryCAPI);
}

TEST(CertificateConfiguration, DialogSavesWhatWasChosen) {
  ConfigScope scope;
  UiDriver ui;
  ui.When(L"Configura\u00e7\u00e3o de recursos de trabalho com certificados digitais")
      .Do([](WindowView& w) {
        auto* crypto = w.As<TListComboBox>(L"ComboCrypto");
        auto* canon = w.As<TListComboBox>(L"ComboCanon");
        EXPECT_EQ(crypto->Items(), (std::vector<std::wstring>{
                                       L"Detectar automaticamente o recurso apropriado para este sistema operacional",
                                       L"Utilizar a biblioteca Windows Crypto Next Generation (CNG)",
                                       L"Utilizar a biblioteca Windows Crypto API (CAPI)"}));
        EXPECT_EQ(canon->Items()[1], L"Utilizar recursos pr\u00f3prios para canonicaliza\u00e7\u00e3o XML");
        EXPECT_EQ(canon->Items()[2], L"Utilizar a biblioteca LibXML2 para canonicaliza\u00e7\u00e3o XML");
        EXPECT_EQ(crypto->ItemIndex(), 0);
        EXPECT_EQ(w.Form()->ClientWidth(), 569);
        EXPECT_EQ(w.Form()->ClientHeight(), 168);
        crypto->SetItemIndex(2);
        canon->SetItemIndex(1);
      })
      .Press(L"CheckDebug")
      .Press(L"BtnOk");
  EXPECT_TRUE(CertConfig().Configura());
  EXPECT_EQ(CertConfig().Crypto(), cryCAPI);
  EXPECT_EQ(CertConfig().Canon(), cnQuarix);
  EXPECT_TRUE(CertConfig().Log());
  TCertConfig stored;
  EXPECT_EQ(stored.Crypto(), cryCAPI);
  EXPECT_TRUE(stored.Log());
}

TEST(CertificateConfiguration, LibXML2ThatCannotBeInstalledKeepsTheDialogOpen) {
  ConfigScope scope;
  test::XmlLibraryFolder libs(false);  // no library, and the server does not answer
  XmlLibraryEnvironment().Server = L"http://127.0.0.1:1";
  UiDriver ui;
  const wchar_t* caption = L"Configura\u00e7\u00e3o de recursos de trabalho com certificados digitais";
  ui.When(caption).Do([](WindowView& w) { w.As<TListComboBox>(L"ComboCanon")->SetItemIndex(2); }).Press(L"BtnOk");
  ui.When(L"Erro ao efetuar download do arquivo").Press(L"OK");
  ui.When(L"Erro ao instalar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.").Press(L"Cancel");
  ui.When(L"Erro ao instalar/carregar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o XMLs.").Press(L"OK");
  ui.When(caption).Press(L"BtnCancel");
  EXPECT_FALSE(CertConfig().Configura());
  XmlLibraryEnvironment().Server = DownloadServer();
  EXPECT_EQ(CertConfig().Canon(), cnAuto);
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.KeyExists(CertConfigKey));
}

TEST(CanonicalizationLog, InputAndOutputFilesWithOneStamp) {
  ConfigScope scope;
  test::Sandbox logs;
  const std::wstring before = CanonLogFolder();
  CanonLogFolder() = logs.path();
  CertConfig().SetValues(cryAuto, cnAuto, true);
  EXPECT_EQ(Canonicaliza(L"<a><b>x</b></a>", L"b"), "<b>x</b>");
  WIN32_FIND_DATAW fd{};
  std::vector<std::wstring> names;
  HANDLE h = FindFirstFileW((logs.path() + L"*.txt").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  const std::wstring stamp = names[0].substr(0, names[0].size() - 7);
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_EQ(names[0], stamp + L"-in.txt");
  EXPECT_EQ(names[1], stamp + L"-out.txt");
  EXPECT_EQ(test::ReadAll(logs.path() + names[0]), "<a><b>x</b></a>");
  EXPECT_EQ(test::ReadAll(logs.path() + names[1]), "<b>x</b>");

  // A log folder that is not there: the message, and the work goes on.
  CanonLogFolder() = logs.path() + L"missing\\";
  UiDriver ui;
  ui.When(L"Erro ao criar ou acessar diret\u00f3rio de log da canonicaliza\u00e7\u00e3o.").Press(L"OK");
  EXPECT_EQ(Canonicaliza(L"<a><b>x</b></a>", L"b"), "<b>x</b>");
  CanonLogFolder() = before;
}

}  // namespace
}  // namespace qrx
