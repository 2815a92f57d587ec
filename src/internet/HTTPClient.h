// The HTTP client framework: client, request and response objects, the request
// loop (attempts, body reading with progress, credential retries, redirects with
// their method changes, certificate steps), the cookie store and the registry of
// client classes by URL scheme. The transport is left to subclasses through a
// fixed set of operations (see QRXHTTPClient for the WinHTTP one).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internet/HTTPCommon.h"
#include "internet/Streams.h"

namespace qrx {

class THTTPClient;
class THTTPRequest;
class THTTPResponse;

// Cookie store: keeps server cookies by name, domain and path; drops expired ones.
class TCookieManager {
 public:
  // Accepts the cookie when its domain matches the URL's host (see
  // CookieDomainMatches). An expired cookie removes a stored one of the same
  // name, domain and path. Returns whether the cookie was taken.
  bool AddServerCookie(const TCookie& cookie, const TURI& uri);
  void AddServerCookies(const std::vector<TCookie>& cookies, const TURI& uri);
  // All cookies not expired (expired ones are dropped on the way).
  std::vector<TCookie> Cookies();
  void Clear() { cookies_.clear(); }
  // "name=value; name2=value2" for the cookies whose domain and path match the
  // URL; Secure cookies only over https. Empty when none.
  std::wstring CookieHeaders(const TURI& uri);

 private:
  std::vector<TCookie> cookies_;
};

class THTTPRequest {
 public:
  THTTPRequest(THTTPClient& client, std::wstring method, TURI uri);
  virtual ~THTTPRequest() = default;
  THTTPRequest(const THTTPRequest&) = delete;
  THTTPRequest& operator=(const THTTPRequest&) = delete;

  THTTPClient& Client() const { return client_; }
  const std::wstring& MethodString() const { return method_; }
  void SetMethodString(std::wstring m) { method_ = std::move(m); }
  const TURI& URL() const { return uri_; }
  void SetURL(TURI uri) { uri_ = std::move(uri); }
  TStream* SourceStream() const { return source_; }
  void SetSourceStream(TStream* s) { source_ = s; }
  bool IsCancelled() const { return cancelled_.load(); }

  // Cancels the request from any thread: the request is marked and the
  // transport stops what it is doing.
  void Cancel();
  // Clears the cancelled mark (the transport re-opens its handles).
  virtual void Reset();

  int ConnectionTimeout() const { return connTimeout_; }
  int SendTimeout() const { return sendTimeout_; }
  int ResponseTimeout() const { return respTimeout_; }
  virtual void SetConnectionTimeout(int ms) { connTimeout_ = ms; }
  virtual void SetSendTimeout(int ms) { sendTimeout_ = ms; }
  virtual void SetResponseTimeout(int ms) { respTimeout_ = ms; }

  // Transport set-up before every attempt (proxy, protocols, cookies...).
  virtual void DoPrepare() = 0;

  virtual TNetHeaders GetHeaders() = 0;
  virtual std::wstring GetHeaderValue(const std::wstring& name) = 0;
  virtual void SetHeaderValue(const std::wstring& name, const std::wstring& value) = 0;
  virtual void AddHeader(const std::wstring& name, const std::wstring& value) = 0;
  virtual bool RemoveHeader(const std::wstring& name) = 0;

 protected:
  virtual void DoCancel() = 0;
  std::atomic<bool> cancelled_{false};

 private:
  THTTPClient& client_;
  std::wstring method_;
  TURI uri_;
  TStream* source_ = nullptr;
  int connTimeout_ = 60000;
  int sendTimeout_ = 60000;
  int respTimeout_ = 60000;
};

class THTTPResponse {
 public:
  THTTPResponse(THTTPClient& client, TStream* contentStream);
  virtual ~THTTPResponse() = default;
  THTTPResponse(const THTTPResponse&) = delete;
  THTTPResponse& operator=(const THTTPResponse&) = delete;

  virtual TNetHeaders GetHeaders() = 0;
  virtual int GetStatusCode() = 0;
  virtual std::wstring GetStatusText() = 0;
  virtual THTTPProtocolVersion GetVersion() = 0;
  // Reads the body into the given stream, reporting receive progress.
  virtual void DoReadData(TStream& stream) = 0;
  // Whether the framework itself must decompress the body.
  virtual bool GetDecompressResponse() = 0;

  std::wstring HeaderValue(const std::wstring& name);
  // "Content-Length" as a 64-bit number; -1 when absent or not a number.
  std::int64_t ContentLength();
  // Cookies that the response's Set-Cookie headers gave.
  const std::vector<TCookie>& Cookies();
  TStream* ContentStream() const { return content_; }
  // The body as bytes, when the content stream is the response's own memory stream.
  std::string ContentAsString();

 protected:
  // Receive progress: reported to the client's OnReceiveData only for statuses
  // below 300 on a request not cancelled. Returns whether to stop reading.
  bool ReceiveProgress(THTTPRequest* request, int status, std::int64_t length,
                       std::int64_t count);
  THTTPClient& client_;
  std::vector<TCookie> cookies_;

 private:
  friend class THTTPClient;
  TStream* content_;
  std::unique_ptr<TMemoryStream> ownContent_;
};

// Makes a client of the registered class for a scheme.
using TURLClientFactory = std::unique_ptr<THTTPClient> (*)();

class TURLSchemes {
 public:
  static void RegisterURLClientScheme(TURLClientFactory factory, const std::wstring& scheme);
  static void UnregisterURLClientScheme(const std::wstring& scheme);
  // A new client for the scheme (without regard to case), or null when none is registered.
  static std::unique_ptr<THTTPClient> GetURLClientInstance(const std::wstring& scheme);
};

class THTTPClient {
 public:
  using TReceiveDataEvent =
      std::function<void(THTTPClient& sender, std::int64_t contentLength, std::int64_t readCount,
                         bool& abort)>;
  using TSendDataEvent = TReceiveDataEvent;
  using TValidateCertificateEvent = std::function<void(
      THTTPClient& sender, const THTTPRequest& request, const TCertificate& cert, bool& accepted)>;
  using TNeedClientCertificateEvent =
      std::function<void(THTTPClient& sender, const THTTPRequest& request,
                         const TCertificateList& list, int& index)>;

  static constexpr const wchar_t* DefaultUserAgent = L"Quarix-HTTPClient/1.0";

  THTTPClient() = default;
  virtual ~THTTPClient() = default;
  THTTPClient(const THTTPClient&) = delete;
  THTTPClient& operator=(const THTTPClient&) = delete;

  bool AllowCookies = true;
  bool HandleRedirects = true;
  int MaxRedirects = 5;
  unsigned RedirectsWithGET = redirget::Default;
  unsigned SecureProtocols = 0;
  unsigned AutomaticDecompression = 0;
  bool UseDefaultCredentials = true;
  THTTPProtocolVersion ProtocolVersion = THTTPProtocolVersion::UNKNOWN_HTTP;
  int ConnectionTimeout = 60000;
  int SendTimeout = 60000;
  int ResponseTimeout = 60000;
  TProxySettings ProxySettings;
  std::wstring UserAgent = DefaultUserAgent;
  // Headers added to every request.
  TNetHeaders CustomHeaders;
  // Credentials for servers and proxies (a URL's own user name comes first).
  std::vector<TCredential> Credentials;
  // Written by the transport during a request; emptied when a request starts.
  std::atomic<unsigned> SecureFailureReasons{0};

  TReceiveDataEvent OnReceiveData;
  TSendDataEvent OnSendData;
  TValidateCertificateEvent OnValidateServerCertificate;
  TNeedClientCertificateEvent OnNeedClientCertificate;

  TCookieManager& CookieManager() { return cookies_; }
  void SetCustomHeader(const std::wstring& name, const std::wstring& value);

  std::unique_ptr<THTTPResponse> Get(const std::wstring& url, TStream* content = nullptr,
                                     const TNetHeaders& headers = {});
  std::unique_ptr<THTTPResponse> Head(const std::wstring& url, const TNetHeaders& headers = {});
  std::unique_ptr<THTTPResponse> Post(const std::wstring& url, TStream* source,
                                      TStream* content = nullptr, const TNetHeaders& headers = {});
  std::unique_ptr<THTTPResponse> Execute(const std::wstring& method, const std::wstring& url,
                                         TStream* source, TStream* content,
                                         const TNetHeaders& headers);

  // Cancels the request that is running (from any thread); nothing when none is.
  void CancelCurrentRequest();

 protected:
  // Operations of the transport, called by the request loop.
  virtual std::unique_ptr<THTTPResponse> DoGetHTTPResponseInstance(THTTPRequest& request,
                                                                   TStream* content) = 0;
  virtual void DoGetClientCertificates(TCertificateList& list) = 0;
  virtual bool DoNoClientCertificate(THTTPRequest& request) = 0;
  virtual bool DoClientCertificateAccepted(THTTPRequest& request, int index) = 0;
  virtual void DoGetSSLCertificateFromServer(THTTPRequest& request, TCertificate& cert) = 0;
  virtual bool DoServerCertificateAccepted(THTTPRequest& request) = 0;
  // One attempt: 0 response head received (or cancelled), 2 server certificate
  // failed validation, 3 client certificate wanted, 4 send again.
  virtual int DoExecuteRequest(THTTPRequest& request, THTTPResponse& response,
                               TStream* content) = 0;
  virtual bool DoSetCredential(TAuthTargetType target, THTTPRequest& request,
                               const TCredential& credential) = 0;
  // Status that is neither success nor an authentication retry; returns whether
  // the loop goes on (a redirect was followed).
  virtual bool DoProcessStatus(THTTPRequest& request, THTTPResponse& response) = 0;
  virtual std::unique_ptr<THTTPRequest> DoGetHTTPRequestInstance(const std::wstring& method,
                                                                 const TURI& uri) = 0;

 private:
  friend class THTTPResponse;
  void ClientCertificateSteps(THTTPRequest& request);
  void ServerCertificateSteps(THTTPRequest& request);
  bool CredentialStep(THTTPRequest& request, TAuthTargetType target, bool& tried);

  TCookieManager cookies_;
  std::mutex currentLock_;
  THTTPRequest* current_ = nullptr;
};

}  // namespace qrx
