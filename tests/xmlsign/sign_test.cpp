// The certificate configuration, Canonicaliza with its log files, and
// enveloped signatures made by AssinaXML and QRXSign.exe with the test
// certificates. The signed documents are written to the folder of signed
// documents, where verify-signatures.sh has Debian's xmlsec1 check them (and
// refuse the copies with one character changed) after this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

// Removes the stored certificate configuration from the current user's hive, so a later read finds
// no stored values.
void DeleteConfigKey() {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  reg.DeleteKey(CertConfigKey);
}

// Puts the process configuration back to "nothing stored" around a test.
class ConfigScope {
 public:
  // Resetting on both construction and destruction means a test starts with no stored key and the
  // defaults, and leaves the same for the next test even after it wrote values.
  ConfigScope() { Reset(); }
  ~ConfigScope() { Reset(); }

 private:
  static void Reset() {
    DeleteConfigKey();
    // Both are reset: the stored key and the process-wide values, which go back to the automatic
    // crypto and canonicalizer choices with logging off.
    CertConfig().SetValues(cryAuto, cnAuto, false);
  }
};

// The build gives the folder as a Unix path, which is converted; the trailing backslash lets
// callers append file names directly.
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
// kId has to match the Id attribute of infNFe in kFiscal, because the tests build the "#" + kId
// reference from it.
constexpr const wchar_t* kId = L"NFe35200111222333000181550010000000011000000019";

// The signed document and a copy with one character of the signed element
// changed (the first E of EMPRESA, in whatever encoding), for the outside
// verifier.
std::string Tampered(const std::string& bytes) {
  // A copy is changed so the caller's bytes stay as they are for writing the untouched file.
  std::string tampered = bytes;
  size_t at = tampered.find("EMPRESA");
  // The second search is for the UTF-16LE spelling, where each letter is followed by a zero byte;
  // the explicit length of 13 (7 letters and 6 zeros) keeps the embedded zeros that a plain
  // C-string constructor would stop at.
  if (at == std::string::npos) at = tampered.find(std::string("E\0M\0P\0R\0E\0S\0A", 13));
  // An empty result means neither spelling was found; KeepBytesForVerifier treats that as a
  // failure instead of writing an unchanged copy.
  if (at == std::string::npos) return {};
  // Only the first byte is replaced: in UTF-8 that is the E itself, and in UTF-16LE it is the low
  // byte of the E, so exactly one character changes from E to F.
  tampered[at] = 'F';
  return tampered;
}

// Writes name.xml and name.tampered.xml into the folder of signed documents; the outside verifier
// expects the first of each pair to pass and the second to fail.
void KeepBytesForVerifier(const std::wstring& name, const std::string& bytes) {
  test::WriteAll(SignedFolder() + name + L".xml", bytes);
  std::string tampered = Tampered(bytes);
  // ASSERT inside a void helper ends only this helper, but the fatal failure is still recorded for
  // the calling test.
  ASSERT_FALSE(tampered.empty());
  test::WriteAll(SignedFolder() + name + L".tampered.xml", tampered);
}

void KeepForVerifier(const std::wstring& name, const std::wstring& signedXml) {
  // The wide text is stored as UTF-8, so Tampered finds the single-byte spelling of EMPRESA.
  KeepBytesForVerifier(name, WideToUtf8(signedXml));
}

// QRXSign.exe in a folder of its own, with the build's libxml2 beside it,
// run with its input, output and error streams in files.
class QRXSignProgram {
 public:
  // The executable and the build's libxml2.dll are copied into a fresh sandbox so the program
  // finds that library in its own folder; ok_ is false if either copy fails, and every test
  // asserts on it before running anything.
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
    // The three standard streams go through files in the sandbox, and each run overwrites them.
    const std::wstring in = box_.path() + L"stdin.bin", out = box_.path() + L"stdout.bin",
                       err = box_.path() + L"stderr.bin";
    test::WriteAll(in, input);
    // The handles are made inheritable because CreateProcessW, called with inheritHandles TRUE,
    // passes only inheritable handles on as the child's standard streams.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    // OPEN_EXISTING succeeds even with empty input, because the file was just written (with zero
    // length).
    HANDLE hin = CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
    // CREATE_ALWAYS truncates what an earlier run wrote, so Out() and Err() hold only this run.
    HANDLE hout = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE herr = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    // The executable path is quoted so a sandbox path with blanks stays one argument; args is
    // appended as given, so callers quote their own values.
    std::wstring cmd = L"\"" + Exe() + L"\" " + args;
    STARTUPINFOW si{sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = hout;
    si.hStdError = herr;
    PROCESS_INFORMATION pi{};
    // 998 is what Run returns when the process could not be started, because GetExitCodeProcess is
    // then never called.
    DWORD code = 998;
    // cmd.data() is passed because CreateProcessW may write into the command line buffer; the
    // working directory is the sandbox, so relative names such as in.xml and out.xml resolve
    // there.
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, box_.path().c_str(), &si, &pi)) {
      // The limit is 60000 ms; after a timeout the process is ended with exit code 999 and given
      // up to ten seconds to finish before its code is read.
      if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 999);
        WaitForSingleObject(pi.hProcess, 10000);
      }
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    // The parent's copies of the handles are closed before the files are read, so the output is
    // complete and no handle is left open.
    CloseHandle(hin);
    CloseHandle(hout);
    CloseHandle(herr);
    // Out() and Err() keep the last run's streams until the next Run replaces them.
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

// QRXSign.exe runs in its own process, so it sees only stored settings, never values set with
// CertConfig().SetValues; tests call this before running it to choose CAPI and the canonicalizer
// for the program.
void WriteCanonSetting(TCanonLib canon) {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // true creates the key when it is missing; ConfigScope deletes it again when the test ends.
  ASSERT_TRUE(reg.OpenKey(CertConfigKey, true));
  reg.WriteInteger(L"CryptoLib", cryCAPI);
  reg.WriteInteger(L"CanonLib", canon);
  reg.CloseKey();
}

class Signing : public ::testing::Test {
 protected:
  // Missing test certificates skip the test; the folder of signed documents is created if absent,
  // and expiry warnings are reset so the first signature with a certificate near expiry warns
  // again.
  void SetUp() override {
    if (!store_.ok()) GTEST_SKIP() << "test certificates not imported: " << WideToUtf8(store_.error());
    CreateDirectoryW(ExcludeTrailingBackslash(SignedFolder()).c_str(), nullptr);
    ResetExpiryWarnings();
  }
  TCertificado& Cert(const std::wstring& name) {
    // Each call replaces certs_, so a certificate returned by an earlier call must not be used
    // after a later one.
    certs_ = std::make_unique<TCertificados>(test::TestCertSerial(name));
    // The serial of a test certificate has to select exactly one certificate.
    EXPECT_EQ(certs_->Count(), 1);
    return *certs_->GetItem(0);
  }
  // Members are built in this order and destroyed in reverse, so the configuration is reset after
  // the store exists and again before it goes away.
  test::TestCertStore store_;
  ConfigScope config_;
  test::XmlLibraryFolder libs_{true};
  std::unique_ptr<TCertificados> certs_;
};

// Wine cannot open persisted CNG keys: the certificates sign through CryptoAPI.
TEST_F(Signing, EveryDigestWithEveryCanonicalizerVerifies) {
  TCertificado& cert = Cert(L"cnpj");
  // Four combinations, two canonicalizers by two digests, each written under its own name for the
  // outside verifier.
  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    for (TQRXSignHash hash : {sha1, sha256}) {
      // The configuration is set inside the loop, so each combination is independent of the one
      // before.
      CertConfig().SetValues(cryCAPI, canon, false);
      const std::wstring name = Format(L"assina-%ls-%ls", canon == cnQuarix ? L"own" : L"libxml2",
                                       hash == sha1 ? L"sha1" : L"sha256");
      SCOPED_TRACE(WideToUtf8(name));
      std::wstring out = AssinaXML(cert, hash, kFiscal, L"infNFe", std::wstring(L"#") + kId, L"", L"");
      // No tab, CR or LF is left anywhere; that is why the expected text below has "</infNFe>
      // <Signature" with the two blanks that began the placeholder's line in kFiscal.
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
  // URI "" references the whole document: the root element is signed.
  std::wstring out = AssinaXML(cert, sha256, doc, L"r", L"", L"sig1", L"");
  // The sixth argument becomes the Id attribute of Signature, written after the namespace
  // declaration.
  EXPECT_NE(out.find(L"<r><e Id=\"x\">t</e><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig1\">"),
            std::wstring::npos);
  EXPECT_NE(out.find(L"<Reference URI=\"\">"), std::wstring::npos);
  // The signing certificate is embedded as base64 DER, in the same form CertToDERBase64 gives.
  EXPECT_NE(out.find(L"<X509Certificate>" + TCertificados::CertToDERBase64(cert.CertCtx()) + L"</X509Certificate>"),
            std::wstring::npos);
  // 53 characters cover "<Signature" (10), one blank, "xmlns=" (6), the two quotes and the
  // 34-character namespace URI.
  EXPECT_EQ(SignatureTemplate(sha1).substr(0, 53), L"<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"");

  // A document with no Signature placeholder at all is refused before anything is signed.
  EXPECT_EQ(MessageOf([&] { AssinaXML(cert, sha256, L"<r><e>t</e></r>", L"e", L"", L"", L""); }),
            L"Tag de assinatura Signature n\u00e3o encontrada no XML!");
  std::vector<std::wstring> report;
  // The first report line is printed on failure when there is one; an empty report prints nothing.
  EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(report.empty() ? L"" : report[0]);
  // The reference "" always means the root, so asking for element e with it is refused, and the
  // message names the root and its line and column.
  EXPECT_EQ(MessageOf([&] { AssinaXML(cert, sha256, doc, L"e", L"", L"", L""); }),
            L"A refer\u00eancia \"\" indica o elemento r (linha 1, coluna 1), n\u00e3o e.");
  TSignRequest byName;
  byName.Element = L"nada";
  // Signing by element name alone: a name that matches no element is refused.
  EXPECT_EQ(MessageOf([&] { AssinaXMLElementos(cert, sha256, doc, byName, L""); }),
            L"Elemento nada n\u00e3o encontrado pra canonicaliza\u00e7\u00e3o XML Quarix.");
}

TEST_F(Signing, ExpiryIsWarnedOncePerCertificate) {
  TCertificado& cert = Cert(L"vence10");
  CertConfig().SetValues(cryCAPI, cnQuarix, false);
  const std::wstring doc = L"<r><e>t</e><Signature/></r>";
  std::wstring shown;
  {
    UiDriver ui;
    // The handler reads the whole warning text and then presses OK; the enclosing scope ends the
    // driver before the expectations below are checked.
    ui.When(L"de expirar").Read(&shown).Press(L"OK");
    AssinaXML(cert, sha256, doc, L"r", L"", L"", L"");
  }
  // The OK button counts down the seconds until the warning closes by itself.
  EXPECT_NE(shown.find(L"OK ("), std::wstring::npos) << WideToUtf8(shown);
  EXPECT_NE(shown.find(L"O certificado digital selecionado est\u00e1 a 10 dia(s) de expirar. "
                       L"Favor providenciar sua renova\u00e7\u00e3o!"),
            std::wstring::npos)
      << WideToUtf8(shown);
  UiDriver quiet;  // a second warning would be a window without a step
  // The same certificate signs again; the driver with no steps expects no window this time.
  AssinaXML(cert, sha256, doc, L"r", L"", L"", L"");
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
  // At least 13 documents: 13 documents by two canonicalizers by two digests give the 52 runs of
  // the comment above.
  ASSERT_GE(corpus.size(), 13u);
  // The certificate chosen by CNPJ as typed with punctuation, and by its
  // serial as the certificate viewer shows it (bytes apart, a direction mark).
  std::wstring spaced = L"\u200e";
  // The serial is written with a left-to-right mark in front and a blank between pairs of hex
  // digits: the blank is added whenever the length so far is a multiple of 3, so a serial 0A1B2C
  // becomes the mark followed by "0A 1B 2C".
  for (wchar_t c : test::TestCertSerial(L"cnpj")) spaced += std::wstring(spaced.size() % 3 == 0 ? L" " : L"") + c;
  // The own canonicalizer's runs choose the certificate by CNPJ and the libxml2 runs by serial, so
  // both selectors are used on the whole corpus.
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
        // The old output is deleted so a failed run cannot leave the previous document to be read
        // as this run's.
        DeleteFileW(out.c_str());
        ASSERT_EQ(program.Run(L"sign in.xml " + doc.Element + L" out.xml --batch " + selectors[canon == cnQuarix ? 0 : 1] +
                              (hash == sha1 ? L" --sha1" : L"")),
                  0u)
            << program.Err();
        const std::string bytes = test::ReadAll(out);
        // Both are decoded so the detected encodings can be compared; the decoded text of the
        // output is what the in-process check verifies.
        const TXmlText in = DecodeXml(std::vector<std::uint8_t>(doc.Bytes.begin(), doc.Bytes.end()));
        const TXmlText signedDoc = DecodeXml(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(signedDoc.Encoding, in.Encoding);
        // The bytes up to the end of the declaration are those of the input.
        size_t prolog = doc.Bytes.find(in.Encoding == TXmlEncoding::Utf16LE ? std::string("?\0>\0", 4) : "?>");
        // Only a declaration end found in the first 200 bytes is compared; a document without a
        // declaration skips the check.
        if (prolog != std::string::npos && prolog < 200) {
          EXPECT_EQ(bytes.substr(0, prolog), doc.Bytes.substr(0, prolog));
        }
        // The Id is read from the input text, so the expected reference follows each document of
        // the corpus.
        EXPECT_NE(signedDoc.Text.find(L"<Reference URI=\"#" + IdOfElement(in.Text, doc.Element) + L"\">"),
                  std::wstring::npos);
        KeepBytesForVerifier(name, bytes);

        std::vector<std::wstring> report;
        EXPECT_TRUE(VerificaXML(signedDoc.Text, report)) << WideToUtf8(report.empty() ? L"" : report[0]);
        const std::string tampered = Tampered(bytes);
        report.clear();
        // The tampered bytes are decoded as well, since the character was changed in the output's
        // own encoding.
        EXPECT_FALSE(VerificaXML(DecodeXml(std::vector<std::uint8_t>(tampered.begin(), tampered.end())).Text, report));
        // Exactly one report line is expected: the single signature, failing on its digest.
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

  // The list prints each certificate's serial and, for the CNPJ certificate, the formatted CNPJ
  // and the name separated by a tab.
  EXPECT_EQ(program.Run(L"list"), 0u);
  EXPECT_NE(program.Out().find(WideToUtf8(test::TestCertSerial(L"cnpj"))), std::string::npos) << program.Out();
  EXPECT_NE(program.Out().find("11.222.333/0001-81\tEMPRESA MODELO LTDA"), std::string::npos) << program.Out();

  // Without --uri the reference is "#" and the element's Id.
  for (const wchar_t* hash : {L"", L" --sha1"}) {
    // Both passes write the same out.xml, so after the loop it holds the SHA-1 signature, which is
    // read again later for the signature value check.
    const std::wstring out = folder + L"out.xml";
    ASSERT_EQ(program.Run(L"sign \"" + folder + L"in.xml\" infNFe \"" + out + L"\" --serial " +
                          test::TestCertSerial(L"cnpj") + hash),
              0u)
        << program.Err();
    std::wstring signedXml = Utf8ToWide(test::ReadAll(out));
    EXPECT_NE(signedXml.find(std::wstring(L"<Reference URI=\"#") + kId + L"\">"), std::wstring::npos);
    // *hash is zero for the empty option, so the pass without a digest option is named sha256.
    KeepForVerifier(std::wstring(L"qrxsign") + (*hash ? L"-sha1" : L"-sha256"), signedXml);
  }
  EXPECT_EQ(test::ReadAll(folder + L"in.xml"), WideToUtf8(kFiscal));  // the input stays as it was

  // "-" for both streams; --uri "" references the whole document, which the
  // root element is.
  const std::string root = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"a\"><xNome>EMPRESA</xNome>"
                           "</infNFe><Signature/></NFe>";
  // Each "-" stands for a standard stream: the document comes from Run's input and the signed one
  // goes to Out().
  ASSERT_EQ(program.Run(L"sign - NFe - --uri \"\" --batch --cnpj 11222333000181", root), 0u) << program.Err();
  EXPECT_NE(program.Out().find("<Reference URI=\"\">"), std::string::npos) << program.Out();
  // rfind starting at 0 only matches at position 0, so the output must begin with the root exactly
  // as given, with no declaration added.
  EXPECT_EQ(program.Out().rfind("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"a\">", 0), 0u);
  // Kept before the next Run overwrites Out().
  const std::string whole = program.Out();
  // Without --uri and without an Id: the whole document too, with a word on it.
  ASSERT_EQ(program.Run(L"sign - NFe - --batch --cnpj 11222333000181", root), 0u) << program.Err();
  EXPECT_NE(program.Out().find("<Reference URI=\"\">"), std::string::npos) << program.Out();
  EXPECT_NE(program.Err().find("aviso: o elemento NFe n\xc3\xa3o tem Id; a refer\xc3\xaancia \xc3\xa9 o documento "
                               "inteiro (URI \"\")."),
            std::string::npos)
      << program.Err();
  // The same output is also verified in-process through QRXSign.exe below; this copy feeds the
  // outside verifier.
  KeepBytesForVerifier(L"qrxsign-whole-document", whole);
  test::WriteAll(folder + L"whole.xml", whole);
  EXPECT_EQ(program.Run(L"verify whole.xml"), 0u) << program.Err();
  EXPECT_NE(program.Out().find("Assinatura 1: v\xc3\xa1lida (refer\xc3\xaancia \"\"; certificado: EMPRESA MODELO LTDA"),
            std::string::npos)
      << program.Out();
  // The tampered copy changes EMPRESA inside the root, which the reference "" covers, so verify
  // exits 1 and names the digest.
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
  // Offset 20 is the fifth character of the value, after the 16-character "<SignatureValue>" tag;
  // swapping A and B keeps it base64 and leaves every digest intact, so only the signature value
  // fails.
  changed[value + 20] = changed[value + 20] == 'A' ? 'B' : 'A';
  EXPECT_EQ(program.Run(L"verify -", changed), 1u);
  EXPECT_NE(program.Err().find("Assinatura 1: SignatureValue n\xc3\xa3o confere"), std::string::npos) << program.Err();
  // A document without any Signature gives exit code 1 and its own message.
  EXPECT_EQ(program.Run(L"verify -", "<a/>"), 1u);
  EXPECT_NE(program.Err().find("Nenhuma assinatura encontrada no XML."), std::string::npos) << program.Err();

  // Serial 00 matches no certificate; the run must fail with exit code 1 and leave no output file
  // behind.
  EXPECT_EQ(program.Run(L"sign \"" + folder + L"in.xml\" infNFe \"" + folder + L"x.xml\" --serial 00"), 1u);
  EXPECT_NE(program.Err().find("nenhum certificado com s\xc3\xa9rie 00"), std::string::npos) << program.Err();
  EXPECT_FALSE(FileExists(folder + L"x.xml"));
}

TEST_F(Signing, QRXSignHelpAndCommandLineErrors) {
  QRXSignProgram program;
  ASSERT_TRUE(program.ok());
  // Both help spellings exit 0 and print the usage, the list of exit codes and code 2 for an
  // invalid command line.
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
  // Every malformed command line exits 2 and the error stream names what is wrong.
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

  // The CPF is given with punctuation; the certificate it selects is ten days from expiry, so in
  // batch mode the warning goes to the error stream with the "QRXSign: " prefix and the signing
  // still succeeds.
  ASSERT_EQ(program.Run(L"sign in.xml e out.xml --batch --cpf 390.533.447-05"), 0u) << program.Err();
  EXPECT_NE(program.Err().find("QRXSign: O certificado digital selecionado est\xc3\xa1 a 10 dia(s) de expirar."),
            std::string::npos)
      << program.Err();

  const std::wstring expired = L"--serial " + test::TestCertSerial(L"expirado");
  // An expired certificate is refused with exit code 1, and the message gives its end date and the
  // option that allows it.
  EXPECT_EQ(program.Run(L"sign in.xml e out.xml --batch " + expired), 1u);
  EXPECT_NE(program.Err().find("venceu em"), std::string::npos) << program.Err();
  EXPECT_NE(program.Err().find("use --allow-expired"), std::string::npos) << program.Err();
  EXPECT_EQ(program.Run(L"sign in.xml e out.xml --batch --allow-expired " + expired), 0u) << program.Err();

  // By thumbprint, with blanks as the certificate viewer shows it.
  BYTE hash[20];
  // size starts as the buffer size; the call writes back the length it stored, 20 bytes for SHA-1.
  DWORD size = sizeof(hash);
  ASSERT_TRUE(CertGetCertificateContextProperty(store_.Context(L"cpf"), CERT_SHA1_HASH_PROP_ID, hash, &size));
  std::wstring thumbprint;
  // Each byte becomes two lowercase hex digits and a blank, so the value also ends in a blank; the
  // quotes keep it one argument.
  for (DWORD i = 0; i < size; ++i) thumbprint += Format(L"%02x ", hash[i]);
  ASSERT_EQ(program.Run(L"sign in.xml e - --batch --thumbprint \"" + thumbprint + L"\""), 0u) << program.Err();
  // The signed document written to standard output is fed straight back as verify's input.
  ASSERT_EQ(program.Run(L"verify -", program.Out()), 0u) << program.Err();
  EXPECT_NE(program.Out().find("certificado: JOANA PEREIRA"), std::string::npos) << program.Out();

  // The CPF without punctuation selects among certificates of one holder; the certificate name in
  // verify's report shows which one was taken.
  ASSERT_EQ(program.Run(L"sign in.xml e - --batch --cpf 11144477735"), 0u) << program.Err();
  ASSERT_EQ(program.Run(L"verify -", program.Out()), 0u) << program.Err();
  EXPECT_NE(program.Out().find("certificado: CARLOS SOUZA"), std::string::npos) << program.Out();
}

// ---------------------------------------------------------------------------
// Documents of the fiscal layouts, made here: lots, events, inutilização and
// NFS-e, each holding EMPRESA inside the first element it signs.

constexpr const wchar_t* kDsig = L"http://www.w3.org/2000/09/xmldsig#";
// Two different Ids, used for the first and second NFe of a lot.
const std::wstring kNfe1 = L"NFe35240111222333000181550010000001231000001238";
const std::wstring kNfe2 = L"NFe35240111222333000181550010000001241000001243";

// One NFe whose infNFe has the given Id and number, followed by the given placeholder text, the
// self-closing form by default.
std::wstring NFe(const std::wstring& id, const wchar_t* number, const wchar_t* placeholder = L"<Signature/>") {
  return L"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"" + id +
         L"\" versao=\"4.00\"><ide><cUF>35</cUF><nNF>" + number +
         L"</nNF></ide><emit><CNPJ>11222333000181</CNPJ><xNome>EMPRESA MODELO LTDA</xNome></emit></infNFe>" +
         placeholder + L"</NFe>";
}

// A lot of two NFe, the second with the open-and-close placeholder so both forms appear; passing
// kNfe1 as id2 gives both the same Id, for the ambiguous-reference case.
std::wstring EnviNFe(const std::wstring& id2 = kNfe2) {
  return L"<enviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>1</idLote>"
         L"<indSinc>0</indSinc>" +
         NFe(kNfe1, L"123") + NFe(id2, L"124", L"<Signature></Signature>") + L"</enviNFe>";
}

// seq ends the infEvento Id and fills nSeqEvento, so the two events of a lot differ only there.
std::wstring Evento(const wchar_t* seq) {
  return std::wstring(L"<evento versao=\"1.00\"><infEvento Id=\"ID110110352401112223330001815500100000012310000012") +
         seq + L"\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ>"
         L"<chNFe>35240111222333000181550010000001231000001238</chNFe><tpEvento>110110</tpEvento><nSeqEvento>" +
         seq + L"</nSeqEvento><detEvento versao=\"1.00\"><descEvento>Carta de Correcao</descEvento>"
         L"<xCorrecao>EMPRESA corrige o endereco do destinatario</xCorrecao></detEvento></infEvento><Signature/>"
         L"</evento>";
}

std::wstring EnvEvento() {
  return L"<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>" + Evento(L"1") +
         Evento(L"2") + L"</envEvento>";
}

const std::wstring kInutId = L"ID35241122233300018155001000000010000000010";
// why is the xJust text; it holds EMPRESA for the tampered copy and is what the forged copy below
// changes.
std::wstring InfInut(const wchar_t* why) {
  return L"<infInut Id=\"" + kInutId + L"\"><tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>24</ano>"
         L"<CNPJ>11222333000181</CNPJ><mod>55</mod><serie>1</serie><nNFIni>10</nNFIni><nNFFin>10</nNFFin>"
         L"<xJust>" + why + L"</xJust></infInut>";
}

// Counts the report lines that contain ": válida (", the text a valid signature's line carries.
int ValidSignatures(const std::vector<std::wstring>& report) {
  return static_cast<int>(std::count_if(report.begin(), report.end(), [](const std::wstring& line) {
    return line.find(L": v\u00e1lida (") != std::wstring::npos;
  }));
}

// Joins the report with one line break per entry, for failure messages.
std::wstring Joined(const std::vector<std::wstring>& report) {
  std::wstring all;
  for (const auto& line : report) all += line + L"\n";
  return all;
}

// Every infNFe of an enviNFe lot and every infEvento of an envEvento in one
// call, each into its own placeholder, with both canonicalizers; the n-th
// element alone, by position or by the Id in its reference.
TEST_F(Signing, EveryElementOfALotInOneCall) {
  TCertificado& cert = Cert(L"cnpj");
  const struct {
    const wchar_t* name;
    std::wstring xml;
    const wchar_t* element;
  } lots[] = {{L"envinfe", EnviNFe(), L"infNFe"}, {L"envevento", EnvEvento(), L"infEvento"}};
  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    CertConfig().SetValues(cryCAPI, canon, false);
    for (const auto& lot : lots) {
      const std::wstring name = Format(L"lote-%ls-%ls", lot.name, canon == cnQuarix ? L"own" : L"libxml2");
      SCOPED_TRACE(WideToUtf8(name));
      TSignRequest all;
      all.Element = lot.element;
      // All signs every matching element in one call, each into the placeholder that follows it.
      all.All = true;
      const std::wstring out = AssinaXMLElementos(cert, sha1, lot.xml, all, L"");
      std::vector<std::wstring> report;
      EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
      // Each lot holds two elements to sign, so exactly two signatures must be valid.
      EXPECT_EQ(ValidSignatures(report), 2) << WideToUtf8(Joined(report));
      EXPECT_EQ(out.find(L"<Signature/>"), std::wstring::npos);
      EXPECT_EQ(out.find(L"<Signature></Signature>"), std::wstring::npos);
      KeepForVerifier(name, out);
    }
  }

  CertConfig().SetValues(cryCAPI, cnLibXML2, false);
  // The second NFe by its Id, and by its position: the same document, with
  // the signature after the second infNFe and the first placeholder as it was.
  const std::wstring byUri = AssinaXML(cert, sha1, EnviNFe(), L"infNFe", L"#" + kNfe2, L"", L"");
  TSignRequest second;
  second.Element = L"infNFe";
  // Index counts from 1, so 2 is the second infNFe; the result must equal signing by the reference
  // "#" + kNfe2.
  second.Index = 2;
  EXPECT_EQ(AssinaXMLElementos(cert, sha1, EnviNFe(), second, L""), byUri);
  // The first NFe keeps its self-closing placeholder, unsigned.
  EXPECT_NE(byUri.find(L"</infNFe><Signature/></NFe>"), std::wstring::npos);
  EXPECT_NE(byUri.find(L"<Reference URI=\"#" + kNfe2 + L"\">"), std::wstring::npos);
  EXPECT_NE(byUri.find(L"</emit></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                       L"<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                       L"<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#" +
                       kNfe2),
            std::wstring::npos);
  std::vector<std::wstring> report;
  EXPECT_TRUE(VerificaXML(byUri, report)) << WideToUtf8(Joined(report));
  // Its changed copy changes the second NFe, the one signed.
  test::WriteAll(SignedFolder() + L"lote-segunda-nfe.xml", WideToUtf8(byUri));
  std::wstring changed = byUri;
  // rfind takes the last EMPRESA, which is in the second NFe; the one in the first NFe is not
  // signed, so changing it would not break the signature.
  changed[changed.rfind(L"EMPRESA")] = L'F';
  test::WriteAll(SignedFolder() + L"lote-segunda-nfe.tampered.xml", WideToUtf8(changed));

  // References that name nothing, or more than one element, are refused.
  const struct {
    std::wstring xml, uri;
    int index;
    std::wstring message;
  } refused[] = {
      {EnviNFe(), L"#NFe000", 0,
       L"Nenhum elemento do XML tem o Id \"NFe000\" da refer\u00eancia \"#NFe000\"."},
      {EnviNFe(kNfe1), L"#" + kNfe1, 0,
       L"O Id \"" + kNfe1 + L"\" aparece em 2 elementos do XML: a refer\u00eancia \"#" + kNfe1 +
           L"\" seria amb\u00edgua."},
      {EnviNFe(), L"", 3, L"O XML tem 2 elemento(s) infNFe; n\u00e3o h\u00e1 o de n\u00famero 3."},
      {EnviNFe(), L"#" + kNfe1.substr(0, 10), 0,
       L"Nenhum elemento do XML tem o Id \"" + kNfe1.substr(0, 10) + L"\" da refer\u00eancia \"#" +
           kNfe1.substr(0, 10) + L"\"."},
  };
  // The cases: an Id that no element has, an Id shared by both NFe, a position past the two
  // elements, and the first ten characters of kNfe1, which must not match because an Id is
  // compared whole.
  for (const auto& r : refused) {
    SCOPED_TRACE(WideToUtf8(r.message));
    TSignRequest request;
    request.Element = L"infNFe";
    // An empty uri turns on AutoURI, so only the case with index 3 chooses by position; the others
    // give index 0 and a reference.
    request.AutoURI = r.uri.empty();
    request.URI = r.uri;
    request.Index = r.index;
    EXPECT_EQ(MessageOf([&] { AssinaXMLElementos(cert, sha1, r.xml, request, L""); }), r.message);
  }
}

// A signed infInut copied into another element while the real one says
// something else (two elements with one Id), or moved away from its
// Signature: the check refuses both and says why.
TEST_F(Signing, VerifyRefusesAWrappedSignature) {
  TCertificado& cert = Cert(L"cnpj");
  CertConfig().SetValues(cryCAPI, cnQuarix, false);
  const std::wstring doc = L"<inutNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" +
                           InfInut(L"EMPRESA pulou a numeracao por erro do sistema") + L"<Signature/></inutNFe>";
  const std::wstring out = AssinaXML(cert, sha1, doc, L"infInut", L"#" + kInutId, L"", L"");
  std::vector<std::wstring> report;
  ASSERT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
  KeepForVerifier(L"inutilizacao", out);

  // 10 is the length of "</infInut>", so end is just past the closing tag and the substring is the
  // whole signed element.
  const size_t begin = out.find(L"<infInut "), end = out.find(L"</infInut>") + 10;
  const std::wstring original = out.substr(begin, end - begin);
  // The forged copy keeps the same Id but says something else; only the original text matches the
  // digest.
  const std::wstring forged = ReplaceAll(original, L"EMPRESA pulou", L"EMPRESA cancelou");
  std::wstring wrapped = out;
  // The original goes into an <extensao> wrapper and the forged copy takes its place, so the Id
  // now appears on two elements.
  wrapped.replace(begin, end - begin, L"<extensao>" + original + L"</extensao>" + forged);
  report.clear();
  EXPECT_FALSE(VerificaXML(wrapped, report));
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], L"Assinatura 1: refer\u00eancia \"#" + kInutId +
                           L"\": o Id aparece em 2 elementos do documento (elemento copiado para envolver a "
                           L"assinatura?); a refer\u00eancia \u00e9 amb\u00edgua.");
  // Kept as a tampered file, so the outside verifier has to refuse it too.
  test::WriteAll(SignedFolder() + L"inutilizacao-envolvida.tampered.xml", WideToUtf8(wrapped));

  std::wstring moved = out;
  // Here the forged copy loses its Id: the Id is unique again, but the element it names now sits
  // inside <extensao>, away from the Signature.
  moved.replace(begin, end - begin,
                L"<extensao>" + original + L"</extensao>" + ReplaceAll(forged, L" Id=\"" + kInutId + L"\"", L""));
  report.clear();
  EXPECT_FALSE(VerificaXML(moved, report));
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], L"Assinatura 1: refer\u00eancia \"#" + kInutId +
                           L"\": o elemento referenciado n\u00e3o \u00e9 o elemento a que a assinatura pertence (a "
                           L"assinatura deve estar dentro dele ou depois dele, no mesmo elemento pai).");
}

// An NFS-e whose elements carry the prefix ns2: the element is named with or
// without it, and both canonicalizers sign it.
TEST_F(Signing, PrefixedNfseWithBothCanonicalizers) {
  TCertificado& cert = Cert(L"cnpj");
  const std::wstring doc =
      L"<ns2:EnviarLoteRpsSincronoEnvio xmlns:ns2=\"http://www.abrasf.org.br/nfse.xsd\">"
      L"<ns2:LoteRps Id=\"Lote9\" versao=\"2.04\"><ns2:NumeroLote>9</ns2:NumeroLote><ns2:ListaRps><ns2:Rps>"
      L"<ns2:InfDeclaracaoPrestacaoServico Id=\"Rps9\"><ns2:Competencia>2024-01-10</ns2:Competencia>"
      L"<ns2:Prestador><ns2:RazaoSocial>EMPRESA MODELO LTDA</ns2:RazaoSocial></ns2:Prestador>"
      L"</ns2:InfDeclaracaoPrestacaoServico><Signature/></ns2:Rps></ns2:ListaRps></ns2:LoteRps>"
      L"</ns2:EnviarLoteRpsSincronoEnvio>";
  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    // The qualified name and the local name must both find the same element.
    for (const wchar_t* element : {L"ns2:InfDeclaracaoPrestacaoServico", L"InfDeclaracaoPrestacaoServico"}) {
      CertConfig().SetValues(cryCAPI, canon, false);
      const std::wstring name =
          Format(L"nfse-ns2-%ls-%ls", canon == cnQuarix ? L"own" : L"libxml2", element[3] == L':' ? L"qname" : L"local");
      SCOPED_TRACE(WideToUtf8(name));
      TSignRequest request;
      request.Element = element;
      const std::wstring out = AssinaXMLElementos(cert, sha1, doc, request, L"");
      // The Signature goes right after the closing tag, without a prefix, in the XML-Signature
      // namespace.
      EXPECT_NE(out.find(L"</ns2:InfDeclaracaoPrestacaoServico><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"),
                std::wstring::npos);
      std::vector<std::wstring> report;
      EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
      KeepForVerifier(name, out);
    }
  }
}

// A signature as other tools write it, indented, over the document as it
// stands (nothing removed); it takes the place of the comment `marker`.
std::wstring SignLikeAnotherTool(TCertificado& cert, const std::wstring& doc, const std::wstring& element,
                                 const std::wstring& id, const std::wstring& marker) {
  std::string digest;
  // The digest is taken over the element as CanonQuarix gives it from the document before the
  // signature is placed.
  cert.CalculaHash(CanonQuarix(doc, element), sha1, digest, L"", false);
  // The template keeps CR, LF and tabs, and VALUE marks where the signature value goes once
  // SignedInfo is in place.
  const std::wstring signature =
      std::wstring(L"<Signature xmlns=\"") + kDsig + L"\">\r\n\t<SignedInfo>\r\n"
      L"\t\t<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\r\n"
      L"\t\t<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>\r\n"
      L"\t\t<Reference URI=\"#" + id + L"\">\r\n\t\t\t<Transforms>\r\n"
      L"\t\t\t\t<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\r\n"
      L"\t\t\t\t<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\r\n"
      L"\t\t\t</Transforms>\r\n\t\t\t<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>\r\n"
      L"\t\t\t<DigestValue>" + Utf8ToWide(digest) + L"</DigestValue>\r\n\t\t</Reference>\r\n\t</SignedInfo>\r\n"
      L"\t<SignatureValue>VALUE</SignatureValue>\r\n\t<KeyInfo>\r\n\t\t<X509Data>\r\n\t\t\t<X509Certificate>" +
      TCertificados::CertToDERBase64(cert.CertCtx()) + L"</X509Certificate>\r\n\t\t</X509Data>\r\n\t</KeyInfo>\r\n"
      L"</Signature>";
  // The signature takes the place of the comment marker, so it sits where the marker was.
  const std::wstring placed = ReplaceAll(doc, marker, signature);
  std::string value;
  // The value is computed over SignedInfo as it stands in the placed document, which already holds
  // the digest.
  cert.CalculaHash(CanonQuarix(placed, L"SignedInfo"), sha1, value, L"", true);
  // Putting the value in afterwards leaves SignedInfo, and so the signed content, unchanged.
  return ReplaceAll(placed, L"VALUE", Utf8ToWide(value));
}

// A lot whose Rps was signed before, indented, by another tool: signing the
// LoteRps leaves the Rps and its signature byte for byte, and both verify.
TEST_F(Signing, PresignedRpsKeepsItsSignatureWhenTheLotIsSigned) {
  TCertificado& cert = Cert(L"cnpj");
  CertConfig().SetValues(cryCAPI, cnQuarix, false);
  const std::wstring infRps =
      L"<InfDeclaracaoPrestacaoServico Id=\"Rps7\">\r\n"
      L"\t\t\t\t\t<Competencia>2024-01-10</Competencia>\r\n"
      L"\t\t\t\t\t<Discriminacao>Servico prestado pela EMPRESA\r\nem janeiro\t(parcela 1)</Discriminacao>\r\n"
      L"\t\t\t\t</InfDeclaracaoPrestacaoServico>";
  const std::wstring doc = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           L"<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">\r\n"
                           L"\t<LoteRps Id=\"Lote7\" versao=\"2.04\">\r\n\t\t<NumeroLote>7</NumeroLote>\r\n"
                           L"\t\t<ListaRps>\r\n\t\t\t<Rps>\r\n\t\t\t\t" + infRps + L"\r\n\t\t\t\t<!--rps-->\r\n"
                           L"\t\t\t</Rps>\r\n\t\t</ListaRps>\r\n\t</LoteRps>\r\n\t<Signature/>\r\n"
                           L"</EnviarLoteRpsEnvio>\r\n";
  // The Rps is signed first, with its signature in place of the <!--rps--> comment.
  const std::wstring presigned = SignLikeAnotherTool(cert, doc, L"InfDeclaracaoPrestacaoServico", L"Rps7", L"<!--rps-->");
  std::vector<std::wstring> report;
  ASSERT_TRUE(VerificaXML(presigned, report)) << WideToUtf8(Joined(report));
  const size_t rpsSignature = presigned.find(L"<Signature xmlns=");
  // 12 is the length of "</Signature>"; the first closing tag in the document is the Rps
  // signature's, because the lot's placeholder is self-closing and comes later.
  const std::wstring rpsSigned = presigned.substr(rpsSignature, presigned.find(L"</Signature>") + 12 - rpsSignature);

  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    CertConfig().SetValues(cryCAPI, canon, false);
    const std::wstring name = Format(L"nfse-rps-assinado-lote-%ls", canon == cnQuarix ? L"own" : L"libxml2");
    SCOPED_TRACE(WideToUtf8(name));
    TSignRequest lot;
    lot.Element = L"LoteRps";
    const std::wstring out = AssinaXMLElementos(cert, sha1, presigned, lot, L"");
    // The Rps text, with its CR, LF and tabs, must stay byte for byte, and so must its signature.
    EXPECT_NE(out.find(infRps), std::wstring::npos);
    EXPECT_NE(out.find(rpsSigned), std::wstring::npos);
    // Outside the signed Rps the line breaks and indentation are removed, so the Rps follows
    // NumeroLote, ListaRps and Rps directly.
    EXPECT_NE(out.find(L"<NumeroLote>7</NumeroLote><ListaRps><Rps>" + infRps + L"<Signature xmlns="), std::wstring::npos);
    report.clear();
    EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
    // Two valid signatures: the Rps's original one and the new one on LoteRps.
    EXPECT_EQ(ValidSignatures(report), 2) << WideToUtf8(Joined(report));
    KeepForVerifier(name, out);
  }
}

// The placeholder is an element of the document: a <Signature/> in a comment
// or a CDATA section is text, and every written form of an empty Signature
// (with or without the XML-Signature prefix) is taken, only where it belongs.
TEST_F(Signing, PlaceholderIsFoundInTheStructure) {
  TCertificado& cert = Cert(L"cnpj");
  CertConfig().SetValues(cryCAPI, cnQuarix, false);
  const std::wstring comment = L"<!-- modelo: <Signature></Signature> -->";
  const std::wstring cdata = L"<obs><![CDATA[<Signature/>]]></obs>";
  const wchar_t* forms[] = {L"<Signature/>", L"<Signature />", L"<Signature></Signature>",
                            L"<Signature>\r\n</Signature>",
                            L"<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>",
                            L"<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"></Signature>"};
  int n = 0;
  for (const wchar_t* form : forms) {
    SCOPED_TRACE(WideToUtf8(form));
    // The comment comes before infNFe and the CDATA section sits inside it, so a plain text search
    // for the placeholder would hit them first.
    const std::wstring doc = L"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + comment + L"<infNFe Id=\"" + kNfe1 +
                             L"\"><xNome>EMPRESA</xNome>" + cdata + L"</infNFe>" + form + L"</NFe>";
    const std::wstring out = AssinaXML(cert, sha1, doc, L"infNFe", L"#" + kNfe1, L"", L"");
    // The comment is left where it was, in front of infNFe.
    EXPECT_NE(out.find(comment + L"<infNFe"), std::wstring::npos);
    EXPECT_NE(out.find(cdata + L"</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"),
              std::wstring::npos)
        << WideToUtf8(out.substr(0, 400));
    std::vector<std::wstring> report;
    EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
    // n numbers the files marcador-1 to marcador-6, one for each form.
    KeepForVerifier(Format(L"marcador-%d", ++n), out);
  }

  // A placeholder that belongs to another element is not taken.
  EXPECT_EQ(MessageOf([&] {
              AssinaXML(cert, sha1, L"<r>\n<a Id=\"a1\">x</a><b><Signature/></b></r>", L"a", L"#a1", L"", L"");
            }),
            L"Nenhum marcador de assinatura vazio (<Signature/>) pertence ao elemento a (linha 2, coluna 1): o "
            L"marcador deve ser filho do elemento ou vir depois dele, dentro do mesmo elemento pai.");
  // A placeholder that exists only inside a comment counts as none.
  EXPECT_EQ(MessageOf([&] { AssinaXML(cert, sha1, L"<r><a Id=\"a1\">x</a><!--<Signature/>--></r>", L"a", L"#a1", L"", L""); }),
            L"Tag de assinatura Signature n\u00e3o encontrada no XML!");
}

// TAB, CR and LF leave the document, except inside CDATA sections; between
// the attributes of a tag they become blanks.
TEST_F(Signing, LineBreaksAndTabsOutsideCDataAreRemoved) {
  TCertificado& cert = Cert(L"cnpj");
  CertConfig().SetValues(cryCAPI, cnLibXML2, false);
  // Between Id and versao, CR, LF and two tabs sit inside the tag: each becomes a blank, giving
  // the four blanks expected below, while in content (EMPRESA\tMODELO, linha 1\r\nlinha 2) and
  // attribute values (a\tb) they are removed.
  const std::wstring doc = L"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n\t<infNFe Id=\"" + kNfe1 +
                           L"\"\r\n\t\tversao=\"4.00\">\r\n\t\t<xNome>EMPRESA\tMODELO</xNome>\r\n"
                           L"\t\t<infAdic obs=\"a\tb\"><infCpl>linha 1\r\nlinha 2</infCpl>"
                           L"<obsCont><![CDATA[texto\r\n\tcom quebra]]></obsCont></infAdic>\r\n"
                           L"\t</infNFe>\r\n\t<Signature/>\r\n</NFe>";
  const std::wstring out = AssinaXML(cert, sha1, doc, L"infNFe", L"#" + kNfe1, L"", L"");
  EXPECT_NE(out.find(L"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"" + kNfe1 +
                     L"\"    versao=\"4.00\"><xNome>EMPRESAMODELO</xNome><infAdic obs=\"ab\"><infCpl>linha 1linha 2"
                     L"</infCpl><obsCont><![CDATA[texto\r\n\tcom quebra]]></obsCont></infAdic></infNFe><Signature "),
            std::wstring::npos)
      << WideToUtf8(out.substr(0, 400));
  std::vector<std::wstring> report;
  EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
  KeepForVerifier(L"quebras-cdata", out);
}

// The tool: a whole lot in one run with the canonicalizer and the crypto
// library chosen for that run only; errors that say what is wrong, where;
// the version and the help.
TEST_F(Signing, QRXSignLotsOptionsAndErrors) {
  QRXSignProgram program;
  ASSERT_TRUE(program.ok());
  WriteCanonSetting(cnQuarix);
  test::WriteAll(program.Folder() + L"lote.xml", WideToUtf8(EnviNFe()));
  // Appended to each run so every run is in batch mode and selects the CNPJ certificate.
  const std::wstring cert = L" --batch --cnpj 11222333000181";
  // --canon and --crypto apply to this run only; the registry check below shows the stored
  // canonicalizer is still the own one.
  ASSERT_EQ(program.Run(L"sign lote.xml infNFe out.xml --all --sha1 --canon libxml2 --crypto capi" + cert), 0u)
      << program.Err();
  const std::string lot = test::ReadAll(program.Folder() + L"out.xml");
  ASSERT_EQ(program.Run(L"verify out.xml"), 0u) << program.Err();
  EXPECT_NE(program.Out().find("Assinatura 2: v\xc3\xa1lida (refer\xc3\xaancia \"#" + WideToUtf8(kNfe2)),
            std::string::npos)
      << program.Out();
  KeepBytesForVerifier(L"qrxsign-lote-all", lot);
  {
    TQRXRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly(CertConfigKey));
    EXPECT_EQ(reg.ReadInteger(L"CanonLib"), cnQuarix);  // the setting stays as it was
  }
  // --index 2 signs only the second infNFe and writes it to standard output.
  ASSERT_EQ(program.Run(L"sign lote.xml infNFe - --index 2 --sha1" + cert), 0u) << program.Err();
  EXPECT_NE(program.Out().find("</emit></infNFe><Signature xmlns="), std::string::npos);
  EXPECT_NE(program.Out().find("<Reference URI=\"#" + WideToUtf8(kNfe2) + "\">"), std::string::npos);

  const struct {
    const wchar_t* args;
    std::string input;
    std::string message;
  } failures[] = {
      {L"sign nada.xml infNFe out.xml", "",
       "QRXSign: N\xc3\xa3o foi poss\xc3\xadvel ler o arquivo \"nada.xml\": arquivo n\xc3\xa3o encontrado."},
      {L"sign - infNFe -", "<NFe>\n<infNFe Id=\"a\">\n<x>1</y>\n</infNFe><Signature/></NFe>",
       "QRXSign: XML inv\xc3\xa1lido na linha 3, coluna 5: marca de fim </y> n\xc3\xa3o corresponde a <x> (aberta "
       "na linha 3, coluna 1)."},
      {L"sign - infNFe -",
       "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><NFe>&b;</NFe>",
       "QRXSign: DTD n\xc3\xa3o permitido (linha 1, coluna 22)"},
      {L"sign - infNFe -", "<?xml version=\"1.0\" encoding=\"EBCDIC-XYZ\"?><NFe/>",
       "QRXSign: Codifica\xc3\xa7\xc3\xa3o do XML n\xc3\xa3o suportada: EBCDIC-XYZ."},
      {L"sign lote.xml infNFe - --uri #NFe000", "",
       "QRXSign: Nenhum elemento do XML tem o Id \"NFe000\" da refer\xc3\xaancia \"#NFe000\"."},
  };
  // These runs fail on the document itself and exit 1, unlike the refused options below, which
  // exit 2; each message carries the "QRXSign: " prefix.
  for (const auto& f : failures) {
    SCOPED_TRACE(WideToUtf8(f.args));
    EXPECT_EQ(program.Run(f.args + cert, f.input), 1u);
    EXPECT_NE(program.Err().find(f.message), std::string::npos) << program.Err();
  }
  // The files a and b do not exist, yet these combinations exit 2, so the options are refused
  // before any file is read.
  const struct {
    const wchar_t* args;
    const char* message;
  } wrong[] = {
      {L"sign a e b --all --index 2", "use --all ou --index, n\xc3\xa3o os dois."},
      {L"sign a e b --index 0", "--index precisa de um n\xc3\xbamero a partir de 1."},
      {L"sign a e b --canon msxml", "--canon precisa de own ou libxml2."},
      {L"sign a e b --crypto openssl", "--crypto precisa de capi ou cng."},
      {L"sign a e b --uri #x --all", "--uri indica um s\xc3\xb3 elemento"},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(WideToUtf8(w.args));
    EXPECT_EQ(program.Run(w.args), 2u);
    EXPECT_NE(program.Err().find(w.message), std::string::npos) << program.Err();
  }

  // The version line starts with "QRXSign " and contains a dot.
  EXPECT_EQ(program.Run(L"--version"), 0u);
  EXPECT_EQ(program.Out().rfind("QRXSign ", 0), 0u) << program.Out();
  EXPECT_NE(program.Out().find('.'), std::string::npos) << program.Out();
  EXPECT_EQ(program.Run(L"--help"), 0u);
  for (const char* listed : {"--uri URI", "--index N", "--all", "--id ID", "--sha1", "--sha256", "--canon own|libxml2",
                             "--crypto capi|cng", "--serial", "--cnpj", "--cpf", "--thumbprint", "--pin-stdin",
                             "--batch", "--allow-expired", "--version",
                             "NF-e, NFC-e, CT-e, MDF-e, eventos (envEvento) e inutiliza\xc3\xa7\xc3\xa3o (infInut): --sha1",
                             "eSocial e EFD-Reinf: --sha256", "exceto dentro de se\xc3\xa7\xc3\xb5" "es CDATA"})
    EXPECT_NE(program.Out().find(listed), std::string::npos) << listed;
}

// A 50 MB NF-e, made here, signed with each canonicalizer and checked. It has
// a CTest entry of its own (xmlsign_large), which alone enables it.
TEST_F(Signing, DISABLED_LargeNFeSignsWithBothCanonicalizers) {
  TCertificado& cert = Cert(L"cnpj");
  std::wstring doc = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                     L"<infNFe Id=\"" + kNfe1 + L"\" versao=\"4.00\">\r\n"
                     L"<emit><CNPJ>11222333000181</CNPJ><xNome>EMPRESA MODELO LTDA</xNome></emit>\r\n";
  // Items are appended until the text reaches 50 million characters; n fills nItem and the
  // six-digit, zero-padded cProd.
  for (int n = 1; doc.size() < 50u * 1000 * 1000; ++n) {
    doc += Format(L"\t<det nItem=\"%d\"><prod><cProd>%06d</cProd><cEAN>SEM GTIN</cEAN><xProd>Parafuso sextavado "
                  L"a&#231;o inox 3/8&quot; &amp; porca</xProd><NCM>73181500</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
                  L"<qCom>10.0000</qCom><vUnCom>0.2500000000</vUnCom><vProd>2.50</vProd></prod><imposto><ICMS><ICMS00>"
                  L"<orig>0</orig><CST>00</CST><vBC>2.50</vBC><pICMS>18.00</pICMS><vICMS>0.45</vICMS></ICMS00></ICMS>"
                  L"</imposto></det>\r\n",
                  n, n);
  }
  doc += L"</infNFe>\r\n<Signature/>\r\n</NFe>\r\n";
  for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
    SCOPED_TRACE(canon == cnQuarix ? "own" : "libxml2");
    CertConfig().SetValues(cryCAPI, canon, false);
    // GetTickCount counts milliseconds in a DWORD; the unsigned subtraction stays right across a
    // wrap of the counter.
    const DWORD start = GetTickCount();
    const std::wstring out = AssinaXML(cert, sha1, doc, L"infNFe", L"#" + kNfe1, L"", L"");
    const DWORD signedAt = GetTickCount();
    std::vector<std::wstring> report;
    EXPECT_TRUE(VerificaXML(out, report)) << WideToUtf8(Joined(report));
    EXPECT_EQ(ValidSignatures(report), 1);
    // The timings are only printed, not checked.
    std::printf("%s: %llu characters signed in %lu ms, verified in %lu ms\n", canon == cnQuarix ? "own" : "libxml2",
                static_cast<unsigned long long>(doc.size()), signedAt - start, GetTickCount() - signedAt);
  }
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
  // Exactly 12 files are expected: the signed documents and their tampered copies.
  ASSERT_EQ(names.size(), 12u);
  for (const std::wstring& name : names) {
    SCOPED_TRACE(WideToUtf8(name));
    const std::string bytes = test::ReadAll(folder + name);
    std::vector<std::wstring> report;
    const bool valid = VerificaXML(DecodeXml(std::vector<std::uint8_t>(bytes.begin(), bytes.end())).Text, report);
    ASSERT_FALSE(report.empty());
    // Names containing ".tampered." must fail on the digest; the others must verify and name the
    // signing certificate.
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
  // A configuration read with no stored key has the automatic choices and logging off.
  TCertConfig fresh;
  EXPECT_EQ(fresh.Crypto(), cryAuto);
  EXPECT_EQ(fresh.Canon(), cnAuto);
  EXPECT_FALSE(fresh.Log());

  fresh.SetValues(cryCAPI, cnLibXML2, true);
  fresh.SalvaConfig();
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(CertConfigKey));
  // SalvaConfig stores CAPI as 2, LibXML2 as 2 and logging on as 1.
  EXPECT_EQ(reg.ReadInteger(L"CryptoLib"), 2);
  EXPECT_EQ(reg.ReadInteger(L"CanonLib"), 2);
  EXPECT_EQ(reg.ReadInteger(L"Log"), 1);
  // A new instance reads the stored values back.
  TCertConfig again;
  EXPECT_EQ(again.Crypto(), cryCAPI);
  EXPECT_EQ(again.Canon(), cnLibXML2);
  EXPECT_TRUE(again.Log());

  // The certificates' hashing follows the process configuration.
  CertConfig().SetValues(cryCAPI, cnAuto, false);
  // The configured crypto library follows the process configuration, not the stored one.
  EXPECT_EQ(ConfiguredCryptoLib(), cryCAPI);
}

TEST(CertificateConfiguration, DialogSavesWhatWasChosen) {
  ConfigScope scope;
  UiDriver ui;
  // When the dialog opens, the callback checks its items and client size, picks CAPI (index 2) and
  // the own canonicalizer (index 1); then CheckDebug is ticked and OK pressed.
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
  // Configura returns true after OK and stores the choices both in the process configuration and
  // in the registry.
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
  // Choosing LibXML2 makes OK try to install it: the download fails, Cancel declines the retry, an
  // error is shown, and the dialog stays open until BtnCancel.
  ui.When(caption).Do([](WindowView& w) { w.As<TListComboBox>(L"ComboCanon")->SetItemIndex(2); }).Press(L"BtnOk");
  ui.When(L"Erro ao efetuar download do arquivo").Press(L"OK");
  ui.When(L"Erro ao instalar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.").Press(L"Cancel");
  ui.When(L"Erro ao instalar/carregar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o XMLs.").Press(L"OK");
  ui.When(caption).Press(L"BtnCancel");
  // Cancelled, Configura returns false: the canonicalizer stays automatic and no key is written.
  EXPECT_FALSE(CertConfig().Configura());
  // Restored right after the dialog, so later tests download from the default server.
  XmlLibraryEnvironment().Server = DownloadServer();
  EXPECT_EQ(CertConfig().Canon(), cnAuto);
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.KeyExists(CertConfigKey));
}

TEST(CanonicalizationLog, InputAndOutputFilesWithOneStamp) {
  ConfigScope scope;
  test::Sandbox logs;
  // The log folder is process-wide, so it is saved here and put back at the end.
  const std::wstring before = CanonLogFolder();
  CanonLogFolder() = logs.path();
  // With logging on, each Canonicaliza call writes its input and its output to two files.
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
  // 7 is the length of "-in.txt"; after sorting, "-in" comes before "-out" for the same stamp, so
  // names[0] is the input file and the stamp is what precedes it.
  const std::wstring stamp = names[0].substr(0, names[0].size() - 7);
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_EQ(names[0], stamp + L"-in.txt");
  EXPECT_EQ(names[1], stamp + L"-out.txt");
  EXPECT_EQ(test::ReadAll(logs.path() + names[0]), "<a><b>x</b></a>");
  EXPECT_EQ(test::ReadAll(logs.path() + names[1]), "<b>x</b>");

  // A log folder that is not there: the message, and the work goes on.
  CanonLogFolder() = logs.path() + L"missing\\";
  UiDriver ui;
  // The error dialog is acknowledged, and Canonicaliza still returns the canonical form.
  ui.When(L"Erro ao criar ou acessar diret\u00f3rio de log da canonicaliza\u00e7\u00e3o.").Press(L"OK");
  EXPECT_EQ(Canonicaliza(L"<a><b>x</b></a>", L"b"), "<b>x</b>");
  CanonLogFolder() = before;
}

}  // namespace
}  // namespace qrx
