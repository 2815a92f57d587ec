/*
 * Free functions with no shared state, used by the HTTP client: URL parsing and resolution of
 * relative references, reading and writing HTTP dates as Unix seconds, Set-Cookie parsing and
 * cookie domain and path matching, header block parsing, redirect method rules, mapping WinHTTP
 * errors to request-loop results, Basic authorization, and proxy and certificate description text.
 * Dates use 0 to mean "no date": ParseHTTPDate returns it on failure, and a cookie with Expires 0
 * writes no Expires attribute. MapTransportErrorCode returns the attempt codes that
 * DoExecuteRequest documents: 0 head received or cancelled, 2 server certificate failed, 3 client
 * certificate wanted, 4 send again.
 */
#include "internet/HTTPCommon.h"

#include <winhttp.h>

#include <algorithm>
#include <cwctype>

#include "support/Strings.h"

namespace qrx {

namespace {

std::wstring Lower(std::wstring_view s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

bool IsSchemeChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'+' || c == L'-' || c == L'.';
}

// Scheme of a reference, or empty when it has none.
std::wstring SchemeOf(std::wstring_view s) {
  size_t colon = s.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(s[i])) return {};
  }
  if (!((s[0] >= L'a' && s[0] <= L'z') || (s[0] >= L'A' && s[0] <= L'Z'))) return {};
  return std::wstring(s.substr(0, colon));
}

// Collapses "." and ".." segments; ".." at the root is dropped. For example "/a/b/.." keeps a,
// pops b, and ends on "..", so trailing is set and the result is "/a/".
std::wstring RemoveDotSegments(std::wstring_view path) {
  std::vector<std::wstring> out;
  std::wstring in(path);
  bool absolute = !in.empty() && in[0] == L'/';
  bool trailing = false;
  size_t pos = absolute ? 1 : 0;
  // The "<=" lets the empty segment after a final slash be read, so "/a/" keeps its trailing
  // slash.
  while (pos <= in.size()) {
    size_t next = in.find(L'/', pos);
    std::wstring seg = in.substr(pos, next == std::wstring::npos ? std::wstring::npos : next - pos);
    bool last = next == std::wstring::npos;
    if (seg == L".") {
      trailing = last;
    } else if (seg == L"..") {
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      out.push_back(seg);
      trailing = false;
    }
    if (last) break;
    pos = next + 1;
  }
  std::wstring r = absolute ? L"/" : L"";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) r += L'/';
    r += out[i];
  }
  if (trailing && (r.empty() || r.back() != L'/')) r += L'/';
  return r;
}

// The fragment is cut first so that a '?' inside it is not taken as a query. hasQuery tells "x?"
// (empty query) apart from "x" (no query).
void SplitPathQuery(std::wstring_view rest, std::wstring& path, std::wstring& query,
                    bool& hasQuery) {
  size_t hash = rest.find(L'#');
  if (hash != std::wstring_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find(L'?');
  hasQuery = q != std::wstring_view::npos;
  path = std::wstring(rest.substr(0, q));
  query = hasQuery ? std::wstring(rest.substr(q + 1)) : std::wstring();
}

// Days since 1970-01-01 in the proleptic Gregorian calendar. Years are counted from March so the
// leap day falls last, in 400-year eras of 146097 days. For 1970-01-01: y=1969, era=4, yoe=369,
// doy=306, doe=135080, and 584388+135080-719468=0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Lower case so tokens can be compared after Lower; FormatHTTPDate upper-cases the first letter.
const wchar_t* const kMonths[] = {L"jan", L"feb", L"mar", L"apr", L"may", L"jun",
                                  L"jul", L"aug", L"sep", L"oct", L"nov", L"dec"};
// Index 0 is Thursday because day 0 of the Unix epoch, 1970-01-01, was a Thursday.
const wchar_t* const kDays[] = {L"Thu", L"Fri", L"Sat", L"Sun", L"Mon", L"Tue", L"Wed"};

// False on an empty string, so an empty port or Max-Age is rejected.
bool AllDigits(std::wstring_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

// FILETIME counts 100 ns ticks since 1601. Dividing by 10^7 gives seconds, and 11644473600 is the
// number of seconds from 1601 to 1970.
std::int64_t UnixNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(u.QuadPart / 10000000ULL) - 11644473600LL;
}

// ---------------------------------------------------------------- TURI

TURI TURI::Parse(std::wstring_view url) {
  // "://" must follow the scheme directly, so "mailto:x" or a bare "host/path" throws.
  std::wstring text = Trim(url);
  size_t sep = text.find(L"://");
  std::wstring scheme = SchemeOf(text);
  if (sep == std::wstring::npos || scheme.size() != sep) {
    throw ENetHTTPException(L"Invalid URL: " + std::wstring(url));
  }
  TURI uri;
  uri.Scheme = Lower(scheme);
  std::wstring_view rest = std::wstring_view(text).substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'. The last '@' separates user info, and the
  // user name ends at the first colon within it.
  size_t end = rest.find_first_of(L"/?#");
  std::wstring_view authority = rest.substr(0, end);
  rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end);
  size_t at = authority.rfind(L'@');
  if (at != std::wstring_view::npos) {
    std::wstring_view info = authority.substr(0, at);
    size_t colon = info.find(L':');
    uri.Username = std::wstring(info.substr(0, colon));
    if (colon != std::wstring_view::npos) uri.Password = std::wstring(info.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  std::wstring_view hostPart = authority;
  std::wstring_view portPart;
  // A bracketed IPv6 literal keeps its brackets in Host. Only a ':' may follow the closing
  // bracket.
  if (!authority.empty() && authority[0] == L'[') {
    size_t close = authority.find(L']');
    if (close == std::wstring_view::npos) throw ENetHTTPException(L"Invalid URL: " + std::wstring(url));
    hostPart = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != L':') throw ENetHTTPException(L"Invalid URL: " + std::wstring(url));
      portPart = authority.substr(close + 2);
    }
  } else {
    // Without brackets, the last colon separates the port. "host:" gives an empty port, which is
    // skipped below.
    size_t colon = authority.rfind(L':');
    if (colon != std::wstring_view::npos) {
      hostPart = authority.substr(0, colon);
      portPart = authority.substr(colon + 1);
    }
  }
  if (hostPart.empty()) throw ENetHTTPException(L"Invalid URL: " + std::wstring(url));
  uri.Host = Lower(hostPart);
  if (!portPart.empty()) {
    // At most five digits, so stoi cannot overflow before the 65535 check. Port is left untouched
    // when no port is given.
    if (!AllDigits(portPart) || portPart.size() > 5) {
      throw ENetHTTPException(L"Invalid URL: " + std::wstring(url));
    }
    uri.Port = std::stoi(std::wstring(portPart));
    if (uri.Port > 65535) throw ENetHTTPException(L"Invalid URL: " + std::wstring(url));
  }
  bool hasQuery = false;
  SplitPathQuery(rest, uri.Path, uri.Query, hasQuery);
  // The fragment is dropped, and an empty path becomes "/".
  if (uri.Path.empty()) uri.Path = L"/";
  return uri;
}

// A reference with a scheme is parsed on its own. "//host/x" takes this URL's scheme. A query-only
// reference keeps the path, and an empty reference returns a copy.
TURI TURI::Resolve(std::wstring_view reference) const {
  std::wstring ref = Trim(reference);
  if (!SchemeOf(ref).empty()) return Parse(ref);
  if (ref.rfind(L"//", 0) == 0) return Parse(Scheme + L":" + ref);
  TURI r = *this;
  std::wstring path, query;
  bool hasQuery = false;
  SplitPathQuery(ref, path, query, hasQuery);
  if (path.empty()) {
    if (hasQuery) r.Query = query;
    return r;
  }
  if (path[0] == L'/') {
    r.Path = RemoveDotSegments(path);
  } else {
    // A relative path is appended to the base's directory. For example, base "/a/b/c" with
    // "../d?x" merges to "/a/b/../d", which becomes "/a/d" with query "x".
    size_t slash = Path.rfind(L'/');
    std::wstring merged = (slash == std::wstring::npos ? L"/" : Path.substr(0, slash + 1)) + path;
    r.Path = RemoveDotSegments(merged);
  }
  if (r.Path.empty()) r.Path = L"/";
  // The base query is replaced even when the reference has none.
  r.Query = query;
  return r;
}

// User name and password are written back into the text. The port appears whenever it is nonzero,
// even when it equals DefaultPort.
std::wstring TURI::ToString() const {
  std::wstring s = Scheme + L"://";
  if (!Username.empty() || !Password.empty()) {
    s += Username;
    if (!Password.empty()) s += L":" + Password;
    s += L"@";
  }
  s += Host;
  if (Port != 0) s += L":" + std::to_wstring(Port);
  s += PathAndQuery();
  return s;
}

std::wstring TURI::PathAndQuery() const {
  std::wstring p = Path.empty() ? L"/" : Path;
  if (!Query.empty()) p += L"?" + Query;
  return p;
}

// 0 for any scheme other than http and https.
int TURI::DefaultPort() const {
  if (Scheme == L"http") return 80;
  if (Scheme == L"https") return 443;
  return 0;
}

// ---------------------------------------------------------------- dates

std::int64_t ParseHTTPDate(std::wstring_view text) {
  // Tokens separated by blanks, commas and dashes; the time, day, month and year
  // are recognised by their shape, so the three classic forms all read.
  std::vector<std::wstring> tokens;
  // Splitting also on '-' and '/' lets "06-Nov-94" read like "06 Nov 1994".
  std::wstring cur;
  for (wchar_t c : text) {
    if (c == L' ' || c == L',' || c == L'-' || c == L'\t' || c == L'/') {
      if (!cur.empty()) tokens.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tokens.push_back(cur);
  int hh = -1, mi = 0, ss = 0, day = -1, month = -1;
  long long year = -1;
  for (const auto& t : tokens) {
    // The first token with a colon is the time. Seconds are optional, since two fields suffice.
    if (hh < 0 && t.find(L':') != std::wstring::npos) {
      int a = 0, b = 0, c = 0;
      if (swscanf(t.c_str(), L"%d:%d:%d", &a, &b, &c) >= 2) {
        hh = a, mi = b, ss = c;
        continue;
      }
    }
    // The first token whose first three letters name a month is the month. Day names such as "Sun"
    // match none.
    if (month < 0 && t.size() >= 3) {
      std::wstring l = Lower(t.substr(0, 3));
      for (int i = 0; i < 12; ++i) {
        if (l == kMonths[i]) month = i + 1;
      }
      if (month > 0) continue;
    }
    if (AllDigits(t)) {
      long long v = std::stoll(t);
      // The first 1- or 2-digit number from 1 to 31 is the day. The next 2- or 4-digit number is
      // the year.
      if (day < 0 && t.size() <= 2 && v >= 1 && v <= 31) {
        day = static_cast<int>(v);
      } else if (year < 0 && (t.size() == 2 || t.size() == 4)) {
        year = v;
      }
    }
  }
  if (hh < 0 || day < 0 || month < 0 || year < 0) return 0;
  // Two-digit years: 00 to 69 map to 2000 to 2069, and 70 to 99 map to 1970 to 1999. For example,
  // "94" becomes 1994.
  if (year < 70) year += 2000;
  else if (year < 100) year += 1900;
  // Seconds up to 60 allow a leap second.
  if (hh > 23 || mi > 59 || ss > 60) return 0;
  long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t t = days * 86400 + hh * 3600 + mi * 60 + ss;
  // 0 means failure, so a date exactly at the epoch is returned as 1.
  return t == 0 ? 1 : t;
}

std::wstring FormatHTTPDate(std::int64_t t) {
  // Floor division, so negative times land on the previous day with secs in 0..86399.
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long secs = t - days * 86400;
  // civil from days
  long long z = days + 719468;
  // The inverse of DaysFromCivil. t=0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, day 1,
  // month 1, year 1970, which formats as "Thu, 01 Jan 1970 00:00:00 GMT".
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  int wd = static_cast<int>(((days % 7) + 7) % 7);
  wchar_t mon[4] = {};
  std::wstring mn = kMonths[m - 1];
  mon[0] = static_cast<wchar_t>(std::towupper(mn[0]));
  mon[1] = mn[1];
  mon[2] = mn[2];
  return Format(L"%ls, %02u %ls %04lld %02lld:%02lld:%02lld GMT", kDays[wd], d, mon, y, secs / 3600,
                (secs / 60) % 60, secs % 60);
}

// ---------------------------------------------------------------- cookies

std::wstring TCookie::ToSetCookieText() const {
  std::wstring s = Name + L"=" + Value;
  if (Expires != 0) s += L"; Expires=" + FormatHTTPDate(Expires);
  if (!Domain.empty()) s += L"; Domain=" + Domain;
  if (!Path.empty()) s += L"; Path=" + Path;
  if (Secure) s += L"; Secure";
  if (HttpOnly) s += L"; HttpOnly";
  return s;
}

bool CookieDomainMatches(std::wstring_view host, std::wstring_view domain) {
  if (domain.empty()) return true;
  std::wstring dotted = L"." + std::wstring(host);
  if (dotted.size() < domain.size()) return false;
  if (dotted.compare(dotted.size() - domain.size(), domain.size(), domain) != 0) return false;
  if (domain[0] == L'.') return true;
  return dotted[dotted.size() - domain.size() - 1] == L'.';
}

bool CookieMatchesURL(const TCookie& cookie, const TURI& uri) {
  if (!CookieDomainMatches(uri.Host, cookie.Domain)) return false;
  if (cookie.Path.empty()) return true;
  // A plain prefix test, so path "/a" also matches "/abc".
  return uri.Path.compare(0, cookie.Path.size(), cookie.Path) == 0;
}

// The first ';'-separated part is name=value. Attribute names are compared in lower case, and
// unknown attributes are ignored.
TCookie ParseSetCookie(std::wstring_view text, const TURI& uri, std::int64_t now) {
  TCookie c;
  std::vector<std::wstring> parts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t semi = text.find(L';', pos);
    parts.push_back(std::wstring(text.substr(pos, semi == std::wstring_view::npos ? std::wstring_view::npos : semi - pos)));
    if (semi == std::wstring_view::npos) break;
    pos = semi + 1;
  }
  if (!parts.empty()) {
    size_t eq = parts[0].find(L'=');
    c.Name = Trim(parts[0].substr(0, eq));
    if (eq != std::wstring::npos) c.Value = Trim(parts[0].substr(eq + 1));
  }
  bool haveMaxAge = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t eq = parts[i].find(L'=');
    std::wstring name = Lower(Trim(parts[i].substr(0, eq)));
    std::wstring value = eq == std::wstring::npos ? std::wstring() : Trim(parts[i].substr(eq + 1));
    if (name == L"expires") {
      // Max-Age wins over Expires in either order. Once Max-Age is seen, later Expires values are
      // skipped, and Max-Age overwrites an earlier Expires.
      if (!haveMaxAge) {
        std::int64_t t = ParseHTTPDate(value);
        if (t != 0) c.Expires = t;
      }
    } else if (name == L"max-age") {
      long long secs = 0;
      // Zero or negative Max-Age (for example "-5") sets Expires to 1, a moment long past. Only
      // the first 12 digits are read, which keeps stoll in range.
      bool neg = !value.empty() && value[0] == L'-';
      if (AllDigits(neg ? value.substr(1) : value)) {
        secs = neg ? -1 : std::stoll(value.substr(0, 12));
        haveMaxAge = true;
        c.Expires = secs <= 0 ? 1 : now + secs;
      }
    } else if (name == L"domain") {
      // Leading dots are stripped and exactly one is added, in lower case: "..Example.com" becomes
      // ".example.com". A value of only dots is ignored.
      size_t first = value.find_first_not_of(L'.');
      if (first != std::wstring::npos) c.Domain = L"." + Lower(value.substr(first));
    } else if (name == L"path") {
      // A Path not starting with '/' is ignored, and the default applies.
      if (!value.empty() && value[0] == L'/') c.Path = value;
    } else if (name == L"secure") {
      c.Secure = true;
    } else if (name == L"httponly") {
      c.HttpOnly = true;
    }
  }
  // Without a Domain attribute, the cookie takes the request host without a leading dot.
  if (c.Domain.empty()) c.Domain = uri.Host;
  if (c.Path.empty()) {
    size_t slash = uri.Path.rfind(L'/');
    // The default path is the request path's directory: "/a/b/c" gives "/a/b", and "/x" or a path
    // without a slash gives "/".
    c.Path = (slash == std::wstring::npos || slash == 0) ? L"/" : uri.Path.substr(0, slash);
  }
  return c;
}

// Gives the domain exactly one leading dot, defaults the path to "/", and removes one trailing
// slash. For example "/a/" becomes "/a", while "/" stays.
TCookie NormalizeCookie(const TCookie& cookie) {
  TCookie c = cookie;
  size_t first = c.Domain.find_first_not_of(L'.');
  if (first != std::wstring::npos) c.Domain = L"." + c.Domain.substr(first);
  if (c.Path.empty()) c.Path = L"/";
  if (c.Path > std::wstring(L"/") && c.Path.back() == L'/') c.Path.pop_back();
  return c;
}

// ---------------------------------------------------------------- headers

TNetHeaders ParseHeaderBlock(std::wstring_view block, std::vector<std::wstring>* setCookies) {
  // A line starting with one of these methods and a space is a request line and is skipped. Lines
  // without a name before a colon, such as a status line, are skipped too.
  static const wchar_t* const kMethods[] = {L"GET",     L"POST",  L"PUT",   L"DELETE", L"HEAD",
                                            L"CONNECT", L"OPTIONS", L"TRACE", L"MERGE", L"PATCH"};
  TNetHeaders pairs;
  size_t pos = 0;
  while (pos <= block.size()) {
    size_t eol = block.find(L"\r\n", pos);
    std::wstring_view line =
        block.substr(pos, eol == std::wstring_view::npos ? std::wstring_view::npos : eol - pos);
    // Moving past the end stops the loop after the last line, which may lack a CRLF.
    pos = eol == std::wstring_view::npos ? block.size() + 1 : eol + 2;
    bool requestLine = false;
    for (const wchar_t* m : kMethods) {
      size_t n = wcslen(m);
      if (line.size() > n && line[n] == L' ' && SameText(line.substr(0, n), m)) requestLine = true;
    }
    if (requestLine) continue;
    size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos || colon == 0) continue;
    std::wstring name = Trim(line.substr(0, colon));
    std::wstring value = Trim(line.substr(colon + 1));
    // When a list is given, Set-Cookie values go there one per header, unjoined, since cookie
    // dates contain commas.
    if (setCookies && SameText(name, L"Set-Cookie")) {
      setCookies->push_back(value);
      continue;
    }
    auto it = std::find_if(pairs.begin(), pairs.end(),
                           [&](const TNameValuePair& p) { return SameText(p.Name, name); });
    if (it != pairs.end()) {
      // A repeated header is joined with ", " under the first spelling of its name; names compare
      // without regard to case.
      it->Value += L", " + value;
    } else {
      pairs.push_back({name, value});
    }
  }
  return pairs;
}

// The first case-insensitive match. Absent and empty values both give an empty string.
std::wstring HeaderValue(const TNetHeaders& headers, std::wstring_view name) {
  for (const auto& p : headers) {
    if (SameText(p.Name, name)) return p.Value;
  }
  return {};
}

// ---------------------------------------------------------------- redirects

bool IsRedirectStatus(int status) {
  // 304 is not a redirect here; 300 is.
  return (status >= 300 && status <= 303) || status == 307 || status == 308;
}

// Mask bits run in blocks of five per method (POST 0 to 4, PUT 5 to 9, DELETE 10 to 14), in the
// order 301, 302, 303, 307, 308. PUT with 303 tests bit 7. Other methods never change.
bool RedirectChangesToGet(std::wstring_view method, int status, unsigned mask) {
  int base;
  if (SameText(method, L"POST")) base = 0;
  else if (SameText(method, L"PUT")) base = 5;
  else if (SameText(method, L"DELETE")) base = 10;
  else return false;
  int offset;
  switch (status) {
    case 301: offset = 0; break;
    case 302: offset = 1; break;
    case 303: offset = 2; break;
    case 307: offset = 3; break;
    case 308: offset = 4; break;
    default: return false;
  }
  return (mask & (1u << (base + offset))) != 0;
}

// ---------------------------------------------------------------- transport errors

TransportErrorOutcome MapTransportErrorCode(DWORD code, unsigned reasons, bool accepted,
                                            bool cancelled) {
  // A cancelled operation whose only reason is CertNotAccepted reports that outcome rather than a
  // plain cancellation.
  if (code == ERROR_WINHTTP_OPERATION_CANCELLED && reasons == secfail::CertNotAccepted) {
    return {TransportErrorOutcome::CertNotAccepted, 0};
  }
  if (code != ERROR_WINHTTP_OPERATION_CANCELLED) {
    if (code == ERROR_WINHTTP_RESEND_REQUEST) return {TransportErrorOutcome::Result, 4};
    if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED) return {TransportErrorOutcome::Result, 3};
    if (code == ERROR_WINHTTP_SECURE_FAILURE) {
      // A secure failure asks for the server certificate step (2), unless the only reason is the
      // channel-error bit or the certificate was already accepted; then it is raised.
      if (reasons != secfail::SecurityChannelError && !accepted) {
        return {TransportErrorOutcome::Result, 2};
      }
      return {TransportErrorOutcome::Raise, 0};
    }
    // A channel error that came without any secure-failure notification: some
    // WinHTTP builds report a certificate they refused this way.
    if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
      if (reasons == 0 && !accepted) {
        return {TransportErrorOutcome::Result, 2};
      }
      return {TransportErrorOutcome::Raise, 0};
    }
    // Certificate errors that some WinHTTP builds report by their own codes
    // instead of the secure-failure notification: the certificate failed validation.
    switch (code) {
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        if (!accepted) return {TransportErrorOutcome::Result, 2};
        return {TransportErrorOutcome::Raise, 0};
      default:
        break;
    }
  }
  // Cancellation, whether reported by WinHTTP or marked on the request, ends the attempt as 0.
  // Every other code is raised.
  if (code == ERROR_WINHTTP_OPERATION_CANCELLED || cancelled) return {TransportErrorOutcome::Result, 0};
  return {TransportErrorOutcome::Raise, 0};
}

unsigned SecureFailureReasonsFromFlags(DWORD flags) {
  // The low seven flag bits are kept as they are, and the top bit becomes SecurityChannelError.
  unsigned r = flags & 0x7Fu;
  if (flags & 0x80000000u) r |= secfail::SecurityChannelError;
  return r;
}

// ---------------------------------------------------------------- authentication

bool ChallengeWantsUtf8(std::wstring_view challenge) {
  // Only the first well-formed charset parameter decides. It must start the text or follow a blank
  // or comma, and its value may be quoted. For example 'Basic realm="x", charset="UTF-8"' gives
  // true.
  std::wstring s = Lower(challenge);
  size_t pos = 0;
  while ((pos = s.find(L"charset", pos)) != std::wstring::npos) {
    bool startOk = pos == 0 || s[pos - 1] == L' ' || s[pos - 1] == L',' || s[pos - 1] == L'\t';
    size_t i = pos + 7;
    // pos moves past each "charset" found, so a rejected occurrence does not stop the search.
    pos = i;
    if (!startOk) continue;
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
    if (i >= s.size() || s[i] != L'=') continue;
    ++i;
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
    std::wstring value;
    if (i < s.size() && s[i] == L'"') {
      size_t close = s.find(L'"', i + 1);
      value = s.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
    } else {
      size_t e = s.find_first_of(L", \t", i);
      value = s.substr(i, e == std::wstring::npos ? std::wstring::npos : e - i);
    }
    return value == L"utf-8";
  }
  return false;
}

// Base64 with padding, three bytes into four characters. A leftover pair gives three characters
// and "=", for example "ab" gives "YWI=". A single leftover byte gives two characters and "==".
std::wstring Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring out;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += L"==";
  } else if (rest == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += L'=';
  }
  return out;
}

std::wstring BasicAuthorizationValue(std::wstring_view user, std::wstring_view password) {
  // "user:password" is encoded as UTF-8 before Base64.
  return L"Basic " + Base64Encode(WideToUtf8(std::wstring(user) + L":" + std::wstring(password)));
}

DWORD ChooseAuthScheme(DWORD supported) {
  // The first supported scheme in this order wins; 0 when none is.
  for (DWORD s : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                  WINHTTP_AUTH_SCHEME_PASSPORT, WINHTTP_AUTH_SCHEME_DIGEST,
                  WINHTTP_AUTH_SCHEME_BASIC}) {
    if (supported & s) return s;
  }
  return 0;
}

// ---------------------------------------------------------------- proxy

std::wstring ProxyText(const TProxySettings& s) {
  // Empty when there is no host. The scheme and port are written only when set.
  if (s.Host.empty()) return {};
  std::wstring t;
  if (!s.Scheme.empty()) t = s.Scheme + L"://";
  t += s.Host;
  if (s.Port != 0) t += L":" + std::to_wstring(s.Port);
  return t;
}

// This text, compared without regard to case, stands for a direct connection.
bool IsDirectProxyText(std::wstring_view text) { return SameText(text, L"http://direct:80"); }

// ---------------------------------------------------------------- certificate description

std::wstring SecureProtocolName(DWORD protocol, const std::wstring& current) {
  switch (protocol) {
    // 0 keeps the caller's current name. Unknown values read "<other> n".
    case 0: return current;
    case 8: return L"SSL2";
    case 32: return L"SSL3";
    case 128: return L"TLS1";
    case 512: return L"TLS1_1";
    case 2048: return L"TLS1_2";
    default: return L"<other> " + std::to_wstring(protocol);
  }
}

std::wstring CipherName(DWORD cipher) {
  switch (cipher) {
    case 0: return L"<unencrypted>";
    case 0x6601: return L"DES";
    case 0x6602: return L"RC2";
    case 0x6603: return L"3DES";
    case 0x660E: return L"AES_128";
    case 0x660F: return L"AES_192";
    case 0x6610: return L"AES_256";
    case 0x6801: return L"RC4";
    default: return L"<other> " + std::to_wstring(cipher);
  }
}

std::wstring FormatMessageText(std::wstring_view templ, std::initializer_list<std::wstring> args) {
  std::wstring out;
  auto next = args.begin();
  for (size_t i = 0; i < templ.size(); ++i) {
    // Each %d or %s takes the next argument as text, in order. Placeholders beyond the arguments
    // vanish, and "%%" is not special. For example "Error %d: %s" with {"5","x"} gives "Error 5:
    // x".
    if (templ[i] == L'%' && i + 1 < templ.size() && (templ[i + 1] == L'd' || templ[i + 1] == L's')) {
      if (next != args.end()) out += *next++;
      ++i;
    } else {
      out += templ[i];
    }
  }
  return out;
}

std::wstring FormatCodeMessage(const wchar_t* templ, DWORD code, const std::wstring& text) {
  // The code is printed as a signed int, so codes above 0x7FFFFFFF appear negative.
  return FormatMessageText(templ, {std::to_wstring(static_cast<int>(code)), text});
}

std::int64_t ParseContentLength(std::wstring_view value) {
  std::wstring v = Trim(value);
  // Trims blanks, then allows at most 18 digits so stoll cannot overflow. Empty, signed or
  // non-numeric values give -1.
  if (!AllDigits(v) || v.size() > 18) return -1;
  return std::stoll(v);
}

}  // namespace qrx
