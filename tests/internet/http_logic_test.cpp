// Plain logic of the HTTP framework, by tables of cases.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "internet/HTTPCommon.h"
#include "support/Strings.h"

namespace qrx {
namespace {

TEST(URI, ParseAndPrint) {
  // Each case gives the expected parts of the URL. The scheme and host are lowercased, Port is 0
  // when no port is written, an empty path becomes "/", the fragment is dropped, and IPv6 brackets
  // stay in Host. ToString prints a port only when one was given and keeps the user info.
  struct Case {
    const wchar_t* url;
    const wchar_t* scheme;
    const wchar_t* host;
    int port;
    const wchar_t* path;
    const wchar_t* query;
    const wchar_t* user;
    const wchar_t* printed;
  } cases[] = {
      {L"http://Example.COM", L"http", L"example.com", 0, L"/", L"", L"", L"http://example.com/"},
      {L"HTTPS://h:8443/a/b?x=1#frag", L"https", L"h", 8443, L"/a/b", L"x=1", L"",
       L"https://h:8443/a/b?x=1"},
      {L"http://u:p@h/x", L"http", L"h", 0, L"/x", L"", L"u", L"http://u:p@h/x"},
      {L"http://[::1]:81/", L"http", L"[::1]", 81, L"/", L"", L"", L"http://[::1]:81/"},
      {L"http://h?q", L"http", L"h", 0, L"/", L"q", L"", L"http://h/?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.url));
    TURI u = TURI::Parse(c.url);
    EXPECT_EQ(u.Scheme, c.scheme);
    EXPECT_EQ(u.Host, c.host);
    EXPECT_EQ(u.Port, c.port);
    EXPECT_EQ(u.Path, c.path);
    EXPECT_EQ(u.Query, c.query);
    EXPECT_EQ(u.Username, c.user);
    EXPECT_EQ(u.ToString(), c.printed);
  }
  // An empty or relative text, a single slash after the scheme, a missing host, a port above 65535
  // or a port with non-digits all throw ENetHTTPException.
  for (const wchar_t* bad : {L"", L"/relative", L"http:/x", L"http://", L"http://h:99999/",
                             L"http://h:8x/"}) {
    SCOPED_TRACE(WideToUtf8(bad));
    EXPECT_THROW(TURI::Parse(bad), ENetHTTPException);
  }
}

TEST(URI, ResolveReferences) {
  // The base has port 81, path /b/c/d and query q, so each reference below is resolved against the
  // directory /b/c/.
  TURI base = TURI::Parse(L"http://a:81/b/c/d?q");
  struct Case {
    const wchar_t* ref;
    const wchar_t* result;
  } cases[] = {
      {L"g", L"http://a:81/b/c/g"},
      {L"./g", L"http://a:81/b/c/g"},
      {L"g/", L"http://a:81/b/c/g/"},
      {L"/g", L"http://a:81/g"},
      {L"//other/x", L"http://other/x"},
      {L"?y", L"http://a:81/b/c/d?y"},
      {L"g?y", L"http://a:81/b/c/g?y"},
      {L"..", L"http://a:81/b/"},
      {L"../g", L"http://a:81/b/g"},
      {L"../../../g", L"http://a:81/g"},
      {L"https://z/p", L"https://z/p"},
      {L"  /trimmed  ", L"http://a:81/trimmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.ref));
    EXPECT_EQ(base.Resolve(c.ref).ToString(), c.result);
  }
}

TEST(Cookies, DomainAndPathMatching) {
  // An empty domain matches any host. Otherwise the host must equal the domain or end in it at a
  // label boundary, and a leading dot makes no difference. The domain and path comparisons are
  // both case-sensitive. The path matches as a prefix, and an empty path matches every path.
  struct Case {
    const wchar_t* domain;
    const wchar_t* path;
    const wchar_t* url;
    bool matches;
  } cases[] = {
      {L"", L"", L"http://any/x", true},
      {L"b.test", L"/", L"http://b.test/x", true},
      {L".b.test", L"/", L"http://b.test/", true},
      {L".b.test", L"/", L"http://www.b.test/", true},
      {L"b.test", L"/", L"http://www.b.test/", true},
      {L"b.test", L"/", L"http://xb.test/", false},  // suffix without a label boundary
      {L".b.test", L"/", L"http://a.test/", false},
      {L"B.test", L"/", L"http://b.test/", false},  // case-sensitive
      {L"h", L"/app", L"http://h/app/page", true},
      {L"h", L"/app", L"http://h/other", false},
      {L"h", L"/App", L"http://h/app", false},
      {L"h", L"", L"http://h/anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.domain) + L" " + c.path + L" " + c.url));
    TCookie k;
    k.Name = L"n";
    k.Domain = c.domain;
    k.Path = c.path;
    EXPECT_EQ(CookieMatchesURL(k, TURI::Parse(c.url)), c.matches);
  }
}

TEST(Cookies, ParseSetCookie) {
  // A fixed now makes the Max-Age results exact, for example Max-Age=60 gives 1700000060.
  const std::int64_t now = 1700000000;
  TURI from = TURI::Parse(L"http://a.test/login/form");
  struct Case {
    const wchar_t* text;
    const wchar_t* name;
    const wchar_t* value;
    const wchar_t* domain;
    const wchar_t* path;
    std::int64_t expires;
    bool secure;
    bool httpOnly;
  } cases[] = {
      {L"sid=42", L"sid", L"42", L"a.test", L"/login", 0, false, false},
      {L" sid = 4 2 ; Path=/app/; Domain=..B.Test; Secure; HttpOnly", L"sid", L"4 2", L".b.test",
       L"/app/", 0, true, true},
      {L"x=1; Max-Age=60", L"x", L"1", L"a.test", L"/login", now + 60, false, false},
      {L"x=1; Max-Age=0", L"x", L"1", L"a.test", L"/login", 1, false, false},
      {L"x=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", L"x", L"1", L"a.test", L"/login", 784111777,
       false, false},
      {L"x=1; Max-Age=10; Expires=Sun, 06 Nov 1994 08:49:37 GMT", L"x", L"1", L"a.test", L"/login",
       now + 10, false, false},
      {L"x=1; Path=relative", L"x", L"1", L"a.test", L"/login", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    TCookie k = ParseSetCookie(c.text, from, now);
    EXPECT_EQ(k.Name, c.name);
    EXPECT_EQ(k.Value, c.value);
    EXPECT_EQ(k.Domain, c.domain);
    EXPECT_EQ(k.Path, c.path);
    EXPECT_EQ(k.Expires, c.expires);
    EXPECT_EQ(k.Secure, c.secure);
    EXPECT_EQ(k.HttpOnly, c.httpOnly);
  }
  // A request path directly under the root, here /top, gives the default path "/".
  EXPECT_EQ(ParseSetCookie(L"r=1", TURI::Parse(L"http://h/top"), now).Path, L"/");
}

TEST(Cookies, NormalizeCookie) {
  // The domain always ends up with exactly one leading dot. An empty path becomes "/", and a
  // trailing slash is removed from any path longer than "/". The other fields are copied
  // unchanged, which the checks after the call confirm.
  struct Case {
    const wchar_t* domain;
    const wchar_t* path;
    const wchar_t* normDomain;
    const wchar_t* normPath;
  } cases[] = {
      {L"b.test", L"", L".b.test", L"/"},
      {L"...b.test", L"/", L".b.test", L"/"},
      {L".b.test", L"/app/", L".b.test", L"/app"},
      {L".b.test", L"/app", L".b.test", L"/app"},
      {L".b.test", L"/a/b/", L".b.test", L"/a/b"},
  };
  for (const auto& c : cases) {
    TCookie k;
    k.Name = L"n";
    k.Value = L"v";
    k.Expires = 123;
    k.Secure = true;
    k.HttpOnly = true;
    k.Domain = c.domain;
    k.Path = c.path;
    TCookie n = NormalizeCookie(k);
    EXPECT_EQ(n.Domain, c.normDomain);
    EXPECT_EQ(n.Path, c.normPath);
    EXPECT_EQ(n.Name, L"n");
    EXPECT_EQ(n.Value, L"v");
    EXPECT_EQ(n.Expires, 123);
    EXPECT_TRUE(n.Secure && n.HttpOnly);
  }
}

TEST(Cookies, HTTPDates) {
  // The RFC 1123, RFC 850 and asctime forms of the same instant all give 784111777. Text that
  // cannot be parsed, including an empty string, gives 0.
  struct Case {
    const wchar_t* text;
    std::int64_t t;
  } cases[] = {
      {L"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {L"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {L"Sun Nov  6 08:49:37 1994", 784111777},
      {L"Thu, 01 Jan 2037 00:00:00 GMT", 2114380800},
      {L"not a date", 0},
      {L"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    EXPECT_EQ(ParseHTTPDate(c.text), c.t);
  }
  // Formatting always produces the RFC 1123 form.
  EXPECT_EQ(FormatHTTPDate(784111777), L"Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(Headers, ParseHeaderBlock) {
  std::vector<std::wstring> cookies;
  // The status line is skipped and values are trimmed. Repeated names are merged under their first
  // spelling, compared without case, and joined with ", ". A line with an empty name is dropped.
  // Set-Cookie lines go to the vector in their order. Location splits only at its first colon, so
  // "h:8080" stays intact.
  TNetHeaders h = ParseHeaderBlock(
      L"HTTP/1.1 200 OK\r\n"
      L"Content-Type:  text/plain \r\n"
      L"X-Multi: a\r\n"
      L"set-cookie: a=1; Path=/\r\n"
      L"x-multi: b\r\n"
      L":no-name\r\n"
      L"Set-Cookie: b=2\r\n"
      L"Location: http://h:8080/x?y=z\r\n"
      L"\r\n",
      &cookies);
  TNetHeaders want = {{L"Content-Type", L"text/plain"},
                      {L"X-Multi", L"a, b"},
                      {L"Location", L"http://h:8080/x?y=z"}};
  EXPECT_EQ(h, want);
  EXPECT_EQ(cookies, (std::vector<std::wstring>{L"a=1; Path=/", L"b=2"}));

  // A request line is skipped just like a status line. With a null vector, Set-Cookie stays an
  // ordinary header.
  TNetHeaders req = ParseHeaderBlock(L"get /x HTTP/1.1\r\nPOSTED: yes\r\nSet-Cookie: kept\r\n", nullptr);
  TNetHeaders wantReq = {{L"POSTED", L"yes"}, {L"Set-Cookie", L"kept"}};
  EXPECT_EQ(req, wantReq);
  // HeaderValue ignores the case of the name and returns "" for an absent header.
  EXPECT_EQ(HeaderValue(req, L"posted"), L"yes");
  EXPECT_EQ(HeaderValue(req, L"absent"), L"");
}

TEST(Redirects, MethodChangesAndStatuses) {
  struct Case {
    const wchar_t* method;
    int status;
    bool toGet;
  } cases[] = {
      {L"POST", 301, true},  {L"POST", 302, true},  {L"post", 303, true}, {L"POST", 307, false},
      {L"POST", 308, false}, {L"PUT", 302, false},  {L"PUT", 303, true},  {L"DELETE", 303, true},
      {L"DELETE", 301, false}, {L"GET", 302, false}, {L"GET", 307, false}, {L"POST", 304, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.method) + " " + std::to_string(c.status));
    EXPECT_EQ(RedirectChangesToGet(c.method, c.status, redirget::Default), c.toGet);
  }
  // The Post307 option also turns a POST answered with 307 into a GET.
  EXPECT_TRUE(RedirectChangesToGet(L"POST", 307, redirget::Post307));
  // Only 300 to 303, 307 and 308 count as redirects. 304 to 306 and 309 do not.
  for (int s : {300, 301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(s));
  for (int s : {200, 304, 305, 306, 309, 404}) EXPECT_FALSE(IsRedirectStatus(s));
}

TEST(Transport, ErrorMapping) {
  using O = TransportErrorOutcome;
  struct Case {
    DWORD code;
    unsigned reasons;
    bool accepted;
    bool cancelled;
    O::Kind kind;
    int result;
  } cases[] = {
      {ERROR_WINHTTP_OPERATION_CANCELLED, secfail::CertNotAccepted, false, false, O::CertNotAccepted, 0},
      {ERROR_WINHTTP_OPERATION_CANCELLED, 0, false, false, O::Result, 0},
      {ERROR_WINHTTP_OPERATION_CANCELLED, secfail::CertNotAccepted | secfail::InvalidCA, false, false,
       O::Result, 0},
      {ERROR_WINHTTP_RESEND_REQUEST, 0, false, false, O::Result, 4},
      {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, 0, false, false, O::Result, 3},
      {ERROR_WINHTTP_SECURE_FAILURE, secfail::InvalidCA, false, false, O::Result, 2},
      {ERROR_WINHTTP_SECURE_FAILURE, 0, false, false, O::Result, 2},
      {ERROR_WINHTTP_SECURE_FAILURE, secfail::SecurityChannelError, false, false, O::Raise, 0},
      {ERROR_WINHTTP_SECURE_FAILURE, secfail::InvalidCA, true, false, O::Raise, 0},
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, false, false, O::Result, 2},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, false, false, O::Result, 2},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, true, false, O::Raise, 0},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, secfail::SecurityChannelError, false, false, O::Raise, 0},
      {ERROR_WINHTTP_CANNOT_CONNECT, 0, false, true, O::Result, 0},
      {ERROR_WINHTTP_CANNOT_CONNECT, 0, false, false, O::Raise, 0},
      {ERROR_WINHTTP_TIMEOUT, 0, false, false, O::Raise, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " reasons " + std::to_string(c.reasons));
    O o = MapTransportErrorCode(c.code, c.reasons, c.accepted, c.cancelled);
    EXPECT_EQ(o.kind, c.kind);
    if (c.kind == O::Result) {
      // result is only meaningful for the Result kind.
      EXPECT_EQ(o.result, c.result);
    }
  }
  // The test pairs 0x8, 0x20 and 0x80000000 with InvalidCA, CertDateInvalid and
  // SecurityChannelError. Since 0x7F comes back unchanged, the low seven secfail bits sit at the
  // same positions as the flags.
  EXPECT_EQ(SecureFailureReasonsFromFlags(0x8 | 0x20 | 0x80000000u),
            secfail::InvalidCA | secfail::CertDateInvalid | secfail::SecurityChannelError);
  EXPECT_EQ(SecureFailureReasonsFromFlags(0x7F), 0x7Fu);
}

TEST(Auth, ChallengeCharsetAndBasicValue) {
  struct Case {
    const wchar_t* challenge;
    bool utf8;
  } cases[] = {
      {L"Basic realm=\"q\", charset=\"UTF-8\"", true},
      {L"Basic realm=\"q\", charset=utf-8", true},
      {L"Basic realm=\"q\",charset = \"Utf-8\"", true},
      {L"Basic realm=\"q\"", false},
      {L"Basic realm=\"q\", charset=\"ISO-8859-1\"", false},
      {L"Basic realm=\"mycharset=utf-8\"", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.challenge));
    EXPECT_EQ(ChallengeWantsUtf8(c.challenge), c.utf8);
  }
  // Padding follows the input length: 1 byte gives two '=', 2 bytes give one, and 3 bytes give
  // none.
  EXPECT_EQ(Base64Encode(""), L"");
  EXPECT_EQ(Base64Encode("f"), L"Zg==");
  EXPECT_EQ(Base64Encode("fo"), L"Zm8=");
  EXPECT_EQ(Base64Encode("foo"), L"Zm9v");
  EXPECT_EQ(BasicAuthorizationValue(L"Aladdin", L"open sesame"), L"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // User and password are joined with ':' and encoded as UTF-8 before Base64, so non-ASCII
  // characters become multi-byte sequences.
  EXPECT_EQ(BasicAuthorizationValue(L"jos\u00e9", L"\u20ac"), L"Basic am9zw6k64oKs");
  // NTLM is preferred over Basic and Digest over Basic. When no scheme is offered, the result is
  // 0.
  EXPECT_EQ(ChooseAuthScheme(WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_NTLM),
            static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NTLM));
  EXPECT_EQ(ChooseAuthScheme(WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST),
            static_cast<DWORD>(WINHTTP_AUTH_SCHEME_DIGEST));
  EXPECT_EQ(ChooseAuthScheme(0), 0u);
}

TEST(ProxyTextLogic, ProxyText) {
  struct Case {
    const wchar_t* scheme;
    const wchar_t* host;
    int port;
    const wchar_t* text;
    bool direct;
  } cases[] = {
      {L"", L"proxy", 0, L"proxy", false},
      {L"", L"proxy", 3128, L"proxy:3128", false},
      {L"http", L"direct", 80, L"http://direct:80", true},
      {L"HTTP", L"Direct", 80, L"HTTP://Direct:80", true},
      {L"", L"direct", 80, L"direct:80", false},
      {L"", L"", 8080, L"", false},
  };
  for (const auto& c : cases) {
    TProxySettings s{c.host, c.port, c.scheme, L"", L""};
    EXPECT_EQ(ProxyText(s), c.text);
    EXPECT_EQ(IsDirectProxyText(ProxyText(s)), c.direct);
  }
}

TEST(Misc, MessageTemplates) {
  // Substituted arguments are not scanned again, so "%1" and "%d" inside them survive. A lone '%'
  // with no arguments is kept as it is.
  EXPECT_EQ(FormatCodeMessage(L"Error sending data: (%d) %s", 12029, L"Cannot connect %1"),
            L"Error sending data: (12029) Cannot connect %1");
  EXPECT_EQ(FormatMessageText(L"Error connecting to server: %s", {L"h%d"}),
            L"Error connecting to server: h%d");
  EXPECT_EQ(FormatMessageText(L"100%", {}), L"100%");
}

TEST(Misc, ContentLengthAndCertificateNames) {
  struct Case {
    const wchar_t* text;
    std::int64_t value;
  } cases[] = {{L"123", 123}, {L" 5000000000 ", 5000000000LL}, {L"", -1}, {L"abc", -1},
               {L"-4", -1},   {L"0x10", -1},                   {L"0", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseContentLength(c.text), c.value);
  // A protocol value of 0 returns the fallback text. Unknown protocol or cipher values print as
  // "<other> " followed by the value in decimal, so 0x1234 prints as 4660.
  EXPECT_EQ(SecureProtocolName(0, L"kept"), L"kept");
  EXPECT_EQ(SecureProtocolName(2048, L""), L"TLS1_2");
  EXPECT_EQ(SecureProtocolName(8192, L""), L"<other> 8192");
  EXPECT_EQ(CipherName(0x6610), L"AES_256");
  EXPECT_EQ(CipherName(0), L"<unencrypted>");
  EXPECT_EQ(CipherName(0x1234), L"<other> 4660");
}

}  // namespace
}  // namespace qrx
