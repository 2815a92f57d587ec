// Records, exceptions and plain functions of the HTTP framework: URLs, cookies,
// header blocks, redirect rules, transport error mapping, authentication
// challenges. Nothing here calls the network, so tables of cases test it directly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/Exceptions.h"

namespace qrx {

// ---------------------------------------------------------------- exceptions

class ENetHTTPException : public Exception {
 public:
  using Exception::Exception;
};
class ENetHTTPClientException : public ENetHTTPException {
 public:
  using ENetHTTPException::ENetHTTPException;
};
class ENetHTTPRequestException : public ENetHTTPException {
 public:
  using ENetHTTPException::ENetHTTPException;
};
class ENetHTTPResponseException : public ENetHTTPException {
 public:
  using ENetHTTPException::ENetHTTPException;
};
class ENetHTTPCertificateException : public ENetHTTPException {
 public:
  using ENetHTTPException::ENetHTTPException;
};

// Messages of the framework and the transport (English platform texts).
namespace httpmsg {
inline constexpr const wchar_t* SessionHandle = L"Error obtaining session handle";
inline constexpr const wchar_t* Connecting = L"Error connecting to server: %s";
inline constexpr const wchar_t* OpeningRequest = L"Error opening request: (%d) %s";
inline constexpr const wchar_t* SettingTimeout = L"Error setting timeout for the request: (%d) %s";
inline constexpr const wchar_t* AddingHeader = L"Error adding header: (%d) %s";
inline constexpr const wchar_t* RemovingHeader = L"Error removing header: (%d) %s";
inline constexpr const wchar_t* QueryingHeaders = L"Error querying headers: (%d) %s";
inline constexpr const wchar_t* SendingData = L"Error sending data: (%d) %s";
inline constexpr const wchar_t* ReceivingData = L"Error receiving data: (%d) %s";
inline constexpr const wchar_t* ReadingData = L"Error reading data: (%d) %s";
inline constexpr const wchar_t* CertNotAccepted = L"Server Certificate not accepted";
inline constexpr const wchar_t* CertInvalid = L"Server Certificate Invalid or not present";
inline constexpr const wchar_t* EmptyCertList = L"Empty certificate list";
inline constexpr const wchar_t* UnspecifiedClientCert = L"Unspecified certificate from client";
inline constexpr const wchar_t* ClientRejectedCert = L"Client rejected the certificate";
inline constexpr const wchar_t* MaxRedirects = L"Maximum number of redirections (%d) exceeded";
inline constexpr const wchar_t* UnknownError = L"Execution of request terminated with unknown error";
}  // namespace httpmsg

// ---------------------------------------------------------------- records

struct TURI {
  std::wstring Scheme;  // lower case, e.g. "http"
  std::wstring Username;
  std::wstring Password;
  std::wstring Host;
  int Port = 0;  // 0: the scheme's default port
  std::wstring Path = L"/";
  std::wstring Query;  // without the "?"

  // Parses an absolute URL; raises ENetHTTPException "Invalid URL: %s" when it is not one.
  static TURI Parse(std::wstring_view url);
  // The reference taken relative to this URL (absolute, network-path, absolute-path
  // or relative-path reference; dot segments removed).
  TURI Resolve(std::wstring_view reference) const;
  std::wstring ToString() const;
  // Path followed by "?" and the query when the query is not empty.
  std::wstring PathAndQuery() const;
  int DefaultPort() const;  // 80 or 443 (0 for other schemes)
};

struct TCookie {
  std::wstring Name;
  std::wstring Value;
  std::int64_t Expires = 0;  // seconds since 1970-01-01 UTC; 0 = session cookie
  std::wstring Domain;
  std::wstring Path;
  bool Secure = false;
  bool HttpOnly = false;

  bool Expired(std::int64_t now) const { return Expires != 0 && Expires <= now; }
  // Set-Cookie text of the cookie ("n=v; Expires=...; Domain=...; Path=...; Secure; HttpOnly").
  std::wstring ToSetCookieText() const;
};

struct TNameValuePair {
  std::wstring Name;
  std::wstring Value;
  bool operator==(const TNameValuePair&) const = default;
};
using TNetHeaders = std::vector<TNameValuePair>;

struct TCertificate {
  std::wstring CertName;
  std::wstring SerialNum;
  double Expiry = 0;  // date-time (days since 1899-12-30)
  double Start = 0;
  std::wstring Subject;
  std::wstring Issuer;
  std::wstring ProtocolName;
  std::wstring AlgSignature;
  std::wstring AlgEncryption;
  int KeySize = 0;
  std::wstring PublicKey;
};
using TCertificateList = std::vector<TCertificate>;

struct TProxySettings {
  std::wstring Host;
  int Port = 0;
  std::wstring Scheme;
  std::wstring UserName;
  std::wstring Password;
};

enum class TAuthTargetType { Server, Proxy };

struct TCredential {
  TAuthTargetType Target = TAuthTargetType::Server;
  std::wstring UserName;
  std::wstring Password;
};

enum class THTTPProtocolVersion { UNKNOWN_HTTP, HTTP_1_0, HTTP_1_1, HTTP_2_0 };

// Sets are bit masks of these flags.
namespace redirget {
enum : unsigned {
  Post301 = 1u << 0, Post302 = 1u << 1, Post303 = 1u << 2, Post307 = 1u << 3, Post308 = 1u << 4,
  Put301 = 1u << 5, Put302 = 1u << 6, Put303 = 1u << 7, Put307 = 1u << 8, Put308 = 1u << 9,
  Delete301 = 1u << 10, Delete302 = 1u << 11, Delete303 = 1u << 12, Delete307 = 1u << 13,
  Delete308 = 1u << 14,
  Default = Post301 | Post302 | Post303 | Put303 | Delete303,
};
}
namespace secproto {
enum : unsigned { SSL2 = 1, SSL3 = 2, TLS1 = 4, TLS11 = 8, TLS12 = 16, TLS13 = 32 };
}
namespace decompress {
enum : unsigned { Deflate = 1, GZip = 2, Brotli = 4, Any = 8 };
}
// SecureFailureReasons, in the order of the reasons' bits.
namespace secfail {
enum : unsigned {
  CertRevFailed = 1u << 0, InvalidCert = 1u << 1, CertRevoked = 1u << 2, InvalidCA = 1u << 3,
  CertCNInvalid = 1u << 4, CertDateInvalid = 1u << 5, CertWrongUsage = 1u << 6,
  SecurityChannelError = 1u << 7, CertNotAccepted = 1u << 8,
};
}

// ---------------------------------------------------------------- plain functions

// Seconds since 1970-01-01 UTC now.
std::int64_t UnixNow();

// Cookies ---------------------------------------------------------------------

// Domain test of the cookie rules: "." + host ends with the cookie's Domain, at a
// label boundary (a Domain "b.test" does not match host "xb.test"). Case-sensitive;
// an empty Domain passes.
bool CookieDomainMatches(std::wstring_view host, std::wstring_view domain);
// Domain and path test: the URL's path begins with the cookie's Path (an empty
// Path passes). The Secure flag is not looked at.
bool CookieMatchesURL(const TCookie& cookie, const TURI& uri);
// Reads one Set-Cookie value received from uri. Domain: "." + the attribute without
// its leading dots, or the host itself; Path: the attribute, or the folder of the
// URL's path. Max-Age wins over Expires; an expired cookie has Expires in the past.
TCookie ParseSetCookie(std::wstring_view text, const TURI& uri, std::int64_t now);
// The cookie as read again from its own domain: one leading "." on Domain, "/" for
// an empty Path, and a trailing "/" removed from any longer Path.
TCookie NormalizeCookie(const TCookie& cookie);
// Parses an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 ...",
// asctime form). Returns 0 when the text is not a date.
std::int64_t ParseHTTPDate(std::wstring_view text);
std::wstring FormatHTTPDate(std::int64_t unixTime);

// Header blocks ---------------------------------------------------------------

// Splits a raw header block (lines separated by CR LF). Request lines and lines
// without a ":" after their first character are skipped; names and values are
// trimmed; "Set-Cookie" values go to setCookies (when given) instead of the pairs;
// repeated names are joined with ", ".
TNetHeaders ParseHeaderBlock(std::wstring_view block, std::vector<std::wstring>* setCookies);
// Value of a header (name without regard to case), empty when absent.
std::wstring HeaderValue(const TNetHeaders& headers, std::wstring_view name);

// Redirects -------------------------------------------------------------------

bool IsRedirectStatus(int status);  // 300..303, 307, 308
// Whether a method answered with this status continues as GET under the mask.
bool RedirectChangesToGet(std::wstring_view method, int status, unsigned redirectsWithGet);

// Transport errors ------------------------------------------------------------

// What an attempt becomes for a failed WinHTTP call. Kinds: Result (the attempt
// ends with `result`), CertNotAccepted, Raise (ENetHTTPClientException with the
// call's message).
struct TransportErrorOutcome {
  enum Kind { Result, CertNotAccepted, Raise } kind;
  int result;
};
TransportErrorOutcome MapTransportErrorCode(DWORD code, unsigned secureFailureReasons,
                                            bool serverCertificateAccepted, bool cancelled);
// Reasons set by a secure-failure notification's flags.
unsigned SecureFailureReasonsFromFlags(DWORD flags);

// Authentication ---------------------------------------------------------------

// Whether a WWW-Authenticate value asks for UTF-8 credentials (a "charset"
// parameter equal to "UTF-8", without regard to case).
bool ChallengeWantsUtf8(std::wstring_view wwwAuthenticate);
std::wstring Base64Encode(const std::string& bytes);
// "Basic " + Base64 of the UTF-8 bytes of user ":" password.
std::wstring BasicAuthorizationValue(std::wstring_view user, std::wstring_view password);
// First of Negotiate, NTLM, Passport, Digest, Basic present in the WinHTTP scheme mask.
DWORD ChooseAuthScheme(DWORD supportedSchemes);

// Proxy -----------------------------------------------------------------------

// "scheme://host:port" as the transport gives it to WinHTTP; empty when there is no
// host. The scheme part only when not empty, the port only when not 0.
std::wstring ProxyText(const TProxySettings& settings);
// Whether a proxy text means "no proxy" ("http://direct:80").
bool IsDirectProxyText(std::wstring_view text);

// Certificate description -------------------------------------------------------

std::wstring SecureProtocolName(DWORD protocol, const std::wstring& current);
std::wstring CipherName(DWORD cipher);

// The framework's message templates with their "%d" and "%s" filled in order;
// the inserted texts are taken as they are (a "%" in them stays).
std::wstring FormatMessageText(std::wstring_view templ, std::initializer_list<std::wstring> args);
std::wstring FormatCodeMessage(const wchar_t* templ, DWORD code, const std::wstring& text);

// Content length from a header value: -1 when empty or not a number.
std::int64_t ParseContentLength(std::wstring_view value);

}  // namespace qrx
