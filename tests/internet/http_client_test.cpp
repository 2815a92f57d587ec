// The WinHTTP client against the loopback servers of testserver.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestServers.h"
#include "internet/QRXHTTPClient.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using test::Servers;
using testing::HasSubstr;
using testing::StartsWith;

// A line "name=value" of the echo route's answer.
std::string EchoField(const std::string& body, const std::string& name) {
  // Builds the key "name=" and walks the body one '\n'-separated line at a time, returning what
  // follows the key on the first line that starts with it. Returning "<absent>" when no line
  // matches keeps a missing field distinct from a field echoed as empty. Example: in body
  // "method=GET\nbody=\n", name "body" matches the line "body=" and yields "".
  std::string key = name + "=";
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find('\n', pos);
    std::string line = body.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // rfind with start position 0 only matches at the beginning, so this is a prefix test.
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
    // A last line with no trailing newline has already been checked above; stop here instead of
    // wrapping pos.
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  return "<absent>";
}

// Runs f and returns the Message() of a caught E. An exception of any other type escapes and fails
// the test. If f returns normally, "<no exception>" is returned so that the comparison fails with
// a readable value.
template <typename E, typename F>
std::wstring MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return L"<no exception>";
}

TEST(HTTPClient, SchemesResolveToTheWinHTTPClient) {
  // The lookup ignores case, so "HTTP" and "Http" must resolve like "https".
  for (const wchar_t* scheme : {L"HTTP", L"https", L"Http"}) {
    auto client = TURLSchemes::GetURLClientInstance(scheme);
    ASSERT_NE(client, nullptr);
    EXPECT_NE(dynamic_cast<TQRXHTTPClient*>(client.get()), nullptr);
  }
  // An unsupported scheme yields a null client rather than an exception.
  EXPECT_EQ(TURLSchemes::GetURLClientInstance(L"ftp"), nullptr);
}

TEST(HTTPClient, TwoRedirectsEndNormallyAndSixthRaises) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  client.SetReferer(L"http://referer.test/page");
  // The echoed path "/redirect?n=0&code=302" shows that the final request was the end of the
  // chain, so the client followed both hops.
  auto r = client.Get(Servers().Http(L"/redirect?n=2"));
  EXPECT_EQ(r->GetStatusCode(), 200);
  std::string body = r->ContentAsString();
  EXPECT_EQ(EchoField(body, "path"), "/redirect?n=0&code=302");
  EXPECT_EQ(EchoField(body, "referer"), "http://referer.test/page");  // also on re-opened handles
  EXPECT_EQ(EchoField(body, "user-agent"), WideToUtf8(THTTPClient::DefaultUserAgent));
  // After redirects were followed to a final 200 answer, no pending redirect location is left.
  EXPECT_EQ(client.RedirLocation(), L"");

  // Five hops succeed while /loop and n=6 both raise, so the limit of 5 is inclusive and only the
  // sixth redirect fails.
  auto five = client.Get(Servers().Http(L"/redirect?n=5&code=301"));
  EXPECT_EQ(five->GetStatusCode(), 200);
  EXPECT_EQ(MessageOf<ENetHTTPRequestException>([&] { client.Get(Servers().Http(L"/loop")); }),
            L"Maximum number of redirections (5) exceeded");
  EXPECT_EQ(MessageOf<ENetHTTPRequestException>(
                [&] { client.Get(Servers().Http(L"/redirect?n=6&code=307")); }),
            L"Maximum number of redirections (5) exceeded");

  // With redirect handling off, the first 302 is the result and its Location header comes back as
  // sent, still relative.
  client.HandleRedirects = false;
  auto kept = client.Get(Servers().Http(L"/redirect?n=1"));
  EXPECT_EQ(kept->GetStatusCode(), 302);
  EXPECT_EQ(kept->HeaderValue(L"Location"), L"/redirect?n=0&code=302");
}

TEST(HTTPClient, RedirectMethodRules) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  {
    // A POST answered with 302 is re-sent as GET, and the body and its Content-Length and
    // Content-Type headers are dropped, so the echo reports all three as empty.
    TMemoryStream source("abc");
    auto r = client.Post(Servers().Http(L"/to?code=302&loc=/echo"), &source, nullptr,
                         {{L"Content-Type", L"text/x-test"}});
    std::string body = r->ContentAsString();
    EXPECT_EQ(EchoField(body, "method"), "GET");
    EXPECT_EQ(EchoField(body, "body"), "");
    EXPECT_EQ(EchoField(body, "content-length"), "");
    EXPECT_EQ(EchoField(body, "content-type"), "");
  }
  {
    // A GET stays a GET across a 307.
    auto r = client.Get(Servers().Http(L"/to?code=307&loc=/echo"));
    EXPECT_EQ(EchoField(r->ContentAsString(), "method"), "GET");
  }
  {
    // 307 keeps the method and sends the whole body again.
    TMemoryStream source("payload");
    auto r = client.Post(Servers().Http(L"/to?code=307&loc=/echo"), &source, nullptr,
                         {{L"Content-Type", L"text/x-test"}});
    std::string body = r->ContentAsString();
    EXPECT_EQ(EchoField(body, "method"), "POST");
    EXPECT_EQ(EchoField(body, "body"), "payload");
    EXPECT_EQ(EchoField(body, "content-type"), "text/x-test");
  }
  {
    // A redirect to another host name carries no Host header of the first one.
    auto r = client.Get(Servers().Http(L"/to?code=302&loc=") + Servers().HttpLocalhost(L"/echo"));
    // The Host header of the second request names the new host together with its port.
    EXPECT_EQ(EchoField(r->ContentAsString(), "host"), "localhost:" + std::to_string(Servers().http));
  }
}

TEST(HTTPClient, ForeignCookiesAreKeptAsideAndSentLater) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  // Host 127.0.0.1 sets a cookie for host "localhost" while redirecting.
  auto r1 = client.Get(Servers().Http(L"/setcookie?c=fd%3D1%3B%20Domain%3Dlocalhost&code=302&loc=/echo"));
  // The cookie's domain does not match the host that set it, so it is neither stored nor sent to
  // /echo on 127.0.0.1. It is kept in InvalidCookies, with the domain given a leading dot and the
  // path set to "/".
  EXPECT_EQ(EchoField(r1->ContentAsString(), "cookie"), "");
  ASSERT_EQ(client.InvalidCookies().size(), 1u);
  EXPECT_EQ(client.InvalidCookies()[0].Domain, L".localhost");
  EXPECT_EQ(client.InvalidCookies()[0].Path, L"/");

  // The first request to localhost sends the kept-aside cookie, and after that the aside list is
  // empty.
  auto r2 = client.Get(Servers().HttpLocalhost(L"/echo"));
  EXPECT_EQ(EchoField(r2->ContentAsString(), "cookie"), "fd=1");
  EXPECT_TRUE(client.InvalidCookies().empty());
  // and back on 127.0.0.1 it is not sent
  auto r3 = client.Get(Servers().Http(L"/echo"));
  EXPECT_EQ(EchoField(r3->ContentAsString(), "cookie"), "");
}

TEST(HTTPClient, PathCookiesAndStaleCookieHeader) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  // A cookie is taken from the response even though its status is 404. Path=/app/ then matches
  // /app/echo but not /other/echo.
  client.Get(Servers().Http(L"/login/setcookie?c=pc%3D2%3B%20Path%3D/app/&code=404"));
  EXPECT_EQ(EchoField(client.Get(Servers().Http(L"/app/echo"))->ContentAsString(), "cookie"), "pc=2");
  EXPECT_EQ(EchoField(client.Get(Servers().Http(L"/other/echo"))->ContentAsString(), "cookie"), "");
  // The first attempt (/app/to) carries the cookie; after the redirect to /other
  // nothing in the store matches and the Cookie header is gone.
  auto r = client.Get(Servers().Http(L"/app/to?code=302&loc=/other/echo"));
  EXPECT_EQ(EchoField(r->ContentAsString(), "cookie"), "");
  // The cookie was only left out of the redirected request, and it is still in the store for /app.
  EXPECT_EQ(EchoField(client.Get(Servers().Http(L"/app/echo"))->ContentAsString(), "cookie"), "pc=2");
}

TEST(HTTPClient, StoreCookieWinsANameClash) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  // kept aside: a cookie for 127.0.0.1 at /app, set by localhost
  client.Get(Servers().HttpLocalhost(
      L"/setcookie?c=dup%3Daside%3B%20Domain%3D127.0.0.1%3B%20Path%3D/app&code=302&loc=/echo"));
  ASSERT_EQ(client.InvalidCookies().size(), 1u);
  // 127.0.0.1 sets its own "dup" while redirecting to /app/echo
  auto r = client.Get(Servers().Http(L"/setcookie?c=dup%3Dstore&code=302&loc=/app/echo"));
  // Both the stored and the kept-aside "dup" match /app/echo, but only the stored value is sent,
  // and the aside list is emptied.
  EXPECT_EQ(EchoField(r->ContentAsString(), "cookie"), "dup=store");
  EXPECT_TRUE(client.InvalidCookies().empty());
}

TEST(HTTPClient, RedirectResponseCookieIsKeptForItsOwnHost) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  client.Get(Servers().Http(L"/setcookie?c=own%3D1&code=302&loc=") +
             Servers().HttpLocalhost(L"/echo"));
  EXPECT_EQ(EchoField(client.Get(Servers().Http(L"/echo"))->ContentAsString(), "cookie"), "own=1");
}

TEST(HTTPClient, BodiesLengthsAndProgress) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // Records each progress call as (length, count). A length of -1 means the total size is not
  // known.
  client.OnReceiveData = [&](THTTPClient&, std::int64_t length, std::int64_t count, bool&) {
    calls.emplace_back(length, count);
  };
  {
    TMemoryStream page;
    auto r = client.Get(Servers().Http(L"/notfound"), &page);
    EXPECT_EQ(r->GetStatusCode(), 404);
    EXPECT_EQ(page.DataAsString(), "missing page");
    // The 404 body still reaches the stream, yet no progress call is made for it.
    EXPECT_TRUE(calls.empty());
  }
  {
    calls.clear();
    TMemoryStream data;
    auto r = client.Get(Servers().Http(L"/nolength?size=300000"), &data);
    EXPECT_EQ(r->GetStatusCode(), 200);
    EXPECT_EQ(data.Size(), 300000);
    ASSERT_GE(calls.size(), 2u);
    // Without a Content-Length, every call reports -1 as the length. The calls run from a count of
    // 0 up to the full 300000.
    EXPECT_EQ(calls.front(), std::make_pair(std::int64_t{-1}, std::int64_t{0}));
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{-1}, std::int64_t{300000}));
    // The expected byte at offset i is i % 256. For the last offset, 299999 % 256 = 223.
    EXPECT_EQ(data.Data()[299999], 299999 % 256);
  }
  {
    calls.clear();
    auto r = client.Get(Servers().Http(L"/zerolength"));
    EXPECT_EQ(r->GetStatusCode(), 200);
    // An empty body produces exactly one progress call, and that call has length -1.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, -1);
  }
  {
    calls.clear();
    TMemoryStream data;
    auto r = client.Get(Servers().Http(L"/data?size=1000000"), &data);
    EXPECT_EQ(data.Size(), 1000000);
    EXPECT_EQ(r->ContentLength(), 1000000);
    // With a Content-Length, the last call reports the known total and a count that equals it.
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{1000000}, std::int64_t{1000000}));
  }
  {
    auto r = client.Head(Servers().Http(L"/data?size=123456"));
    EXPECT_EQ(r->GetStatusCode(), 200);
    // HEAD takes the length from the headers while transferring no body.
    EXPECT_EQ(r->ContentLength(), 123456);
    EXPECT_EQ(r->GetVersion(), THTTPProtocolVersion::HTTP_1_1);
  }
}

TEST(HTTPClient, AbortFromProgressHandlerKeepsWhatWasRead) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  client.OnReceiveData = [&](THTTPClient&, std::int64_t, std::int64_t count, bool& abort) {
    // Requests an abort as soon as any bytes have been counted. Get still returns, and the stream
    // keeps the partial data that was read.
    abort = count > 0;
  };
  TMemoryStream data;
  auto r = client.Get(Servers().Http(L"/data?size=8000000"), &data);
  EXPECT_GT(data.Size(), 0);
  EXPECT_LT(data.Size(), 8000000);
}

TEST(HTTPClient, CompressedBodyIsInflated) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  client.SetCustomHeader(L"Accept-Encoding", L"gzip");
  auto r = client.Get(Servers().Http(L"/gzip"));
  std::string want;
  // The expected body is "compressed payload " (19 characters) repeated 100 times, 1900 bytes in
  // all. An exact match shows that the gzip body was inflated.
  for (int i = 0; i < 100; ++i) want += "compressed payload ";
  EXPECT_EQ(r->ContentAsString(), want);
}

TEST(HTTPClient, ProxyWithBasicCredentials) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  // The fields are host, port, scheme, user name and password, matching the order used by
  // ProxyText's tests.
  client.ProxySettings = {L"127.0.0.1", Servers().proxy, L"", L"proxyuser", L"proxy-pass"};
  // The host does not exist: only the proxy can answer.
  auto r = client.Get(L"http://download.test/echo");
  ASSERT_EQ(r->GetStatusCode(), 200);
  EXPECT_EQ(EchoField(r->ContentAsString(), "host"), "download.test");

  TQRXHTTPClient noCredentials;
  noCredentials.ProxySettings = {L"127.0.0.1", Servers().proxy, L"", L"", L""};
  // Missing or wrong proxy credentials come back as a 407 response, not as an exception.
  EXPECT_EQ(noCredentials.Get(L"http://download.test/echo")->GetStatusCode(), 407);

  TQRXHTTPClient wrong;
  wrong.ProxySettings = {L"127.0.0.1", Servers().proxy, L"", L"proxyuser", L"nope"};
  EXPECT_EQ(wrong.Get(L"http://download.test/echo")->GetStatusCode(), 407);

  // "http://direct:80" means no proxy at all.
  TQRXHTTPClient direct;
  direct.ProxySettings = {L"direct", 80, L"http", L"", L""};
  EXPECT_EQ(direct.Get(Servers().Http(L"/echo"))->GetStatusCode(), 200);
}

TEST(HTTPClient, ServerBasicAuthentication) {
  QRX_REQUIRE_SERVERS();
  {
    // charset=UTF-8: the Authorization header carries the UTF-8 bytes
    TQRXHTTPClient client;
    // The query carries the percent-encoded UTF-8 bytes of the same user name and password, and
    // the reply names the user in UTF-8.
    client.Credentials.push_back({TAuthTargetType::Server, L"usu\u00e1rio", L"senha\u20ac"});
    auto r = client.Get(Servers().Http(L"/auth?user=usu%C3%A1rio&pass=senha%E2%82%AC&charset=1"));
    EXPECT_EQ(r->GetStatusCode(), 200);
    EXPECT_EQ(r->ContentAsString(), "authorized as usu\xc3\xa1rio");
  }
  {
    // no charset: WinHTTP's own credential handling
    TQRXHTTPClient client;
    // The credentials come from the URL's user-info part instead of the Credentials list.
    auto r = client.Get(L"http://bob:pw@127.0.0.1:" + std::to_wstring(Servers().http) +
                        L"/auth?user=bob&pass=pw");
    EXPECT_EQ(r->GetStatusCode(), 200);
  }
  {
    // no credentials: the 401 ends the request
    TQRXHTTPClient client;
    auto r = client.Get(Servers().Http(L"/auth?user=bob&pass=pw"));
    EXPECT_EQ(r->GetStatusCode(), 401);
    EXPECT_EQ(r->ContentAsString(), "denied");
  }
  {
    // wrong credentials are tried once
    TQRXHTTPClient client;
    client.Credentials.push_back({TAuthTargetType::Server, L"bob", L"wrong"});
    // A single retry with the wrong password fails, and the 401 is returned as the result.
    EXPECT_EQ(client.Get(Servers().Http(L"/auth?user=bob&pass=pw&charset=1"))->GetStatusCode(), 401);
  }
}

TEST(HTTPClient, SelfSignedCertificate) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  // With no validation handler, the self-signed certificate is rejected and raises
  // ENetHTTPCertificateException.
  EXPECT_EQ(MessageOf<ENetHTTPCertificateException>([&] { client.Get(Servers().Https(L"/echo")); }),
            L"Server Certificate Invalid or not present");

  TQRXHTTPClient accepting;
  TCertificate seen;
  accepting.OnValidateServerCertificate = [&](THTTPClient&, const THTTPRequest&,
                                              const TCertificate& cert, bool& accepted) {
    seen = cert;
    accepted = true;
  };
  auto r = accepting.Get(Servers().Https(L"/echo"));
  EXPECT_EQ(r->GetStatusCode(), 200);
  EXPECT_EQ(EchoField(r->ContentAsString(), "method"), "GET");
  EXPECT_EQ(seen.SerialNum, L"");  // left to the certificate subsystem
}

TEST(HTTPClient, TransportFailuresRaiseWithTheirMessages) {
  QRX_REQUIRE_SERVERS();
  TQRXHTTPClient client;
  EXPECT_THAT(MessageOf<ENetHTTPClientException>([&] {
                // A port with nothing listening fails in the send phase with WinHTTP code 12029.
                client.Get(L"http://127.0.0.1:" + std::to_wstring(Servers().refused) + L"/");
              }),
              StartsWith(L"Error sending data: (12029) A connection with the server could not be established"));
  // A connection cut partway through the body raises the response exception in the read phase.
  EXPECT_THAT(MessageOf<ENetHTTPResponseException>([&] { client.Get(Servers().Http(L"/cut?size=200000")); }),
              StartsWith(L"Error reading data: ("));
  // The timeout is shorter than the server's stall, so the wait fails in the receive phase.
  client.ResponseTimeout = 500;
  EXPECT_THAT(MessageOf<ENetHTTPClientException>([&] { client.Get(Servers().Http(L"/stall?wait=5")); }),
              StartsWith(L"Error receiving data: ("));
}

}  // namespace
}  // namespace qrx
