/*
 * Carries the HTTP client, request and response framework over synchronous WinHTTP calls. A
 * process-wide record caches the current user's proxy configuration under a mutex, and a
 * namespace-scope object registers the client factory for HTTP and HTTPS when the unit starts and
 * undoes that at its end. The client owns a session opened without a proxy plus one session per
 * named proxy; each request opens its connect and request handles when built and again for every
 * redirect. DoExecuteRequest sends the headers and body, receives the response head and hands the
 * handles to the response, whose DoReadData reads the body. Request and response point at each
 * other and share those handles: whichever of the two is destroyed last closes them, and DoCancel
 * closes the request handle under the request's lock.
 */
#include "internet/QRXHTTPClient.h"

#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <algorithm>

#include "support/Strings.h"

namespace qrx {

namespace {

// ---------------------------------------------------------------- process-wide state

struct LibState {
  // Guards checked and config; winhttp is written only by the unit's start.
  std::mutex lock;
  // Set on the first SystemProxyConfig call even when the query fails, so a failed query is not
  // repeated until Reset.
  bool checked = false;
  TQRXHTTPLib::ProxyConfig config;
  // Module whose message table ErrorText searches first; null when winhttp.dll was not yet loaded
  // at unit start.
  HMODULE winhttp = nullptr;
};

// A function-local static is built on the first call, which comes from g_unit's constructor; it is
// therefore complete before g_unit and destroyed after it, so ~UnitLifetime can still call Reset.
LibState& Lib() {
  static LibState s;
  return s;
}

// Unit start and end: the module handle of winhttp.dll, the scheme registration.
struct UnitLifetime {
  // Each scheme is unregistered first, so the registration starts from no entry for HTTP or HTTPS.
  UnitLifetime() {
    // GetModuleHandleW does not load the library; a null result leaves ErrorText to look it up
    // again.
    Lib().winhttp = GetModuleHandleW(L"winhttp.dll");
    TURLSchemes::UnregisterURLClientScheme(L"HTTP");
    TURLSchemes::UnregisterURLClientScheme(L"HTTPS");
    TURLSchemes::RegisterURLClientScheme(&TQRXHTTPClient::CreateInstance, L"HTTP");
    TURLSchemes::RegisterURLClientScheme(&TQRXHTTPClient::CreateInstance, L"HTTPS");
  }
  ~UnitLifetime() {
    TURLSchemes::UnregisterURLClientScheme(L"HTTP");
    TURLSchemes::UnregisterURLClientScheme(L"HTTPS");
    // Drops the cached proxy configuration at the unit's end.
    TQRXHTTPLib::Reset();
  }
};
UnitLifetime g_unit;

// Copies a string that WinHTTP allocated with GlobalAlloc and frees it; a null pointer gives an
// empty string.
std::wstring TakeGlobalString(LPWSTR s) {
  std::wstring r = s ? s : L"";
  if (s) GlobalFree(s);
  return r;
}

[[noreturn]] void RaiseRequest(const wchar_t* format) {
  // Read first, before building the message could change the thread's last error.
  DWORD code = GetLastError();
  throw ENetHTTPRequestException(FormatCodeMessage(format, code, TQRXHTTPLib::ErrorText(code)));
}

double FileTimeToDateTime(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100 ns units since 1601-01-01; the date-time epoch is 1899-12-30 (109205 days later).
  return static_cast<double>(u.QuadPart) / 864000000000.0 - 109205.0;
}

}  // namespace

// ---------------------------------------------------------------- TQRXHTTPLib

TQRXHTTPLib::ProxyConfig TQRXHTTPLib::SystemProxyConfig() {
  LibState& s = Lib();
  std::lock_guard<std::mutex> lock(s.lock);
  // Only the first call queries the system; later calls return a copy of the cached record.
  if (!s.checked) {
    s.checked = true;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    // On failure Read stays false, and ResolveSystemProxy then falls back to auto-detection.
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
      s.config.Read = true;
      s.config.AutoDetect = ie.fAutoDetect != FALSE;
      s.config.AutoConfigUrl = TakeGlobalString(ie.lpszAutoConfigUrl);
      s.config.Proxy = TakeGlobalString(ie.lpszProxy);
      s.config.ProxyBypass = TakeGlobalString(ie.lpszProxyBypass);
    }
  }
  return s.config;
}

void TQRXHTTPLib::Reset() {
  LibState& s = Lib();
  std::lock_guard<std::mutex> lock(s.lock);
  s.config = ProxyConfig{};
  s.checked = false;
}

// Searches winhttp.dll's message table, then the system's, then the built-in table below, and ends
// with "Unknown error N".
std::wstring TQRXHTTPLib::ErrorText(DWORD code) {
  auto lookup = [code](DWORD flags, HMODULE module) {
    wchar_t* buffer = nullptr;
    DWORD len = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                               module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    // len counts characters without the terminating null.
    if (len && buffer) text.assign(buffer, len);
    if (buffer) LocalFree(buffer);
    // Drops the trailing CR, LF and spaces FormatMessage adds to its texts.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
      text.pop_back();
    }
    return text;
  };
  HMODULE module = Lib().winhttp ? Lib().winhttp : GetModuleHandleW(L"winhttp.dll");
  std::wstring text;
  if (module) text = lookup(FORMAT_MESSAGE_FROM_HMODULE, module);
  if (text.empty()) text = lookup(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
  if (!text.empty()) return text;
  // Texts of the commonest WinHTTP codes, for systems whose winhttp.dll carries no
  // message table.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return L"The operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR: return L"An internal error occurred in the Microsoft Windows HTTP Services";
    case ERROR_WINHTTP_INVALID_URL: return L"The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return L"The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return L"The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return L"The operation was canceled";
    case ERROR_WINHTTP_LOGIN_FAILURE: return L"The login attempt failed";
    case ERROR_WINHTTP_CANNOT_CONNECT: return L"A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return L"The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return L"The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return L"An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE: return L"A security error occurred";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return L"A certificate chain was processed, but terminated in a root certificate which is not trusted by the trust provider";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return L"A required certificate is not within its validity period";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return L"The certificate's CN name does not match the passed value";
    case 10060: return L"A connection attempt failed because the connected party did not properly respond after a period of time";
    default: return L"Unknown error " + std::to_wstring(code);
  }
}

// ---------------------------------------------------------------- client

TQRXHTTPClient::TQRXHTTPClient() {
  // Opened without a proxy; requests through a named proxy use the sessions SessionForProxy opens.
  FWSession = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (FWSession == nullptr) throw ENetHTTPClientException(httpmsg::SessionHandle);
  // Handles opened from this session report status to StatusRoutine, which finds its request
  // through the context value DoExecuteRequest sets.
  WinHttpSetStatusCallback(FWSession, &TQRXHTTPClient::StatusRoutine, 0x00010010, 0);
}

TQRXHTTPClient::~TQRXHTTPClient() {
  FInvalidCookies.clear();
  // Proxy sessions are closed before the main session; the certificate object is deleted only when
  // FReleaseCert says the client owns it.
  for (const auto& entry : FProxySessions) WinHttpCloseHandle(entry.second);
  if (FWSession) WinHttpCloseHandle(FWSession);
  if (FReleaseCert) delete FCertificado;
}

HINTERNET TQRXHTTPClient::SessionForProxy() {
  // Some WinHTTP builds ignore the proxy option on request and session handles
  // and take the proxy only from the session's opening. A request through a
  // named proxy therefore connects through a session opened with that proxy; the
  // request's own option (prepare) is set as well.
  std::wstring text = ProxyText(ProxySettings);
  // An empty proxy text, or one that means "no proxy", connects through the main session.
  if (text.empty() || IsDirectProxyText(text)) return FWSession;
  // Sessions are kept by their exact proxy text, one per distinct text for the client's lifetime,
  // found by linear search.
  for (const auto& [proxy, session] : FProxySessions) {
    if (proxy == text) return session;
  }
  HINTERNET session = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, text.c_str(), L"", 0);
  if (session == nullptr) throw ENetHTTPClientException(httpmsg::SessionHandle);
  // The same status callback as the main session, so server certificate checks also run through a
  // proxy.
  WinHttpSetStatusCallback(session, &TQRXHTTPClient::StatusRoutine, 0x00010010, 0);
  FProxySessions.emplace_back(text, session);
  return session;
}

std::unique_ptr<THTTPClient> TQRXHTTPClient::CreateInstance() {
  return std::make_unique<TQRXHTTPClient>();
}

std::unique_ptr<THTTPRequest> TQRXHTTPClient::DoGetHTTPRequestInstance(const std::wstring& method,
                                                                       const TURI& uri) {
  return std::make_unique<TQRXHTTPRequest>(*this, method, uri);
}

std::unique_ptr<THTTPResponse> TQRXHTTPClient::DoGetHTTPResponseInstance(THTTPRequest& request,
                                                                         TStream* content) {
  return std::make_unique<TQRXHTTPResponse>(*this, static_cast<TQRXHTTPRequest&>(request), content);
}

// The context is the request pointer set in DoExecuteRequest; callbacks that arrive before it is
// set carry 0 and are ignored.
void CALLBACK TQRXHTTPClient::StatusRoutine(HINTERNET, DWORD_PTR context, DWORD status,
                                            LPVOID info, DWORD length) {
  auto* request = reinterpret_cast<TQRXHTTPRequest*>(context);
  if (request == nullptr) return;
  TQRXHTTPClient& client = request->QClient();
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    // Asks the handler once per handle opening: OpenHandles clears FServerCertificateValidated,
    // and nothing is asked when a secure failure was already recorded or no handler is set.
    if (request->URL().Scheme == L"https" && client.SecureFailureReasons == 0 &&
        !request->FServerCertificateValidated && client.OnValidateServerCertificate) {
      request->FServerCertificateValidated = true;
      TCertificate cert;
      // A failed certificate query is swallowed; the handler then gets whatever fields the query
      // had filled.
      try {
        client.DoGetSSLCertificateFromServer(*request, cert);
      } catch (...) {
      }
      // Accepted unless the handler clears it.
      bool accepted = true;
      client.OnValidateServerCertificate(client, *request, cert, accepted);
      if (!accepted) {
        // On rejection the request handle is nulled on request and response before it is closed,
        // so the send in progress fails and the recorded reason reaches MapTransportError.
        client.SecureFailureReasons = secfail::CertNotAccepted;
        HINTERNET h = request->FWRequest;
        request->FWRequest = nullptr;
        if (request->FResponseLink) request->FResponseLink->FWRequest = nullptr;
        if (h) WinHttpCloseHandle(h);
      }
    }
  } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
    // The flags are read only when info holds at least a DWORD; otherwise no reason bit is set.
    DWORD flags = (info != nullptr && length >= sizeof(DWORD)) ? *static_cast<DWORD*>(info) : 0;
    // Replaces any earlier reasons instead of adding to them.
    client.SecureFailureReasons = SecureFailureReasonsFromFlags(flags);
  }
}

int TQRXHTTPClient::MapTransportError(TQRXHTTPRequest& request, const wchar_t* format) {
  // Must run right after the failed WinHTTP call, as the code comes from GetLastError; only the
  // Result kind returns, the others throw.
  DWORD code = GetLastError();
  TransportErrorOutcome o = MapTransportErrorCode(code, SecureFailureReasons,
                                                  request.FServerCertificateAccepted,
                                                  request.IsCancelled());
  switch (o.kind) {
    case TransportErrorOutcome::Result:
      return o.result;
    case TransportErrorOutcome::CertNotAccepted:
      throw ENetHTTPCertificateException(httpmsg::CertNotAccepted);
    case TransportErrorOutcome::Raise:
    default:
      throw ENetHTTPClientException(
          FormatCodeMessage(format, code, TQRXHTTPLib::ErrorText(code)));
  }
}

int TQRXHTTPClient::DoExecuteRequest(THTTPRequest& req, THTTPResponse& resp, TStream*) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  auto& response = static_cast<TQRXHTTPResponse&>(resp);
  // Cleared each attempt, so it names a target only after DoProcessStatus followed a redirect.
  FRedirLocation.clear();
  std::int64_t bodyLength = 0;
  HINTERNET handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(request.FLock);
    // Returns 0 without sending when the request is cancelled or its handle was closed.
    if (request.IsCancelled() || request.FWRequest == nullptr) return 0;
    // The first execution saves the handle's headers; after a redirect re-opened the handle they
    // are put back, each only when the new handle lacks it. Example: saved Accept and Host on a
    // handle re-opened for another host restore Accept only.
    if (!request.FHeaders.empty()) {
      // Restores the headers on a handle re-opened for a redirect. Host belongs
      // to the new URL and is never carried over.
      TNetHeaders saved = request.FHeaders;
      for (const auto& p : saved) {
        if (SameText(p.Name, L"Host")) continue;
        if (request.GetHeaderValue(p.Name).empty()) request.SetHeaderValue(p.Name, p.Value);
      }
    } else {
      request.FHeaders = request.GetHeaders();
    }
    if (TStream* src = request.SourceStream()) bodyLength = src->Size() - src->Position();
    // Lets StatusRoutine find this request; the request object has to stay alive while the handle
    // can call back.
    DWORD_PTR ctx = reinterpret_cast<DWORD_PTR>(&request);
    WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof(ctx));
    // Turns off WinHTTP's own redirects and cookies, so DoProcessStatus follows redirects and the
    // client's cookie manager keeps cookies.
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
    feature = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    // The handle is copied inside the lock and the send runs outside it, where DoCancel can still
    // close the handle and make the send fail.
    handle = request.FWRequest;
  }
  // Bodies longer than 0xFFFFFFFF bytes, such as 5,000,000,000, are sent with the total length
  // marked as unknown.
  DWORD total = bodyLength > 0xFFFFFFFFLL ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH
                                          : static_cast<DWORD>(bodyLength);
  if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          total, 0)) {
    return MapTransportError(request, httpmsg::SendingData);
  }
  // The body goes out in writes of at most 64 KiB; OnSendData is called once with 0 before the
  // first write and after each write, and setting abort stops the writing while the response is
  // still awaited.
  if (bodyLength > 0) {
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t sent = 0;
    bool abort = false;
    if (OnSendData) OnSendData(*this, bodyLength, 0, abort);
    TStream* src = request.SourceStream();
    while (!abort && sent < bodyLength) {
      DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(bodyLength - sent, 65536));
      size_t got = src->Read(buffer.data(), chunk);
      // A source that ends early stops the loop; fewer bytes than announced have then been
      // written.
      if (got == 0) break;
      DWORD written = 0;
      // Uses the current FWRequest, not the copy, so a handle closed meanwhile makes the write
      // fail and reach the error mapping.
      if (!WinHttpWriteData(request.FWRequest, buffer.data(), static_cast<DWORD>(got), &written)) {
        return MapTransportError(request, httpmsg::SendingData);
      }
      // Rewinds over bytes WinHTTP did not take, so the next read sends them again: 65536 read and
      // 60000 written seeks back 5536.
      if (written < got) src->Seek(-static_cast<std::int64_t>(got - written), TStream::soCurrent);
      sent += written;
      if (OnSendData) OnSendData(*this, bodyLength, sent, abort);
    }
  }
  // A cancelled request skips the response and returns 0.
  if (!request.IsCancelled()) {
    HINTERNET h = request.FWRequest;
    if (h == nullptr || !WinHttpReceiveResponse(h, nullptr)) {
      // A null handle means a cancel or a rejected certificate closed it; the cancelled code is
      // set so the mapping sees it as such.
      if (h == nullptr) SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
      return MapTransportError(request, httpmsg::ReceivingData);
    }
    // From here the response shares the handles; FResponseLink marks that the request must not
    // close them alone.
    response.TakeHandles(request);
    request.FResponseLink = &response;
  }
  return 0;
}

bool TQRXHTTPClient::DoSetCredential(TAuthTargetType target, THTTPRequest& req,
                                     const TCredential& cred) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  // The scheme is remembered per request and per target, so later calls reuse the first choice.
  DWORD& last = target == TAuthTargetType::Server ? request.FLastServerAuthScheme
                                                  : request.FLastProxyAuthScheme;
  DWORD scheme = last;
  if (scheme == 0) {
    DWORD supported = 0, first = 0, authTarget = 0;
    // Queries the schemes the last response offered; when that fails Basic is used without being
    // remembered.
    if (WinHttpQueryAuthSchemes(request.FWRequest, &supported, &first, &authTarget)) {
      scheme = ChooseAuthScheme(supported);
      last = scheme;
    } else {
      scheme = WINHTTP_AUTH_SCHEME_BASIC;
    }
  }
  // For a server Basic challenge the code can write the Authorization header itself, with UTF-8
  // Base64, instead of passing the credentials to WinHTTP.
  if (target == TAuthTargetType::Server && scheme == WINHTTP_AUTH_SCHEME_BASIC &&
      !cred.UserName.empty()) {
    // With no linked response there is no challenge to read, and the header path is taken.
    bool headerPath = true;
    if (request.FResponseLink != nullptr) {
      headerPath = ChallengeWantsUtf8(request.FResponseLink->HeaderValue(L"WWW-Authenticate"));
    }
    if (headerPath) {
      request.SetHeaderValue(L"Authorization", BasicAuthorizationValue(cred.UserName, cred.Password));
      return true;
    }
  }
  return WinHttpSetCredentials(request.FWRequest,
                               target == TAuthTargetType::Server ? WINHTTP_AUTH_TARGET_SERVER
                                                                 : WINHTTP_AUTH_TARGET_PROXY,
                               scheme, cred.UserName.c_str(), cred.Password.c_str(),
                               nullptr) != FALSE;
}

void TQRXHTTPClient::StashForeignCookies(TQRXHTTPRequest& request, THTTPResponse& response) {
  // Response cookies whose domain or path does not match the request URL are set aside,
  // normalised, one per name; a later one replaces an earlier one of the same name.
  for (const TCookie& c : response.Cookies()) {
    if (CookieMatchesURL(c, request.URL())) continue;
    auto it = std::find_if(FInvalidCookies.begin(), FInvalidCookies.end(),
                           [&](const TCookie& k) { return k.Name == c.Name; });
    if (it != FInvalidCookies.end()) FInvalidCookies.erase(it);
    FInvalidCookies.push_back(NormalizeCookie(c));
  }
}

// Rebuilds the cookie store for the request's current URL, as after a redirect. Example: a cookie
// for b.test received in an answer from a.test waits in FInvalidCookies and is added once the
// request reaches b.test.
void TQRXHTTPClient::ReconcileCookies(TQRXHTTPRequest& request) {
  TCookieManager& store = CookieManager();
  std::vector<TCookie> taken = store.Cookies();
  // The store is emptied and refilled so only cookies matching the current URL stay in it.
  store.Clear();
  for (const TCookie& c : taken) {
    if (CookieMatchesURL(c, request.URL())) {
      store.AddServerCookie(c, request.URL());
    } else {
      // Non-matching cookies are appended normalised, without removing entries of the same name.
      FInvalidCookies.push_back(NormalizeCookie(c));
    }
  }
  std::vector<TCookie> kept = store.Cookies();
  // A stashed cookie whose name a kept cookie already uses is dropped, so the store's cookie wins.
  for (size_t i = 0; i < FInvalidCookies.size();) {
    bool clash = std::any_of(kept.begin(), kept.end(),
                             [&](const TCookie& k) { return k.Name == FInvalidCookies[i].Name; });
    if (clash) {
      FInvalidCookies.erase(FInvalidCookies.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // Stashed cookies that match the current URL move into the store and leave the stash.
  for (size_t i = 0; i < FInvalidCookies.size();) {
    if (CookieMatchesURL(FInvalidCookies[i], request.URL())) {
      store.AddServerCookie(FInvalidCookies[i], request.URL());
      FInvalidCookies.erase(FInvalidCookies.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // With no cookie for this URL, a Cookie header left on the handle or saved in FHeaders is
  // removed.
  if (store.Cookies().empty()) request.RemoveHeader(L"Cookie");
}

// Returns true when the request was moved to a redirect target and re-opened for another attempt,
// false when the response is final.
bool TQRXHTTPClient::DoProcessStatus(THTTPRequest& req, THTTPResponse& resp) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  auto& response = static_cast<TQRXHTTPResponse&>(resp);
  if (AllowCookies) StashForeignCookies(request, response);
  int status = response.GetStatusCode();
  std::wstring location = Trim(response.HeaderValue(L"Location"));
  // No redirect when they are disabled, the status is not a redirect status, or Location is empty
  // after trimming.
  if (!HandleRedirects || !IsRedirectStatus(status) || location.empty()) return false;
  TURI target = request.URL().Resolve(location);
  // When the mask turns the method into GET, the body and its Content-Length and Content-Type
  // headers go too.
  if (RedirectChangesToGet(request.MethodString(), status, RedirectsWithGET)) {
    request.SetMethodString(L"GET");
    request.SetSourceStream(nullptr);
    request.RemoveHeader(L"Content-Length");
    request.RemoveHeader(L"Content-Type");
  }
  FRedirLocation = target.ToString();
  request.SetURL(target);
  // The old handles are closed and new ones opened for the target, which also clears the
  // certificate flags; the response then takes the new handles.
  request.CloseHandles();
  request.OpenHandles();
  response.TakeHandles(request);
  return true;
}

// Client certificates -------------------------------------------------------------

void TQRXHTTPClient::DoGetClientCertificates(TCertificateList& list) {
  list.clear();
  // Each certificate from LoadUserCertificates is described by its description, serial, validity
  // and issuer; Subject repeats the description and KeySize is a fixed value.
  for (const auto& c : LoadUserCertificates()) {
    TCertificate t;
    t.CertName = c->Descricao;
    t.SerialNum = c->Serial;
    t.Expiry = c->ValidoFim;
    t.Start = c->ValidoIni;
    t.Subject = c->Descricao;
    t.Issuer = c->Emissor;
    t.KeySize = 20;
    list.push_back(t);
  }
}

bool TQRXHTTPClient::DoNoClientCertificate(THTTPRequest& req) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  // Tells WinHTTP to go on without a client certificate.
  return WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                          WINHTTP_NO_CLIENT_CERT_CONTEXT, 0) != FALSE;
}

// The second argument is not used; the client's own certificate is set, and false comes back when
// there is none or setting it throws.
bool TQRXHTTPClient::DoClientCertificateAccepted(THTTPRequest& req, int) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  if (FCertificado == nullptr || FCertificado->CertCtx() == nullptr) return false;
  try {
    return WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                            const_cast<CERT_CONTEXT*>(FCertificado->CertCtx()),
                            sizeof(CERT_CONTEXT)) != FALSE;
  } catch (...) {
    return false;
  }
}

// Server certificate -----------------------------------------------------------

void TQRXHTTPClient::DoGetSSLCertificateFromServer(THTTPRequest& req, TCertificate& cert) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  // Starts from an empty record; each of the three queries below is optional and a failed one
  // leaves its fields empty or zero.
  cert = TCertificate{};
  WINHTTP_CERTIFICATE_INFO info{};
  DWORD size = sizeof(info);
  if (WinHttpQueryOption(request.FWRequest, WINHTTP_OPTION_SECURITY_CERTIFICATE_STRUCT, &info, &size)) {
    cert.Expiry = FileTimeToDateTime(info.ftExpiry);
    cert.Start = FileTimeToDateTime(info.ftStart);
    // Line breaks inside the subject and issuer texts become ";".
    cert.Subject = ReplaceAll(info.lpszSubjectInfo ? info.lpszSubjectInfo : L"", L"\r\n", L";");
    cert.Issuer = ReplaceAll(info.lpszIssuerInfo ? info.lpszIssuerInfo : L"", L"\r\n", L";");
    cert.ProtocolName = info.lpszProtocolName ? info.lpszProtocolName : L"";
    cert.AlgSignature = info.lpszSignatureAlgName ? info.lpszSignatureAlgName : L"";
    cert.AlgEncryption = info.lpszEncryptionAlgName ? info.lpszEncryptionAlgName : L"";
    cert.KeySize = static_cast<int>(info.dwKeySize);
    // The strings in the WinHTTP structure are freed with LocalFree once copied.
    if (info.lpszSubjectInfo) LocalFree(info.lpszSubjectInfo);
    if (info.lpszIssuerInfo) LocalFree(info.lpszIssuerInfo);
    if (info.lpszProtocolName) LocalFree(info.lpszProtocolName);
    if (info.lpszSignatureAlgName) LocalFree(info.lpszSignatureAlgName);
    if (info.lpszEncryptionAlgName) LocalFree(info.lpszEncryptionAlgName);
  }
  PCCERT_CONTEXT context = nullptr;
  size = sizeof(context);
  if (WinHttpQueryOption(request.FWRequest, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &context, &size) &&
      context != nullptr) {
    // owner holds the context for the rest of the block.
    unique_certcontext owner(context);
    cert.SerialNum = GetSerialNumber(context);
    cert.CertName = GetSubjectName(context);
    const char* oid = context->pCertInfo ? context->pCertInfo->SignatureAlgorithm.pszObjId : nullptr;
    if (oid != nullptr) {
      std::string id = oid;
      // Replaces the signature name from the first query; one OID gets a name and any other stays
      // as its dotted text.
      cert.AlgSignature = id == "1.2.840.113549.1.1.11" ? L"sha256WithRSAEncryption" : Utf8ToWide(id);
    }
  }
  // A buffer of 708 bytes whose start is read as the connection information; only that part is
  // used.
  struct {
    SecPkgContext_ConnectionInfo connection;
    std::uint8_t rest[708 - sizeof(SecPkgContext_ConnectionInfo)];
  } security{};
  size = 708;
  if (WinHttpQueryOption(request.FWRequest, 151 /* WINHTTP_OPTION_SECURITY_INFO */, &security, &size)) {
    // The protocol and cipher found here replace those of the first query, SecureProtocolName
    // getting the earlier text as well.
    cert.ProtocolName = SecureProtocolName(security.connection.dwProtocol, cert.ProtocolName);
    cert.AlgEncryption = CipherName(security.connection.aiCipher);
  }
}

bool TQRXHTTPClient::DoServerCertificateAccepted(THTTPRequest& req) {
  auto& request = static_cast<TQRXHTTPRequest&>(req);
  // Ignores an unknown CA, wrong usage, a CN mismatch and an invalid date for this handle.
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  bool ok = WinHttpSetOption(request.FWRequest, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)) != FALSE;
  // Marked validated and accepted whatever the option call returns, so StatusRoutine does not ask
  // the handler again and the error mapping sees the acceptance; the result reports only the
  // option call.
  request.FServerCertificateValidated = true;
  request.FServerCertificateAccepted = true;
  return ok;
}

// ---------------------------------------------------------------- request

TQRXHTTPRequest::TQRXHTTPRequest(TQRXHTTPClient& client, const std::wstring& method,
                                 const TURI& uri)
    : THTTPRequest(client, method, uri) {
  // Opening at construction means a failed connect throws from the constructor.
  OpenHandles();
}

TQRXHTTPRequest::~TQRXHTTPRequest() {
  std::lock_guard<std::mutex> lock(FLock);
  // Under the request's lock, so a response being destroyed on another thread sees the cleared
  // link.
  if (FResponseObject != nullptr) FResponseObject->FRequestLink = nullptr;
  // With a response linked, the handles stay open and the response closes them when it goes.
  if (FResponseLink != nullptr) return;  // the response closes the shared handles
  CloseHandles();
}

void TQRXHTTPRequest::OpenHandles() {
  // Cleared so each new handle has its server certificate checked again.
  FServerCertificateAccepted = false;
  FServerCertificateValidated = false;
  TQRXHTTPClient& client = QClient();
  const TURI& uri = URL();
  FWConnect = WinHttpConnect(client.SessionForProxy(), uri.Host.c_str(),
                             static_cast<INTERNET_PORT>(uri.Port > 0 ? uri.Port : 0), 0);
  if (FWConnect == nullptr) {
    // The connect message carries the host only, without an error code.
    throw ENetHTTPRequestException(FormatMessageText(httpmsg::Connecting, {uri.Host}));
  }
  std::wstring object = uri.PathAndQuery();
  FWRequest = WinHttpOpenRequest(
      FWConnect, MethodString().c_str(), object.c_str(), nullptr,
      client.FReferer.empty() ? WINHTTP_NO_REFERER : client.FReferer.c_str(),
      WINHTTP_DEFAULT_ACCEPT_TYPES, uri.Scheme == L"https" ? WINHTTP_FLAG_SECURE : 0);
  if (FWRequest == nullptr) RaiseRequest(httpmsg::OpeningRequest);
  if (!client.FReferer.empty()) {
    // Not every WinHTTP build turns the referrer argument into a header.
    std::wstring header = L"Referer: " + client.FReferer;
    // ADD_IF_NEW leaves a Referer that WinHTTP already added alone, so no second one is sent.
    WinHttpAddRequestHeaders(FWRequest, header.c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }
  // Every new handle gets the current timeouts.
  ApplyTimeouts();
}

void TQRXHTTPRequest::CloseHandles() {
  if (FWRequest) WinHttpCloseHandle(FWRequest);
  if (FWConnect) WinHttpCloseHandle(FWConnect);
  FWRequest = nullptr;
  FWConnect = nullptr;
}

void TQRXHTTPRequest::ApplyTimeouts() {
  if (FWRequest == nullptr) return;
  // The connection timeout serves both name resolution and connecting.
  if (!WinHttpSetTimeouts(FWRequest, ConnectionTimeout(), ConnectionTimeout(), SendTimeout(),
                          ResponseTimeout())) {
    RaiseRequest(httpmsg::SettingTimeout);
  }
  // The response time-out also bounds the wait for the response head.
  DWORD head = static_cast<DWORD>(ResponseTimeout());
  WinHttpSetOption(FWRequest, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof(head));
}

void TQRXHTTPRequest::SetConnectionTimeout(int ms) {
  // Each setter stores the value and then applies it to the current handle at once.
  THTTPRequest::SetConnectionTimeout(ms);
  ApplyTimeouts();
}
void TQRXHTTPRequest::SetSendTimeout(int ms) {
  THTTPRequest::SetSendTimeout(ms);
  ApplyTimeouts();
}
void TQRXHTTPRequest::SetResponseTimeout(int ms) {
  THTTPRequest::SetResponseTimeout(ms);
  ApplyTimeouts();
}

// Closes the request handle under the lock and nulls it in request and response; WinHTTP calls
// blocked on another thread then fail, and Cancelled reports true.
void TQRXHTTPRequest::DoCancel() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FWRequest != nullptr) {
    HINTERNET h = FWRequest;
    FWRequest = nullptr;
    if (FResponseLink != nullptr) FResponseLink->FWRequest = nullptr;
    WinHttpCloseHandle(h);
  }
}

void TQRXHTTPRequest::Reset() {
  THTTPRequest::Reset();
  if (FResponseLink == nullptr) {
    CloseHandles();
  } else {
    // the response keeps its handles; the request opens new ones
    FResponseLink->FRequestLink = nullptr;
    FResponseLink = nullptr;
    FWRequest = nullptr;
    FWConnect = nullptr;
  }
  OpenHandles();
}

// Chooses a configuration script URL first, then auto-detection, then the static proxy and bypass
// texts; without a readable configuration it auto-detects. Returns true when a proxy text results.
bool TQRXHTTPRequest::ResolveSystemProxy(const std::wstring& url, std::wstring& proxy,
                                         std::wstring& bypass) {
  TQRXHTTPLib::ProxyConfig config = TQRXHTTPLib::SystemProxyConfig();
  WINHTTP_AUTOPROXY_OPTIONS options{};
  bool search = true;
  if (config.Read) {
    if (!config.AutoConfigUrl.empty()) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = config.AutoConfigUrl.c_str();
    } else if (config.AutoDetect) {
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
      search = false;
      proxy = config.Proxy;
      bypass = config.ProxyBypass;
    }
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (search) {
    WINHTTP_PROXY_INFO info{};
    options.fAutoLogonIfChallenged = FALSE;
    BOOL ok = WinHttpGetProxyForUrl(QClient().FWSession, url.c_str(), &options, &info);
    // The lookup is first tried without logging on and repeated with automatic logon only after a
    // login failure.
    if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
      options.fAutoLogonIfChallenged = TRUE;
      ok = WinHttpGetProxyForUrl(QClient().FWSession, url.c_str(), &options, &info);
    }
    // On failure proxy and bypass keep what the caller passed in.
    if (!ok) return false;
    proxy = TakeGlobalString(info.lpszProxy);
    bypass = TakeGlobalString(info.lpszProxyBypass);
  }
  return !proxy.empty();
}

void TQRXHTTPRequest::DoPrepare() {
  TQRXHTTPClient& client = QClient();
  std::lock_guard<std::mutex> lock(FLock);
  // Runs under the request's lock; nothing is prepared when the handle was closed.
  if (FWRequest == nullptr) return;
  // 1. protocol
  if (client.ProtocolVersion != THTTPProtocolVersion::UNKNOWN_HTTP) {
    // 1 for HTTP_2_0 and 0 for the other known versions.
    DWORD v = client.ProtocolVersion == THTTPProtocolVersion::HTTP_2_0 ? 1 : 0;
    WinHttpSetOption(FWRequest, 133 /* WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL */, &v, sizeof(v));
  }
  // 2. proxy
  const TProxySettings& ps = client.ProxySettings;
  if (!ps.Host.empty()) {
    std::wstring text = ProxyText(ps);
    if (!IsDirectProxyText(text)) {
      WINHTTP_PROXY_INFO info{};
      info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      // text, like proxy and bypass further down, must outlive the WinHttpSetOption call that
      // reads it.
      info.lpszProxy = text.data();
      std::wstring empty;
      info.lpszProxyBypass = empty.data();
      if (!WinHttpSetOption(FWRequest, WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
        RaiseRequest(L"Error setting proxy: (%d) %s");
      }
      // Proxy credentials, when a user name is set, are given as Basic at once.
      if (!ps.UserName.empty()) {
        WinHttpSetCredentials(FWRequest, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                              ps.UserName.c_str(), ps.Password.c_str(), nullptr);
      }
    }
  } else {
    std::wstring proxy, bypass;
    // With no proxy host configured, the system's proxy for this URL is looked up on every
    // prepare.
    if (ResolveSystemProxy(URL().ToString(), proxy, bypass)) {
      WINHTTP_PROXY_INFO info{};
      info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      info.lpszProxy = proxy.data();
      info.lpszProxyBypass = bypass.data();
      if (!WinHttpSetOption(FWRequest, WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
        RaiseRequest(L"Error setting proxy: (%d) %s");
      }
    }
  }
  // 3. secure protocols
  if (client.SecureProtocols != 0) {
    DWORD p = 0;
    if (client.SecureProtocols & secproto::SSL2) p |= 0x8;
    if (client.SecureProtocols & secproto::SSL3) p |= 0x20;
    if (client.SecureProtocols & secproto::TLS1) p |= 0x80;
    if (client.SecureProtocols & secproto::TLS11) p |= 0x200;
    if (client.SecureProtocols & secproto::TLS12) p |= 0x800;
    if (client.SecureProtocols & secproto::TLS13) p |= 0x2000;
    // Set on sessions rather than on the request, and on every proxy session opened so far,
    // including the one OpenHandles just chose.
    std::vector<HINTERNET> sessions{client.FWSession};
    for (const auto& entry : client.FProxySessions) sessions.push_back(entry.second);
    for (HINTERNET session : sessions) {
      DWORD value = p;
      if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &value, sizeof(value))) {
        // When the call is refused it is retried once without the bit TLS13 maps to.
        value &= ~0x2000u;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &value, sizeof(value));
      }
    }
  }
  // 4. decompression
  if (client.AutomaticDecompression != 0) {
    DWORD d = 0;
    // Any gives both bits; Brotli adds none.
    if (client.AutomaticDecompression & decompress::Any) {
      d = 3;
    } else {
      if (client.AutomaticDecompression & decompress::GZip) d |= 1;
      if (client.AutomaticDecompression & decompress::Deflate) d |= 2;
    }
    WinHttpSetOption(FWRequest, 118 /* WINHTTP_OPTION_DECOMPRESSION */, &d, sizeof(d));
  }
  // 5. automatic logon
  DWORD autologon = client.UseDefaultCredentials ? WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW
                                                 : WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(FWRequest, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof(autologon));
  // 6. client certificate
  if (client.FCertificado != nullptr && client.FCertificado->CertCtx() != nullptr) {
    WinHttpSetOption(FWRequest, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                     const_cast<CERT_CONTEXT*>(client.FCertificado->CertCtx()), sizeof(CERT_CONTEXT));
  }
  // 7. cookies
  if (client.AllowCookies) client.ReconcileCookies(*this);
}

namespace {
// Header text of a handle (a named header when name is given); empty when absent.
std::wstring QueryHeaderText(HINTERNET handle, DWORD level, const std::wstring* name) {
  const wchar_t* nameArg = WINHTTP_HEADER_NAME_BY_INDEX;
  if (name != nullptr) {
    level |= WINHTTP_QUERY_CUSTOM;
    nameArg = name->c_str();
  }
  DWORD size = 0;
  if (!WinHttpQueryHeaders(handle, level, nameArg, WINHTTP_NO_OUTPUT_BUFFER, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    DWORD code = GetLastError();
    // A missing header gives an empty text instead of an exception, in both passes.
    if (code == ERROR_WINHTTP_HEADER_NOT_FOUND) return {};
    if (code != ERROR_INSUFFICIENT_BUFFER) {
      throw ENetHTTPException(FormatCodeMessage(httpmsg::QueryingHeaders, code, TQRXHTTPLib::ErrorText(code)));
    }
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(handle, level, nameArg, text.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
    DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_HEADER_NOT_FOUND) return {};
    throw ENetHTTPException(FormatCodeMessage(httpmsg::QueryingHeaders, code, TQRXHTTPLib::ErrorText(code)));
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}
}  // namespace

// Reads the request headers back from the handle; no handle gives no headers.
TNetHeaders TQRXHTTPRequest::GetHeaders() {
  if (FWRequest == nullptr) return {};
  return ParseHeaderBlock(
      QueryHeaderText(FWRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_REQUEST_HEADERS,
                      nullptr),
      nullptr);
}

std::wstring TQRXHTTPRequest::GetHeaderValue(const std::wstring& name) {
  if (FWRequest == nullptr) return {};
  return QueryHeaderText(FWRequest, WINHTTP_QUERY_FLAG_REQUEST_HEADERS, &name);
}

void TQRXHTTPRequest::SetHeaderValue(const std::wstring& name, const std::wstring& value) {
  std::wstring text = name + L": " + value;
  // REPLACE with ADD replaces an existing header or adds a new one.
  if (!WinHttpAddRequestHeaders(FWRequest, text.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_REPLACE | WINHTTP_ADDREQ_FLAG_ADD)) {
    RaiseRequest(httpmsg::AddingHeader);
  }
  // Updates the saved copy only for names it already holds, so a redirect restores the new value;
  // names not saved are not added.
  for (auto& p : FHeaders) {
    if (SameText(p.Name, name)) {
      p.Value = value;
      break;
    }
  }
}

void TQRXHTTPRequest::AddHeader(const std::wstring& name, const std::wstring& value) {
  std::wstring text = name + L": " + value;
  // An existing header gets the value appended after a comma; the saved copy is not touched.
  if (!WinHttpAddRequestHeaders(FWRequest, text.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA)) {
    RaiseRequest(httpmsg::AddingHeader);
  }
}

bool TQRXHTTPRequest::RemoveHeader(const std::wstring& name) {
  // The saved copy is dropped first, so a redirect does not restore the header even when the
  // handle lacks it.
  auto it = std::find_if(FHeaders.begin(), FHeaders.end(),
                         [&](const TNameValuePair& p) { return SameText(p.Name, name); });
  if (it != FHeaders.end()) FHeaders.erase(it);
  if (GetHeaderValue(name).empty()) return false;
  std::wstring text = name + L":";
  // A name with no value under REPLACE removes the header from the handle.
  if (!WinHttpAddRequestHeaders(FWRequest, text.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_REPLACE)) {
    RaiseRequest(httpmsg::RemovingHeader);
  }
  return true;
}

// ---------------------------------------------------------------- response

TQRXHTTPResponse::TQRXHTTPResponse(TQRXHTTPClient& client, TQRXHTTPRequest& request,
                                   TStream* contentStream)
    : THTTPResponse(client, contentStream), FRequestLink(&request), FURL(request.URL()) {
  // Lets the request clear this response's FRequestLink if it is destroyed first.
  request.FResponseObject = this;
}

TQRXHTTPResponse::~TQRXHTTPResponse() {
  if (FRequestLink != nullptr) {
    // The request's lock is taken so its destructor, Reset or DoCancel do not run on the links
    // meanwhile.
    std::lock_guard<std::mutex> lock(FRequestLink->FLock);
    FRequestLink->FResponseObject = nullptr;
    if (FRequestLink->FResponseLink == this) {
      FRequestLink->FResponseLink = nullptr;  // the request closes the shared handles
    }
    return;
  }
  // With no request left, this response is the last holder and closes the handles.
  if (FWRequest) WinHttpCloseHandle(FWRequest);
  if (FWConnect) WinHttpCloseHandle(FWConnect);
}

void TQRXHTTPResponse::TakeHandles(TQRXHTTPRequest& request) {
  FWRequest = request.FWRequest;
  FWConnect = request.FWConnect;
  // New handles mean a new answer: the URL for cookie defaults is updated and the cached headers
  // and cookies are read again on demand.
  FURL = request.URL();
  FHeaderCache.clear();
  FHeadersRead = false;
  cookies_.clear();
}

bool TQRXHTTPResponse::Cancelled() const {
  // True when the request was cancelled or the handle was closed or never taken.
  return (FRequestLink != nullptr && FRequestLink->IsCancelled()) || FWRequest == nullptr;
}

int TQRXHTTPResponse::GetStatusCode() {
  if (Cancelled()) return 0;
  DWORD code = 0, size = sizeof(code);
  if (!WinHttpQueryHeaders(FWRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    // Cancellation and a failed query both give 0.
    return 0;
  }
  return static_cast<int>(code);
}

std::wstring TQRXHTTPResponse::GetStatusText() {
  if (Cancelled()) return {};
  return QueryHeaderText(FWRequest, WINHTTP_QUERY_STATUS_TEXT, nullptr);
}

THTTPProtocolVersion TQRXHTTPResponse::GetVersion() {
  if (Cancelled()) return THTTPProtocolVersion::UNKNOWN_HTTP;
  std::wstring v = QueryHeaderText(FWRequest, WINHTTP_QUERY_VERSION, nullptr);
  if (SameText(v, L"HTTP/1.0")) return THTTPProtocolVersion::HTTP_1_0;
  if (SameText(v, L"HTTP/1.1")) return THTTPProtocolVersion::HTTP_1_1;
  if (SameText(v, L"HTTP/2.0")) return THTTPProtocolVersion::HTTP_2_0;
  return THTTPProtocolVersion::UNKNOWN_HTTP;
}

TNetHeaders TQRXHTTPResponse::GetHeaders() {
  if (Cancelled()) return {};
  // Headers are read once per taken handle; Set-Cookie values are parsed into cookies against FURL
  // at the current time.
  if (!FHeadersRead) {
    std::vector<std::wstring> setCookies;
    FHeaderCache =
        ParseHeaderBlock(QueryHeaderText(FWRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr), &setCookies);
    FHeadersRead = true;
    cookies_.clear();
    std::int64_t now = UnixNow();
    for (const auto& text : setCookies) cookies_.push_back(ParseSetCookie(text, FURL, now));
  }
  return FHeaderCache;
}

bool TQRXHTTPResponse::GetDecompressResponse() {
  std::wstring enc = HeaderValue(L"Content-Encoding");
  // True only for a gzip or deflate body when WinHTTP was given none of the decompression flags.
  if (!SameText(enc, L"gzip") && !SameText(enc, L"deflate")) return false;
  return (client_.AutomaticDecompression &
          (decompress::Deflate | decompress::GZip | decompress::Any)) == 0;
}

void TQRXHTTPResponse::DoReadData(TStream& stream) {
  std::int64_t length = ContentLength();
  // A length of 0 is passed on as -1, and the short-body check below then does not apply.
  if (length == 0) length = -1;
  int status = GetStatusCode();
  std::int64_t total = 0;
  // A true result from ReceiveProgress ends the read early without an error.
  if (ReceiveProgress(FRequestLink, status, length, 0)) return;
  // A synchronous read returns when its buffer is full or the body has ended.
  // While the body arrives slowly every read takes what has arrived (asked
  // for first), so a trickle still shows as progress; once it arrives fast,
  // reads go straight into a large buffer sized to fill in about a tenth of
  // a second at the rate of the last stretch, and the stream gets large
  // blocks.
  constexpr DWORD kLargeRead = 64 * 1024;
  constexpr DWORD kMaxRead = 1024 * 1024;
  DWORD block = 0;  // 0: ask for the available size first
  LARGE_INTEGER frequency, stretchStart, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&stretchStart);
  std::uint64_t stretchBytes = 0;
  for (;;) {
    // Cancellation ends the read quietly, here and after a failed call.
    if (Cancelled()) return;
    DWORD want = block;
    if (want == 0) {
      if (!WinHttpQueryDataAvailable(FWRequest, &want)) {
        if (Cancelled()) return;
        DWORD code = GetLastError();
        throw ENetHTTPResponseException(FormatCodeMessage(httpmsg::ReadingData, code, TQRXHTTPLib::ErrorText(code)));
      }
      // No data available means the body has ended.
      if (want == 0) break;
    }
    // The buffer only grows, and is kept between reads.
    if (FBuffer.size() < want) FBuffer.resize(want);
    DWORD got = 0;
    if (!WinHttpReadData(FWRequest, FBuffer.data(), want, &got)) {
      if (Cancelled()) return;
      DWORD code = GetLastError();
      throw ENetHTTPResponseException(FormatCodeMessage(httpmsg::ReadingData, code, TQRXHTTPLib::ErrorText(code)));
    }
    if (got == 0) break;
    stream.Write(FBuffer.data(), got);
    total += got;
    stretchBytes += got;
    QueryPerformanceCounter(&now);
    double seconds = static_cast<double>(now.QuadPart - stretchStart.QuadPart) / static_cast<double>(frequency.QuadPart);
    // Every stretch of at least 50 ms resets the block size. Example: 2,000,000 bytes in 0.1 s
    // target 2,000,000, capped at 8 * 65536 = 524288; the next stretch may reach the 1 MiB cap.
    // 30,000 bytes in 0.1 s target 30,000, below 64 KiB, so block goes back to 0.
    if (seconds >= 0.05) {
      double target = static_cast<double>(stretchBytes) / seconds / 10.0;
      double grown = 8.0 * std::max<DWORD>(block, kLargeRead);  // at most eight times larger per stretch
      target = std::min({target, grown, static_cast<double>(kMaxRead)});
      // Large blocks are rounded down to whole multiples of 64 KiB.
      block = target < kLargeRead ? 0 : static_cast<DWORD>(target) / kLargeRead * kLargeRead;
      stretchStart = now;
      stretchBytes = 0;
    }
    if (ReceiveProgress(FRequestLink, status, length, total)) return;
  }
  // A body that ends before its announced length is a broken transfer, not a
  // complete one.
  if (length > 0 && total < length && !Cancelled()) {
    // Example: a Content-Length of 1000 with 600 bytes read throws the connection-error message.
    DWORD code = ERROR_WINHTTP_CONNECTION_ERROR;
    throw ENetHTTPResponseException(FormatCodeMessage(httpmsg::ReadingData, code, TQRXHTTPLib::ErrorText(code)));
  }
}

}  // namespace qrx
