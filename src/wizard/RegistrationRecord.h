// What the launcher registered for one install run, kept in the user's own
// profile until the run is known to have completed.
//
// The launcher registers the product as its user (registry values of the
// definition, shortcuts, the uninstall log) while the elevated copy waits,
// before that copy writes the end of its journal. Should the run be undone
// afterwards (the elevated copy stopped before its end, or the next start
// rolled it back), what the launcher registered is taken back from this
// record: values and keys as they were, shortcuts and the folders made for
// them removed. Every line is on the disk before the step it names is taken.
//
// File: <user's application data>\Quarix\Registro\<product>.qrxreg, UTF-16
// lines of tab-separated fields:
//   I  run id
//   V  root  key  name  existed(0/1)  type  data (hex)     a value before it is written
//   K  root  key                                          a key that did not exist
//   W  root  key  existed(0/1)                            a whole key before it is rewritten,
//   w  name  type  data (hex)                             ... followed by its values
//   D  folder                                             a folder made for shortcuts
//   S  link                                               a shortcut that did not exist
#pragma once

#include <windows.h>

#include <string>

#include "support/Handles.h"

namespace qrx {

class TRegistrationRecord {
 public:
  TRegistrationRecord() = default;
  TRegistrationRecord(const TRegistrationRecord&) = delete;
  TRegistrationRecord& operator=(const TRegistrationRecord&) = delete;

  // The record of the product in the user's profile.
  static std::wstring FileFor(const std::wstring& productName);

  // Starts the record of the run `runId` (a record of an earlier run must
  // have been settled). Raises when it can't be written: nothing is
  // registered without it.
  void Begin(const std::wstring& productName, const std::wstring& runId);
  bool Active() const { return static_cast<bool>(file_); }
  const std::wstring& File() const { return path_; }

  // Before the value `name` of `key` ("\..." below `root`, 32-bit view) is
  // written.
  void BeforeValue(HKEY root, const std::wstring& key, const std::wstring& name);
  // Before the key's values are written anew (all of them as they are now).
  void BeforeKey(HKEY root, const std::wstring& key);
  // Before `folder` and its missing parents are made.
  void BeforeFolders(const std::wstring& folder);
  // Before the shortcut `link` is created (it does not exist).
  void BeforeShortcut(const std::wstring& link);

  // The run completed: the registration stands and the record goes.
  void Confirm();
  // The run was undone: what the record names is taken back and the record
  // goes. False when the record can't be read (it stays).
  bool Undo();
  static bool UndoFile(const std::wstring& file);

  // A record left by an earlier run of the product (the launcher stopped
  // before it learned the run's end): removed when that run completed, taken
  // back when it was undone or stopped before its end. `journalFile` is the
  // product's run journal. Gives what was done, for the log; empty when
  // there was no record. Never raises.
  static std::wstring Settle(const std::wstring& productName, const std::wstring& journalFile);

 private:
  void Line(const std::wstring& line);

  std::wstring path_;
  unique_handle file_;
};

}  // namespace qrx
