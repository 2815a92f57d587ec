// The system's HTTP and HTTPS client on WinHTTP: TQRXHTTPClient with its request
// and response. Registered as the one client class for the "HTTP" and "HTTPS"
// schemes of the framework while the program runs.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>
#include <vector>

#include "internet/CertificateSeam.h"
#include "internet/HTTPClient.h"

namespace qrx {

class TQRXHTTPRequest;
class TQRXHTTPResponse;

class TQRXHTTPClient : public THTTPClient {
 public:
  // Raises ENetHTTPClientException "Error obtaining session handle" when WinHTTP
  // gives no session.
  TQRXHTTPClient();
  ~TQRXHTTPClient() override;

  // What the scheme registry calls.
  static std::unique_ptr<THTTPClient> CreateInstance();

  TCertificadoBase* Certificado() const { return FCertificado; }
  void SetCertificado(TCertificadoBase* cert) { FCertificado = cert; }
  bool ReleaseCert() const { return FReleaseCert; }
  void SetReleaseCert(bool v) { FReleaseCert = v; }
  const std::wstring& Referer() const { return FReferer; }
  void SetReferer(std::wstring v) { FReferer = std::move(v); }
  // The absolute URL set by the last redirect step; emptied by every send.
  const std::wstring& RedirLocation() const { return FRedirLocation; }
  // Cookies kept aside for other hosts or paths (read-only view, for tests).
  const std::vector<TCookie>& InvalidCookies() const { return FInvalidCookies; }

  HINTERNET Session() const { return FWSession; }

 protected:
  std::unique_ptr<THTTPResponse> DoGetHTTPResponseInstance(THTTPRequest& request,
                                                           TStream* content) override;
  void DoGetClientCertificates(TCertificateList& list) override;
  bool DoNoClientCertificate(THTTPRequest& request) override;
  bool DoClientCertificateAccepted(THTTPRequest& request, int index) override;
  void DoGetSSLCertificateFromServer(THTTPRequest& request, TCertificate& cert) override;
  bool DoServerCertificateAccepted(THTTPRequest& request) override;
  int DoExecuteRequest(THTTPRequest& request, THTTPResponse& response, TStream* content) override;
  bool DoSetCredential(TAuthTargetType target, THTTPRequest& request,
                       const TCredential& credential) override;
  bool DoProcessStatus(THTTPRequest& request, THTTPResponse& response) override;
  std::unique_ptr<THTTPRequest> DoGetHTTPRequestInstance(const std::wstring& method,
                                                         const TURI& uri) override;

 private:
  friend class TQRXHTTPRequest;
  friend class TQRXHTTPResponse;
  static void CALLBACK StatusRoutine(HINTERNET handle, DWORD_PTR context, DWORD status,
                                     LPVOID info, DWORD length);
  // Raises or gives the attempt result for a failed WinHTTP call.
  int MapTransportError(TQRXHTTPRequest& request, const wchar_t* format);
  void StashForeignCookies(TQRXHTTPRequest& request, THTTPResponse& response);
  void ReconcileCookies(TQRXHTTPRequest& request);

  // The session a request connects through (see SessionForProxy in the source).
  HINTERNET SessionForProxy();

  HINTERNET FWSession = nullptr;
  std::vector<std::pair<std::wstring, HINTERNET>> FProxySessions;
  TCertificadoBase* FCertificado = nullptr;
  bool FReleaseCert = false;
  std::wstring FReferer;
  std::wstring FRedirLocation;
  std::vector<TCookie> FInvalidCookies;
};

class TQRXHTTPRequest : public THTTPRequest {
 public:
  TQRXHTTPRequest(TQRXHTTPClient& client, const std::wstring& method, const TURI& uri);
  ~TQRXHTTPRequest() override;

  void Reset() override;
  void SetConnectionTimeout(int ms) override;
  void SetSendTimeout(int ms) override;
  void SetResponseTimeout(int ms) override;
  void DoPrepare() override;
  TNetHeaders GetHeaders() override;
  std::wstring GetHeaderValue(const std::wstring& name) override;
  void SetHeaderValue(const std::wstring& name, const std::wstring& value) override;
  void AddHeader(const std::wstring& name, const std::wstring& value) override;
  bool RemoveHeader(const std::wstring& name) override;

 protected:
  void DoCancel() override;

 private:
  friend class TQRXHTTPClient;
  friend class TQRXHTTPResponse;
  TQRXHTTPClient& QClient() const { return static_cast<TQRXHTTPClient&>(Client()); }
  void OpenHandles();
  void CloseHandles();
  void ApplyTimeouts();
  // Proxy text and bypass list from the system's configuration, or false.
  bool ResolveSystemProxy(const std::wstring& url, std::wstring& proxy, std::wstring& bypass);

  HINTERNET FWConnect = nullptr;
  HINTERNET FWRequest = nullptr;
  DWORD FLastProxyAuthScheme = 0;
  DWORD FLastServerAuthScheme = 0;
  TQRXHTTPResponse* FResponseLink = nullptr;
  TNetHeaders FHeaders;
  bool FServerCertificateValidated = false;
  bool FServerCertificateAccepted = false;
  // The response made for this request, linked or not (so either side can
  // forget the other when destroyed).
  TQRXHTTPResponse* FResponseObject = nullptr;
  std::mutex FLock;
};

class TQRXHTTPResponse : public THTTPResponse {
 public:
  TQRXHTTPResponse(TQRXHTTPClient& client, TQRXHTTPRequest& request, TStream* contentStream);
  ~TQRXHTTPResponse() override;

  TNetHeaders GetHeaders() override;
  int GetStatusCode() override;
  std::wstring GetStatusText() override;
  THTTPProtocolVersion GetVersion() override;
  void DoReadData(TStream& stream) override;
  bool GetDecompressResponse() override;

 private:
  friend class TQRXHTTPClient;
  friend class TQRXHTTPRequest;
  bool Cancelled() const;
  void TakeHandles(TQRXHTTPRequest& request);

  HINTERNET FWRequest = nullptr;
  HINTERNET FWConnect = nullptr;
  TQRXHTTPRequest* FRequestLink = nullptr;
  TURI FURL;  // URL of the request when the head was received
  TNetHeaders FHeaderCache;
  bool FHeadersRead = false;
  std::vector<std::uint8_t> FBuffer;
};

// Process-wide state: the user's system proxy configuration, read once.
class TQRXHTTPLib {
 public:
  struct ProxyConfig {
    bool Read = false;  // whether the read succeeded
    bool AutoDetect = false;
    std::wstring AutoConfigUrl;
    std::wstring Proxy;
    std::wstring ProxyBypass;
  };
  // Reads the configuration on first use (under the process-wide lock).
  static ProxyConfig SystemProxyConfig();
  static void Reset();
  // Text of a WinHTTP (or system) error code.
  static std::wstring ErrorText(DWORD code);
};

}  // namespace qrx
