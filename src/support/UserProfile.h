// The user's folders and environment values as the elevated copy sees them.
//
// The elevated copy runs as an administrator (under over-the-shoulder
// elevation, as another account), while the folders a definition names
// (the desktop, the start-menu programs, an environment variable in a
// [MACRO]) are the user's who started the installer. What the system gives
// an elevated process for them comes from that user's environment and
// registry, which every program of the user can change: a desktop pointed
// at the system folder would have the administrator write there.
//
// So the launcher, which runs as the user, looks them up and hands them over
// through its channel (support/HandOver.h); the elevated copy takes per-user
// values from there only, resolves the system's folders and variables from
// the system (never from its environment), uses a temporary folder of its
// own, and does not write through a handed-over value that leads into the
// Windows folder, the system folder, another user's profile, a share or a
// device. A refused value is never touched; a run that would write through
// it ends with the reason (Refusal, TConsulted).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qrx::profile {

// What is handed over: "folder:<NAME>" for a per-user folder (the names of
// PerUserFolderName), "env:<NAME>" for an environment variable (upper case).
using TValues = std::map<std::wstring, std::wstring>;

// The handed-over name of a special-folder code (support/QRXUtil.h) that is
// the user's own (desktop, start-menu programs, application data,
// documents, music, downloads); empty for the others.
std::wstring PerUserFolderName(unsigned char code);

// --- launcher ----------------------------------------------------------------

// This process's per-user folders, as the system gives them to it.
TValues PerUserFolders();
// Adds "env:<NAME>" for each of `names` this process's environment has.
void AddEnvironment(TValues& values, const std::vector<std::wstring>& names);

// The payload of the channel's frame (UTF-16 "name" NUL "value" NUL ...).
std::vector<std::uint8_t> Encode(const TValues& values);
// False when the bytes are not such a payload.
bool Decode(const std::uint8_t* data, std::size_t size, TValues& values);

// --- elevated copy -----------------------------------------------------------

// From now on this process takes per-user folders and environment values
// from `values` only (each checked with Refusal for the launcher's account
// `launcherSid`; a refused one is noted and reads as missing), and its
// temporary folder is `ownTemp`. Gives the reasons of the refused ones.
std::vector<std::wstring> UseHandedOver(const TValues& values, const std::wstring& launcherSid,
                                        const std::wstring& ownTemp);
// Back to what the system gives (tests).
void DropHandedOver();
bool HandedOver();
// The temporary folder of the elevated copy (with '\'); empty otherwise.
std::wstring OwnTemp();

// While handed over: true, with the folder for a per-user code in `folder`
// (empty when none was handed over or it was refused), or the own temporary
// folder for the temporary-folder code. False otherwise (the caller asks the
// system).
bool HandedOverFolder(unsigned char code, std::wstring& folder);
// While handed over: true, with the value of the environment variable
// `name` in `value` (`found` false when there is none): the system's folder
// for the system's variables (WINDIR, SYSTEMROOT, PROGRAMFILES, ...; TEMP
// and TMP give the own temporary folder), else the handed-over value. False
// otherwise (the caller reads the environment).
bool HandedOverEnvironment(const std::wstring& name, std::wstring& value, bool& found);

// Why the run may not write through `value`, handed over as `what`
// ("[DESKTOP]", "%DADOS%"), for the launcher's account `launcherSid`; empty
// when it may (also for a value that is no path). Refused: a share, a
// device or another non-local form, a path that is not full or climbs with
// "..", and (unless the launcher is the system's own account) a place in the
// Windows folder, the system folders or another user's profile, by the text
// and by where its existing part is reached.
std::wstring Refusal(const std::wstring& what, const std::wstring& value, const std::wstring& launcherSid);

// Notes, on this thread, the refused handed-over values that are consulted
// while it lives (nested scopes each see their own).
class TConsulted {
 public:
  TConsulted();
  ~TConsulted();
  TConsulted(const TConsulted&) = delete;
  TConsulted& operator=(const TConsulted&) = delete;
  // The reason of the first refused value consulted; empty when none was.
  const std::wstring& Refused() const { return refused_; }

 private:
  friend void NoteRefused(const std::wstring& reason);
  TConsulted* outer_;
  std::wstring refused_;
};
void NoteRefused(const std::wstring& reason);

}  // namespace qrx::profile
