// STAND-IN implementations; see UninstallerSupport.h.
#include "uninstaller/UninstallerSupport.h"

#include <windows.h>

#include <vector>

#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx::uninst {

std::wstring LastErrorText() { return SysErrorMessage(GetLastError()); }

// Asks for the size first. A size of zero, a failed read or a root block shorter than
// VS_FIXEDFILEINFO all raise the same exception.
std::wstring GetFileVersionText(const std::wstring& path) {
  DWORD dummy = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &dummy);
  std::vector<std::uint8_t> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO))
    throw Exception(L"Erro ao buscar informações de versão do arquivo " + ExtractFileName(path) +
                    L"!");
  return Format(L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
}

}  // namespace qrx::uninst
