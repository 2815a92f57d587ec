// The download window and DownloadFile against the loopback servers, driven
// through the ui test driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestServers.h"
#include "internet/DownloadServer.h"
#include "internet/InternetLogic.h"
#include "internet/QRXInternet.h"
#include "internet/QRXInternetProxy.h"
#include "internet/SystemProxy.h"
#include "support/QRXSha256.h"
#include "support/QRXRegistry.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

using test::Servers;
using testing::HasSubstr;
using ui::testing::UiDriver;
using ui::testing::WindowView;

// Each test skips when the loopback servers are unavailable, works in its own temp folder, starts
// with no proxy key in the registry, and calls the product's DownloadFile with server_ as the
// download server.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    QRX_REQUIRE_SERVERS();
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // The process id in the name keeps two test programs running at once out of each other's
    // folders.
    folder_ = std::wstring(dir) + L"qrx-download-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    server_ = L"http://127.0.0.1:" + std::to_wstring(Servers().http);
    RemoveProxySettings();
    // The proxy key was just removed, so Atualiza reloads the empty settings and an earlier test's
    // proxy does not carry over.
    if (GlobalProxy) GlobalProxy->Atualiza();
  }
  void TearDown() override {
    // Removed again so that a proxy test leaves no proxy settings behind for later tests.
    RemoveProxySettings();
    if (!folder_.empty()) {
      WIN32_FIND_DATAW fd;
      HANDLE h = FindFirstFileW((folder_ + L"*").c_str(), &fd);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          // The "." and ".." entries come through too; DeleteFileW fails on them and the loop
          // simply goes on.
          DeleteFileW((folder_ + fd.cFileName).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
      }
      RemoveDirectoryW(folder_.c_str());
    }
  }
  static void RemoveProxySettings() {
    TQRXRegistry reg;
    reg.DeleteKey(ProxyKey);
  }
  std::wstring File(const wchar_t* name) const { return folder_ + name; }
  // The download as the product calls it, against the loopback server.
  int DownloadFile(const std::wstring& url, const std::wstring& dest, bool allowCancel, int timeOutMs) const {
    // The last argument names the download server; tests change server_ to the refused port or to
    // a name only the proxy resolves.
    return qrx::DownloadFile(url, dest, allowCancel, timeOutMs, server_);
  }
  std::wstring server_;
  static std::int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return -1;
    // The two 32-bit halves joined; -1 for a missing file, so it cannot be mistaken for an empty
    // one.
    return (static_cast<std::int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  }
  std::wstring folder_;
};

// Sets the user's decimal separator for the test and puts the old one back.
class DecimalSeparator {
 public:
  // SetLocaleInfoW changes the user's own locale setting, not just this process's, so the
  // destructor must run to put the old separator back.
  explicit DecimalSeparator(const wchar_t* sep) {
    wchar_t old[8] = {};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, old, 8);
    old_ = old;
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep);
  }
  ~DecimalSeparator() { SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, old_.c_str()); }

 private:
  std::wstring old_;
};

TEST_F(Download, LabelWalkOfAKnownSize) {
  DecimalSeparator comma(L",");
  std::wstring url = Servers().Http(L"/data?size=3145728");
  TFormDownload form(url, File(L"walk.bin"), 10000);
  EXPECT_EQ(form.LabelProgress->Caption(), L"0b de 0b  (0%)");
  EXPECT_EQ(form.LabelMsg->Caption(), L"Localizando arquivo...");
  std::vector<std::wstring> labels;
  auto show = form.Params->Callback;
  // Wraps the form's own progress callback: the original runs first, so the caption recorded is
  // the one just shown.
  form.Params->Callback = [&] {
    show();
    labels.push_back(form.LabelProgress->Caption());
  };
  EXPECT_EQ(form.ShowModal(), ui::mrOk);
  ASSERT_GE(labels.size(), 2u);
  // 3145728 is 3 × 1024 × 1024, shown as "3,00 mb" with the comma set above; the first callback
  // comes before any byte has arrived.
  EXPECT_EQ(labels.front(), L"0,00 b de 3,00 mb  (0%)");
  EXPECT_EQ(labels.back(), L"3,00 mb de 3,00 mb  (100%)");
  EXPECT_EQ(form.LabelMsg->Caption(), L"Baixando arquivo...");
  EXPECT_EQ(form.ProgressBar->Position(), 100);
  EXPECT_EQ(FileSize(File(L"walk.bin")), 3145728);
}

TEST_F(Download, DownloadFileOutcomes) {
  // complete, over an existing file
  WriteFileBytes(File(L"a.bin"), "old contents that are longer", 28);
  // The 28 old bytes must be replaced, not kept ahead of or after the new data: the file ends up
  // exactly 70000 bytes.
  EXPECT_EQ(DownloadFile(Servers().Http(L"/data?size=70000"), File(L"a.bin"), true, 10000), 0);
  EXPECT_EQ(FileSize(File(L"a.bin")), 70000);
  std::string data;  // the server sends the bytes 0..255 over and over
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>(i % 256));
  EXPECT_EQ(Sha256File(File(L"a.bin")), Sha256Bytes(data.data(), data.size()));
  // an error page is saved as the file, with no message
  EXPECT_EQ(DownloadFile(Servers().Http(L"/notfound"), File(L"404.html"), true, 10000), 0);
  auto page = ReadFileBytes(File(L"404.html"));
  EXPECT_EQ(std::string(page.begin(), page.end()), "missing page");
  // no announced size: bytes only, the file is complete
  {
    TFormDownload form(Servers().Http(L"/nolength?size=200000"), File(L"n.bin"), 10000);
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    // With no announced length the size stays -1 and the label shows bytes with no percentage.
    EXPECT_EQ(form.Params->Tamanho.load(), -1);
    EXPECT_THAT(form.LabelProgress->Caption(), testing::Not(HasSubstr(L"%")));
    EXPECT_EQ(FileSize(File(L"n.bin")), 200000);
  }
}

TEST_F(Download, FailuresAreShownOnceWithTheirReason) {
  struct Case {
    std::wstring url;
    std::wstring dest;
    std::wstring expected;
  } cases[] = {
      {L"http://127.0.0.1:" + std::to_wstring(Servers().refused) + L"/x", File(L"r.bin"),
       L"Error sending data: (12029)"},
      {Servers().Http(L"/data?size=10"), L"", downtext::NoDestination},
      {Servers().Http(L"/cut?size=100000"), File(L"cut.bin"), L"Error reading data: ("},
      {L"http://other.test/x", File(L"o.bin"), downtext::NotOnServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.expected));
    UiDriver ui;
    std::wstring shown;
    // The driver waits for the error box, keeps its text in shown and presses OK; Verify below
    // checks that the box appeared.
    ui.When(L"Erro ao efetuar download do arquivo").Read(&shown).Press(L"OK");
    // the refused port is on 127.0.0.1 but not the server's port
    if (c.url.find(std::to_wstring(Servers().refused)) != std::wstring::npos) {
      // Pointing server_ at the refused port makes this URL count as the download server's, so the
      // failure is the connection's rather than the not-on-server message.
      server_ = L"http://127.0.0.1:" + std::to_wstring(Servers().refused);
    }
    // DownloadFile returns 1 for a failure, 0 for a completed download and 2 for a cancelled one,
    // as these tests expect.
    EXPECT_EQ(DownloadFile(c.url, c.dest, true, 10000), 1);
    server_ = L"http://127.0.0.1:" + std::to_wstring(Servers().http);
    ui.Verify();
    EXPECT_THAT(shown, HasSubstr(L"Erro ao efetuar download do arquivo " + c.url + L"."));
    EXPECT_THAT(shown, HasSubstr(c.expected));
  }
}

TEST_F(Download, DestinationInUseGivesTheSystemText) {
  std::wstring dest = File(L"busy.bin");
  WriteFileBytes(dest, "x", 1);
  // Share mode 0 opens the file exclusively, so the download's own open of the destination fails
  // with a sharing violation.
  HANDLE busy = CreateFileW(dest.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  UiDriver ui;
  std::wstring shown;
  ui.When(L"Erro ao efetuar download do arquivo").Read(&shown).Press(L"OK");
  EXPECT_EQ(DownloadFile(Servers().Http(L"/data?size=10"), dest, true, 10000), 1);
  CloseHandle(busy);
  ui.Verify();
  EXPECT_THAT(shown, HasSubstr(SysErrorMessage(ERROR_SHARING_VIOLATION)));
}

TEST_F(Download, CancelDisablesTheButtonAndKeepsThePart) {
  std::wstring dest = File(L"cancel.bin");
  UiDriver ui;
  bool disabled = false;
  // Once the downloading caption shows, Cancel is pressed and the button's state is read right
  // after the press.
  ui.When(L"Baixando arquivo...").Press(L"BtnCancel").Do([&](WindowView& w) {
    disabled = !w.Enabled(L"BtnCancel");
  });
  // 256 KiB at once, then a pause of two seconds before the rest
  EXPECT_EQ(DownloadFile(Servers().Http(L"/slow?size=4194304&first=262144&wait=2"), dest, true, 10000),
            2);
  ui.Verify();
  EXPECT_TRUE(disabled);
  // The part already received stays on disk: more than nothing, less than the whole 4 MiB.
  EXPECT_GT(FileSize(dest), 0);
  EXPECT_LT(FileSize(dest), 4194304);
}

TEST_F(Download, TimeOutStopsTheTransferWithItsMessage) {
  UiDriver ui;
  std::wstring shown;
  ui.When(L"Erro ao efetuar download do arquivo").Read(&shown).Press(L"OK");
  // The server would answer after 30 s with data: a failed download with the
  // time-out's message can only come from the time-out (no clock read here,
  // so a slow machine does not fail the test).
  EXPECT_EQ(DownloadFile(Servers().Http(L"/stall?wait=30"), File(L"t.bin"), true, 1000), 1);
  ui.Verify();
  EXPECT_THAT(shown, HasSubstr(downtext::CancelledByTimeout));
}

// A system proxy the user has not been asked about yet.
SystemProxyInfo UnaskedSystemProxy() { return {3, L"127.0.0.1:9", L""}; }

TEST_F(Download, TimeOutClockStartsAfterTheProxyQuestionIsAnswered) {
  ASSERT_NE(GlobalProxy, nullptr);
  // The fake reports a system proxy; Restore puts the real reader back when the test ends, even
  // after a failed ASSERT.
  GlobalProxy->SystemProxy = &UnaskedSystemProxy;
  struct Restore {
    ~Restore() { GlobalProxy->SystemProxy = ReadSystemProxyInfo; }
  } restore;
  {
    TQRXRegistry reg;
    ASSERT_TRUE(reg.OpenKey(ProxyKey, true));
    // Verificado false marks the proxy as not yet asked about, so Atualiza and the download bring
    // up the question.
    reg.WriteBool(L"Verificado", false);
  }
  GlobalProxy->Atualiza();
  UiDriver ui;
  // the user thinks twice as long as the time-out before answering
  ui.WhenCaption(L"Proxy").Do([](WindowView&) { Sleep(2000); }).Press(L"Cancel");
  EXPECT_EQ(DownloadFile(Servers().Http(L"/data?size=1000"), File(L"asked.bin"), true, 1000), 0);
  ui.Verify();
  EXPECT_EQ(FileSize(File(L"asked.bin")), 1000);
}

TEST_F(Download, WithoutCancelTheButtonStaysOffAndTheDownloadCompletes) {
  UiDriver ui;
  bool enabled = true;
  // Only reads the button's state; nothing is pressed, so the download must run to its end.
  ui.When(L"Baixando arquivo...").Do([&](WindowView& w) { enabled = w.Enabled(L"BtnCancel"); });
  EXPECT_EQ(DownloadFile(Servers().Http(L"/slow?size=400000&first=200000&wait=0.3"), File(L"nc.bin"),
                         false, 10000),
            0);
  ui.Verify();
  EXPECT_FALSE(enabled);
  EXPECT_EQ(FileSize(File(L"nc.bin")), 400000);
}

TEST_F(Download, OnlyMetaAsksForTheSize) {
  TInternetObj params;
  params.URL = Servers().Http(L"/data?size=123456");
  params.OnlyMeta = true;
  // With OnlyMeta and no destination, RunDownload returns 0 and Tamanho holds the announced 123456
  // bytes.
  EXPECT_EQ(params.RunDownload(), 0);
  EXPECT_EQ(params.Tamanho.load(), 123456);
  // Constructing a TDownloadObj from a null pointer throws.
  EXPECT_THROW(TDownloadObj(nullptr), Exception);
}

TEST_F(Download, GoesThroughTheUsersProxy) {
  {
    TQRXRegistry reg;
    ASSERT_TRUE(reg.OpenKey(ProxyKey, true));
    reg.WriteBool(L"Verificado", true);
    reg.WriteBool(L"Habilitado", true);
    reg.WriteString(L"Servidor", L"127.0.0.1");
    reg.WriteInteger(L"Porta", Servers().proxy);
    reg.WriteString(L"Usu\u00e1rio", L"proxyuser");
    // The password is stored as clear text under Senha, and the download must still authenticate
    // with it.
    reg.WriteString(L"Senha", L"proxy-pass");  // clear text of an earlier version
  }
  GlobalProxy->Atualiza();
  // The download server is a name only the proxy knows.
  server_ = L"http://download.test";
  EXPECT_EQ(DownloadFile(L"http://download.test/echo", File(L"p.txt"), true, 10000), 0);
  auto body = ReadFileBytes(File(L"p.txt"));
  // The echo reply names the host the request arrived for, proving the proxy forwarded it to
  // download.test.
  EXPECT_THAT(std::string(body.begin(), body.end()), HasSubstr("host=download.test"));
}

}  // namespace
}  // namespace qrx
