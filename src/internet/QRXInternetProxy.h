// The user's proxy settings for the system's downloads: the process-wide
// TQRXProxy (GlobalProxy) kept in HKCU\Software\Quarix\Proxy, the one-time look
// at the system's own proxy, and the dialog TFormProxy that edits them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "controls/QRXNewCheckBox.h"
#include "controls/QRXNewEdit.h"
#include "controls/QRXNewNumEdit.h"
#include "internet/SystemProxy.h"
#include "ui/Forms.h"

namespace qrx {

// Registry of the settings.
inline constexpr const wchar_t* ProxyKey = L"\\Software\\Quarix\\Proxy";


class TQRXProxy {
 public:
  TQRXProxy();

  // Reloads the fields from the registry; a missing key leaves them as they are.
  void Atualiza();
  // Whether the downloads use the stored proxy. The first reading on the GUI
  // thread looks once at the system's proxy and may ask the user to configure it.
  bool Habilitado();
  const std::wstring& Servidor() const { return FServidor; }
  int Porta() const { return FPorta; }
  const std::wstring& Usuario() const { return FUsuario; }
  const std::wstring& Senha() const { return FSenha; }
  // Shows the dialog; true when it was closed with OK (settings saved and reloaded).
  bool Configura();

  bool CheckProxy() const { return FCheckProxy; }

  // Where the system's proxy configuration comes from (WinINet by default);
  // the dialog that Configura shows reads the same source.
  std::function<SystemProxyInfo()> SystemProxy = ReadSystemProxyInfo;

 private:
  bool FCheckProxy = false;
  bool FHabilitado = false;
  std::wstring FServidor;
  int FPorta = 0;
  std::wstring FUsuario;
  std::wstring FSenha;
};

// The process's settings object (created at start, destroyed at exit).
extern TQRXProxy* GlobalProxy;

// Texts of the unit.
namespace proxytext {
inline constexpr const wchar_t* AskConfigure =
    L"Você aparenta estar utilizando proxy na sua conexão de internet. Deseja configurar o proxy agora?";
inline constexpr const wchar_t* AskImport =
    L"Configuração de proxy não encontrada. Deseja importar as configurações do sistema?";
inline constexpr const wchar_t* NoServer =
    L"Servidor proxy não informado.\r\n\r\nConfirma continuar mesmo assim?";
inline constexpr const wchar_t* NoPort =
    L"Porta do servidor proxy não informada.\r\n\r\nConfirma continuar mesmo assim?";
inline constexpr const wchar_t* NoUser =
    L"Usuário para login no proxy não informado.\r\n\r\nConfirma continuar mesmo assim?";
}  // namespace proxytext

// Password of the settings: stored protected for the current user (REG_BINARY,
// DPAPI); a clear-text REG_SZ written by an earlier version is still read.
std::wstring ReadProxyPassword(const class TQRXRegistry& reg);

class TFormProxy : public ui::TForm {
 public:
  TFormProxy();

  ui::TGroupBox* GroupBox1;
  TQRXNewCheckBox* CheckHabilitado;
  ui::TLabel* Label3;
  TQRXNewEdit* EditServer;
  ui::TLabel* Label4;
  TQRXNewNumEdit* EditPorta;
  ui::TLabel* Label1;
  TQRXNewEdit* EditUser;
  ui::TLabel* Label2;
  TQRXNewEdit* EditPass;
  ui::TButton* BtnOk;
  ui::TButton* BtnCancel;

  // Source of the system's proxy list for the import question.
  std::function<SystemProxyInfo()> SystemProxy = ReadSystemProxyInfo;

  void CheckHabilitadoClick();
  void BtnOkClick();
  void WMAfterShow();

  // The port edit's number (64-bit), 0 when it holds none.
  long long PortNumber() const;
  void SetPortNumber(long long v);
};

}  // namespace qrx
