// Which folders an uninstall may remove. An installation records the folders
// it made (TUnInstallLog::AddFolder); the uninstaller removes a folder that
// its deletions left empty only when it is one of them, and never one of the
// system's own folders (the desktop, the start menu and its programs folder,
// program files, the Windows and system folders, a profile) or a drive's
// root. A log written before the record existed has none: its folders are
// bounded instead by the product's own folder and the folders of its
// shortcuts.
#pragma once

#include <string>
#include <vector>

namespace qrx {

// True for a drive's root, a share's root and the known folders of the
// system and of the users (checked by their long and short forms).
bool IsProtectedFolder(const std::wstring& folder);

// The folders of `folder`'s path that do not exist yet, outermost first
// (empty when it exists): what making it will make.
std::vector<std::wstring> MissingFolders(const std::wstring& folder);

// The two folders name the same place (any case, trailing '\', short or long form).
bool SameFolder(const std::wstring& a, const std::wstring& b);

// What a product's uninstall log allows to be removed.
class TRemovableFolders {
 public:
  // From the record of made folders.
  static TRemovableFolders FromRecord(const std::vector<std::wstring>& made);
  // For a log without a record: the product's folder (that of `programPath`)
  // and what lies below it, and the folder of each logged shortcut (.lnk).
  static TRemovableFolders Legacy(const std::wstring& programPath, const std::vector<std::wstring>& logged);

  bool HasRecord() const { return FRecord; }
  // True when the folder may be removed once it is empty.
  bool MayRemove(const std::wstring& folder) const;
  // The recorded folders, deepest first (for a final sweep of empty ones).
  std::vector<std::wstring> DeepestFirst() const;
  // The folders as a record for a new log: those that still exist.
  std::vector<std::wstring> Existing() const;

 private:
  bool FRecord = false;
  std::vector<std::wstring> FFolders;  // with trailing '\'
  std::wstring FProductFolder;         // legacy: the product's own folder
};

// The made-folder record of a product's uninstall log in
// HKEY_CURRENT_USER\Software\Quarix\Uninstall\<name>\Pastas; false (and no
// folders) when the log has none.
bool ReadMadeFolderRecord(const std::wstring& productName, std::vector<std::wstring>& folders);

// What an earlier uninstall log of the product (the same user's) lets a
// removal take, for a new log of the same product to carry on: its record,
// or for an older log without one its legacy bounds; only folders that still
// exist. Empty when there is no earlier log.
std::vector<std::wstring> CarriedFolders(const std::wstring& productName);

// The start-menu folder of the product's last installation, kept beside its
// uninstall log (subkey "Instalacao", value "Menu"), so that the next
// installation proposes it again; empty when none was kept.
void SaveLastMenuFolder(const std::wstring& productName, const std::wstring& menuFolder);
std::wstring LastMenuFolder(const std::wstring& productName);

}  // namespace qrx
