// The maker's download server: a build setting (QRX_DOWNLOAD_SERVER), the one
// place the installer downloads from. The calls that check or build addresses
// take the server as a parameter, the build setting by default.
#pragma once

#include <string>

namespace qrx {

// "http(s)://host[:port]" of the build setting, without a trailing "/".
std::wstring DownloadServer();
// Server address + path ("/win32/dlls/7z.dll").
std::wstring DownloadURL(const std::wstring& path, const std::wstring& server = DownloadServer());
// Whether the URL's scheme, host and port are the server's.
bool IsOnDownloadServer(const std::wstring& url, const std::wstring& server = DownloadServer());

}  // namespace qrx
