// QRXSign: signs XML documents with a certificate of the user's store "My",
// checks their signatures, lists the certificates and shows the certificate
// configuration. The usage text (UsageText) is the reference of every
// command and option. Exit codes: 0 done (or every signature valid), 1
// failure (or a signature that does not verify; the reason on the error
// stream), 2 wrong command line.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cwctype>
#include <memory>
#include <utility>

#include "certificates/CertCrypto.h"
#include "certificates/CryptoBinding.h"
#include "certificates/QRXAssinaXML.h"
#include "certificates/QRXCertConfig.h"
#include "certificates/QRXCertificados.h"
#include "certificates/QRXLibXML2.h"
#include "certificates/QRXVerificaXML.h"
#include "certificates/QRXXmlText.h"
#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace {

using namespace qrx;

// The process exit codes returned by wmain and the commands: 0 done, 1 failed, 2 command-line
// error.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// GetConsoleMode succeeds only for a console, where wide text is written directly; a file or pipe
// gets UTF-8 bytes ending in "\n" instead of "\r\n".
void Print(DWORD which, const std::wstring& text) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring line = text + L"\r\n";
    WriteConsoleW(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    std::string bytes = WideToUtf8(text) + "\n";
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}
void Out(const std::wstring& text) { Print(STD_OUTPUT_HANDLE, text); }
void Err(const std::wstring& text) { Print(STD_ERROR_HANDLE, text); }

// Printed as-is by --help; the options it lists are the ones Sign parses.
constexpr const wchar_t* UsageText =
    L"Uso:\n"
    L"  QRXSign sign <entrada.xml> <elemento> <sa\u00edda.xml> [op\u00e7\u00f5es]\n"
    L"  QRXSign verify <arquivo.xml>\n"
    L"  QRXSign list\n"
    L"  QRXSign config\n"
    L"  QRXSign --help | /?\n"
    L"  QRXSign --version\n"
    L"\n"
    L"sign assina o <elemento> (o nome como est\u00e1 no XML, por exemplo infNFe ou\n"
    L"ns2:InfDeclaracaoPrestacaoServico; sem prefixo, vale tamb\u00e9m para o nome com prefixo)\n"
    L"e grava o documento assinado na sa\u00edda, na mesma codifica\u00e7\u00e3o. A assinatura vai no\n"
    L"marcador vazio <Signature/> (ou <Signature></Signature>, com ou sem prefixo do\n"
    L"namespace XML-DSig) que pertence ao elemento: filho dele ou, sen\u00e3o, o primeiro que\n"
    L"vem depois dele no mesmo elemento pai.\n"
    L"\"-\" no lugar de um arquivo \u00e9 a entrada ou a sa\u00edda padr\u00e3o.\n"
    L"  --uri URI          refer\u00eancia da assinatura: \"#Id\" assina o elemento com esse Id,\n"
    L"                     onde quer que esteja; \"\" assina o documento inteiro (o elemento\n"
    L"                     raiz). Sem ela, \"#\" e o Id do elemento.\n"
    L"  --index N          assina o N-\u00e9simo <elemento> do documento (o primeiro \u00e9 1)\n"
    L"  --all              assina cada <elemento> do documento, uma assinatura para cada\n"
    L"                     (um lote enviNFe, um lote de eventos)\n"
    L"  --id ID            Id do elemento Signature\n"
    L"  --sha1             RSA-SHA1 e resumo SHA-1\n"
    L"  --sha256           RSA-SHA256 e resumo SHA-256 (o padr\u00e3o)\n"
    L"  --canon own|libxml2  canonicalizador desta execu\u00e7\u00e3o (sem ela, o da configura\u00e7\u00e3o)\n"
    L"  --crypto capi|cng  biblioteca de criptografia desta execu\u00e7\u00e3o (sem ela, a da configura\u00e7\u00e3o)\n"
    L"  --serial N\u00daMERO    certificado pelo n\u00famero de s\u00e9rie (espa\u00e7os s\u00e3o aceitos)\n"
    L"  --cnpj CNPJ        certificado do CNPJ (com ou sem pontua\u00e7\u00e3o)\n"
    L"  --cpf CPF          certificado do CPF\n"
    L"  --thumbprint HASH  certificado pela impress\u00e3o digital SHA-1\n"
    L"                     sem nenhum deles, o certificado \u00e9 escolhido na janela de sele\u00e7\u00e3o\n"
    L"  --pin-stdin        l\u00ea o PIN do cart\u00e3o ou token da primeira linha da entrada padr\u00e3o\n"
    L"                     (no console, sem eco)\n"
    L"  --batch            nunca abre janela: exige a escolha do certificado por op\u00e7\u00e3o, o aviso\n"
    L"                     de vencimento vai para a sa\u00edda de erros e um cart\u00e3o que pede PIN\n"
    L"                     sem --pin-stdin \u00e9 um erro\n"
    L"  --allow-expired    aceita um certificado vencido (ou ainda n\u00e3o v\u00e1lido)\n"
    L"\n"
    L"Resumo que cada leiaute espera:\n"
    L"  NF-e, NFC-e, CT-e, MDF-e, eventos (envEvento) e inutiliza\u00e7\u00e3o (infInut): --sha1\n"
    L"  eSocial e EFD-Reinf: --sha256 (o padr\u00e3o)\n"
    L"  NFS-e: o que o munic\u00edpio pede (o padr\u00e3o ABRASF usa --sha1)\n"
    L"\n"
    L"Antes de assinar, TAB, CR e LF s\u00e3o retirados do documento inteiro (no texto, nos\n"
    L"valores de atributos, em coment\u00e1rios; entre os atributos de uma marca viram espa\u00e7o),\n"
    L"exceto dentro de se\u00e7\u00f5es CDATA e dentro do que outra assinatura do documento j\u00e1\n"
    L"cobre (o elemento referenciado e a pr\u00f3pria Signature), que ficam como est\u00e3o. O que\n"
    L"\u00e9 gravado \u00e9 o que foi assinado.\n"
    L"\n"
    L"verify confere todas as assinaturas do documento (o resumo de cada refer\u00eancia e o\n"
    L"SignatureValue com o certificado inclu\u00eddo; a confian\u00e7a no certificado n\u00e3o \u00e9 avaliada)\n"
    L"e diz qual refer\u00eancia ou valor n\u00e3o confere. Recusa um Id que aparece em mais de um\n"
    L"elemento e um elemento assinado que n\u00e3o \u00e9 aquele a que a assinatura pertence.\n"
    L"list mostra os certificados do usu\u00e1rio; config abre a configura\u00e7\u00e3o de certificados.\n"
    L"\n"
    L"C\u00f3digos de sa\u00edda: 0 conclu\u00eddo (verify: todas as assinaturas v\u00e1lidas),\n"
    L"1 falha (verify: assinatura inv\u00e1lida ou ausente), 2 linha de comando inv\u00e1lida.";

// Returns kUsage so callers can write return Usage(...) and end with exit code 2.
int Usage(const std::wstring& why) {
  Err(L"QRXSign: " + why);
  Err(L"Use QRXSign --help para ver as op\u00e7\u00f5es.");
  return kUsage;
}

// value is an automation date; 0 or a value that cannot be converted prints "-". Otherwise the
// result is day/month/year, for example 05/03/2025 14:07:09.
std::wstring DateTimeText(double value) {
  SYSTEMTIME t{};
  if (value == 0 || !VariantTimeToSystemTime(value, &t)) return L"-";
  return Format(L"%02u/%02u/%04u %02u:%02u:%02u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

// A tab-separated table with one header line and one row per certificate found in the user's
// store.
int List() {
  TCertificados certs(false, false, false);
  certs.Localiza(false, false, false, L"");
  Out(L"Tipo\tCNPJ/CPF\tEmitido para\tValidade\tEmitido por\tSerial");
  for (int i = 0; i < certs.Count(); ++i) {
    TCertificado* c = certs[i];
    Out(std::wstring(CertTypeText(c->Tipo())) + L"\t" + c->CPFCNPJ + L"\t" + c->Descricao + L"\t" +
        DateTimeText(c->ValidoFim) + L"\t" + c->Emissor + L"\t" + c->Serial);
  }
  return kOk;
}

// --- standard input and output ----------------------------------------------

std::vector<std::uint8_t> ReadAllInput() {
  // Reads until ReadFile fails or returns 0 bytes, which is the end of a pipe or file.
  std::vector<std::uint8_t> bytes;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::uint8_t buffer[65536];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got) bytes.insert(bytes.end(), buffer, buffer + got);
  return bytes;
}

// A failed file operation in the user's words, with the file's name.
std::wstring FileErrorText(DWORD code) {
  // Codes without their own text still show their number, for example "erro 5 do Windows" would
  // appear only for a code not listed.
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return L"arquivo n\u00e3o encontrado";
    case ERROR_PATH_NOT_FOUND: return L"pasta n\u00e3o encontrada";
    case ERROR_ACCESS_DENIED: return L"acesso negado";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return L"o arquivo est\u00e1 em uso por outro programa";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return L"disco cheio";
    case ERROR_INVALID_NAME: return L"nome de arquivo inv\u00e1lido";
    case ERROR_WRITE_PROTECT: return L"disco protegido contra grava\u00e7\u00e3o";
    default: return Format(L"erro %lu do Windows", static_cast<unsigned long>(code));
  }
}

std::vector<std::uint8_t> ReadDocument(const std::wstring& path) {
  // "-" reads the standard input to its end; any read failure other than EInOutError is passed on
  // unchanged.
  if (path == L"-") return ReadAllInput();
  try {
    return ReadFileBytes(path);
  } catch (const EInOutError& e) {
    throw Exception(L"N\u00e3o foi poss\u00edvel ler o arquivo \"" + path + L"\": " + FileErrorText(e.ErrorCode()) + L".");
  }
}

void WriteDocument(const std::wstring& path, const std::string& bytes) {
  if (path == L"-") {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    // A short write is treated as a failure as well as a failed call.
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
      throw Exception(L"Erro ao gravar na sa\u00edda padr\u00e3o: " + FileErrorText(GetLastError()) + L".");
    return;
  }
  // Written beside the destination and renamed, so a failure never leaves a
  // half-written document under the output name.
  const std::wstring part = path + L".part";
  // Builds the exception rather than throwing it, so each failure path can clean up first and then
  // throw.
  auto failed = [&](DWORD code) {
    return Exception(L"N\u00e3o foi poss\u00edvel gravar o arquivo \"" + path + L"\": " + FileErrorText(code) + L".");
  };
  try {
    WriteFileBytes(part, bytes.data(), bytes.size());
  } catch (const EInOutError& e) {
    // Removes the partial file, so a failed write leaves neither a .part file nor a changed
    // output.
    DeleteFileW(part.c_str());
    throw failed(e.ErrorCode());
  }
  // REPLACE_EXISTING overwrites an earlier output; WRITE_THROUGH makes the call return only after
  // the move is written to disk.
  if (!MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(part.c_str());
    throw failed(code);
  }
}

// The first line of the input stream; on a console typed without echo.
std::wstring ReadPinLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // On a console, echo is switched off but line input stays on, so ReadConsoleW returns when Enter
  // is pressed.
  if (GetConsoleMode(in, &mode)) {
    Err(L"PIN: ");
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
    std::wstring line;
    wchar_t buffer[256];
    DWORD got = 0;
    while (ReadConsoleW(in, buffer, 256, &got, nullptr) && got) {
      line.append(buffer, got);
      if (line.find(L'\n') != std::wstring::npos) break;
    }
    // The saved mode is restored, and the empty Err line moves the cursor to a new line, because
    // the Enter key was not echoed.
    SetConsoleMode(in, mode);
    Err(L"");
    SecureZeroMemory(buffer, sizeof(buffer));
    // Everything from the first CR or LF onward is dropped.
    return line.substr(0, line.find_first_of(L"\r\n"));
  }
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::wstring pin = Utf8ToWide(line);
  // The UTF-8 copy is cleared; the caller is responsible for clearing the returned text.
  SecureZeroMemory(line.data(), line.size());
  return pin;
}

// --- choosing the certificate ------------------------------------------------

// Upper-case hex digits of a serial or thumbprint as the user typed or
// copied it (the certificate viewer shows blanks between the bytes and
// copies an invisible direction mark with them).
std::wstring HexOnly(const std::wstring& text) {
  // For example, "0a 1B:ff" gives "0A1BFF".
  std::wstring out;
  for (wchar_t c : text)
    if (iswxdigit(c)) out += static_cast<wchar_t>(towupper(c));
  return out;
}

// Accepts hex digits mixed with blanks, colons and the invisible marks listed here; any other
// character, such as the G in "12G4", rejects the text, and so does text with no digits at all.
bool IsHexText(const std::wstring& text) {
  for (wchar_t c : text)
    if (!iswxdigit(c) && !iswspace(c) && c != L':' && c != 0x200E && c != 0x200F && c != 0xFEFF) return false;
  return !HexOnly(text).empty();
}

// For example, "12.345.678/0001-90" gives the 14 digits 12345678000190.
std::wstring Digits(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c >= L'0' && c <= L'9') out += c;
  return out;
}

// 20 bytes give 40 upper-case hex characters, the same form HexOnly produces; an empty result
// never matches a given thumbprint.
std::wstring Thumbprint(PCCERT_CONTEXT context) {
  BYTE hash[20];
  DWORD size = sizeof(hash);
  if (!crypto::CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
  std::wstring out;
  for (DWORD i = 0; i < size; ++i) out += Format(L"%02X", hash[i]);
  return out;
}

// Each field is stored already normalized (hex digits or plain digits), so it can be compared
// directly with the certificate's values.
struct TChoice {
  std::wstring serial, cnpj, cpf, thumbprint;
  bool Given() const { return !serial.empty() || !cnpj.empty() || !cpf.empty() || !thumbprint.empty(); }
};

// The certificate of the store that fits every criterion given; of several,
// one valid now before the others, then the one that stays valid longest.
TCertificado* FindCertificate(TCertificados& certs, const TChoice& choice) {
  // Fills the store list before it is scanned; each empty criterion is skipped.
  certs.Localiza(false, false, false, L"");
  const double now = AgoraLocal();
  TCertificado* best = nullptr;
  auto better = [&](TCertificado* a, TCertificado* b) {
    // A certificate is valid now when ValidoIni <= now <= ValidoFim. A valid certificate beats one
    // that is not; otherwise the later ValidoFim wins, so of a certificate that expired last year
    // and one valid until next year, the second is chosen.
    bool va = !(now < a->ValidoIni) && !(now > a->ValidoFim), vb = !(now < b->ValidoIni) && !(now > b->ValidoFim);
    if (va != vb) return va;
    return a->ValidoFim > b->ValidoFim;
  };
  for (int i = 0; i < certs.Count(); ++i) {
    TCertificado* c = certs[i];
    const std::wstring digits = Digits(c->CPFCNPJ);
    if (!choice.serial.empty() && HexOnly(c->Serial) != choice.serial) continue;
    // The digit-count test keeps a CNPJ criterion from matching a CPF holder, and the other way
    // round.
    if (!choice.cnpj.empty() && !(digits.size() == 14 && digits == choice.cnpj)) continue;
    if (!choice.cpf.empty() && !(digits.size() == 11 && digits == choice.cpf)) continue;
    if (!choice.thumbprint.empty() && Thumbprint(c->CertCtx()) != choice.thumbprint) continue;
    // better is strict, so of two equal candidates the first one in the store stays.
    if (!best || better(c, best)) best = c;
  }
  return best;
}

// For example, "série 0A1B, CNPJ 12345678000190", used in the message shown when no certificate
// matches.
std::wstring ChoiceText(const TChoice& choice) {
  std::wstring text;
  auto add = [&](const wchar_t* what, const std::wstring& value) {
    if (!value.empty()) text += (text.empty() ? L"" : L", ") + std::wstring(what) + L" " + value;
  };
  add(L"s\u00e9rie", choice.serial);
  add(L"CNPJ", choice.cnpj);
  add(L"CPF", choice.cpf);
  add(L"impress\u00e3o digital", choice.thumbprint);
  return text;
}

// Installed as the message sink under --batch, so messages go to the error stream with the same
// prefix as other errors.
void ToErrorStream(const std::wstring& text) { Err(L"QRXSign: " + text); }

// --- sign ---------------------------------------------------------------------

int Sign(int argc, wchar_t** argv) {
  std::vector<std::wstring> positional;
  std::wstring id;
  std::wstring uri;
  bool uriGiven = false, pinStdin = false, batch = false, allowExpired = false, all = false;
  int index = 0;
  int canon = -1, crypto = -1;
  TChoice choice;
  TQRXSignHash hash = sha256;
  // argv[1] is "sign", so parsing starts at index 2; options and positional arguments can be given
  // in any order, and a later hash option overrides an earlier one.
  for (int i = 2; i < argc; ++i) {
    const std::wstring a = argv[i];
    // Takes the next argument as the option's value; returns false when the option is the last
    // argument.
    auto value = [&](std::wstring& to) {
      if (i + 1 >= argc) return false;
      to = argv[++i];
      return true;
    };
    std::wstring v;
    if (a == L"--sha1") {
      hash = sha1;
    } else if (a == L"--sha256") {
      hash = sha256;
    } else if (a == L"--pin-stdin") {
      pinStdin = true;
    } else if (a == L"--batch") {
      batch = true;
    } else if (a == L"--allow-expired") {
      allowExpired = true;
    } else if (a == L"--uri") {
      if (!value(uri)) return Usage(L"falta o valor de --uri.");
      uriGiven = true;
    } else if (a == L"--id") {
      if (!value(id)) return Usage(L"falta o valor de --id.");
    } else if (a == L"--all") {
      all = true;
    } else if (a == L"--index") {
      // At most six digits, so stoi cannot overflow, and at least 1: "--index 0" is rejected and
      // "--index 007" gives 7.
      if (!value(v) || v.empty() || v.size() > 6 || Digits(v) != v || std::stoi(v) < 1)
        return Usage(L"--index precisa de um n\u00famero a partir de 1.");
      index = std::stoi(v);
    } else if (a == L"--canon") {
      if (!value(v) || (v != L"own" && v != L"libxml2")) return Usage(L"--canon precisa de own ou libxml2.");
      canon = v == L"own" ? cnQuarix : cnLibXML2;
    } else if (a == L"--crypto") {
      if (!value(v) || (v != L"capi" && v != L"cng")) return Usage(L"--crypto precisa de capi ou cng.");
      crypto = v == L"capi" ? cryCAPI : cryCNG;
    } else if (a == L"--serial" || a == L"--thumbprint") {
      if (!value(v) || !IsHexText(v)) return Usage(L"valor hexadecimal inv\u00e1lido em " + a + L".");
      (a == L"--serial" ? choice.serial : choice.thumbprint) = HexOnly(v);
    } else if (a == L"--cnpj") {
      if (!value(v) || Digits(v).size() != 14) return Usage(L"CNPJ inv\u00e1lido em --cnpj (14 d\u00edgitos).");
      choice.cnpj = Digits(v);
    } else if (a == L"--cpf") {
      if (!value(v) || Digits(v).size() != 11) return Usage(L"CPF inv\u00e1lido em --cpf (11 d\u00edgitos).");
      choice.cpf = Digits(v);
    } else if (a.size() > 2 && a.compare(0, 2, L"--") == 0) {
      return Usage(L"op\u00e7\u00e3o desconhecida: " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) return Usage(L"sign precisa de <entrada.xml> <elemento> <sa\u00edda.xml>.");
  const std::wstring& input = positional[0];
  const std::wstring& element = positional[1];
  const std::wstring& output = positional[2];
  // --uri names a single element, so it cannot be combined with --all or --index; --id cannot be
  // combined with --all.
  if (uriGiven && (all || index > 0))
    return Usage(L"--uri indica um s\u00f3 elemento: n\u00e3o combina com --all nem com --index.");
  if (all && index > 0) return Usage(L"use --all ou --index, n\u00e3o os dois.");
  if (all && !id.empty()) return Usage(L"--id d\u00e1 o Id de uma s\u00f3 assinatura: n\u00e3o combina com --all.");
  if (batch && !choice.Given())
    return Usage(L"--batch precisa de --serial, --cnpj, --cpf ou --thumbprint (sem janela de sele\u00e7\u00e3o).");

  // Under --batch, these three settings are made before anything else can open a window.
  if (batch) {
    SetMessageSink(&ToErrorStream);
    certcrypto::SetSilentKeyAccess(true);
    XmlLibraryEnvironment().Interactive = false;
  }
  // The PIN comes first on the input stream, the document (with "-") after it.
  std::wstring pin = pinStdin ? ReadPinLine() : std::wstring();
  // Clears the PIN on every return path out of Sign, including a thrown exception.
  struct Wipe {
    std::wstring& s;
    ~Wipe() { SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t)); }
  } wipe{pin};

  // Only the given value is overridden; the other value and the log setting are taken from the
  // current configuration.
  if (canon >= 0 || crypto >= 0)
    CertConfig().SetValues(crypto >= 0 ? static_cast<TCryptoLib>(crypto) : CertConfig().Crypto(),
                           canon >= 0 ? static_cast<TCanonLib>(canon) : CertConfig().Canon(), CertConfig().Log());
  // Encoding is kept so that the output can be written in the same encoding as the input.
  TXmlText document = DecodeXml(ReadDocument(input));
  TSignRequest request;
  request.Element = element;
  // Without --uri, the reference is built automatically; Index 0 means that --index was not given.
  request.AutoURI = !uriGiven;
  request.URI = uri;
  request.Index = index;
  request.All = all;
  request.TagID = id;

  std::unique_ptr<TCertificados> certs;
  TCertificado* chosen = nullptr;
  // With a criterion the store is searched and nothing is shown; without one, the selection window
  // decides, and cancelling it ends with exit code 1.
  if (choice.Given()) {
    certs = std::make_unique<TCertificados>(false, false, false);
    chosen = FindCertificate(*certs, choice);
    if (!chosen) {
      Err(L"QRXSign: nenhum certificado com " + ChoiceText(choice) + L" no reposit\u00f3rio do usu\u00e1rio.");
      return kFailed;
    }
  } else {
    certs = std::make_unique<TCertificados>();
    chosen = certs->Seleciona();
    if (!chosen) {
      Err(L"QRXSign: nenhum certificado escolhido.");
      return kFailed;
    }
  }
  const double now = AgoraLocal();
  // Both validity checks are skipped with --allow-expired; without it, a certificate outside
  // ValidoIni to ValidoFim stops the signing before the document is touched.
  if (!allowExpired && now > chosen->ValidoFim) {
    Err(L"QRXSign: o certificado " + chosen->Serial + L" venceu em " + DateTimeText(chosen->ValidoFim) +
        L" (use --allow-expired para assinar assim mesmo).");
    return kFailed;
  }
  if (!allowExpired && now < chosen->ValidoIni) {
    Err(L"QRXSign: o certificado " + chosen->Serial + L" s\u00f3 \u00e9 v\u00e1lido a partir de " +
        DateTimeText(chosen->ValidoIni) + L" (use --allow-expired para assinar assim mesmo).");
    return kFailed;
  }

  std::vector<std::wstring> warnings;
  // The document is handed over and signed in its own storage.
  std::wstring signedXml = AssinaXMLElementos(*chosen, hash, std::move(document.Text), request, pin, &warnings);
  for (const std::wstring& w : warnings) Err(L"QRXSign: aviso: " + w);
  std::string bytes = EncodeXml(signedXml, document.Encoding);
  // Drops the signed text once it has been encoded, so only the encoded bytes remain until the
  // write.
  signedXml = std::wstring();
  // Failures here throw and reach wmain, which reports them and returns exit code 1.
  WriteDocument(output, bytes);
  return kOk;
}

// --- verify -------------------------------------------------------------------

int Verify(int argc, wchar_t** argv) {
  // Exactly one file; "-" reads the document from the standard input.
  if (argc != 3) return Usage(L"verify precisa de <arquivo.xml>.");
  const TXmlText document = DecodeXml(ReadDocument(argv[2]));
  std::vector<std::wstring> report;
  const bool valid = VerificaXML(document.Text, report);
  // The report goes to the standard output when every signature verifies and to the error stream
  // otherwise.
  for (const std::wstring& line : report) (valid ? Out : Err)(line);
  return valid ? kOk : kFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Called before any command runs.
  qrx::RestrictLibrarySearch();
  ui::Application();
  if (argc < 2) return Usage(L"falta o comando.");
  const std::wstring command = argv[1];
  // Help and --version are handled outside the try block and accept extra arguments.
  if (command == L"--help" || command == L"-h" || command == L"/?" || command == L"help") {
    Out(UsageText);
    return kOk;
  }
  if (command == L"--version") {
    Out(L"QRXSign " + GetFileVersionText(ModuleFileName()));
    return kOk;
  }
  try {
    // list and config run only with no further arguments; with extra arguments they fall through
    // to the unknown-command message.
    if (command == L"list" && argc == 2) return List();
    if (command == L"config" && argc == 2) return CertConfig().Configura() ? kOk : kFailed;
    if (command == L"sign") return Sign(argc, argv);
    if (command == L"verify") return Verify(argc, argv);
    return Usage(L"comando desconhecido: " + command);
  } catch (const Exception& e) {
    Err(L"QRXSign: " + e.Message());
  } catch (const std::exception& e) {
    Err(L"QRXSign: " + Utf8ToWide(e.what()));
  }
  return kFailed;
}
