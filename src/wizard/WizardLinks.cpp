// Adapters to the archive unit and the uninstaller provisioning.
#include "wizard/WizardLinks.h"

namespace qrx::wizardlinks {

// STAND-IN until the uninstaller provisioning is on main.
void ProvideUninstaller() {}

// STAND-IN until the archive unit's system-folder provisioning is on main.
void ProvideSystemArchiveLibrary() {}

// STAND-IN until the archive unit's extraction is on main.
bool ExtractArchive(const std::wstring&, const std::wstring&, std::vector<std::wstring>&,
                    const std::function<bool()>&, const std::function<void(const std::wstring&)>&,
                    const std::function<void(int)>&, std::wstring& errorText) {
  errorText = L"Extração de arquivos compactados indisponível";
  return false;
}

}  // namespace qrx::wizardlinks
