/*
 * Lists the current user's certificates from the Windows "My" store, reads their fields, and
 * computes digests and RSA signatures in one-line Base64 through either CryptoAPI or CNG. The
 * library is chosen at each use: ConfiguredCryptoLib asks the source registered with
 * SetCryptoLibSource, and the automatic choice falls back to DefCrypto, which picks by Windows
 * version. TCertificados enumerates and filters the store into TCertificado items, each owning a
 * duplicated certificate context. TCertificado::CalculaHash hands the work to
 * TCertFuncs::CalcHashCNG or CalcHashCAPI, which find the private key through the certificate's
 * key-provider property. TDigestStream hashes data fed to it in pieces. At static initialization
 * the unit registers its listing, serial and subject functions with the HTTP client.
 */
#include "certificates/QRXCertificados.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "certificates/AltNames.h"
#include "certificates/CertCrypto.h"
#include "certificates/CryptoBinding.h"
#include "certificates/QRXBrasil.h"
#include "internet/HTTPCommon.h"
#include "support/Exceptions.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// Read by ConfiguredCryptoLib from any thread. It stays null until a source is set, and a null
// source means cryAuto.
std::atomic<TCryptoLibSource> g_cryptoLibSource{nullptr};

// Days between 1601-01-01 (file time zero) and 1899-12-30 (date-time zero).
constexpr double kFileTimeEpochDays = 109205.0;
// FILETIME counts 100-nanosecond intervals: 86,400 seconds × 10,000,000 = 864,000,000,000 per day.
constexpr double kTicksPerDay = 864000000000.0;

// Turns ticks into days since 1601, then moves the origin. For example, ticks worth 109205.5 days
// give 0.5, which is noon on day zero of the date-time scale.
double LocalFileTimeToDateTime(const FILETIME& local) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = local.dwLowDateTime;
  ticks.HighPart = local.dwHighDateTime;
  return static_cast<double>(ticks.QuadPart) / kTicksPerDay - kFileTimeEpochDays;
}

// A certificate's UTC time as a local date-time; 0 when it cannot be converted.
double CertTimeToLocal(const FILETIME& utc) {
  // Goes UTC → local file time → SYSTEMTIME → file time, and the last value is the one converted.
  // Any failing step returns 0, which as a date-time is the scale's origin.
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  FILETIME back{};
  if (!SystemTimeToFileTime(&st, &back)) return 0;
  return LocalFileTimeToDateTime(back);
}

// "<text> ($XXXXXXXX)" for a failed call's code (Windows error, HRESULT or NTSTATUS).
std::wstring StepError(const wchar_t* step, DWORD code) {
  return std::wstring(step) + L": " + ErrorTextWithCode(code);
}

[[noreturn]] void RaiseStep(const wchar_t* step, DWORD code) { throw Exception(StepError(step, code)); }

// Two calls: the first gets the length including the terminating zero, the second fills the
// buffer. A length of 0 means failure, since a success always counts the terminator. A null
// context gives an empty name without raising.
std::wstring CertName(PCCERT_CONTEXT context, DWORD flags, const wchar_t* failure) {
  if (context == nullptr) return {};
  DWORD size = crypto::CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
  if (size == 0) throw Exception(Format(failure, LastErrorText().c_str()));
  std::wstring name(size, L'\0');
  size = crypto::CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(), size);
  if (size == 0) throw Exception(Format(failure, LastErrorText().c_str()));
  // Drops the terminator that the length counted.
  name.resize(size - 1);
  return name;
}

// The PIN as a zero-terminated text of the ANSI code page, wiped when done.
class AnsiPin {
 public:
  // c_str gives the zero-terminated ANSI text that PP_SIGNATURE_PIN takes.
  explicit AnsiPin(const std::wstring& pin) : text_(WideToAnsi(pin)) {}
  // SecureZeroMemory is not optimized away, so the PIN bytes are overwritten before the string
  // frees them.
  ~AnsiPin() { SecureZeroMemory(text_.data(), text_.size()); }
  // Copying is deleted so that only one buffer ever holds the PIN, and that buffer is the one
  // wiped.
  AnsiPin(const AnsiPin&) = delete;
  AnsiPin& operator=(const AnsiPin&) = delete;
  const BYTE* data() const { return reinterpret_cast<const BYTE*>(text_.c_str()); }

 private:
  std::string text_;
};

void GivePin(HCRYPTPROV provider, const std::wstring& pin) {
  AnsiPin ansi(pin);
  // The provider checks the PIN only when it signs.
  crypto::CryptSetProvParam(provider, PP_SIGNATURE_PIN, ansi.data(), 0);
}

// CryptHashData over all bytes (in pieces that fit its DWORD length).
bool HashAll(HCRYPTHASH hash, const std::string& data) {
  // Pieces of at most 1 GiB (1 << 30) keep each length within a DWORD. For example, 2.5 GiB is fed
  // as 1 GiB, 1 GiB and 0.5 GiB. The do-while makes empty data still give one call of length 0.
  // The first failing call returns false, leaving GetLastError for the caller.
  const auto* p = reinterpret_cast<const BYTE*>(data.data());
  std::size_t left = data.size();
  do {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!crypto::CryptHashData(hash, p, piece, 0)) return false;
    p += piece;
    left -= piece;
  } while (left > 0);
  return true;
}

// Quoted so that both key-missing messages name the token tool as one phrase.
const wchar_t kTokenApp[] = L"\"Administração de Token\"";

}  // namespace

// --- configuration of the library -------------------------------------------

void SetCryptoLibSource(TCryptoLibSource source) { g_cryptoLibSource.store(source); }

// The source is loaded once and then called; with no source the caller gets cryAuto, which callers
// resolve with DefCrypto.
TCryptoLib ConfiguredCryptoLib() {
  TCryptoLibSource source = g_cryptoLibSource.load();
  return source != nullptr ? source() : cryAuto;
}

// Same scale as CertTimeToLocal, so Localiza and ProcuraNovo compare now with validity dates
// directly. A failed conversion leaves the zeroed FILETIME, which gives the value for 1601.
double AgoraLocal() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return LocalFileTimeToDateTime(ft);
}

// ctDesconhecido and any other value give "?".
const wchar_t* CertTypeText(TCertType type) {
  switch (type) {
    case ctA1: return L"A1";
    case ctA3: return L"A3";
    default: return L"?";
  }
}

// --- shared pieces -----------------------------------------------------------

namespace certcrypto {

// sizeStep tells the caller which of the two calls failed, so its error names the step. The buffer
// is made of 64-bit words, so the CRYPT_KEY_PROV_INFO at its start is aligned for its pointers,
// with one spare word. For example, a reported size of 100 gives (100+7)/8 = 13 words, plus 1 =
// 14, so 112 bytes are offered.
bool ReadKeyProvInfo(PCCERT_CONTEXT cert, KeyProvInfo& info, bool& sizeStep) {
  DWORD size = 0;
  sizeStep = true;
  if (!crypto::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
  sizeStep = false;
  auto& buffer = info.buffer();
  buffer.assign((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1, 0);
  DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  if (!crypto::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &capacity))
    return false;
  return true;
}

// nullptr for any other algorithm. Callers test for that to refuse the algorithm before opening
// anything.
const wchar_t* CngAlgorithmName(TQRXSignHash algorithm) {
  switch (algorithm) {
    case sha256: return BCRYPT_SHA256_ALGORITHM;
    case sha1: return BCRYPT_SHA1_ALGORITHM;
  }
  return nullptr;
}

// Opens the algorithm, asks for the size of its hash object and of its digest (32 bytes for
// SHA-256, 20 for SHA-1), creates the hash inside a buffer owned here, feeds the data in 1 GiB
// pieces and finishes. The do-while sends one zero-length piece for empty data.
std::vector<std::uint8_t> CngDigest(const std::string& data, TQRXSignHash algorithm) {
  crypto::AlgProvider alg;
  NTSTATUS status = crypto::BCryptOpenAlgorithmProvider(alg.put(), CngAlgorithmName(algorithm), nullptr, 0);
  if (status != 0) RaiseStep(L"BCryptOpenAlgorithmProvider", static_cast<DWORD>(status));
  DWORD objectLength = 0, digestLength = 0, got = 0;
  status = crypto::BCryptGetProperty(alg.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                     sizeof(objectLength), &got, 0);
  if (status == 0)
    status = crypto::BCryptGetProperty(alg.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                                       sizeof(digestLength), &got, 0);
  if (status != 0) RaiseStep(L"BCryptGetProperty", static_cast<DWORD>(status));
  std::vector<std::uint8_t> object(objectLength);
  std::vector<std::uint8_t> digest(digestLength);
  // Declared after `object`, so the hash handle is destroyed first, while the buffer it lives in
  // still exists.
  crypto::BCryptHash hash;
  status = crypto::BCryptCreateHash(alg.get(), hash.put(), object.data(), objectLength, nullptr, 0, 0);
  if (status != 0) RaiseStep(L"BCryptCreateHash", static_cast<DWORD>(status));
  // BCryptHashData takes a non-const pointer but only reads the input bytes.
  auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  std::size_t left = data.size();
  do {
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(left, 1u << 30));
    status = crypto::BCryptHashData(hash.get(), p, piece, 0);
    if (status != 0) RaiseStep(L"BCryptHashData", static_cast<DWORD>(status));
    p += piece;
    left -= piece;
  } while (left > 0);
  status = crypto::BCryptFinishHash(hash.get(), digest.data(), digestLength, 0);
  if (status != 0) RaiseStep(L"BCryptFinishHash", static_cast<DWORD>(status));
  return digest;
}

namespace {
// Process-wide and not atomic. While true, every key opening and signing in this file passes the
// silent flag, so the provider may not show a PIN or consent window and fails instead.
bool g_silentKeys = false;
}  // namespace

// Two calls: the first gets the signature size and the second signs. The second may report fewer
// bytes, hence the final resize. The padding names the hash algorithm, so the provider wraps the
// digest as PKCS#1 v1.5 before signing.
std::vector<std::uint8_t> CngSignDigest(NCRYPT_KEY_HANDLE key, const std::vector<std::uint8_t>& digest,
                                        TQRXSignHash algorithm) {
  auto* hash = const_cast<PBYTE>(digest.data());
  // The size is asked with the padding information too: some providers refuse
  // an RSA key without it even when only the size is wanted.
  BCRYPT_PKCS1_PADDING_INFO padding{CngAlgorithmName(algorithm)};
  DWORD size = 0;
  SECURITY_STATUS status = crypto::NCryptSignHash(key, &padding, hash, static_cast<DWORD>(digest.size()), nullptr,
                                                  0, &size, BCRYPT_PAD_PKCS1 | (g_silentKeys ? NCRYPT_SILENT_FLAG : 0));
  if (status != 0) RaiseStep(L"NCryptSignHash", static_cast<DWORD>(status));
  std::vector<std::uint8_t> signature(size);
  status = crypto::NCryptSignHash(key, &padding, hash, static_cast<DWORD>(digest.size()), signature.data(), size,
                                  &size, BCRYPT_PAD_PKCS1 | (g_silentKeys ? NCRYPT_SILENT_FLAG : 0));
  if (status != 0) RaiseStep(L"NCryptSignHash", static_cast<DWORD>(status));
  signature.resize(size);
  return signature;
}

void SetSilentKeyAccess(bool silent) { g_silentKeys = silent; }
bool SilentKeyAccess() { return g_silentKeys; }

// Only the two key-set codes get the long explanation for the user; any other code gives the plain
// step text with its code.
std::wstring AcquireKeyFailureMessage(DWORD code) {
  if (code == static_cast<DWORD>(NTE_BAD_KEYSET) || code == static_cast<DWORD>(NTE_KEYSET_NOT_DEF))
    return std::wstring(L"O certificado digital aparenta não estar conectado ou disponível.\r\n\r\n"
                        L"Certifique-se que o mesmo está conectado (em caso de cartão ou token) e acessível.\r\n"
                        L"Em caso de dúvidas, verifique sua disponibilidade pelo aplicativo de ") +
           kTokenApp +
           L" (se cartão ou token) ou pelo gerenciamento de certificados digitais (certmgr.msc) do Windows."
           L"\r\n\r\nDetalhes técnicos: [CryptAcquireContext/CryptAcquireCertificatePrivateKey] " +
           ErrorTextWithCode(code);
  return StepError(L"CryptAcquireContext/CryptAcquireCertificatePrivateKey", code);
}

// Only NTE_BAD_KEYSET is explained. providerKind chooses the text: ctA3 gets the token message,
// while ctA1 and ctDesconhecido get the corrupt-A1 message.
std::wstring OpenKeyFailureMessage(SECURITY_STATUS status, TCertType providerKind) {
  const DWORD code = static_cast<DWORD>(status);
  if (status != NTE_BAD_KEYSET) return StepError(L"NCryptOpenKey", code);
  if (providerKind == ctA3)
    return std::wstring(L"O cartão/token do certificado digital aparenta não estar conectado ou disponível."
                        L"\r\n\r\nCertifique-se que o mesmo está conectado e acessível e, em caso de dúvidas, "
                        L"verifique sua disponibilidade pelo aplicativo de ") +
           kTokenApp + L" do Windows.\r\n\r\nDetalhes técnicos: [NCryptOpenKey] " + ErrorTextWithCode(code);
  return L"O certificado digital A1 aparenta inválido ou corrompido.\r\n\r\nVerifique sua situação no "
         L"gerenciador de certificados do Windows (certmgr.msc) e tente novamente.\r\n\r\nDetalhes técnicos: "
         L"[NCryptOpenKey] " +
         ErrorTextWithCode(code);
}

// Any CR and LF the encoder puts in are removed, so the Base64 is always a single line.
std::string Base64Line(const std::uint8_t* data, std::size_t size) {
  std::string text = WideToUtf8(Base64Encode(std::string(reinterpret_cast<const char*>(data), size)));
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

}  // namespace certcrypto

// --- TCertificado --------------------------------------------------------------

TCertificado::~TCertificado() { SetCertCtx(nullptr); }

// Takes ownership of `context`. The previous one is freed, except when the same pointer is set
// again, which would otherwise free what is being kept. nullptr just frees, and the destructor
// relies on that.
void TCertificado::SetCertCtx(PCCERT_CONTEXT context) {
  if (FCertCtx != nullptr && FCertCtx != context) crypto::FreeCertContext(FCertCtx);
  FCertCtx = context;
}

// Once known, the kind is cached. Otherwise the key's provider is opened through the configured
// library (automatic resolved by Windows version), and the implementation type decides A1 or A3.
// Any raised Exception is swallowed and leaves ctDesconhecido.
TCertType TCertificado::Tipo() {
  if (FTipo != ctDesconhecido || FCertCtx == nullptr) return FTipo;
  // A key that cannot be reached leaves the kind unknown; it is looked at
  // again at the next reading.
  try {
    certcrypto::KeyProvInfo info;
    bool sizeStep = false;
    if (!certcrypto::ReadKeyProvInfo(FCertCtx, info, sizeStep)) return FTipo;
    TCryptoLib library = ConfiguredCryptoLib();
    if (library == cryAuto) library = TCertFuncs::DefCrypto();
    if (library == cryCNG) {
      crypto::NCryptObject provider;
      NCRYPT_PROV_HANDLE handle = 0;
      if (crypto::NCryptOpenStorageProvider(&handle, info->pwszProvName, 0) == 0) {
        // The wrapper takes the handle only after a successful open, so a failed open has nothing
        // to release.
        provider.reset(handle);
        FTipo = TCertificados::GetCertType(handle, true);
      }
    } else if (library == cryCAPI) {
      crypto::CryptProv provider;
      if (crypto::CryptAcquireContextW(provider.put(), info->pwszContainerName, info->pwszProvName,
                                       info->dwProvType, 0))
        FTipo = TCertificados::GetCertType(provider.get(), false);
    }
  } catch (const Exception&) {
  }
  return FTipo;
}

// An unknown library clears `hash` without raising. Any std::exception is rethrown as Exception
// with a lead naming signing or hashing, keeping the inner text, which comes from Message() for
// this program's exceptions and from what() read as UTF-8 for others.
void TCertificado::CalculaHash(const std::string& data, TQRXSignHash algorithm, std::string& hash,
                               const std::wstring& pin, bool assina) {
  try {
    TCryptoLib library = ConfiguredCryptoLib();
    if (library == cryAuto) library = TCertFuncs::DefCrypto();
    if (library == cryCNG)
      TCertFuncs::CalcHashCNG(FCertCtx, data, hash, assina, pin, algorithm);
    else if (library == cryCAPI)
      TCertFuncs::CalcHashCAPI(FCertCtx, data, hash, assina, pin, algorithm);
    else
      hash.clear();
  } catch (const std::exception& e) {
    std::wstring reason;
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
      reason = ours->Message();
    else
      reason = Utf8ToWide(e.what());
    throw Exception(Format(L"Erro ao %ls via certificado digital.\r\n\r\n%ls",
                           assina ? L"assinar documento XML" : L"calcular hash", reason.c_str()));
  }
}

// --- TCertificados -------------------------------------------------------------

TCertificados::TCertificados() { Localiza(true, true, true, {}); }

// A serial takes precedence and turns the three filters off. With no serial and no flag set,
// nothing is enumerated, the store is not opened and the list stays empty.
TCertificados::TCertificados(bool validos, bool cnpjs, bool cpfs, const std::wstring& serial) {
  if (!serial.empty())
    Localiza(false, false, false, serial);
  else if (validos || cnpjs || cpfs)
    Localiza(validos, cnpjs, cpfs, {});
}

TCertificados::TCertificados(const std::wstring& serial) : TCertificados(false, false, false, serial) {}

TCertificados::~TCertificados() = default;

// Called from a noexcept deleter, so any exception from closing is swallowed.
void TCertificados::TStoreCloser::operator()(HCERTSTORE store) const noexcept {
  try {
    crypto::CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG);
  } catch (...) {
  }
}

void TCertificados::SetItem(int index, std::unique_ptr<TCertificado> object) {
  // at raises std::out_of_range for a bad index; the replaced item is destroyed.
  FItems.at(static_cast<size_t>(index)) = std::move(object);
}

void TCertificados::Add(std::unique_ptr<TCertificado> object) { FItems.push_back(std::move(object)); }

// Opened once per object and reused by later Localiza calls.
void TCertificados::OpenStore() {
  if (FStore) return;
  FStore.reset(crypto::CertOpenSystemStoreW(0, L"My"));
  if (!FStore)
    throw Exception(L"Erro ao abrir repositório de certificados digitais do Windows.\r\n\r\nErro: " +
                    LastErrorText());
}

// The filters run in order: serial, not-before, not-after, CPF/CNPJ. Each field is read only while
// the certificate is still accepted. With `validos`, a certificate passes when now lies in
// [ValidoIni, ValidoFim], both ends included. A start date that could not be converted reads as 0
// and passes its check.
void TCertificados::Localiza(bool validos, bool cnpjs, bool cpfs, const std::wstring& serial) {
  FItems.clear();
  OpenStore();
  const double now = AgoraLocal();
  // The enumeration frees the previous context at each step; the one in hand
  // is freed here when a field raises.
  crypto::CertContext current;
  PCCERT_CONTEXT context = nullptr;
  while ((context = crypto::CertEnumCertificatesInStore(FStore.get(), current.release())) != nullptr) {
    current.reset(context);
    auto item = std::make_unique<TCertificado>();
    bool accepted = true;
    if (!serial.empty()) {
      item->Serial = GetSerialNumber(context);
      accepted = item->Serial == serial;
    }
    if (accepted) {
      item->ValidoIni = GetNotBefore(context);
      if (validos) accepted = !(now < item->ValidoIni);
    }
    if (accepted) {
      item->ValidoFim = GetNotAfter(context);
      if (validos) accepted = !(now > item->ValidoFim);
    }
    if (accepted) {
      item->CPFCNPJ = GetCPFCNPJ(context);
      // Both flags accept any number at all; `cnpjs` alone needs 18 characters and `cpfs` alone
      // needs 14. With neither flag, nothing is filtered here.
      if (cnpjs && cpfs)
        accepted = !item->CPFCNPJ.empty();
      else if (cnpjs)
        accepted = item->CPFCNPJ.size() == 18;
      else if (cpfs)
        accepted = item->CPFCNPJ.size() == 14;
    }
    if (!accepted) continue;
    // Read now only when the serial filter did not already read it.
    if (item->Serial.empty()) item->Serial = GetSerialNumber(context);
    item->Descricao = GetSubjectName(context);
    item->Emissor = GetIssuerName(context);
    // The enumeration frees `context` at its next step, so the item keeps its own duplicate, owned
    // through SetCertCtx.
    item->SetCertCtx(crypto::CertDuplicateCertificateContext(context));
    FItems.push_back(std::move(item));
  }
  current.release();  // the enumeration ended and freed the last one itself
}

// Returns the first match. The item stays owned by the list.
TCertificado* TCertificados::Encontra(const std::wstring& serial) const {
  for (const auto& item : FItems)
    if (item->Serial == serial) return item.get();
  return nullptr;
}

// Hands ownership to the caller and removes the entry, so later indexes shift down by one. A
// pointer not in the list gives nullptr.
std::unique_ptr<TCertificado> TCertificados::Extrai(TCertificado* certificado) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == certificado; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TCertificado> out = std::move(*it);
  FItems.erase(it);
  return out;
}

// Loads every certificate that has a CPF/CNPJ and finds the given serial. It returns the first
// certificate, in store order, with the same number that is valid now, which may be the given one
// itself. The result is empty when the serial is absent or none is valid.
std::wstring TCertificados::ProcuraNovo(const std::wstring& serial) {
  TCertificados all(false, true, true);
  TCertificado* given = all.Encontra(serial);
  if (given == nullptr) return {};
  const double now = AgoraLocal();
  for (int i = 0; i < all.Count(); ++i) {
    TCertificado* c = all[i];
    if (c->CPFCNPJ == given->CPFCNPJ && !(now < c->ValidoIni) && !(now > c->ValidoFim)) return c->Serial;
  }
  return {};
}

// Localiza and Encontra compare this text exactly, so a serial passed to them must already be
// upper-case and trimmed.
std::wstring TCertificados::GetSerialNumber(PCCERT_CONTEXT context) {
  if (context == nullptr || context->pCertInfo == nullptr) return {};
  const CRYPT_INTEGER_BLOB& serial = context->pCertInfo->SerialNumber;
  if (serial.pbData == nullptr) return {};
  return Trim(UpperCase(SerialBytesToText(serial.pbData, serial.cbData)));
}

std::wstring TCertificados::GetSubjectName(PCCERT_CONTEXT context) {
  return CertName(context, 0, L"Erro ao obter nome do certificado digital. Erro: %ls");
}

std::wstring TCertificados::GetIssuerName(PCCERT_CONTEXT context) {
  return CertName(context, CERT_NAME_ISSUER_FLAG, L"Erro ao obter emissor do certificado digital. Erro: %ls");
}

// Reads the other-name entries of the subject alternative name. A corrupt extension raises with
// CRYPT_E_ASN1_CORRUPT set as the last error, so LastErrorText describes it. A certificate without
// the extension gives an empty text.
std::wstring TCertificados::GetCPFCNPJ(PCCERT_CONTEXT context) {
  if (context == nullptr || context->pCertInfo == nullptr) return {};
  const CERT_INFO* info = context->pCertInfo;
  PCERT_EXTENSION extension = crypto::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return {};
  // The extension is read here rather than by the platform's decoder, which
  // does not decode other-name entries everywhere.
  auto names = ReadOtherNames(extension->Value.pbData, extension->Value.cbData);
  if (!names) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    throw Exception(Format(L"Erro ao obter tamanho buffer da extensão do certificado digital. Erro: %ls",
                           LastErrorText().c_str()));
  }
  std::wstring number = CPFCNPJFromOtherNames(*names);
  // Only a number that FormatCPFCNPJ accepts is returned.
  if (!FormatCPFCNPJ(number, true, true)) return {};
  return number;
}

double TCertificados::GetNotBefore(PCCERT_CONTEXT context) {
  if (context == nullptr || context->pCertInfo == nullptr) return 0;
  return CertTimeToLocal(context->pCertInfo->NotBefore);
}

double TCertificados::GetNotAfter(PCCERT_CONTEXT context) {
  if (context == nullptr || context->pCertInfo == nullptr) return 0;
  return CertTimeToLocal(context->pCertInfo->NotAfter);
}

// The DER bytes, as one-line Base64.
std::wstring TCertificados::CertToDERBase64(PCCERT_CONTEXT context) {
  if (context == nullptr || context->pbCertEncoded == nullptr) return {};
  return Utf8ToWide(certcrypto::Base64Line(context->pbCertEncoded, context->cbCertEncoded));
}

// `provider` is an NCryptOpenStorageProvider handle when `cng` is true, and a CryptoAPI context
// otherwise. A failed call or a raised Exception gives ctDesconhecido. The software bit set means
// A1, and any other implementation means A3.
TCertType TCertificados::GetCertType(ULONG_PTR provider, bool cng) {
  DWORD implementation = 0;
  try {
    if (cng) {
      DWORD got = 0;
      if (crypto::NCryptGetProperty(provider, NCRYPT_IMPL_TYPE_PROPERTY, reinterpret_cast<PBYTE>(&implementation),
                                    sizeof(implementation), &got, 0) != 0)
        return ctDesconhecido;
    } else {
      DWORD size = sizeof(implementation);
      if (!crypto::CryptGetProvParam(provider, PP_IMPTYPE, reinterpret_cast<BYTE*>(&implementation), &size, 0))
        return ctDesconhecido;
    }
  } catch (const Exception&) {
    return ctDesconhecido;
  }
  return (implementation & CRYPT_IMPL_SOFTWARE) != 0 ? ctA1 : ctA3;
}

// --- TCertFuncs ----------------------------------------------------------------

TCryptoLib TCertFuncs::DefCryptoFor(unsigned char windowsVersionCode) {
  // Versions after wv2003 use CNG; wv2003 and earlier use CryptoAPI.
  return windowsVersionCode > wv2003 ? cryCNG : cryCAPI;
}

TCryptoLib TCertFuncs::DefCrypto() { return DefCryptoFor(GetWindowsVersionCode()); }

// Automatic and CryptoAPI are accepted on every version, CNG only after wv2003, and any value
// outside the enum is refused.
bool TCertFuncs::IsCryptoCompatFor(TCryptoLib library, unsigned char windowsVersionCode) {
  switch (library) {
    case cryAuto:
    case cryCAPI: return true;
    case cryCNG: return windowsVersionCode > wv2003;
  }
  return false;
}

bool TCertFuncs::IsCryptoCompat(TCryptoLib library) {
  return IsCryptoCompatFor(library, GetWindowsVersionCode());
}

// For signing, it opens the certificate's container under a fixed AES provider name. If that
// fails, it falls back to CryptAcquireCertificatePrivateKey. Without signing, a verify-only
// context is enough, and no certificate is needed. It then hashes, and either signs with the
// AT_KEYEXCHANGE key or reads the hash value, in Base64.
void TCertFuncs::CalcHashCAPI(PCCERT_CONTEXT certificate, const std::string& data, std::string& hash, bool assina,
                              const std::wstring& senhaPin, TQRXSignHash algorithm) {
  if (!IsCryptoCompat(cryCAPI)) throw Exception(L"CryptoAPI não disponível/compatível com esta versão do Windows.");
  ALG_ID algId;
  if (algorithm == sha256)
    algId = CALG_SHA_256;
  else if (algorithm == sha1)
    algId = CALG_SHA1;
  else
    throw Exception(L"Cálculo HASH não suportado via CryptoAPI");
  std::wstring providerName = MS_ENH_RSA_AES_PROV_W;

  certcrypto::KeyProvInfo info;
  crypto::CryptProv provider;        // released when done
  HCRYPTPROV borrowed = 0;           // from CryptAcquireCertificatePrivateKey, not to be released
  if (assina) {
    if (certificate == nullptr) throw Exception(L"Certificado não carregado");
    bool sizeStep = false;
    if (!certcrypto::ReadKeyProvInfo(certificate, info, sizeStep))
      RaiseStep(sizeStep ? L"CertGetCertificateContextProperty-len" : L"CertGetCertificateContextProperty",
                GetLastError());
    if (!crypto::CryptAcquireContextW(provider.put(), info->pwszContainerName, providerName.c_str(), PROV_RSA_AES,
                                      certcrypto::SilentKeyAccess() ? CRYPT_SILENT : 0)) {
      HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
      DWORD keySpec = 0;
      BOOL mustRelease = FALSE;
      if (!crypto::CryptAcquireCertificatePrivateKey(
              certificate, certcrypto::SilentKeyAccess() ? CRYPT_ACQUIRE_SILENT_FLAG : 0, nullptr, &key, &keySpec,
              &mustRelease)) {
        throw Exception(certcrypto::AcquireKeyFailureMessage(GetLastError()));
      }
      // mustRelease decides whether the RAII wrapper owns the handle. A handle the platform keeps
      // is only borrowed and must not be released here.
      if (mustRelease)
        provider.reset(key);
      else
        borrowed = key;
    }
  } else if (!crypto::CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    RaiseStep(L"CryptAcquireContext", GetLastError());
  }
  // Whichever handle was obtained: the owned one if set, otherwise the borrowed one.
  HCRYPTPROV context = provider ? provider.get() : borrowed;

  crypto::CryptHash hashHandle;
  if (!crypto::CryptCreateHash(context, algId, 0, 0, hashHandle.put())) RaiseStep(L"CryptCreateHash", GetLastError());
  if (!HashAll(hashHandle.get(), data)) RaiseStep(L"CryptHashData", GetLastError());

  // 1024 bytes hold a signature of up to an 8192-bit key, or either digest; the call replaces
  // `size` with the length written.
  std::vector<std::uint8_t> bytes(1024);
  DWORD size = static_cast<DWORD>(bytes.size());
  if (assina) {
    // The PIN is given only when one was supplied and the key is on hardware (A3).
    if (!senhaPin.empty() && TCertificados::GetCertType(context, false) == ctA3) GivePin(context, senhaPin);
    if (!crypto::CryptSignHashW(hashHandle.get(), AT_KEYEXCHANGE, nullptr, 0, bytes.data(), &size))
      RaiseStep(L"CryptSignHash", GetLastError());
    bytes.resize(size);
    std::reverse(bytes.begin(), bytes.end());  // CryptoAPI gives the least significant byte first
  } else {
    if (!crypto::CryptGetHashParam(hashHandle.get(), HP_HASHVAL, bytes.data(), &size, 0))
      RaiseStep(L"CryptGetHashParam", GetLastError());
    bytes.resize(size);
  }
  hash = certcrypto::Base64Line(bytes.data(), bytes.size());
}

// For signing, it opens the storage provider named in the certificate's key information and the
// key by container and key spec. The digest is always computed in-process by CngDigest, and only
// the signing uses the key. Without signing, the Base64 digest is the result and no certificate is
// needed.
void TCertFuncs::CalcHashCNG(PCCERT_CONTEXT certificate, const std::string& data, std::string& hash, bool assina,
                             const std::wstring& senhaPin, TQRXSignHash algorithm) {
  if (!IsCryptoCompat(cryCNG)) throw Exception(L"CryptoCNG não disponível em Windows anteriores ao Vista/Server 2008.");
  if (certcrypto::CngAlgorithmName(algorithm) == nullptr)
    throw Exception(L"Cálculo HASH não suportado via Crypto CNG.");

  certcrypto::KeyProvInfo info;
  crypto::NCryptObject provider;
  crypto::NCryptObject key;
  if (assina) {
    if (certificate == nullptr) throw Exception(L"Certificado não carregado");
    bool sizeStep = false;
    if (!certcrypto::ReadKeyProvInfo(certificate, info, sizeStep))
      RaiseStep(sizeStep ? L"CertGetCertificateContextProperty len" : L"CertGetCertificateContextProperty",
                GetLastError());
    NCRYPT_PROV_HANDLE providerHandle = 0;
    SECURITY_STATUS status = crypto::NCryptOpenStorageProvider(&providerHandle, info->pwszProvName, 0);
    if (status != 0) RaiseStep(L"NCryptOpenStorageProvider", static_cast<DWORD>(status));
    provider.reset(providerHandle);
    NCRYPT_KEY_HANDLE keyHandle = 0;
    status = crypto::NCryptOpenKey(provider.get(), &keyHandle, info->pwszContainerName, info->dwKeySpec,
                                   certcrypto::SilentKeyAccess() ? NCRYPT_SILENT_FLAG : 0);
    if (status != 0) {
      // Only for NTE_BAD_KEYSET is the provider asked what kind it is, to choose the user's
      // message.
      TCertType kind = status == NTE_BAD_KEYSET ? TCertificados::GetCertType(provider.get(), true) : ctDesconhecido;
      throw Exception(certcrypto::OpenKeyFailureMessage(status, kind));
    }
    key.reset(keyHandle);
  }

  std::vector<std::uint8_t> digest = certcrypto::CngDigest(data, algorithm);
  if (!assina) {
    hash = certcrypto::Base64Line(digest.data(), digest.size());
    return;
  }
  // CNG has no PIN parameter here, so the PIN goes to a CryptoAPI context on the same container
  // and provider. If that context cannot be acquired, signing goes ahead without it.
  if (!senhaPin.empty() && TCertificados::GetCertType(provider.get(), true) == ctA3) {
    crypto::CryptProv pinContext;
    if (crypto::CryptAcquireContextW(pinContext.put(), info->pwszContainerName, info->pwszProvName,
                                     info->dwProvType, 0))
      GivePin(pinContext.get(), senhaPin);
  }
  // `key` was declared after `provider`, so the key handle is released before its provider.
  std::vector<std::uint8_t> signature = certcrypto::CngSignDigest(key.get(), digest, algorithm);
  hash = certcrypto::Base64Line(signature.data(), signature.size());
}

// --- TDigestStream ---------------------------------------------------------------

struct TDigestStream::Impl {
  // Selects which group of fields is in use: BCrypt for CNG, CryptoAPI otherwise. The other group
  // stays empty.
  bool cng = false;
  crypto::AlgProvider alg;
  // Declared before `bhash`, so this buffer outlives the hash object created inside it.
  std::vector<std::uint8_t> object;
  DWORD digestLength = 0;
  crypto::BCryptHash bhash;
  crypto::CryptProv provider;
  crypto::CryptHash chash;
};

// The library is resolved in three steps: the explicit argument, then the configured choice, then
// the Windows-version default. Unsupported cases raise the same messages as CalcHashCNG and
// CalcHashCAPI.
TDigestStream::TDigestStream(TQRXSignHash algorithm, TCryptoLib library) : impl_(std::make_unique<Impl>()) {
  if (library == cryAuto) library = ConfiguredCryptoLib();
  if (library == cryAuto) library = TCertFuncs::DefCrypto();
  Impl& d = *impl_;
  d.cng = library == cryCNG;
  if (d.cng) {
    if (!TCertFuncs::IsCryptoCompat(cryCNG))
      throw Exception(L"CryptoCNG n\u00e3o dispon\u00edvel em Windows anteriores ao Vista/Server 2008.");
    if (certcrypto::CngAlgorithmName(algorithm) == nullptr)
      throw Exception(L"C\u00e1lculo HASH n\u00e3o suportado via Crypto CNG.");
    NTSTATUS status = crypto::BCryptOpenAlgorithmProvider(d.alg.put(), certcrypto::CngAlgorithmName(algorithm), nullptr, 0);
    if (status != 0) RaiseStep(L"BCryptOpenAlgorithmProvider", static_cast<DWORD>(status));
    DWORD objectLength = 0, got = 0;
    status = crypto::BCryptGetProperty(d.alg.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                       sizeof(objectLength), &got, 0);
    if (status == 0)
      status = crypto::BCryptGetProperty(d.alg.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&d.digestLength),
                                         sizeof(d.digestLength), &got, 0);
    if (status != 0) RaiseStep(L"BCryptGetProperty", static_cast<DWORD>(status));
    d.object.resize(objectLength);
    status = crypto::BCryptCreateHash(d.alg.get(), d.bhash.put(), d.object.data(), objectLength, nullptr, 0, 0);
    if (status != 0) RaiseStep(L"BCryptCreateHash", static_cast<DWORD>(status));
    return;
  }
  if (!TCertFuncs::IsCryptoCompat(cryCAPI))
    throw Exception(L"CryptoAPI n\u00e3o dispon\u00edvel/compat\u00edvel com esta vers\u00e3o do Windows.");
  if (algorithm != sha1 && algorithm != sha256) throw Exception(L"C\u00e1lculo HASH n\u00e3o suportado via CryptoAPI");
  if (!crypto::CryptAcquireContextW(d.provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    RaiseStep(L"CryptAcquireContext", GetLastError());
  if (!crypto::CryptCreateHash(d.provider.get(), algorithm == sha256 ? CALG_SHA_256 : CALG_SHA1, 0, 0, d.chash.put()))
    RaiseStep(L"CryptCreateHash", GetLastError());
}

TDigestStream::~TDigestStream() = default;

// Feeds in 1 GiB pieces. Unlike HashAll, a size of zero makes no call at all.
void TDigestStream::Add(const char* data, std::size_t size) {
  Impl& d = *impl_;
  auto* p = reinterpret_cast<const BYTE*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (d.cng) {
      NTSTATUS status = crypto::BCryptHashData(d.bhash.get(), const_cast<PUCHAR>(p), piece, 0);
      if (status != 0) RaiseStep(L"BCryptHashData", static_cast<DWORD>(status));
    } else if (!crypto::CryptHashData(d.chash.get(), p, piece, 0)) {
      RaiseStep(L"CryptHashData", GetLastError());
    }
    p += piece;
    size -= piece;
  }
}

// Finishes the hash. The CryptoAPI path offers 64 bytes, and the call shrinks `size` to the digest
// length, 20 for SHA-1 or 32 for SHA-256.
std::string TDigestStream::Base64() {
  Impl& d = *impl_;
  std::vector<std::uint8_t> digest;
  if (d.cng) {
    digest.resize(d.digestLength);
    NTSTATUS status = crypto::BCryptFinishHash(d.bhash.get(), digest.data(), d.digestLength, 0);
    if (status != 0) RaiseStep(L"BCryptFinishHash", static_cast<DWORD>(status));
  } else {
    digest.resize(64);
    DWORD size = static_cast<DWORD>(digest.size());
    if (!crypto::CryptGetHashParam(d.chash.get(), HP_HASHVAL, digest.data(), &size, 0))
      RaiseStep(L"CryptGetHashParam", GetLastError());
    digest.resize(size);
  }
  return certcrypto::Base64Line(digest.data(), digest.size());
}

// --- the HTTP client's certificate seam -------------------------------------------

namespace {

// Lists with the default filters (valid now, any CPF/CNPJ), then moves each item out in order
// until the list is empty.
TCertificadoList LoadForSeam() {
  TCertificados list;
  TCertificadoList out;
  while (list.Count() > 0) out.push_back(list.Extrai(list[0]));
  return out;
}

std::wstring SerialForSeam(PCCERT_CONTEXT context) { return TCertificados::GetSerialNumber(context); }

// A name that cannot be read gives an empty text instead of raising into the HTTP client.
std::wstring SubjectForSeam(PCCERT_CONTEXT context) {
  try {
    return TCertificados::GetSubjectName(context);
  } catch (const Exception&) {
    return {};
  }
}

// Runs at static initialization, so linking this unit is enough to register the functions.
[[maybe_unused]] const bool g_seamRegistered = (RegisterCertificateSeam(), true);

}  // namespace

// Also callable directly; each call registers the same three functions again.
void RegisterCertificateSeam() {
  TCertificateFunctions functions;
  functions.LoadUserCertificates = &LoadForSeam;
  functions.GetSerialNumber = &SerialForSeam;
  functions.GetSubjectName = &SubjectForSeam;
  RegisterCertificateFunctions(functions);
}

}  // namespace qrx
