// Protected secrets, the download server setting and the texts of the
// proxy import and the download window.
#include <gtest/gtest.h>

#include "QRXSettings.h"
#include "internet/DownloadServer.h"
#include "internet/InternetLogic.h"
#include "internet/QRXSecret.h"
#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {
namespace {

// The protected blob must not contain the secret's UTF-16 bytes, and it must unprotect back to the
// secret. An empty secret round-trips to empty. Three arbitrary bytes must make
// UnprotectForCurrentUser throw EOSError rather than return text.
TEST(Secret, ProtectedTextRoundTripsAndIsNotClearText) {
  std::wstring secret = L"s3nh\u00e1-do-proxy";
  std::vector<std::uint8_t> blob = ProtectForCurrentUser(secret);
  std::string bytes(blob.begin(), blob.end());
  std::string clear(reinterpret_cast<const char*>(secret.data()), secret.size() * sizeof(wchar_t));
  EXPECT_EQ(bytes.find(clear), std::string::npos);
  EXPECT_EQ(UnprotectForCurrentUser(blob), secret);
  EXPECT_EQ(UnprotectForCurrentUser(ProtectForCurrentUser(L"")), L"");
  EXPECT_THROW(UnprotectForCurrentUser(std::vector<std::uint8_t>{1, 2, 3}), EOSError);
}

// Without a server argument, DownloadURL joins the configured server and the path. With one given,
// the server's trailing slash and the path's leading slash become a single slash. Membership
// matches the scheme in any case but needs the exact host and port. User info, another host name
// for the same address, or another scheme all count as off the server.
TEST(DownloadServer, SettingAddressesAndMembership) {
  EXPECT_EQ(DownloadServer(), settings::DownloadServer);
  EXPECT_EQ(DownloadURL(L"/win32/dlls/7z.dll"), DownloadServer() + L"/win32/dlls/7z.dll");
  const std::wstring server = L"http://127.0.0.1:8123/";
  EXPECT_EQ(DownloadURL(L"/win32/dlls/7z.dll", server), L"http://127.0.0.1:8123/win32/dlls/7z.dll");
  struct Case {
    const wchar_t* url;
    bool on;
  } cases[] = {
      {L"http://127.0.0.1:8123/win32/dlls/7z.dll", true},
      {L"HTTP://127.0.0.1:8123/x", true},
      {L"http://127.0.0.1:8124/x", false},
      {L"https://127.0.0.1:8123/x", false},
      {L"http://localhost:8123/x", false},
      {L"http://u:p@127.0.0.1:8123/x", false},
      {L"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.url));
    EXPECT_EQ(IsOnDownloadServer(c.url, server), c.on);
  }
  // An explicit :443 matches an https server written without a port, so the scheme's default port
  // is taken into account.
  EXPECT_TRUE(IsOnDownloadServer(L"https://download.test:443/a", L"https://download.test"));
}

// Only the http entry gives the server and port, with https used when there is no http entry.
// Order does not matter: in the ftp case, http wins although it comes last. A list without
// protocol names, or an empty list, gives nothing. Protocol names match in any case, and entries
// may be separated by spaces or semicolons.
TEST(ProxyImport, SystemProxyLists) {
  struct Case {
    const wchar_t* list;
    const wchar_t* server;
    bool hasPort;
    const wchar_t* port;
  } cases[] = {
      {L"http=p1:8080 https=p2:8443", L"p1", true, L"8080"},
      {L"https=p2:8443", L"p2", true, L"8443"},
      {L"p3:3128", L"", false, L""},
      {L"http=p1", L"p1", false, L""},
      {L"HTTP=p1:81;https=p2:82", L"p1", true, L"81"},
      {L"ftp=f:21 https=p2:8443 http=p1:80", L"p1", true, L"80"},
      {L"", L"", false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.list));
    ProxyImport r = ImportProxyList(c.list);
    EXPECT_EQ(r.Server, c.server);
    EXPECT_EQ(r.HasPort, c.hasPort);
    EXPECT_EQ(r.PortText, c.port);
  }
}

// Each unit is 1024 of the one below, shown with two decimals and the given separator. A unit is
// taken only above 1024, so exactly 1024 bytes still shows as bytes. The percent truncates: 1536
// of 4096 is 37.5 and shows 37, 999 of 1000 shows 99. A zero or negative size gives 0 percent, and
// a negative size shows only the current amount.
TEST(DownloadTexts, ProgressLabelAndPercent) {
  const std::int64_t mb3 = 3 * 1024 * 1024;
  struct Case {
    std::int64_t atual, tamanho;
    const wchar_t* text;
  } cases[] = {
      {0, mb3, L"0,00 b de 3,00 mb  (0%)"},
      {mb3 / 2, mb3, L"1,50 mb de 3,00 mb  (50%)"},
      {mb3, mb3, L"3,00 mb de 3,00 mb  (100%)"},
      {1536, 4096, L"1,50 kb de 4,00 kb  (37%)"},
      {1024, 1024, L"1024,00 b de 1024,00 b  (100%)"},
      {5LL * 1024 * 1024 * 1024, 5LL * 1024 * 1024 * 1024, L"5,00 gb de 5,00 gb  (100%)"},
      {1536, -1, L"1,50 kb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    EXPECT_EQ(ProgressLabelText(c.atual, c.tamanho, ProgressPercent(c.atual, c.tamanho), L","), c.text);
  }
  EXPECT_EQ(ProgressLabelText(mb3 / 2, mb3, 50, L"."), L"1.50 mb de 3.00 mb  (50%)");
  EXPECT_EQ(ProgressPercent(5, 0), 0);
  EXPECT_EQ(ProgressPercent(5, -1), 0);
  EXPECT_EQ(ProgressPercent(999, 1000), 99);
  EXPECT_FALSE(UserDecimalSeparator().empty());
}

}  // namespace
}  // namespace qrx
