/*
 * Holds the user's certificate settings and runs the configured canonicalizer. TCertConfig keeps
 * three values in memory and reads and writes them under HKEY_CURRENT_USER, and TFormCertificados
 * edits them. One process-wide instance comes from CertConfig. A static initializer hooks the
 * certificate code's library choice to that instance, so a change saved in the dialog takes effect
 * at the next hash or signature. The Canonicaliza overloads resolve the automatic choice and call
 * CanonQuarix or CanonLibXML2. When logging is on, they first write the input and afterwards the
 * output to files named by a local timestamp.
 */
#include "certificates/QRXCertConfig.h"

#include <windows.h>

#include "certificates/QRXLibXML2.h"
#include "certificates/QRXXmlScan.h"
#include "controls/ListComboBox.h"
#include "controls/QRXNewCheckBox.h"
#include "dialogs/QRXError.h"
#include "support/Exceptions.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace qrx {

namespace {

// Asks the configuration at each call rather than caching it, so hashing and signing follow the
// latest value set by the dialog.
TCryptoLib ConfiguredCrypto() { return CertConfig().Crypto(); }

// Hashing and signing ask the configuration for their library.
[[maybe_unused]] const bool g_cryptoSourceSet = (SetCryptoLibSource(&ConfiguredCrypto), true);

}  // namespace

// The fields keep their defaults (automatic, automatic, no log) for any value the registry cannot
// supply.
TCertConfig::TCertConfig() { CarregaConfig(); }

void TCertConfig::SetValues(TCryptoLib crypto, TCanonLib canon, bool log) {
  FCrypto = crypto;
  FCanon = canon;
  FLog = log;
}

// A missing key leaves the current values untouched. Stored integers become the enum values as
// they are; values are checked only on the way in, in BtnOkClick.
void TCertConfig::CarregaConfig() {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(CertConfigKey)) return;
  FCrypto = static_cast<TCryptoLib>(reg.ReadInteger(L"CryptoLib", 0));
  FCanon = static_cast<TCanonLib>(reg.ReadInteger(L"CanonLib", 0));
  FLog = reg.ReadBool(L"Log", false);
}

void TCertConfig::SalvaConfig() {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // OpenKey with true creates the key when it is missing. If it cannot be opened, nothing is
  // written and no error is raised.
  if (!reg.OpenKey(CertConfigKey, true)) return;
  reg.WriteInteger(L"CryptoLib", static_cast<int>(FCrypto));
  reg.WriteInteger(L"CanonLib", static_cast<int>(FCanon));
  reg.WriteBool(L"Log", FLog);
}

// The dialog only shows the current values. Storing and saving happen in BtnOkClick, so Cancel
// leaves the configuration unchanged.
bool TCertConfig::Configura() {
  TFormCertificados dialog;
  dialog.ComboCrypto->SetItemIndex(static_cast<int>(FCrypto));
  dialog.ComboCanon->SetItemIndex(static_cast<int>(FCanon));
  dialog.CheckDebug->SetChecked(FLog);
  dialog.ComboCrypto->Loaded();
  dialog.ComboCanon->Loaded();
  return dialog.ShowModal() == ui::mrOk;
}

// A function-local static, so it is built and the registry read on the first call, whichever
// thread makes it.
TCertConfig& CertConfig() {
  static TCertConfig config;
  return config;
}

TFormCertificados::TFormCertificados() {
  SetCaption(L"Configura\u00e7\u00e3o de recursos de trabalho com certificados digitais");
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons(true, false, false);
  SetPosition(ui::poOwnerFormCenter);
  SetClientSize(569, 168);

  GroupBox1 = ui::Place(Add<ui::TGroupBox>(L" Configura\u00e7\u00e3o "), L"GroupBox1", 8, 8, 553, 105);
  Label1 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Criptografia:"), L"Label1", 16, 28, 64, 13);
  ComboCrypto = ui::Place(GroupBox1->Add<TListComboBox>(), L"ComboCrypto", 128, 24, 409, 21);
  for (const wchar_t* item : {L"Detectar automaticamente o recurso apropriado para este sistema operacional",
                              L"Utilizar a biblioteca Windows Crypto Next Generation (CNG)",
                              L"Utilizar a biblioteca Windows Crypto API (CAPI)"})
    ComboCrypto->AddItem(item);
  Label2 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Canonicaliza\u00e7\u00e3o XML:"), L"Label2", 16, 56, 108, 13);
  ComboCanon = ui::Place(GroupBox1->Add<TListComboBox>(), L"ComboCanon", 128, 52, 409, 21);
  for (const wchar_t* item : {L"Detectar automaticamente o recurso apropriado para este sistema operacional",
                              L"Utilizar recursos pr\u00f3prios para canonicaliza\u00e7\u00e3o XML",
                              L"Utilizar a biblioteca LibXML2 para canonicaliza\u00e7\u00e3o XML"})
    ComboCanon->AddItem(item);
  CheckDebug = ui::Place(GroupBox1->Add<TQRXNewCheckBox>(L"Habilitar log para debug de opera\u00e7\u00f5es de canonicaliza\u00e7\u00e3o"),
                         L"CheckDebug", 128, 78, 409, 17);
  Label1->FocusControl = ComboCrypto;
  Label2->FocusControl = ComboCanon;

  BtnOk = ui::Place(Add<ui::TButton>(L"O&k"), L"BtnOk", 164, 128, 113, 25);
  BtnOk->OnClick = [this] { BtnOkClick(); };
  BtnCancel = ui::Place(Add<ui::TButton>(L"Cancelar"), L"BtnCancel", 292, 128, 113, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->SetModalResult(ui::mrCancel);
}

void TFormCertificados::BtnOkClick() {
  // A button that cannot take focus (disabled or hidden) ignores the click.
  if (!BtnOk->CanFocus()) return;
  BtnOk->SetFocus();
  const int crypto = ComboCrypto->ItemIndex();
  const int canon = ComboCanon->ItemIndex();
  if (!TCertFuncs::IsCryptoCompat(static_cast<TCryptoLib>(crypto))) {
    MsgError(L"O recurso/biblioteca de criptografia selecionado n\u00e3o \u00e9 compat\u00edvel com esta vers\u00e3o do Windows.");
    ComboCrypto->SetFocus();
    return;
  }
  if (!IsCanonCompat(canon)) {
    MsgError(L"O recurso/biblioteca de canonicaliza\u00e7\u00e3o XML selecionado n\u00e3o \u00e9 compat\u00edvel com esta vers\u00e3o do Windows.");
    ComboCanon->SetFocus();
    return;
  }
  // LibXML2 is loaded now so that a choice which cannot load is refused before anything is saved.
  // A raised error is shown first, and then the general loading message as well.
  if (canon == cnLibXML2) {
    bool loaded = false;
    try {
      loaded = LoadLibXML2();
    } catch (const Exception& e) {
      MsgError(e.Message());
    }
    if (!loaded) {
      MsgError(L"Erro ao instalar/carregar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o XMLs.");
      return;
    }
  }
  // The values are applied and saved only once every check has passed. mrOk then closes the
  // dialog, which makes Configura return true.
  CertConfig().SetValues(static_cast<TCryptoLib>(crypto), static_cast<TCanonLib>(canon), CheckDebug->Checked());
  CertConfig().SalvaConfig();
  SetModalResult(ui::mrOk);
}

// ---------------------------------------------------------------------------

std::wstring& CanonLogFolder() {
  // Computed at the first call. The returned reference lets callers replace the folder for later
  // logs.
  static std::wstring folder = ModuleFolder();
  return folder;
}

namespace {

TMessageSink g_messageSink = nullptr;

// A registered sink takes precedence. Without one, only the main thread shows a message box, and
// on other threads the text is dropped.
void ShowLogProblem(const std::wstring& text) {
  if (g_messageSink)
    g_messageSink(text);
  else if (ui::Application().InMainThread())
    MsgError(text);
}

// Write failures are reported and never propagate, so a log problem cannot stop a
// canonicalization.
void WriteLog(const std::wstring& path, const std::string& bytes) {
  try {
    WriteFileBytes(path, bytes.data(), bytes.size());
  } catch (const Exception& e) {
    ShowLogProblem(L"Erro ao salvar log da canonicaliza\u00e7\u00e3o. Erro: " + e.Message());
  }
}

// Gives 17 digits (4+2+2+2+2+2+3): year through milliseconds, with no separators.
std::wstring LogTimeStamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return Format(L"%04u%02u%02u%02u%02u%02u%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds);
}

}  // namespace

void SetMessageSink(TMessageSink sink) { g_messageSink = sink; }
TMessageSink MessageSink() { return g_messageSink; }

namespace {

template <typename Target>
std::string CanonicalizaWith(const std::wstring& xml, const Target& elemento) {
  // cnAuto is resolved at each call through DefCanon.
  TCanonLib canon = CertConfig().Canon();
  if (canon == cnAuto) canon = DefCanon();

  std::wstring prefix;
  // The prefix stays empty, which means no logging, when logging is off or when the folder does
  // not exist; the folder is not created here.
  if (CertConfig().Log()) {
    const std::wstring folder = ExcludeTrailingBackslash(CanonLogFolder());
    if (DirectoryExists(folder))
      prefix = folder + L"\\" + LogTimeStamp();
    else
      ShowLogProblem(L"Erro ao criar ou acessar diret\u00f3rio de log da canonicaliza\u00e7\u00e3o.");
  }
  if (!prefix.empty()) WriteLog(prefix + L"-in.txt", WideToUtf8(xml));

  // Any stored value other than the two canonicalizers leaves the result empty, without an error.
  std::string result;
  if (canon == cnQuarix)
    result = CanonQuarix(xml, elemento);
  else if (canon == cnLibXML2)
    result = CanonLibXML2(xml, elemento);

  // Written only when the canonicalizer returned; if it raised, only the -in file exists.
  if (!prefix.empty()) WriteLog(prefix + L"-out.txt", result);
  return result;
}

}  // namespace

std::string Canonicaliza(const std::wstring& xml, const std::wstring& elemento) {
  return CanonicalizaWith(xml, elemento);
}

std::string Canonicaliza(const std::wstring& xml, const TElementAddress& elemento) {
  return CanonicalizaWith(xml, elemento);
}

void Canonicaliza(const TXmlStructure& s, size_t element, const TCanonEdits& edits, const TCanonSink& write) {
  // With logging, the element is rebuilt as standalone text in its ancestors' context and
  // canonicalized whole, through the address {depth, qualified name}. The result goes to `write`
  // as a single piece, so the canonical form is held entire in that case.
  if (CertConfig().Log()) {
    size_t depth = 0;
    const std::wstring text = Utf8ToWide(WrappedElementUtf8(s, element, edits, depth));
    write(CanonicalizaWith(text, TElementAddress{depth, std::wstring(s.QName(element))}));
    return;
  }
  TCanonLib canon = CertConfig().Canon();
  if (canon == cnAuto) canon = DefCanon();
  if (canon == cnLibXML2) CanonLibXML2(s, element, edits, write);
  else if (canon == cnQuarix) CanonQuarix(s, element, edits, write);
}

}  // namespace qrx
