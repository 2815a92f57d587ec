// The user's digital certificates (ICP-Brasil) from the current user's
// certificate store "My": the list TCertificados with its filters, one
// certificate TCertificado with the fields the system shows and uses, and
// TCertFuncs, which hashes bytes or signs their digest with a certificate's
// private key through CryptoAPI or CNG.
//
// Every cryptography function is bound by name at its first call (see
// CryptoBinding.h), so a program that links this unit starts on any Windows.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "internet/CertificateSeam.h"

namespace qrx {

// Kind of certificate: A1 keeps its key in software, A3 on a smart card or token.
enum TCertType { ctDesconhecido = 0, ctA1 = 1, ctA3 = 2 };
// "?", "A1" or "A3".
const wchar_t* CertTypeText(TCertType type);

// Digest algorithm.
enum TQRXSignHash { sha1 = 0, sha256 = 1 };

// Cryptography library: automatic (CNG from Windows Vista on, else CryptoAPI),
// CNG or CryptoAPI.
enum TCryptoLib { cryAuto = 0, cryCNG = 1, cryCAPI = 2 };

// Where TCertificado reads the configured library (the certificate
// configuration installs its reader). Without one, or with nullptr, the
// library is the automatic choice.
using TCryptoLibSource = TCryptoLib (*)();
void SetCryptoLibSource(TCryptoLibSource source);
TCryptoLib ConfiguredCryptoLib();

// Now as a local date-time (days since 1899-12-30, fraction = time of day),
// the clock that the validity checks compare with.
double AgoraLocal();

class TCertificados;

// One certificate. The fields Serial, Descricao, CPFCNPJ, ValidoIni,
// ValidoFim and Emissor come from TCertificadoBase; the context is owned and
// released when the object is destroyed.
class TCertificado : public TCertificadoBase {
 public:
  TCertificado() = default;
  ~TCertificado() override;

  // The kind, found out on first use from the key provider behind the
  // certificate (ctDesconhecido while that cannot be read).
  TCertType Tipo();
  void SetTipo(TCertType tipo) { FTipo = tipo; }

  // Takes over the context (releasing the one held before).
  void SetCertCtx(PCCERT_CONTEXT context);

  // Digest of data (assina false) or its signature with the certificate's key
  // (assina true), as one line of Base64, through the configured library.
  // pin goes to the provider of an A3 certificate when not empty. Raises
  // Exception "Erro ao ... via certificado digital.\r\n\r\n<reason>".
  void CalculaHash(const std::string& data, TQRXSignHash algorithm, std::string& hash,
                   const std::wstring& pin, bool assina);

 private:
  TCertType FTipo = ctDesconhecido;
};

// An owning list of certificates of the store "My".
class TCertificados {
 public:
  // The certificates valid now that carry a valid CPF or CNPJ.
  TCertificados();
  // With a serial: that certificate only. Otherwise the filters; with no
  // filter on, an empty list that has not opened the store.
  TCertificados(bool validos, bool cnpjs, bool cpfs, const std::wstring& serial = {});
  explicit TCertificados(const std::wstring& serial);
  ~TCertificados();
  TCertificados(const TCertificados&) = delete;
  TCertificados& operator=(const TCertificados&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCertificado* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  TCertificado* operator[](int index) const { return GetItem(index); }
  // Replaces the item at index (the old one is destroyed).
  void SetItem(int index, std::unique_ptr<TCertificado> object);
  void Add(std::unique_ptr<TCertificado> object);
  void Clear() { FItems.clear(); }

  // Refills the list from the store (opened on the first search). Raises
  // Exception when the store cannot be opened or a certificate's fields
  // cannot be read (the list then holds what was accepted so far).
  void Localiza(bool validos, bool cnpjs, bool cpfs, const std::wstring& serial);
  // The item with that serial (exact comparison), or nullptr.
  TCertificado* Encontra(const std::wstring& serial) const;
  // Takes the item out of the list; the caller owns it afterwards (nullptr
  // when it is not in the list).
  std::unique_ptr<TCertificado> Extrai(TCertificado* certificado);
  // The serial of a certificate of the same holder that is valid now (maybe
  // the given one itself), or empty.
  std::wstring ProcuraNovo(const std::wstring& serial);
  // Shows the selection dialog (TFormCertificadoSelect); the chosen
  // certificate (still owned by the list), or nullptr when cancelled.
  TCertificado* Seleciona();

  // Fields of a certificate context; nullptr gives the empty value.
  static std::wstring GetSerialNumber(PCCERT_CONTEXT context);
  static std::wstring GetSubjectName(PCCERT_CONTEXT context);  // raises on failure
  static std::wstring GetIssuerName(PCCERT_CONTEXT context);   // raises on failure
  // Formatted CNPJ or CPF of the holder, or empty; raises when the alternative
  // names cannot be read.
  static std::wstring GetCPFCNPJ(PCCERT_CONTEXT context);
  // Validity limits as local date-times; 0 when they cannot be converted.
  static double GetNotBefore(PCCERT_CONTEXT context);
  static double GetNotAfter(PCCERT_CONTEXT context);
  // The DER encoding in Base64 on one line.
  static std::wstring CertToDERBase64(PCCERT_CONTEXT context);
  // Kind of the key provider behind an open CNG storage provider (cng true)
  // or CryptoAPI context; ctDesconhecido when it cannot be read.
  static TCertType GetCertType(ULONG_PTR provider, bool cng);

 private:
  void OpenStore();

  // Closes with CERT_CLOSE_STORE_CHECK_FLAG.
  struct TStoreCloser {
    void operator()(HCERTSTORE store) const noexcept;
  };
  // Destroyed in reverse order: the store is closed first, then the items.
  std::vector<std::unique_ptr<TCertificado>> FItems;
  std::unique_ptr<void, TStoreCloser> FStore;
};

// Hashing and signing through CryptoAPI or CNG.
class TCertFuncs {
 public:
  // cryCNG from Windows Vista on (version code above 8), else cryCAPI.
  static TCryptoLib DefCrypto();
  static TCryptoLib DefCryptoFor(unsigned char windowsVersionCode);
  // Whether the library can be used on this Windows.
  static bool IsCryptoCompat(TCryptoLib library);
  static bool IsCryptoCompatFor(TCryptoLib library, unsigned char windowsVersionCode);

  // Digest (assina false) or signature (assina true) of data as one line of
  // Base64; signatures most significant byte first. certificate may be
  // nullptr when only hashing. Raise Exception with the failing step.
  static void CalcHashCAPI(PCCERT_CONTEXT certificate, const std::string& data, std::string& hash,
                           bool assina, const std::wstring& senhaPin, TQRXSignHash algorithm);
  static void CalcHashCNG(PCCERT_CONTEXT certificate, const std::string& data, std::string& hash,
                          bool assina, const std::wstring& senhaPin, TQRXSignHash algorithm);
};

// A digest (no key) taken a piece at a time, for a text too large to be held
// whole: through CryptoAPI or CNG; cryAuto follows the configured library as
// TCertificado::CalculaHash does. Base64 gives what CalcHashCAPI and
// CalcHashCNG give for the whole text. Raise Exception with the failing step.
class TDigestStream {
 public:
  TDigestStream(TQRXSignHash algorithm, TCryptoLib library = cryAuto);
  ~TDigestStream();
  TDigestStream(const TDigestStream&) = delete;
  TDigestStream& operator=(const TDigestStream&) = delete;
  void Add(const char* data, std::size_t size);
  // The digest in one line of Base64; call once, after the last Add.
  std::string Base64();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Registers this unit's functions with the HTTP client's certificate seam.
// Runs by itself when the unit is linked; calling it again does no harm.
void RegisterCertificateSeam();

}  // namespace qrx
