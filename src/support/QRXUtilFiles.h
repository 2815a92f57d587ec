// File, shortcut, permission and process helpers of QRXUtil, plus a handful
// of text helpers. No state between calls; everything runs on the calling
// thread, and the calls that wait keep that thread's window messages flowing.
//
// The helpers that talk to the user or wait on the application's message
// loop (shortcuts, RunAndWait, the folder dialog, label fitting) are declared
// in dialogs/QRXUtilFilesUI.h.
#pragma once

#include <windows.h>
#include <aclapi.h>

#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qrx {

// The built-in Users group.
inline constexpr const wchar_t* UsersSid = L"S-1-5-32-545";

// --- folders and access --------------------------------------------------

// Creates the folder with every missing parent. Each folder this call creates
// lets the Users group modify it (never change its rights or owner); folders
// that existed are left alone.
// Raises EInOutError "Unable to create directory" (code 3) for an empty path;
// every other failure gives false.
bool ForceFolders(const std::wstring& folder);
// The same, but the folders this call creates are only added to `made`
// (outermost first), made for Administrators and SYSTEM only (nothing
// inherited): the caller opens them to Users, or lets them inherit, once its
// work is done.
bool CreateFolders(const std::wstring& folder, std::vector<std::wstring>& made);

// Replaces the explicit part of the access list of a file or folder by one
// entry letting the account of sidText modify it (read, write, run, delete;
// not WRITE_DAC or WRITE_OWNER), inherited by subfolders and files, and lets
// it inherit from its parent. Raises when the SID text is invalid or its
// account can't be looked up; gives false when the list can't be applied.
bool GrantModify(const std::wstring& path, const std::wstring& sidText);

// GrantModify through a handle, for a path that others may be able to
// change while it is worked on: the file or folder is opened without
// following a link in its place, then checked through that handle (not a
// junction, symbolic link or other reparse point; a file with one name only;
// reached where `root` leads plus the rest of the path, so with no junction
// or link below `root` - for a path outside `root`, below its own folder)
// and only then given the list. False, with the reason in `refused` when a
// check failed, when it is not granted.
bool GrantModifyInPlace(const std::wstring& path, const std::wstring& root, const std::wstring& sidText,
                        std::wstring* refused = nullptr);

// The same for many paths under one root: where the root is reached is
// asked once, with the first path below it.
class TInPlaceGrant {
 public:
  TInPlaceGrant(std::wstring root, std::wstring sidText);
  ~TInPlaceGrant();
  TInPlaceGrant(const TInPlaceGrant&) = delete;
  TInPlaceGrant& operator=(const TInPlaceGrant&) = delete;
  const std::wstring& Root() const { return root_; }
  bool Grant(const std::wstring& path, std::wstring* refused = nullptr);

 private:
  std::wstring LongFormOf(const std::wstring& path);

  std::wstring root_, sid_;
  bool rootLooked_ = false, baseLooked_ = false, rootIsLink_ = false;
  std::wstring rootLong_, rootReached_;
  std::wstring folder_, folderLong_;  // the last folder asked for its long form
};

// Account name (without domain) of a SID text on the local computer. Raises
// EOSError for an invalid text or a failed lookup.
std::wstring SidTextToAccountName(const std::wstring& sidText);

// The explicit access entry GrantModify applies, for an account name:
// kUsersModifyRights (0x1301BF), SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT.
// The entry points into accountName, which must outlive it.
EXPLICIT_ACCESSW ModifyAccessEntry(std::wstring& accountName);

// The long form of an existing path (every 8.3 part expanded), as a user
// reads it; the path as given when it can't be had.
std::wstring LongPathOf(const std::wstring& path);

// The first part of `path` that would send a write, an access change or a
// delete somewhere else: a junction, a symbolic link or any other reparse
// point, or (for the path itself) a file with more than one name (a hard
// link). Only the parts at or below `root` are looked at, and for a path
// outside `root` the path and its own folder; parts that don't exist are
// skipped. Empty when there is none. Nothing is followed while looking.
std::wstring RedirectingEntry(const std::wstring& path, const std::wstring& root);

// True when a new file could be created in the folder (false for a missing
// folder). The probe file is always removed.
bool CanWriteToFolder(const std::wstring& folder);

// --- shortcuts, versions, processes ---------------------------------------

// The text shown when a shortcut can't be saved.
std::wstring ShortcutErrorText(const std::wstring& target, const std::wstring& errorText);

// "a.b.c.d" from the fixed file version of the file's version resource.
// Raises qrx::Exception "Erro ao buscar informações de versão do arquivo
// <name>!" when the file has no version block (or is missing).
std::wstring GetFileVersionText(const std::wstring& file);

// Full executable paths of the running processes that could be inspected.
void GetProcessList(std::vector<std::wstring>& list);
// True when a running process's executable has this file name (any case).
bool IsProcessRunning(const std::wstring& exeName);

// Enables the shutdown privilege and asks Windows to restart/shut down with
// the given ExitWindowsEx flags through exitWindows. Gives whether the request
// was accepted.
using ExitWindowsCall = BOOL(WINAPI*)(UINT flags, DWORD reason);
bool RestartWindows(UINT flags, ExitWindowsCall exitWindows = ExitWindowsEx);
// Enables SeShutdownPrivilege in the process token; false when it can't.
bool EnableShutdownPrivilege();

// --- error texts ------------------------------------------------------------

// The system's text for GetLastError().
std::wstring LastErrorText();
// "<text> ($XXXXXXXX)" for the last error code / a given code.
std::wstring LastErrorTextWithCode();
std::wstring ErrorTextWithCode(DWORD code);

// --- text and value helpers -------------------------------------------------

// A local date-time converted to a UTC file time.
FILETIME DateTimeToUtcFileTime(const SYSTEMTIME& localTime);
// Same for a toolkit date-time value (days since 1899-12-30, fraction = time).
FILETIME DateTimeToUtcFileTime(double localDateTime);

// Expands %NAME% references from the environment. Text that can't be
// expanded comes back unchanged.
std::wstring ExpandEnvVars(const std::wstring& text);

// Divides size by 1024 while it is above 1024 (at most three times) and gives
// the unit: "b", "kb", "mb" or "gb".
std::wstring ScaleSize(double& size);

// Splits at every separator; n separators give n + 1 elements.
std::vector<std::wstring> SplitText(std::wstring_view text, wchar_t separator);

// 1-based position of the last occurrence of ch, or -1.
int LastCharPos(std::wstring_view text, wchar_t ch);

// Shortens text from its middle, inserting "...", until textWidth(text) fits
// maxWidth. Texts that already fit come back unchanged.
std::wstring FitTextToWidth(std::wstring text, int maxWidth,
                            const std::function<int(const std::wstring&)>& textWidth);

int CountChar(std::wstring_view text, wchar_t ch);

// A name in the user's temporary folder that no file has, with the prefix and
// the extension (with its dot, ".zip").
std::wstring NewTempFileName(const std::wstring& prefix, const std::wstring& extension);

using CharSet = std::bitset<256>;
CharSet MakeCharSet(std::string_view chars);
// The text without the characters of the set (characters above 255 stay).
std::wstring RemoveChars(std::wstring_view text, const CharSet& set);
std::string RemoveChars(std::string_view text, const CharSet& set);

}  // namespace qrx
