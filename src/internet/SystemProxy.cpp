/*
 * Asks WinINet for the process-wide proxy setting and copies its access type, proxy list and
 * bypass list into owned strings.
 */
#include "internet/SystemProxy.h"

#include <wininet.h>

#include <cstdint>
#include <vector>

namespace qrx {

SystemProxyInfo ReadSystemProxyInfo() {
  SystemProxyInfo info;
  DWORD size = 0;
  // This first call only reports the size needed; a size of zero returns the empty default.
  InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, nullptr, &size);
  if (size == 0) return info;
  std::vector<std::uint8_t> buffer(size);
  if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) return info;
  const auto* p = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
  info.AccessType = p->dwAccessType;
  info.Proxy = p->lpszProxy ? reinterpret_cast<const wchar_t*>(p->lpszProxy) : L"";
  info.Bypass = p->lpszProxyBypass ? reinterpret_cast<const wchar_t*>(p->lpszProxyBypass) : L"";
  return info;
}

}  // namespace qrx
