/*
 * Holds the process-wide proxy settings object and the dialog that edits them. A static ProxyUnit
 * creates a TQRXProxy at start-up unless GlobalProxy is already set, and clears the pointer at
 * exit only while it still points to its own object. TQRXProxy loads its fields from HKCU in
 * Atualiza. On the GUI thread, the first call to Habilitado compares the settings with the
 * system's proxy, may open Configura, and records the check in the registry. Configura fills a
 * TFormProxy from the fields, and BtnOkClick writes the edits back. The password is stored
 * protected and read back through ReadProxyPassword.
 */
#include "internet/QRXInternetProxy.h"

#include <memory>
#include <vector>

#include "internet/InternetLogic.h"
#include "internet/QRXSecret.h"
#include "dialogs/QRXError.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

TQRXProxy* GlobalProxy = nullptr;

namespace {

// Unit start and end: the process's settings object.
struct ProxyUnit {
  // Holds the object only when this unit created it; it stays null when GlobalProxy was already
  // assigned before this static constructor ran.
  std::unique_ptr<TQRXProxy> owned;
  ProxyUnit() {
    if (GlobalProxy == nullptr) {
      owned = std::make_unique<TQRXProxy>();
      GlobalProxy = owned.get();
    }
  }
  ~ProxyUnit() {
    // Compared with owned so that a GlobalProxy set by other code is left alone; owned then
    // destroys its own object after this body.
    if (GlobalProxy == owned.get()) GlobalProxy = nullptr;
  }
};
ProxyUnit g_proxyUnit;

bool OnGuiThread() {
  HWND main = ui::Application().Handle();
  // False when there is no main window yet or when called from another thread, so Habilitado never
  // shows its question from a worker.
  return main != nullptr && GetWindowThreadProcessId(main, nullptr) == GetCurrentThreadId();
}

}  // namespace

std::wstring ReadProxyPassword(const TQRXRegistry& reg) {
  // Chooses by the value's registry type: binary is a DPAPI blob and the string types are clear
  // text; any other type, including a missing value, gives an empty password.
  switch (reg.GetDataType(L"Senha")) {
    case TRegDataType::rdBinary:
      try {
        return UnprotectForCurrentUser(reg.ReadBinaryData(L"Senha"));
      } catch (const Exception&) {
        return {};  // written by another user or damaged: no password
      }
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString:
      return reg.ReadString(L"Senha", L"");  // clear text of an earlier version
    default:
      return {};
  }
}

// ---------------------------------------------------------------- TQRXProxy

TQRXProxy::TQRXProxy() { Atualiza(); }

void TQRXProxy::Atualiza() {
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // Returning early keeps the current values: the defaults on the first construction, or the
  // previous settings on a reload.
  if (!reg.OpenKeyReadOnly(ProxyKey)) return;
  FCheckProxy = reg.ReadBool(L"Verificado", false);
  FHabilitado = reg.ReadBool(L"Habilitado", false);
  FServidor = reg.ReadString(L"Servidor", L"");
  FPorta = reg.ReadInteger(L"Porta", 0);
  FUsuario = reg.ReadString(L"Usu\u00e1rio", L"");
  FSenha = ReadProxyPassword(reg);
}

bool TQRXProxy::Habilitado() {
  // Captured before the check, so if the user enables a proxy in the dialog opened below, this
  // call still returns the old value; the reloaded FHabilitado counts from the next call.
  bool result = FHabilitado;
  if (!FCheckProxy && OnGuiThread()) {
    SystemProxyInfo info = SystemProxy();
    // Asks only when the system goes through a named proxy server while the stored settings have
    // it off.
    if (info.AccessType == 3 /* INTERNET_OPEN_TYPE_PROXY */ && !FHabilitado) {
      if (MessageBoxW(ui::Application().Handle(), proxytext::AskConfigure, L"Proxy",
                      MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
        Configura();
      }
    }
    // Set whatever the user answered, and saved when the key opens, so the look at the system's
    // proxy happens once per user rather than once per process.
    FCheckProxy = true;
    TQRXRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKey(ProxyKey, true)) reg.WriteBool(L"Verificado", true);
  }
  return result;
}

bool TQRXProxy::Configura() {
  auto dialog = std::make_unique<TFormProxy>();
  // Hands over the same source, so the dialog's import question reads what this check read.
  dialog->SystemProxy = SystemProxy;
  dialog->EditServer->SetText(FServidor);
  dialog->SetPortNumber(FPorta);
  dialog->EditUser->SetText(FUsuario);
  dialog->EditPass->SetText(FSenha);
  dialog->CheckHabilitado->SetChecked(FHabilitado);
  // Brings the edits' enabled state in line with the check box before the form is shown.
  dialog->CheckHabilitadoClick();
  bool ok = dialog->ShowModal() == ui::mrOk;
  // Reloads from the registry instead of copying from the dialog, so the fields hold what
  // BtnOkClick stored: trimmed texts, a port cut to 32 bits, and the password after its round trip
  // through protection.
  if (ok) Atualiza();
  return ok;
}

// ---------------------------------------------------------------- TFormProxy

TFormProxy::TFormProxy() {
  SetCaption(L"Configura\u00e7\u00e3o Proxy");
  SetBorderStyle(ui::bsDialog);
  SetBorderIcons(true, false, false);
  SetPosition(ui::poOwnerFormCenter);
  SetClientSize(361, 199);

  GroupBox1 = ui::Place(Add<ui::TGroupBox>(L" Configura\u00e7\u00e3o Proxy "), L"GroupBox1", 8, 8, 345, 137);

  CheckHabilitado = ui::Place(GroupBox1->Add<TQRXNewCheckBox>(L"Habilitar navega\u00e7\u00e3o de internet via proxy:"),
                              L"CheckHabilitado", 16, 22, 313, 17);
  CheckHabilitado->OnClick = [this] { CheckHabilitadoClick(); };

  Label3 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Servidor:"), L"Label3", 16, 52, 46, 13);
  EditServer = ui::Place(GroupBox1->Add<TQRXNewEdit>(), L"EditServer", 80, 48, 121, 21);
  EditServer->TrimText = false;  // trimmed by OK only when the proxy is enabled

  Label4 = GroupBox1->Add<ui::TLabel>(L"Porta:");
  Label4->SetName(L"Label4");
  Label4->SetAlignment(ui::taRightJustify);
  Label4->SetBounds(232, 52, 32, 13);
  EditPorta = ui::Place(GroupBox1->Add<TQRXNewNumEdit>(), L"EditPorta", 272, 48, 57, 21);
  EditPorta->SetDisplayFormat(dfInteger);
  EditPorta->SetShowButton(false);
  EditPorta->SetAutoAlignment(false);
  EditPorta->SetAlignment(ui::taLeftJustify);
  EditPorta->SetAsInteger(0);

  Label1 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Usu\u00e1rio:"), L"Label1", 16, 80, 46, 13);
  EditUser = ui::Place(GroupBox1->Add<TQRXNewEdit>(), L"EditUser", 80, 76, 249, 21);
  EditUser->TrimText = false;

  Label2 = ui::Place(GroupBox1->Add<ui::TLabel>(L"Senha:"), L"Label2", 16, 104, 46, 13);
  EditPass = ui::Place(GroupBox1->Add<TQRXNewEdit>(), L"EditPass", 80, 100, 121, 21);
  EditPass->SetPasswordChar(L'*');
  EditPass->TrimText = false;

  BtnOk = ui::Place(Add<ui::TButton>(L"O&k"), L"BtnOk", 76, 160, 97, 25);
  BtnOk->OnClick = [this] { BtnOkClick(); };

  BtnCancel = ui::Place(Add<ui::TButton>(L"Cancelar"), L"BtnCancel", 188, 160, 97, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->SetModalResult(ui::mrCancel);

  Label3->FocusControl = EditServer;
  Label4->FocusControl = EditPorta;
  Label1->FocusControl = EditUser;
  Label2->FocusControl = EditPass;

  // Pending messages are handled first so the form is drawn; PostStart then leads to OnStart, so
  // the import question appears over a visible window.
  OnShow = [this] {
    ui::Application().ProcessMessages();
    PostStart();
  };
  OnStart = [this] { WMAfterShow(); };
}

long long TFormProxy::PortNumber() const { return EditPorta->AsInteger(); }

void TFormProxy::SetPortNumber(long long v) { EditPorta->SetAsInteger(v); }

void TFormProxy::CheckHabilitadoClick() {
  bool on = CheckHabilitado->Checked();
  EditServer->SetEnabled(on);
  EditPorta->SetEnabled(on);
  EditUser->SetEnabled(on);
  EditPass->SetEnabled(on);
}

void TFormProxy::WMAfterShow() {
  // The import is offered only when no server is filled in, so existing settings are never
  // overwritten by it.
  if (!EditServer->Text().empty()) return;
  if (MsgConfirmation(proxytext::AskImport) != 1) return;
  // The port edit keeps its value when the system's list names no port.
  ProxyImport imported = ImportProxyList(SystemProxy().Proxy);
  EditServer->SetText(imported.Server);
  if (imported.HasPort) EditPorta->SetText(imported.PortText);
}

void TFormProxy::BtnOkClick() {
  // The checks run only with the proxy enabled; a disabled proxy saves the edits untrimmed.
  if (CheckHabilitado->Checked()) {
    EditServer->SetText(Trim(EditServer->Text()));
    // Each check asks whether to go on. An answer of 2 returns focus to the field and keeps the
    // dialog open; any other answer moves on, so empty fields can still be saved.
    if (EditServer->Text().empty() && MsgConfirmation(proxytext::NoServer) == 2) {
      EditServer->SetFocus();
      return;
    }
    // Zero or a negative number counts as no port.
    if (PortNumber() <= 0 && MsgConfirmation(proxytext::NoPort) == 2) {
      EditPorta->SetFocus();
      return;
    }
    EditUser->SetText(Trim(EditUser->Text()));
    if (EditUser->Text().empty() && MsgConfirmation(proxytext::NoUser) == 2) {
      EditUser->SetFocus();
      return;
    }
  }
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (reg.OpenKey(ProxyKey, true)) {
    reg.WriteBool(L"Verificado", true);
    reg.WriteBool(L"Habilitado", CheckHabilitado->Checked());
    reg.WriteString(L"Servidor", EditServer->Text());
    // Only the low 32 bits are kept: 4294967297 (2^32+1) is stored as 1, and numbers from
    // 2147483648 up read back negative.
    reg.WriteInteger(L"Porta", static_cast<int>(static_cast<std::uint32_t>(PortNumber() & 0xFFFFFFFF)));
    reg.WriteString(L"Usu\u00e1rio", EditUser->Text());
    // The password is kept protected for this Windows user, never in clear text;
    // a clear-text value of an earlier version is replaced here.
    std::vector<std::uint8_t> blob = ProtectForCurrentUser(EditPass->Text());
    // Written whether or not the proxy is enabled. If ProtectForCurrentUser raises, the values
    // above are already written and SetModalResult is not reached.
    reg.WriteBinaryData(L"Senha", blob.data(), blob.size());
  }
  // Closes with OK even when the key could not be opened, so Configura still reloads and returns
  // true.
  SetModalResult(ui::mrOk);
}

}  // namespace qrx
