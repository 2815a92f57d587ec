/*
 * Transport-independent core of the HTTP client: Execute drives one request through repeated
 * attempts while subclass hooks (the Do* methods) do the actual I/O, and it handles server and
 * client certificate prompts, credentials, redirects, cookies and gzip or zlib decoding. A
 * response writes into the caller's stream or into a memory stream it owns. URL schemes map to
 * client factories through a registry guarded by a mutex and keyed by the upper-cased scheme. The
 * current request is published under a lock so that CancelCurrentRequest can reach it from another
 * thread.
 */
#include "internet/HTTPClient.h"

#include <zlib.h>

#include <algorithm>
#include <map>

#include "support/Strings.h"

namespace qrx {

namespace {

// Write-only stream that inflates gzip or zlib data into another stream.
class TInflateStream : public TStream {
 public:
  explicit TInflateStream(TStream& target) : target_(target) {
    // Window bits 15 + 32 let zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&z_, 15 + 32) != Z_OK) throw ENetHTTPResponseException(L"Error decompressing data");
  }
  ~TInflateStream() override { inflateEnd(&z_); }
  // Only Write is meaningful; reading, seeking and sizing do nothing.
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override {
    z_.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(buffer));
    z_.avail_in = static_cast<uInt>(count);
    // Inflates until this input is used up or the compressed stream ends; bytes after the end are
    // ignored.
    while (z_.avail_in > 0 && !done_) {
      unsigned char out[65536];
      z_.next_out = out;
      z_.avail_out = sizeof(out);
      int rc = inflate(&z_, Z_NO_FLUSH);
      // Z_BUF_ERROR is not fatal: it means no progress was possible with this input, so the loop
      // waits for the next Write.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        throw ENetHTTPResponseException(L"Error decompressing data");
      }
      // Whatever was produced is passed on, possibly nothing.
      target_.Write(out, sizeof(out) - z_.avail_out);
      if (rc == Z_STREAM_END) done_ = true;
      if (rc == Z_BUF_ERROR) break;
    }
  }
  std::int64_t Seek(std::int64_t, Origin) override { return 0; }
  std::int64_t Size() override { return 0; }
  void SetSize(std::int64_t) override {}

 private:
  TStream& target_;
  z_stream z_{};
  bool done_ = false;
};

std::mutex& SchemesLock() {
  static std::mutex m;
  return m;
}
std::map<std::wstring, TURLClientFactory>& Schemes() {
  static std::map<std::wstring, TURLClientFactory> m;
  return m;
}

}  // namespace

// ---------------------------------------------------------------- cookie store

bool TCookieManager::AddServerCookie(const TCookie& cookie, const TURI& uri) {
  // A cookie whose domain does not match the answering host is dropped, and nothing stored is
  // touched.
  if (!CookieDomainMatches(uri.Host, cookie.Domain)) return false;
  auto same = [&](const TCookie& c) {
    return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
  };
  // An incoming cookie replaces any stored one with the same name, domain and path, so an already
  // expired cookie deletes the stored copy and then returns false.
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(), same), cookies_.end());
  if (cookie.Expired(UnixNow())) return false;
  cookies_.push_back(cookie);
  return true;
}

void TCookieManager::AddServerCookies(const std::vector<TCookie>& cookies, const TURI& uri) {
  for (const auto& c : cookies) AddServerCookie(c, uri);
}

// Expired cookies are purged on every read; the caller gets a copy.
std::vector<TCookie> TCookieManager::Cookies() {
  std::int64_t now = UnixNow();
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const TCookie& c) { return c.Expired(now); }),
                 cookies_.end());
  return cookies_;
}

std::wstring TCookieManager::CookieHeaders(const TURI& uri) {
  std::wstring text;
  for (const auto& c : Cookies()) {
    if (!CookieMatchesURL(c, uri)) continue;
    // Secure cookies travel only over https; matches are joined as "a=1; b=2".
    if (c.Secure && uri.Scheme != L"https") continue;
    if (!text.empty()) text += L"; ";
    text += c.Name + L"=" + c.Value;
  }
  return text;
}

// ---------------------------------------------------------------- request

THTTPRequest::THTTPRequest(THTTPClient& client, std::wstring method, TURI uri)
    : client_(client),
      method_(std::move(method)),
      uri_(std::move(uri)),
      connTimeout_(client.ConnectionTimeout),
      sendTimeout_(client.SendTimeout),
      respTimeout_(client.ResponseTimeout) {}

void THTTPRequest::Cancel() {
  cancelled_ = true;
  DoCancel();
}

void THTTPRequest::Reset() { cancelled_ = false; }

// ---------------------------------------------------------------- response

THTTPResponse::THTTPResponse(THTTPClient& client, TStream* contentStream)
    : client_(client), content_(contentStream) {
  // Without a caller stream the response owns a memory stream, which is what lets ContentAsString
  // give the body.
  if (content_ == nullptr) {
    ownContent_ = std::make_unique<TMemoryStream>();
    content_ = ownContent_.get();
  }
}

std::wstring THTTPResponse::HeaderValue(const std::wstring& name) {
  return qrx::HeaderValue(GetHeaders(), name);
}

std::int64_t THTTPResponse::ContentLength() { return ParseContentLength(HeaderValue(L"Content-Length")); }

const std::vector<TCookie>& THTTPResponse::Cookies() {
  GetHeaders();
  return cookies_;
}

std::string THTTPResponse::ContentAsString() {
  if (auto* m = dynamic_cast<TMemoryStream*>(content_)) return m->DataAsString();
  return {};
}

bool THTTPResponse::ReceiveProgress(THTTPRequest* request, int status, std::int64_t length,
                                    std::int64_t count) {
  // Returns true to abort: a cancelled request always aborts, and statuses from 300 up are never
  // reported to OnReceiveData.
  if (request != nullptr && request->IsCancelled()) return true;
  if (status >= 300 || !client_.OnReceiveData) return false;
  bool abort = false;
  client_.OnReceiveData(client_, length, count, abort);
  return abort;
}

// ---------------------------------------------------------------- scheme registry

void TURLSchemes::RegisterURLClientScheme(TURLClientFactory factory, const std::wstring& scheme) {
  std::lock_guard<std::mutex> lock(SchemesLock());
  // Upper-casing makes "https" and "HTTPS" one entry; registering again replaces the factory.
  Schemes()[UpperCase(scheme)] = factory;
}

void TURLSchemes::UnregisterURLClientScheme(const std::wstring& scheme) {
  std::lock_guard<std::mutex> lock(SchemesLock());
  Schemes().erase(UpperCase(scheme));
}

std::unique_ptr<THTTPClient> TURLSchemes::GetURLClientInstance(const std::wstring& scheme) {
  // The factory is copied out under the lock and called after it is released, so a factory may use
  // the registry without deadlocking.
  TURLClientFactory factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(SchemesLock());
    auto it = Schemes().find(UpperCase(scheme));
    if (it != Schemes().end()) factory = it->second;
  }
  return factory ? factory() : nullptr;
}

// ---------------------------------------------------------------- client

void THTTPClient::SetCustomHeader(const std::wstring& name, const std::wstring& value) {
  // Names compare case-insensitively; an existing header keeps its place and gets the new value.
  for (auto& p : CustomHeaders) {
    if (SameText(p.Name, name)) {
      p.Value = value;
      return;
    }
  }
  CustomHeaders.push_back({name, value});
}

std::unique_ptr<THTTPResponse> THTTPClient::Get(const std::wstring& url, TStream* content,
                                                const TNetHeaders& headers) {
  return Execute(L"GET", url, nullptr, content, headers);
}

std::unique_ptr<THTTPResponse> THTTPClient::Head(const std::wstring& url, const TNetHeaders& headers) {
  return Execute(L"HEAD", url, nullptr, nullptr, headers);
}

std::unique_ptr<THTTPResponse> THTTPClient::Post(const std::wstring& url, TStream* source,
                                                 TStream* content, const TNetHeaders& headers) {
  return Execute(L"POST", url, source, content, headers);
}

void THTTPClient::CancelCurrentRequest() {
  std::lock_guard<std::mutex> lock(currentLock_);
  if (current_ != nullptr) current_->Cancel();
}

void THTTPClient::ServerCertificateSteps(THTTPRequest& request) {
  // With no validation handler every server certificate the transport questions is rejected.
  if (!OnValidateServerCertificate) throw ENetHTTPCertificateException(httpmsg::CertInvalid);
  TCertificate cert;
  DoGetSSLCertificateFromServer(request, cert);
  bool accepted = false;
  OnValidateServerCertificate(*this, request, cert, accepted);
  if (!accepted) throw ENetHTTPCertificateException(httpmsg::CertNotAccepted);
  DoServerCertificateAccepted(request);
}

void THTTPClient::ClientCertificateSteps(THTTPRequest& request) {
  int index = -1;
  // Without a handler the index stays -1 and the request goes on only if the transport can proceed
  // without a certificate.
  if (OnNeedClientCertificate) {
    TCertificateList list;
    DoGetClientCertificates(list);
    if (list.empty()) {
      if (!DoNoClientCertificate(request)) throw ENetHTTPCertificateException(httpmsg::EmptyCertList);
      return;
    }
    OnNeedClientCertificate(*this, request, list, index);
  }
  if (index < 0) {
    if (!DoNoClientCertificate(request)) {
      throw ENetHTTPCertificateException(httpmsg::UnspecifiedClientCert);
    }
    return;
  }
  if (!DoClientCertificateAccepted(request, index)) {
    throw ENetHTTPCertificateException(httpmsg::ClientRejectedCert);
  }
}

bool THTTPClient::CredentialStep(THTTPRequest& request, TAuthTargetType target, bool& tried) {
  // Each target gets one attempt until the flags are reset after a processed status.
  if (tried) return false;
  tried = true;
  TCredential cred;
  cred.Target = target;
  bool have = false;
  // Precedence: user info in the URL for a server, proxy settings for a proxy, otherwise the first
  // matching entry in Credentials.
  if (target == TAuthTargetType::Server && !request.URL().Username.empty()) {
    cred.UserName = request.URL().Username;
    cred.Password = request.URL().Password;
    have = true;
  } else if (target == TAuthTargetType::Proxy && !ProxySettings.UserName.empty()) {
    cred.UserName = ProxySettings.UserName;
    cred.Password = ProxySettings.Password;
    have = true;
  } else {
    for (const auto& c : Credentials) {
      if (c.Target == target) {
        cred = c;
        have = true;
        break;
      }
    }
  }
  if (!have) return false;
  return DoSetCredential(target, request, cred);
}

std::unique_ptr<THTTPResponse> THTTPClient::Execute(const std::wstring& method,
                                                    const std::wstring& url, TStream* source,
                                                    TStream* content, const TNetHeaders& headers) {
  TURI uri = TURI::Parse(url);
  // Cleared per call and again on each redirect.
  SecureFailureReasons = 0;
  std::unique_ptr<THTTPRequest> request = DoGetHTTPRequestInstance(method, uri);
  // Guard that publishes the request for CancelCurrentRequest and clears it on every exit,
  // exceptions included.
  struct CurrentRequest {
    THTTPClient& c;
    CurrentRequest(THTTPClient& client, THTTPRequest* r) : c(client) {
      std::lock_guard<std::mutex> lock(c.currentLock_);
      c.current_ = r;
    }
    ~CurrentRequest() {
      std::lock_guard<std::mutex> lock(c.currentLock_);
      c.current_ = nullptr;
    }
  } current(*this, request.get());

  request->SetSourceStream(source);
  if (!UserAgent.empty()) request->SetHeaderValue(L"User-Agent", UserAgent);
  for (const auto& h : CustomHeaders) request->SetHeaderValue(h.Name, h.Value);
  for (const auto& h : headers) request->SetHeaderValue(h.Name, h.Value);

  std::unique_ptr<THTTPResponse> response = DoGetHTTPResponseInstance(*request, content);
  TStream* body = response->content_;
  // Each attempt truncates the body back to this size and position, so partial data from a failed
  // attempt is dropped while anything the caller's stream held before stays.
  const std::int64_t startSize = body->Size();
  const std::int64_t startPos = body->Position();
  // The body to send starts from the same place on every attempt (credential
  // retries, 307 and 308 redirects).
  const std::int64_t sourcePos = source ? source->Position() : 0;
  int redirects = 0;
  int resends = 0;
  bool triedServer = false, triedProxy = false;

  for (;;) {
    body->SetSize(startSize);
    body->SetPosition(startPos);
    if (request->SourceStream() != nullptr) request->SourceStream()->SetPosition(sourcePos);
    request->DoPrepare();
    if (AllowCookies) {
      // A Cookie header left by an earlier attempt must not travel to a URL the
      // store has nothing for.
      std::wstring text = cookies_.CookieHeaders(request->URL());
      if (!text.empty()) {
        request->SetHeaderValue(L"Cookie", text);
      } else {
        request->RemoveHeader(L"Cookie");
      }
    }
    // 2 asks for server certificate validation, 3 for a client certificate and 4 for a plain
    // resend; each repeats the attempt, while any other value besides 0 fails.
    int result = DoExecuteRequest(*request, *response, body);
    if (result == 2) {
      ServerCertificateSteps(*request);
      continue;
    }
    if (result == 3) {
      ClientCertificateSteps(*request);
      continue;
    }
    if (result == 4) {
      // At most 10 resends per call; the 11th throws.
      if (++resends > 10) throw ENetHTTPClientException(httpmsg::UnknownError);
      continue;
    }
    if (result != 0) throw ENetHTTPClientException(httpmsg::UnknownError);
    // A cancelled request returns the response as it stands.
    if (request->IsCancelled()) break;

    if (!SameText(request->MethodString(), L"HEAD")) {
      // The inflater is destroyed at the end of this block, after all data has been read through
      // it.
      if (response->GetDecompressResponse()) {
        TInflateStream inflater(*body);
        response->DoReadData(inflater);
      } else {
        response->DoReadData(*body);
      }
    }
    if (request->IsCancelled()) break;
    int status = response->GetStatusCode();
    // Only 200 ends at once; other statuses go through DoProcessStatus.
    if (status == 200) break;
    // When no credential is available or it was already tried, the 401 or 407 response is returned
    // instead of raising an error.
    if (status == 401 || status == 407) {
      bool& tried = status == 401 ? triedServer : triedProxy;
      if (CredentialStep(*request, status == 401 ? TAuthTargetType::Server : TAuthTargetType::Proxy,
                         tried)) {
        continue;
      }
      break;
    }
    bool redirect = IsRedirectStatus(status);
    // With redirects off, the redirect response itself is returned.
    if (redirect && !HandleRedirects) break;
    if (redirect) {
      SecureFailureReasons = 0;
      // With MaxRedirects 5, the sixth redirect throws.
      if (++redirects > MaxRedirects) {
        throw ENetHTTPRequestException(FormatMessageText(httpmsg::MaxRedirects, {std::to_wstring(MaxRedirects)}));
      }
    }
    // Cookies of a redirect response belong to the URL that answered.
    TURI answered = request->URL();
    // URL and cookies are captured before DoProcessStatus, which may move the request to another
    // URL.
    std::vector<TCookie> answerCookies = AllowCookies ? response->Cookies() : std::vector<TCookie>();
    // False ends the loop; true repeats the attempt with the request as DoProcessStatus left it.
    if (!DoProcessStatus(*request, *response)) break;
    if (AllowCookies) cookies_.AddServerCookies(answerCookies, answered);
    // Credentials may be tried again for the next URL.
    triedServer = triedProxy = false;
  }
  // The final response's cookies are stored under the final URL; a cancelled request stores none.
  if (AllowCookies && !request->IsCancelled()) {
    cookies_.AddServerCookies(response->Cookies(), request->URL());
  }
  return response;
}

}  // namespace qrx
