// The proxy settings: registry format, the one-time look at the system's
// proxy, and the dialog driven as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internet/QRXInternetProxy.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

using testing::HasSubstr;
using ui::testing::UiDriver;
using ui::testing::WindowView;

// Both SetSystemProxy and the fixture's save and restore work on this key's ProxyEnable and
// ProxyServer values. Every test therefore starts with no system proxy and leaves the machine's
// values as it found them.
const wchar_t* const kInternetSettings =
    L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sandbox: the proxy key is removed before and after, the system's proxy
// values of the prefix are saved and put back.
class Proxy : public ::testing::Test {
 protected:
  // Order matters. The saved proxy key is deleted first, so every TQRXProxy built in a test starts
  // unverified. The machine's two values are captured before SetSystemProxy overwrites them. If
  // the key cannot be opened, nothing is saved and both had flags stay false.
  void SetUp() override {
    TQRXRegistry reg;
    reg.DeleteKey(ProxyKey);
    if (reg.OpenKey(kInternetSettings, true)) {
      hadEnable_ = reg.ValueExists(L"ProxyEnable");
      enable_ = reg.ReadInteger(L"ProxyEnable", 0);
      hadServer_ = reg.ValueExists(L"ProxyServer");
      server_ = reg.ReadString(L"ProxyServer", L"");
    }
    // Disabled with no server, so a test that sets nothing itself starts from a machine without a
    // system proxy.
    SetSystemProxy(false, L"");
  }
  void TearDown() override {
    TQRXRegistry reg;
    reg.DeleteKey(ProxyKey);
    if (reg.OpenKey(kInternetSettings, true)) {
      // A value that was absent before is deleted rather than written as 0 or empty, so the
      // machine ends with the same set of values it had.
      if (hadEnable_) reg.WriteInteger(L"ProxyEnable", enable_); else reg.DeleteValue(L"ProxyEnable");
      if (hadServer_) reg.WriteString(L"ProxyServer", server_); else reg.DeleteValue(L"ProxyServer");
    }
  }
  // An empty server removes ProxyServer instead of writing an empty string. ASSERT_TRUE in a void
  // helper only returns from the helper, so the calling test goes on after the failure is
  // recorded.
  static void SetSystemProxy(bool enabled, const std::wstring& server) {
    TQRXRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kInternetSettings, true));
    reg.WriteInteger(L"ProxyEnable", enabled ? 1 : 0);
    if (server.empty()) {
      reg.DeleteValue(L"ProxyServer");
    } else {
      reg.WriteString(L"ProxyServer", server);
    }
  }
  // Tells whether a value exists under the product's proxy key without creating that key. It gives
  // false when the key is missing, and fills type only when the key opened.
  static bool ProxyValue(const wchar_t* name, TRegDataType* type = nullptr) {
    TQRXRegistry reg;
    if (!reg.OpenKeyReadOnly(ProxyKey)) return false;
    if (type) *type = reg.GetDataType(name);
    return reg.ValueExists(name);
  }
  // Heap-allocated so the open key outlives this call. Callers keep the pointer alive while they
  // read through a reference to it.
  static std::unique_ptr<TQRXRegistry> OpenProxyKey() {
    auto reg = std::make_unique<TQRXRegistry>();
    reg->OpenKeyReadOnly(ProxyKey);
    return reg;
  }

 private:
  // What SetUp found before it cleared the system proxy. In TearDown the had flags decide between
  // writing the old value back and deleting the value.
  bool hadEnable_ = false, hadServer_ = false;
  int enable_ = 0;
  std::wstring server_;
};

// Goes through the real registry. With the proxy enabled and a per-protocol list, the access type
// is 3 and the proxy text contains the http entry. Once the proxy is disabled, the access type is
// anything but 3.
TEST_F(Proxy, SystemProxyIsReadThroughWinINet) {
  SetSystemProxy(true, L"http=p1:8080;https=p2:8443");
  SystemProxyInfo info = ReadSystemProxyInfo();
  EXPECT_EQ(info.AccessType, 3u);
  EXPECT_THAT(info.Proxy, HasSubstr(L"p1:8080"));

  SetSystemProxy(false, L"");
  EXPECT_NE(ReadSystemProxyInfo().AccessType, 3u);
}

// A system whose proxy list names its protocols (Wine's WinINet reduces the list
// to the http entry, so the list is given directly).
SystemProxyInfo NamedProtocolList() { return {3, L"http=p1:8080 https=p2:8443", L""}; }

// SystemProxy is replaced so the import sees a list with protocol names. With nothing saved, the
// not-found message comes first, and OK there pre-fills the dialog with p1 and 8080 from the http
// entry. The fields stay disabled until the check box is ticked. On save, server and user are
// trimmed while the password is kept exactly as typed.
TEST_F(Proxy, DialogImportsTheSystemProxyAndSavesProtectedPassword) {
  TQRXProxy proxy;
  proxy.SystemProxy = &NamedProtocolList;
  UiDriver ui;
  ui.When(L"Configura\u00e7\u00e3o de proxy n\u00e3o encontrada").Press(L"OK");
  ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Do([](WindowView& w) {
    EXPECT_EQ(w.Text(L"EditServer"), L"p1");
    EXPECT_EQ(w.Text(L"EditPorta"), L"8080");
    EXPECT_FALSE(w.Enabled(L"EditServer"));
    w.Press(L"CheckHabilitado");
    EXPECT_TRUE(w.Enabled(L"EditServer"));
    EXPECT_TRUE(w.Enabled(L"EditPass"));
    w.SetText(L"EditServer", L"  proxy.local  ");
    w.SetText(L"EditUser", L" maria ");
    w.SetText(L"EditPass", L"s3gredo");
    w.Press(L"BtnOk");
  });
  EXPECT_TRUE(proxy.Configura());
  ui.Verify();
  EXPECT_EQ(proxy.Servidor(), L"proxy.local");
  EXPECT_EQ(proxy.Porta(), 8080);
  EXPECT_EQ(proxy.Usuario(), L"maria");
  EXPECT_EQ(proxy.Senha(), L"s3gredo");
  EXPECT_TRUE(proxy.CheckProxy());

  auto keep = OpenProxyKey();
  TQRXRegistry& reg = *keep;
  EXPECT_TRUE(reg.ReadBool(L"Verificado", false));
  EXPECT_TRUE(reg.ReadBool(L"Habilitado", false));
  EXPECT_EQ(reg.GetDataType(L"Porta"), TRegDataType::rdInteger);
  EXPECT_EQ(reg.ReadString(L"Usu\u00e1rio", L""), L"maria");
  // the password is not readable in the registry
  EXPECT_EQ(reg.GetDataType(L"Senha"), TRegDataType::rdBinary);
  // The blob is searched for the password's UTF-16 bytes (two per wchar_t on Windows) and for its
  // single-byte form, so neither encoding may appear in clear.
  auto blob = reg.ReadBinaryData(L"Senha");
  std::wstring clear = L"s3gredo";
  std::string raw(blob.begin(), blob.end());
  EXPECT_EQ(raw.find(std::string(reinterpret_cast<const char*>(clear.data()), clear.size() * 2)),
            std::string::npos);
  EXPECT_EQ(raw.find("s3gredo"), std::string::npos);
}

TEST_F(Proxy, OkQuestionsKeepTheDialogOpenOrSave) {
  // server empty, first question answered Cancel: focus back on the server,
  // nothing saved; then port 0 accepted with OK twice.
  TQRXProxy proxy;
  // Two handlers are registered for the same caption, one for each time the dialog appears. The
  // first presses BtnOk with the server empty, and the second runs after the server question is
  // answered Cancel.
  UiDriver ui;
  ui.When(L"Configura\u00e7\u00e3o de proxy n\u00e3o encontrada").Press(L"Cancel");
  ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Do([](WindowView& w) {
    w.Press(L"CheckHabilitado");
    w.SetText(L"EditUser", L"u");
  }).Press(L"BtnOk");
  std::wstring focus;
  ui.When(L"Servidor proxy n\u00e3o informado.").Press(L"Cancel");
  ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Do([&](WindowView& w) {
    focus = w.FocusedName();
    // Checked while the dialog is still open: Cancel on the question must not have saved anything
    // yet.
    EXPECT_FALSE(ProxyValue(L"Habilitado"));
    w.SetText(L"EditServer", L"srv");
    w.SetText(L"EditPorta", L"0");
    w.Press(L"BtnOk");
  });
  // Port 0 raises the port question, and OK on it accepts 0 and saves.
  ui.When(L"Porta do servidor proxy n\u00e3o informada.").Press(L"OK");
  EXPECT_TRUE(proxy.Configura());
  ui.Verify();
  EXPECT_EQ(focus, L"EditServer");
  EXPECT_EQ(proxy.Servidor(), L"srv");
  EXPECT_EQ(proxy.Porta(), 0);
  EXPECT_TRUE(OpenProxyKey()->ReadBool(L"Habilitado", false));
}

// In the first block, Cancel on the dialog makes Configura return false and writes not even
// Verificado. In the second, the check box is ticked and unticked again, so OK saves a disabled
// proxy without any question and stores the server untrimmed.
TEST_F(Proxy, UncheckedSavesWithoutQuestionsAndCancelSavesNothing) {
  TQRXProxy proxy;
  {
    UiDriver ui;
    ui.When(L"Configura\u00e7\u00e3o de proxy n\u00e3o encontrada").Press(L"Cancel");
    ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Press(L"BtnCancel");
    EXPECT_FALSE(proxy.Configura());
    ui.Verify();
    EXPECT_FALSE(ProxyValue(L"Verificado"));
  }
  {
    UiDriver ui;
    ui.When(L"Configura\u00e7\u00e3o de proxy n\u00e3o encontrada").Press(L"Cancel");
    ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Do([](WindowView& w) {
      w.Press(L"CheckHabilitado");
      w.SetText(L"EditServer", L"  spaced  ");
      w.Press(L"CheckHabilitado");  // off again
    }).Press(L"BtnOk");
    EXPECT_TRUE(proxy.Configura());
    ui.Verify();
  }
  auto keep = OpenProxyKey();
  TQRXRegistry& reg = *keep;
  // Each default is the opposite of the expected value, so a missing value fails the check instead
  // of passing by accident.
  EXPECT_FALSE(reg.ReadBool(L"Habilitado", true));
  EXPECT_TRUE(reg.ReadBool(L"Verificado", false));
  EXPECT_EQ(reg.ReadString(L"Servidor", L""), L"  spaced  ");  // untrimmed when disabled
  EXPECT_FALSE(proxy.Habilitado());
}

// An enabled system proxy with nothing saved raises the Proxy question during Habilitado. Cancel
// stores Verificado, so neither a second call nor a later TQRXProxy asks again.
TEST_F(Proxy, OneTimeQuestionAboutTheSystemProxy) {
  SetSystemProxy(true, L"p3:3128");
  {
    TQRXProxy proxy;
    UiDriver ui;
    ui.WhenCaption(L"Proxy").Do([](WindowView& w) {
      EXPECT_THAT(w.AllText(), HasSubstr(L"Voc\u00ea aparenta estar utilizando proxy"));
    }).Press(L"Cancel");
    EXPECT_FALSE(proxy.Habilitado());
    ui.Verify();
    EXPECT_TRUE(OpenProxyKey()->ReadBool(L"Verificado", false));
    EXPECT_FALSE(proxy.Habilitado());  // no second question
  }
  {
    TQRXProxy later;  // a later run: "Verificado" stored, no question
    EXPECT_TRUE(later.CheckProxy());
    EXPECT_FALSE(later.Habilitado());
  }
}

// OK on the question leads through the not-found message to the configuration dialog. Habilitado
// still answers false for the reading that asked, and the saved values show only from the next
// call.
TEST_F(Proxy, QuestionAnsweredOkTakesEffectFromTheNextReading) {
  SetSystemProxy(true, L"p3:3128");
  TQRXProxy proxy;
  UiDriver ui;
  ui.WhenCaption(L"Proxy").Press(L"OK");
  // the import of "p3:3128" (no protocol names) leaves the server empty
  ui.When(L"Configura\u00e7\u00e3o de proxy n\u00e3o encontrada").Press(L"OK");
  ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Do([](WindowView& w) {
    EXPECT_EQ(w.Text(L"EditServer"), L"");
    EXPECT_EQ(w.Text(L"EditPorta"), L"0");
    w.Press(L"CheckHabilitado");
    w.SetText(L"EditServer", L"p3");
    w.SetText(L"EditPorta", L"3128");
    w.SetText(L"EditUser", L"joao");
    w.Press(L"BtnOk");
  });
  EXPECT_FALSE(proxy.Habilitado());
  ui.Verify();
  EXPECT_TRUE(proxy.Habilitado());
  EXPECT_EQ(proxy.Servidor(), L"p3");
  EXPECT_EQ(proxy.Porta(), 3128);
}

// Senha is stored as a string here, unlike the binary form the dialog writes. It is read as clear
// text and shown in the dialog. On OK it is rewritten as binary, and the same password still reads
// back from this object and from a new TQRXProxy.
TEST_F(Proxy, ClearTextPasswordOfAnEarlierVersionIsReadAndReplaced) {
  {
    TQRXRegistry reg;
    ASSERT_TRUE(reg.OpenKey(ProxyKey, true));
    reg.WriteBool(L"Verificado", true);
    reg.WriteBool(L"Habilitado", true);
    reg.WriteString(L"Servidor", L"old");
    reg.WriteInteger(L"Porta", 8080);
    reg.WriteString(L"Usu\u00e1rio", L"ana");
    reg.WriteString(L"Senha", L"antiga");
  }
  TQRXProxy proxy;
  EXPECT_EQ(proxy.Senha(), L"antiga");
  EXPECT_TRUE(proxy.Habilitado());
  UiDriver ui;
  ui.WhenCaption(L"Configura\u00e7\u00e3o Proxy").Do([](WindowView& w) {
    EXPECT_TRUE(w.Enabled(L"EditPass"));
    EXPECT_EQ(w.Text(L"EditPass"), L"antiga");
  }).Press(L"BtnOk");
  EXPECT_TRUE(proxy.Configura());
  ui.Verify();
  TRegDataType type{};
  EXPECT_TRUE(ProxyValue(L"Senha", &type));
  EXPECT_EQ(type, TRegDataType::rdBinary);
  EXPECT_EQ(proxy.Senha(), L"antiga");
  EXPECT_EQ(TQRXProxy().Senha(), L"antiga");
}

}  // namespace
}  // namespace qrx
