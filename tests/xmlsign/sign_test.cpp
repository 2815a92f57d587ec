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
#include "certificates/QRXVerificaXML.h"
#include "certificates/QRXXmlText.h"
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
// changed (the first E of EMPRESA, in whatever encoding), for the outside
// verifier.
std::string Tampered(const std::string& bytes) {
  std::string tampered = bytes;
  size_t at = tampered.find("EMPRESA");
  if (at == std::string::npos) at = tampered.find(std::string("E\0M\0P\0R\0E\0S\0A", 13));
  if (at == std::string::npos) return {};
  tampered[at] = 'F';
  return tampered;
}

void KeepBytesForVerifier(const std::wstring& name, const std::string& bytes) {
  test::WriteAll(SignedFolder() + name + L".xml", bytes);
  std::string tampered = Tampered(bytes);
  ASSERT_FALSE(tampered.empty());
  test::WriteAll(SignedFolder() + name + L".tampered.xml", tampered);
}

void KeepForVerifier(const std::wstring& name, const std::wstring& signedXml) {
  KeepBytesForVerifier(name, WideToUtf8(signedXml));
}

// QRXSign.exe in a folder of its own, with the build's libxml2 beside it,
// run with its input, output and error streams in files.
class QRXSignProgram {
 public:
  QRXSignProgram() {
    ok_ = CopyFileW(test::FromUnixPath(QRX_TEST_QRXSIGN_EXE).c_str(), Exe().c_str(), FALSE) &&
          CopyFileW(test::BuiltLibXML2().c_str(), (box_.path() + L"libxml2.dll").c_str(), FALSE);
  }
  bool ok() const { return ok_; }
  const std::wstring& Folder() const { return box_.path(); }
  std::wstring Exe() const { return box_.path() + L"QRXSign.exe"; }

  // The exit code; 999 when the program did not end within a minute (a
  // window waiting for someone, for one) and was stopped.
  DWORD Run(const std::wstring& args, const std::string& input = {}) {
    const std::wstring in = box_.path() + L"stdin.bin", out = box_.path() + L"stdout.bin",
                       err = box_.path() + L"stderr.bin";
    test::WriteAll(in, input);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE hin = CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE hout = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE herr = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    std::wstring cmd = L"\"" + Exe() + L"\" " + args;
    STARTUPINFOW si{sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = hout;
    si.hStdError = herr;
    PROCESS_INFORMATION pi{};
    DWORD code = 998;
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, box_.path().c_str(), &si, &pi)) {
      if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 999);
        WaitForSingleObject(pi.hProcess, 10000);
      }
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    CloseHandle(hin);
    CloseHandle(hout);
    CloseHandle(herr);
    out_ = test::ReadAll(out);
    err_ = test::ReadAll(err);
    return code;
  }
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  test::Sandbox box_;
  bool ok_ = false;
  std::string out_, err_;
};

void WriteCanonSetting(TCanonLib canon) {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(CertConfigKey, true));
  reg.WriteInteger(L"CryptoLib", cryCAPI);
  reg.WriteInteger(L"CanonLib", canon);
  reg.CloseKey();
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

// Every document of the corpus signed by QRXSign with both canonicalizers
// and both digests, in batch mode, in the encoding it came in: the reference
// is "#" and the element's Id, the declaration stays as it was, our own check
// accepts it and refuses the copy with a changed character (naming the
// reference). verify-signatures.sh has xmlsec1 judge the same files. Its 52
// runs of QRXSign have a CTest entry of their own (xmlsign_corpus), which
// alone enables it.
TEST_F(Signing, DISABLED_CorpusSignedByQRXSignVerifies) {
  QRXSignProgram program;
  ASSERT_TRUE(program.ok());
  const auto corpus = test::Corpus();
  ASSERT_GE(corpus.size(), 13u);
  // The certificate chosen by CNPJ as typed with punctuation, and by its
  // serial as the certificate viewer shows it (bytes apart, a direction mark).
  std::wstring spaced = L"\u200e";
  for (wchar_t c : test::TestCertSerial(L"cnpj")) spaced += std::wstring(spaced.size() % 3 == 0 ? L" " : L"") + c;
  const std::wstring selectors[] = {L"--cnpj 11.222.333/0001-81", L"--serial \"" + spaced + L"\""};
  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    WriteCanonSetting(canon);
    for (TQRXSignHash hash : {sha1, sha256}) {
      for (const auto& doc : corpus) {
        const std::wstring name = Format(L"corpus-%ls-%ls-%ls", doc.Name.c_str(), canon == cnQuarix ? L"own" : L"libxml2",
                                         hash == sha1 ? L"sha1" : L"sha256");
        SCOPED_TRACE(WideToUtf8(name));
        test::WriteAll(program.Folder() + L"in.xml", doc.Bytes);
        const std::wstring out = program.Folder() + L"out.xml";
        DeleteFileW(out.c_str());
        ASSERT_EQ(program.Run(L"sign in.xml " + doc.Element + L" out.xml --batch " + selectors[canon == cnQuarix ? 0 : 1] +
                              (hash == sha1 ? L" --sha1" : L"")),
                  0u)
            << program.Err();
        const std::string bytes = test::ReadAll(out);
        const TXmlText in = DecodeXml(std::vector<std::uint8_t>(doc.Bytes.begin(), doc.Bytes.end()));
        const TXmlText signedDoc = DecodeXml(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(signedDoc.Encoding, in.Encoding);
        // The bytes up to the end of the declaration are those of the input.
        size_t prolog = doc.Bytes.find(in.Encoding == TXmlEncoding::Utf16LE ? std::string("?\0>\0", 4) : "?>");
        if (prolog != std::string::npos && prolog < 200) {
          EXPECT_EQ(bytes.substr(0, prolog), doc.Bytes.substr(0, prolog));
        }
        EXPECT_NE(signedDoc.Text.find(L"<Reference URI=\"#" + IdOfElement(in.Text, doc.Element) + L"\">"),
                  std::wstring::npos);
        KeepBytesForVerifier(name, bytes);

        std::vector<std::wstring> report;
        EXPECT_TRUE(VerificaXML(signedDoc.Text, report)) << WideToUtf8(report.empty() ? L"" : report[0]);
        const std::string tampered = Tampered(bytes);
        report.clear();
        EXPECT_FALSE(VerificaXML(DecodeXml(std::vector<std::uint8_t>(tampered.begin(), tampered.end())).Text, report));
        ASSERT_EQ(report.size(), 1u);
        EXPECT_NE(report[0].find(L"Assinatura 1: refer\u00eancia \"#"), std::wstring::npos) << WideToUtf8(report[0]);
        EXPECT_NE(report[0].find(L"DigestValue n\u00e3o confere"), std::wstring::npos) << WideToUtf8(report[0]);
      }
    }
  }
}

TEST_F(Signing, QRXSignSignsFromTheCommandLine) {
  QRXSignProgram program;
  ASSERT_TRUE(program.ok());
  const std::wstring folder = program.Folder();
  test::WriteAll(folder + L"in.xml", WideToUtf8(kFiscal));
  WriteCanonSetting(cnLibXML2);

  EXPECT_EQ(program.Run(L"list"), 0u);
  EXPECT_NE(program.Out().find(WideToUtf8(test::TestCertSerial(L"cnpj"))), std::string::npos) << program.Out();
  EXPECT_NE(program.Out().find("11.222.333/0001-81\tEMPRESA MODELO LTDA"), std::string::npos) << program.Out();

  // Without --uri the reference is "#" and the element's Id.
  for (const wchar_t* hash : {L"", L" --sha1"}) {
    const std::wstring out = folder + L"out.xml";
    ASSERT_EQ(program.Run(L"sign \"" + folder + L"in.xml\" infNFe \"" + out + L"\" --serial " +
                          test::TestCertSerial(L"cnpj") + hash),
              0u)
        << program.Err();
    std::wstring signedXml = Utf8ToWide(test::ReadAll(out));
    EXPECT_NE(signedXml.find(std::wstring(L"<Reference URI=\"#") + kId + L"\">"), std::wstring::npos);
    KeepForVerifier(std::wstring(L"qrxsign") + (*hash ? L"-sha1" : L"-sha256"), signedXml);
  }
  EXPECT_EQ(test::ReadAll(folder + L"in.xml"), WideToUtf8(kFiscal));  // the input stays as it was

  // "-" for both streams; --uri "" references the whole document, which the
  // root element is.
  const std::string root = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"a\"><xNome>EMPRESA</xNome>"
                           "</infNFe><Signature/></NFe>";
  ASSERT_EQ(program.Run(L"sign - NFe - --uri \"\" --batch --cnpj 11222333000181", root), 0u) << program.Err();
  EXPECT_NE(program.Out().find("<Reference URI=\"\">"), std::string::npos) << program.Out();
  EXPECT_EQ(program.Out().rfind("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"a\">", 0), 0u);
  const std::string whole = program.Out();
  // Without --uri and without an Id: the whole document too, with a word on it.
  ASSERT_EQ(program.Run(L"sign - NFe - --batch --cnpj 11222333000181", root), 0u) << program.Err();
  EXPECT_NE(program.Out().find("<Reference URI=\"\">"), std::string::npos) << program.Out();
  EXPECT_NE(program.Err().find("aviso: o elemento NFe n\xc3\xa3o tem Id; a refer\xc3\xaancia \xc3\xa9 o documento "
                               "inteiro (URI \"\")."),
            std::string::npos)
      << program.Err();
  KeepBytesForVerifier(L"qrxsign-whole-document", whole);
  test::WriteAll(folder + L"whole.xml", whole);
  EXPECT_EQ(program.Run(L"verify whole.xml"), 0u) << program.Err();
  EXPECT_NE(program.Out().find("Assinatura 1: v\xc3\xa1lida (refer\xc3\xaancia \"\"; certificado: EMPRESA MODELO LTDA"),
            std::string::npos)
      << program.Out();
  test::WriteAll(folder + L"whole.xml", Tampered(whole));
  EXPECT_EQ(program.Run(L"verify whole.xml"), 1u);
  EXPECT_NE(program.Err().find("Assinatura 1: refer\xc3\xaancia \"\": o conte\xc3\xba" "do foi alterado (DigestValue "
                               "n\xc3\xa3o confere)."),
            std::string::npos)
      << program.Err();
  // A changed signature value: the value is named.
  std::string changed = test::ReadAll(folder + L"out.xml");
  size_t value = changed.find("<SignatureValue>");
  ASSERT_NE(value, std::string::npos);
  changed[value + 20] = changed[value + 20] == 'A' ? 'B' : 'A';
  EXPECT_EQ(program.Run(L"verify -", changed), 1u);
  EXPECT_NE(program.Err().find("Assinatura 1: SignatureValue n\xc3\xa3o confere"), std::string::npos) << program.Err();
  EXPECT_EQ(program.Run(L"verify -", "<a/>"), 1u);
  EXPECT_NE(program.Err().find("Nenhuma assinatura encontrada no XML."), std::string::npos) << program.Err();

  EXPECT_EQ(program.Run(L"sign \"" + folder + L"in.xml\" infNFe \"" + folder + L"x.xml\" --serial 00"), 1u);
  EXPECT_NE(program.Err().find("nenhum certificado com s\xc3\xa9rie 00"), std::string::npos) << program.Err();
  EXPECT_FALSE(FileExists(folder + L"x.xml"));
}

TEST_F(Signing, QRXSignHelpAndCommandLineErrors) {
  QRXSignProgram program;
  ASSERT_TRUE(program.ok());
  for (const wchar_t* help : {L"--help", L"/?"}) {
    EXPECT_EQ(program.Run(help), 0u);
    EXPECT_NE(program.Out().find("QRXSign sign <entrada.xml> <elemento> <sa\xc3\xad" "da.xml>"), std::string::npos)
        << program.Out();
    EXPECT_NE(program.Out().find("C\xc3\xb3" "digos de sa\xc3\xad" "da: 0 conclu\xc3\xad" "do"), std::string::npos);
    EXPECT_NE(program.Out().find("2 linha de comando inv\xc3\xa1lida"), std::string::npos);
  }
  const struct {
    const wchar_t* args;
    const char* message;
  } wrong[] = {
      {L"sign only-two args", "sign precisa de <entrada.xml> <elemento> <sa\xc3\xad" "da.xml>."},
      {L"sign a e b --batch", "--batch precisa de --serial, --cnpj, --cpf ou --thumbprint"},
      {L"sign a e b --cnpj 123", "CNPJ inv\xc3\xa1lido em --cnpj"},
      {L"sign a e b --serial xyz", "valor hexadecimal inv\xc3\xa1lido em --serial"},
      {L"sign a e b --nada", "op\xc3\xa7\xc3\xa3o desconhecida: --nada"},
      {L"verify", "verify precisa de <arquivo.xml>."},
      {L"assina", "comando desconhecido: assina"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(WideToUtf8(w.args));
    EXPECT_EQ(program.Run(w.args), 2u);
    EXPECT_NE(program.Err().find(w.message), std::string::npos) << program.Err();
  }
}

// Batch mode never opens a window: the expiry warning goes to the error
// stream, an expired certificate is refused unless allowed, and the holder's
// valid certificate is taken before an expired one of the same CPF.
TEST_F(Signing, QRXSignBatchNeverOpensAWindow) {
  QRXSignProgram program;
  ASSERT_TRUE(program.ok());
  WriteCanonSetting(cnQuarix);
  const std::string doc = "<r><e Id=\"x\">EMPRESA</e><Signature/></r>";
  test::WriteAll(program.Folder() + L"in.xml", doc);

  ASSERT_EQ(program.Run(L"sign in.xml e out.xml --batch --cpf 390.533.447-05"), 0u) << program.Err();
  EXPECT_NE(program.Err().find("QRXSign: O certificado digital selecionado est\xc3\xa1 a 10 dia(s) de expirar."),
            std::string::npos)
      << program.Err();

  const std::wstring expired = L"--serial " + test::TestCertSerial(L"expirado");
  EXPECT_EQ(program.Run(L"sign in.xml e out.xml --batch " + expired), 1u);
  EXPECT_NE(program.Err().find("venceu em"), std::string::npos) << program.Err();
  EXPECT_NE(program.Err().find("use --allow-expired"), std::string::npos) << program.Err();
  EXPECT_EQ(program.Run(L"sign in.xml e out.xml --batch --allow-expired " + expired), 0u) << program.Err();

  // By thumbprint, with blanks as the certificate viewer shows it.
  BYTE hash[20];
  DWORD size = sizeof(hash);
  ASSERT_TRUE(CertGetCertificateContextProperty(store_.Context(L"cpf"), CERT_SHA1_HASH_PROP_ID, hash, &size));
  std::wstring thumbprint;
  for (DWORD i = 0; i < size; ++i) thumbprint += Format(L"%02x ", hash[i]);
  ASSERT_EQ(program.Run(L"sign in.xml e - --batch --thumbprint \"" + thumbprint + L"\""), 0u) << program.Err();
  ASSERT_EQ(program.Run(L"verify -", program.Out()), 0u) << program.Err();
  EXPECT_NE(program.Out().find("certificado: JOANA PEREIRA"), std::string::npos) << program.Out();

  ASSERT_EQ(program.Run(L"sign in.xml e - --batch --cpf 11144477735"), 0u) << program.Err();
  ASSERT_EQ(program.Run(L"verify -", program.Out()), 0u) << program.Err();
  EXPECT_NE(program.Out().find("certificado: CARLOS SOUZA"), std::string::npos) << program.Out();
}

// Documents of the corpus signed by xmlsec1 (sign-with-xmlsec1.sh, run by
// CTest before this test, which only that CTest entry runs): our check accepts
// each and refuses each copy with a changed character, as xmlsec1 does.
TEST(OutsideSignatures, DISABLED_SignedByXmlsec1AreJudgedAlike) {
  const std::wstring folder = test::FromUnixPath(QRX_TEST_XMLSEC1_DIR) + L"\\";
  WIN32_FIND_DATAW fd{};
  std::vector<std::wstring> names;
  HANDLE h = FindFirstFileW((folder + L"*.xml").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  ASSERT_EQ(names.size(), 12u);
  for (const std::wstring& name : names) {
    SCOPED_TRACE(WideToUtf8(name));
    const std::string bytes = test::ReadAll(folder + name);
    std::vector<std::wstring> report;
    const bool valid = VerificaXML(DecodeXml(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).Text, report);
    ASSERT_FALSE(report.empty());
    if (name.find(L".tampered.") == std::wstring::npos) {
      EXPECT_TRUE(valid) << WideToUtf8(report[0]);
      EXPECT_NE(report[0].find(L"certificado: EMPRESA MODELO LTDA"), std::wstring::npos) << WideToUtf8(report[0]);
    } else {
      EXPECT_FALSE(valid);
      EXPECT_NE(report[0].find(L"DigestValue n\u00e3o confere"), std::wstring::npos) << WideToUtf8(report[0]);
    }
  }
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
