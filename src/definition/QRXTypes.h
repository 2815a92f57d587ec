// The maker's product table and the process-wide state that both roles of
// the installer share (the temporary package folder, the earlier install
// folder and the process exit code).
#pragma once

#include <array>
#include <string>

namespace qrx {

struct TProductInfo {
  std::wstring Code;         // 2 to 4 characters; the key under \Software\Quarix\.
  std::wstring Description;  // the product's full name (Nome of its Install.ini)
};

inline constexpr int ProductCount = 15;

// The table, rows 0 to 14, taken from the build settings.
const std::array<TProductInfo, ProductCount>& Products();

// Row index of the first product whose description equals the text exactly
// (case significant). Raises qrx::Exception "Sistema "<text>" inválida." when
// no row matches.
int ProductIndex(const std::wstring& description);

// Private folder holding the unpacked package, always ending with '\'. Set by
// the launcher, received by the elevated installer as its first argument.
extern std::wstring TempFolder;
// Folder of an earlier installation of the product, or empty. Received by the
// elevated installer as its second argument.
extern std::wstring PreviousFolder;
// Exit code the process ends with. 0 unless the install step runs to its end
// and sets it to 1 (the launcher reads it from the elevated copy).
extern int InstallerExitCode;

}  // namespace qrx
