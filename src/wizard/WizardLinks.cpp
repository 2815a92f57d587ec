// Adapters to the archive unit and the uninstaller provisioning.
#include "wizard/WizardLinks.h"

#include <windows.h>

#if __has_include("archive/QRXZip.h")
#include "archive/QRXZip.h"
#define QRX_WIZARD_HAS_ARCHIVE 1
#endif
#if __has_include("uninstaller/UninstallProvision.h")
#include "uninstaller/UninstallProvision.h"
#define QRX_WIZARD_HAS_UNINSTALLER 1
#endif

namespace qrx::wizardlinks {

void ProvideUninstaller() {
#ifdef QRX_WIZARD_HAS_UNINSTALLER
  qrx::ProvideUninstaller();
#endif
}

void ProvideSystemArchiveLibrary() {
#ifdef QRX_WIZARD_HAS_ARCHIVE
  qrx::ProvideSystemArchiveLibrary();
#endif
}

bool ExtractArchive(const std::wstring& archive, const std::wstring& destDir, std::vector<std::wstring>& itemNames,
                    const std::function<bool()>& isCancelled, const std::function<void(const std::wstring&)>& status,
                    const std::function<void(int)>& progress, std::wstring& errorText) {
#ifdef QRX_WIZARD_HAS_ARCHIVE
  // No password, no start hook, subfolders as stored; the status text and
  // the file bar are the engine's.
  status(L"Descompactando...");
  progress(0);
  bool ok = qrx::ExtractArchive(
      archive, destDir, L"", nullptr, [&](TZipArchive&, int percent) { progress(percent); }, isCancelled, nullptr,
      nullptr, &itemNames, false);
  if (!ok) errorText = LastExtractArchiveError();
  return ok;
#else
  errorText = L"Extração de arquivos compactados indisponível";
  return false;
#endif
}

}  // namespace qrx::wizardlinks
