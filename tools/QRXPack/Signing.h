// Authenticode signing of the programs QRXPack writes, through an osslsigncode
// program. The certificate comes from the environment, the same variables the
// build reads:
//   QRX_SIGN_PFX        the PKCS#12 file (.pfx) with the certificate and its key
//   QRX_SIGN_PASSWORD   the password of that file
//   QRX_SIGN_TIMESTAMP  an RFC 3161 time-stamp server (optional)
//   QRX_SIGNTOOL        the osslsigncode program (default: osslsigncode.exe
//                       beside QRXPack.exe, else on the PATH)
// Without QRX_SIGN_PFX nothing is signed.
#pragma once

#include <string>

namespace qrx::pack {

struct TSignSettings {
  std::wstring Pfx;
  std::wstring Password;
  std::wstring TimestampUrl;
  std::wstring Tool;
  bool Enabled() const { return !Pfx.empty(); }
};

TSignSettings SignSettingsFromEnvironment();

// The command line that signs `unsigned` into `output`; the password is read
// by the tool from passwordFile.
std::wstring SignCommandLine(const TSignSettings& settings, const std::wstring& tool, const std::wstring& unsignedFile,
                             const std::wstring& output, const std::wstring& passwordFile,
                             const std::wstring& description);

// Signs `file` in place (SHA-256, time stamp when a server is set). The
// password passes through a file in a private folder that is removed at
// once. Raises with the tool's exit code on failure; `file` is then unchanged.
void SignFile(const std::wstring& file, const TSignSettings& settings, const std::wstring& description);

}  // namespace qrx::pack
