// The maker's download server: a build setting (QRX_DOWNLOAD_SERVER), the one
// place the installer downloads from. Tests point it at their loopback server
// with SetDownloadServerForTests.
#pragma once

#include <string>

namespace qrx {

// "http(s)://host[:port]" without a trailing "/".
std::wstring DownloadServer();
// Server address + path ("/win32/dlls/7z.dll").
std::wstring DownloadURL(const std::wstring& path);
// Whether the URL's scheme, host and port are the download server's.
bool IsOnDownloadServer(const std::wstring& url);
// Replaces the server for the rest of the process (tests only); an empty text
// restores the build setting.
void SetDownloadServerForTests(const std::wstring& server);

}  // namespace qrx
