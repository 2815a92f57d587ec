// STAND-IN: LastErrorText and GetFileVersionText belong to the file utilities
// of support/QRXUtilFiles, which are not on main yet. These local copies are
// replaced by the real ones once they land; only src/uninstaller uses them.
#pragma once

#include <string>

namespace qrx::uninst {

// The system's text for GetLastError().
std::wstring LastErrorText();
// "a.b.c.d" from the file's version resource; raises "Erro ao buscar
// informações de versão do arquivo <name>!" when it has none.
std::wstring GetFileVersionText(const std::wstring& path);

}  // namespace qrx::uninst

namespace qrx {
using uninst::GetFileVersionText;
using uninst::LastErrorText;
}  // namespace qrx
