// The system's proxy configuration through WinINet (kept apart from WinHTTP,
// whose header cannot share a unit with WinINet's).
#pragma once

#include <windows.h>

#include <string>

namespace qrx {

// Access type 3 means a fixed proxy. A failed query gives access type 0 and
// empty texts.
struct SystemProxyInfo {
  DWORD AccessType = 0;
  std::wstring Proxy;
  std::wstring Bypass;
};
SystemProxyInfo ReadSystemProxyInfo();

}  // namespace qrx
