// File work that an administrator's process does in folders a standard user
// may be able to change while it works (a destination that Users can modify,
// a folder under C:\ that Authenticated Users can write).
//
// A path is looked at once: the folder is opened without following a link in
// its place, checked through that handle, and from then on files in it are
// opened, renamed and deleted relative to that handle. A folder renamed or
// swapped for a junction after the check no longer changes where the work
// lands. A file found again later (commit, rollback, recovery) is checked by
// its identity (volume serial number and file index) before anything is done
// to it, and worked on through the handle that was checked.
//
// The rights a run leaves are built here too: Users may modify the
// product's own tree, never change its access list or owner, and get
// nothing on files in the Windows folder, the system folder or Fonts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Handles.h"

namespace qrx {

// --- rights ----------------------------------------------------------------

// What Users get on the product's tree: read, write, run and delete
// (FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE),
// without WRITE_DAC and WRITE_OWNER.
inline constexpr DWORD kUsersModifyRights = 0x001301BF;

// The access list the product's tree gets: one entry allowing Users
// kUsersModifyRights, passed on to subfolders and files. It is applied as
// the explicit part of the list with inheritance from the parent switched
// on, so the parent's entries (Administrators, SYSTEM) are kept.
std::vector<BYTE> UsersModifyList();
// The same entry for the account of a SID text ("S-1-5-32-545"). Raises
// EOSError for a text that is not a SID.
std::vector<BYTE> ModifyList(const std::wstring& sidText);

// The security of a folder the run makes, while the run works: protected
// (nothing inherited) and open to Administrators and SYSTEM only, passed on
// to what is put in it.
unique_local RunFolderSecurity();

// The security of a process's private folder (the launcher's temporary
// folder, its copy of the archive library): protected, and open only to the
// account the process runs as, Administrators and SYSTEM. Run as SYSTEM, the
// folders lie in the Windows temporary folder, where Users may create files.
unique_local PrivateFolderSecurity();
// Creates `folder` (its parent must exist) with PrivateFolderSecurity. False,
// with GetLastError set, when it can't, also when something of that name is
// there already.
bool CreatePrivateFolder(const std::wstring& folder);
// The SID text of the account the process runs as; empty when unknown.
std::wstring ProcessUserSid();

// Gives an open file or folder the product tree's access list (above).
bool OpenToUsers(HANDLE h);
// Drops the explicit entries and the protection of an open file or folder,
// so that it has what its parent passes on and nothing of its own.
bool InheritOnly(HANDLE h);

// True when `path` is `folder` itself or lies below it (any case; trailing
// '\' ignored). Plain text comparison.
bool InFolderTree(const std::wstring& path, const std::wstring& folder);

// Whether Users may get the product tree's rights on `path`: only a path in
// the destination's tree, and never one in any of `systemFolders` (the
// Windows folder, the system folders, Fonts). Plain text comparison of full
// paths in their long form.
bool UsersMayModify(const std::wstring& path, const std::wstring& destination,
                    const std::vector<std::wstring>& systemFolders);

// The Windows folder, the system folder (and the 32-bit one on 64-bit
// Windows) and Fonts, as the system gives them (not from the environment).
std::vector<std::wstring> ProtectedSystemFolders();

// --- identity ----------------------------------------------------------------

struct TFileIdentity {
  DWORD Volume = 0;
  std::uint64_t Index = 0;
  bool Known = false;
  bool operator==(const TFileIdentity& other) const {
    return Known && other.Known && Volume == other.Volume && Index == other.Index;
  }
  bool operator!=(const TFileIdentity& other) const { return !(*this == other); }
  // "<volume>:<index>" in hexadecimal; empty when not known.
  std::wstring Text() const;
  static TFileIdentity FromText(const std::wstring& text);
};

TFileIdentity IdentityOf(HANDLE h);

// Opens a file or folder by its full path without following a link in its
// place (the last part); what leads to it is followed as the system does.
// Null, with GetLastError set, when it can't be opened.
unique_handle OpenNoFollow(const std::wstring& path, DWORD access);

// The identity of what stands at `path` (opened without following a link
// in its place); not Known when nothing does.
TFileIdentity IdentityOfPath(const std::wstring& path);

// --- work relative to a checked folder -----------------------------------------

// A folder opened once and checked: not a junction, symbolic link or other
// reparse point, and reached at its own path (so no link on the way below
// `root`, when given). Files are then opened, created, renamed and deleted
// by name relative to its handle.
class TCheckedFolder {
 public:
  TCheckedFolder() = default;
  // False, with the reason in Refused(), when the folder can't be opened or
  // a check fails.
  bool Open(const std::wstring& folder);
  bool IsOpen() const { return h_.valid(); }
  HANDLE Handle() const { return h_.get(); }
  const std::wstring& Path() const { return path_; }
  const std::wstring& Refused() const { return refused_; }
  TFileIdentity Identity() const { return IdentityOf(h_.get()); }

  // Opens the file `name` (one part, no '\') in the folder without following
  // a link in its place. Null, with GetLastError set, when it can't.
  unique_handle OpenFile(const std::wstring& name, DWORD access) const;
  // Renames the open file `file` to `name` in this folder, replacing a file
  // of that name when `replace` is set. The file moves into this folder
  // even when it was reached elsewhere (same volume).
  bool MoveInto(HANDLE file, const std::wstring& name, bool replace) const;
  // Renames the file `from` of this folder to `to` in this folder (both one
  // part), through the folder's handle.
  bool Rename(const std::wstring& from, const std::wstring& to, bool replace) const;

 private:
  unique_handle h_;
  std::wstring path_, refused_;
};

// Renames an open file to `name` in the folder `folder` (a handle to it).
bool RenameByHandle(HANDLE file, HANDLE folder, const std::wstring& name, bool replace);
// Marks an open file (opened with DELETE) to be deleted when its last handle
// closes; a read-only one is made writable first (needs
// FILE_WRITE_ATTRIBUTES). False, with GetLastError set, when it can't.
bool DeleteByHandle(HANDLE file);

// The path at which an open file or folder is reached now (without the
// "\\?\" prefix; a share as "\\server\share\..."); empty when the system
// can't say.
std::wstring ReachedPath(HANDLE h);

// Whether an open file or folder is reached at `path` itself (compared in
// the long form; on 64-bit Windows a 32-bit process's system folder is the
// 32-bit one): false when a junction or link on the way leads elsewhere.
// True when the system can't say where it is reached.
bool ReachedAt(HANDLE h, const std::wstring& path);

// The text a step that found a link or another file in its place gives.
std::wstring LinkRefusedText(const std::wstring& path);

}  // namespace qrx
