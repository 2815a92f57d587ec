// Carrying the uninstaller: the installer holds QRXUninstall.exe as the
// zlib stream of its resource QRXUNINSTALL (RCDATA, language 1033) and
// writes it to the Windows folder during an installation.
#pragma once

#include <string>
#include <string_view>

#include "support/Exceptions.h"

namespace qrx {

// The resource could not be inflated ("buffer error" for an empty or cut
// stream, otherwise zlib's own message).
class EDecompressionError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const wchar_t* UninstallerMinVersion = L"1.3.0.0";
inline constexpr const wchar_t* UninstallerFileName = L"QRXUninstall.exe";

// Windows folder + "QRXUninstall.exe".
std::wstring UninstallerTargetPath();
// Writes the uninstaller when it is missing or its version text is below
// "1.3.0.0" (ordinal text comparison, so 1.10.0.0 counts as older).
void ProvideUninstaller();
void ProvideUninstallerTo(const std::wstring& path);
// Inflates the resource and writes it, creating or overwriting the file.
void ExtractUninstaller();
void ExtractUninstallerTo(const std::wstring& path);

// Plain parts, for tests.
bool UninstallerVersionIsCurrent(std::wstring_view version);  // not below "1.3.0.0"
// Inflates a zlib stream in blocks of 32,768 bytes.
std::string InflateZlib(const void* data, size_t size);

}  // namespace qrx
