/*
 * Builds and checks addresses on the download server: trailing slashes are stripped from the
 * server, exactly one slash joins it to a path, and a URL matches only with the same scheme, host
 * and effective port and no user information.
 */
#include "internet/DownloadServer.h"

#include "QRXSettings.h"
#include "internet/HTTPCommon.h"

namespace qrx {

namespace {
int EffectivePort(const TURI& u) { return u.Port != 0 ? u.Port : u.DefaultPort(); }

std::wstring WithoutTrailingSlashes(std::wstring s) {
  while (!s.empty() && s.back() == L'/') s.pop_back();
  return s;
}
}  // namespace

std::wstring DownloadServer() { return WithoutTrailingSlashes(settings::DownloadServer); }

std::wstring DownloadURL(const std::wstring& path, const std::wstring& server) {
  return WithoutTrailingSlashes(server) + (path.empty() || path[0] != L'/' ? L"/" : L"") + path;
}

bool IsOnDownloadServer(const std::wstring& url, const std::wstring& server) {
  try {
    TURI s = TURI::Parse(WithoutTrailingSlashes(server));
    TURI u = TURI::Parse(url);
    return u.Scheme == s.Scheme && u.Host == s.Host && EffectivePort(u) == EffectivePort(s) &&
           u.Username.empty() && u.Password.empty();
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace qrx
