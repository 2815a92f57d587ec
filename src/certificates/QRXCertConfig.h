// The user's settings for certificates: which cryptography library signs,
// which canonicalizer runs and whether canonicalizations are logged, kept in
// HKEY_CURRENT_USER \Software\Quarix\Certificados and edited in the dialog
// TFormCertificados; and Canonicaliza, which runs the configured
// canonicalizer.
#pragma once

#include <string>

#include "certificates/QRXCanon.h"
#include "certificates/QRXCertificados.h"
#include "ui/Forms.h"

namespace qrx {

class TListComboBox;
class TQRXNewCheckBox;

inline constexpr const wchar_t* CertConfigKey = L"\\Software\\Quarix\\Certificados";

class TCertConfig {
 public:
  // All values 0 / false, then CarregaConfig.
  TCertConfig();

  TCryptoLib Crypto() const { return FCrypto; }
  TCanonLib Canon() const { return FCanon; }
  bool Log() const { return FLog; }
  void SetValues(TCryptoLib crypto, TCanonLib canon, bool log);

  // Reads the three values when the key exists (absent values give 0 / false).
  void CarregaConfig();
  // Writes the three values, creating the key when missing.
  void SalvaConfig();
  // Shows the dialog; true when it was closed with OK (the new values are
  // then in effect and saved).
  bool Configura();

 private:
  TCryptoLib FCrypto = cryAuto;
  TCanonLib FCanon = cnAuto;
  bool FLog = false;
};

// The process's configuration, read from the registry at first use. Linking
// this unit makes the certificates' hashing and signing follow its Crypto.
TCertConfig& CertConfig();

class TFormCertificados : public ui::TForm {
 public:
  TFormCertificados();

  ui::TGroupBox* GroupBox1;
  ui::TLabel* Label1;
  TListComboBox* ComboCrypto;
  ui::TLabel* Label2;
  TListComboBox* ComboCanon;
  TQRXNewCheckBox* CheckDebug;
  ui::TButton* BtnOk;
  ui::TButton* BtnCancel;

  void BtnOkClick();
};

// Canonical form (UTF-8) of the element by the configured canonicalizer
// (automatic: the own one). With logging on, the input and the result are
// written to <folder>\<YYYYMMDDHHNNSSZZZ>-in.txt and -out.txt; logging
// problems are shown (on the GUI thread only) and never stop the work.
std::string Canonicaliza(const std::wstring& xml, const std::wstring& elemento);
// The same for the element at an address of the text.
std::string Canonicaliza(const std::wstring& xml, const TElementAddress& elemento);
// The same for element `element` of a document already read, with the
// edits, handed to `write` a piece at a time (the log's input is then the
// element's text in its namespace context).
void Canonicaliza(const TXmlStructure& s, size_t element, const TCanonEdits& edits, const TCanonSink& write);

// Where the signing's messages go when no window may open: with a sink set,
// the expiry warning and the log problems are handed to it instead of being
// shown (on any thread).
using TMessageSink = void (*)(const std::wstring& text);
void SetMessageSink(TMessageSink sink);
TMessageSink MessageSink();

// Where the canonicalization logs go (default: the program's folder).
std::wstring& CanonLogFolder();

}  // namespace qrx
