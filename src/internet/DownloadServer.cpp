#include "internet/DownloadServer.h"

#include <mutex>

#include "QRXSettings.h"
#include "internet/HTTPCommon.h"

namespace qrx {

namespace {
std::mutex g_lock;
std::wstring g_override;

int EffectivePort(const TURI& u) { return u.Port != 0 ? u.Port : u.DefaultPort(); }
}  // namespace

std::wstring DownloadServer() {
  std::lock_guard<std::mutex> lock(g_lock);
  std::wstring s = g_override.empty() ? std::wstring(settings::DownloadServer) : g_override;
  while (!s.empty() && s.back() == L'/') s.pop_back();
  return s;
}

std::wstring DownloadURL(const std::wstring& path) {
  return DownloadServer() + (path.empty() || path[0] != L'/' ? L"/" : L"") + path;
}

bool IsOnDownloadServer(const std::wstring& url) {
  try {
    TURI server = TURI::Parse(DownloadServer());
    TURI u = TURI::Parse(url);
    return u.Scheme == server.Scheme && u.Host == server.Host &&
           EffectivePort(u) == EffectivePort(server) && u.Username.empty() && u.Password.empty();
  } catch (const Exception&) {
    return false;
  }
}

void SetDownloadServerForTests(const std::wstring& server) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_override = server;
}

}  // namespace qrx
