// Adapters to the archive unit and the uninstaller provisioning.
#include "wizard/WizardLinks.h"

#include <algorithm>

#include <windows.h>
#include <shellapi.h>

#include "dialogs/QRXError.h"
#include "support/HandOver.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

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

bool ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& itemNames, std::wstring& errorText) {
#ifdef QRX_WIZARD_HAS_ARCHIVE
  // No password, subfolders as stored. The wizard's label and file bar are
  // handed on, so the extraction shows inside the wizard (no window of its
  // own); without them the engine's callbacks get the text and percentage.
  const bool ownControls = call.StatusLabel || call.ProgressBar;
  if (!ownControls) {
    if (call.Status) call.Status(L"Descompactando...");
    if (call.Progress) call.Progress(0);
  }
  struct TRefused {};
  TBeforeExtract before;
  if (call.BeforeExtract) {
    before = [&](TCompressProgress& worker) {
      std::vector<std::wstring> items;
      for (size_t i = 0; i < worker.Arquivo().ItemCount(); ++i) {
        // An unsafe stored path is refused by the extraction itself; nothing
        // is prepared for such an archive.
        const archive::ArchiveItem& item = worker.Arquivo().Item(i);
        if (!archive::IsSafeStoredPath(item.Path)) return;
        // A folder's record ends in '\', as the engine tells folders from files.
        items.push_back(item.IsDir ? IncludeTrailingBackslash(item.Path) : item.Path);
      }
      if (!call.BeforeExtract(items, errorText)) throw TRefused{};
    };
  }
  TOnProgressUpdate onProgress;
  if (!ownControls && call.Progress) onProgress = [&](TZipArchive&, int percent) { call.Progress(percent); };
  try {
    std::function<std::wstring(const std::wstring&)> targets;
    if (call.TargetOf) {
      targets = [&call](const std::wstring& stored) {
        std::wstring name = stored;
        std::replace(name.begin(), name.end(), L'/', L'\\');
        return call.TargetOf(name);
      };
    }
    bool ok = qrx::ExtractArchive(call.Archive, call.DestDir, L"", before, onProgress, call.IsCancelled,
                                  call.StatusLabel, call.ProgressBar, &itemNames, false, targets);
    if (!ok) errorText = LastExtractArchiveError();
    return ok;
  } catch (const TRefused&) {
    return false;
  }
#else
  errorText = L"Extração de arquivos compactados indisponível";
  return false;
#endif
}

std::function<void(HWND, const std::wstring&)>& ShellOpener() {
  static std::function<void(HWND, const std::wstring&)> opener = [](HWND owner, const std::wstring& url) {
    if (GetWindowsVersionCode() < 5) {
      WinExec(WideToAnsi(url).c_str(), SW_SHOWNORMAL);
    } else {
      ShellExecuteW(owner, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
  };
  return opener;
}

void OpenWebAddress(HWND owner, const std::wstring& url) {
  if (!handover::IsClientRole()) {
    ShellOpener()(owner, url);
    return;
  }
  // A browser started from here would run with administrator rights, and
  // its file dialogs with them.
  if (!handover::SendOpen(url)) MsgInformation(L"Acesse " + url + L" no seu navegador.");
}

}  // namespace qrx::wizardlinks
