// What one install run changed on the disk and in the program list, so that
// a cancelled or failed run undoes exactly that and nothing else, and so
// that a run cut short (a killed process, a crash, a power cut, a session
// that ended) is finished at the next start of the installer or the
// uninstaller.
//
// Files and folders the run created are removed again. A file the run
// replaces is first moved aside (same folder, so the same volume, under a
// name of our own) and put back by RollBack; Commit deletes the moved-aside
// copies once the run has completed. Files the run kept are never touched.
// The uninstall log is a different list: it names what the product's removal
// deletes, which includes files that were there before the run.
//
// With a journal, every step is written to it (and flushed to the disk)
// before the step takes effect; the completion is written before Commit
// deletes anything. The journal is deleted when RollBack or Commit has
// ended. Its folder is one that only administrators can write.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/Handles.h"
#include "support/RegistryValues.h"
#include "support/RelativeFiles.h"

namespace qrx {

// A file that could not be put back by a rollback: the restore is scheduled
// for the next restart of the computer.
struct TPendingRestore {
  std::wstring Path;
  std::wstring Reason;
};

// The lines of a UTF-16 file with its byte-order mark, each with its end: a
// last line cut short was being written when a program stopped and is not
// taken. Raises when the file can't be read.
std::vector<std::wstring> ReadCompleteLines(const std::wstring& file);

class TRunRecord {
 public:
  TRunRecord() = default;
  TRunRecord(const TRunRecord&) = delete;
  TRunRecord& operator=(const TRunRecord&) = delete;
  ~TRunRecord();

  // Starts writing the steps to this file, which must not exist yet (a
  // journal left by another run is that run's until it has been finished).
  // `runId` names the run in the journal and in the list of finished runs
  // (RunOutcome). Raises with the reason when it can't be created.
  void OpenJournal(const std::wstring& file, const std::wstring& runId = L"");
  const std::wstring& JournalFile() const { return journalFile_; }

  // Notes every missing folder on the way to `folder` (outermost first);
  // call before the folders are created. Folders that still don't exist
  // later are skipped by RollBack.
  void FoldersToCreate(const std::wstring& folder);
  // Prepares `path` to be written by the run: an existing file is moved
  // aside (once per run), a missing one is noted as created. False, with
  // GetLastError set, when an existing file can't be moved (in use, no
  // rights): the caller reports it as a failure to write the file.
  bool PrepareTarget(const std::wstring& path);
  // A file the run writes under a temporary name of its own before it is
  // renamed into place: removed by RollBack and Commit while it still
  // stands under that name.
  void TemporaryFile(const std::wstring& path);
  // The same for several files, noted in the journal with one write.
  void TemporaryFiles(const std::vector<std::wstring>& paths);
  // Notes ahead, in the journal with one write, how PrepareTarget will take
  // each of `paths` (moved aside under a name chosen now, or created). Each
  // line only says what may have happened, which is how the journal is read
  // back, so a step noted ahead and never taken undoes nothing. PrepareTarget
  // then takes those paths without a journal write of its own while the
  // disk still matches (a file found where none was, or gone, is noted
  // again as usual).
  void PlanTargets(const std::vector<std::wstring>& paths);
  // An existing file the run deletes without writing it again.
  bool MoveAsideForDelete(const std::wstring& path) { return PrepareTarget(path); }
  // The run's own file now stands at `path` (placed by rename): its
  // identity is kept, so that an undo deletes that file and no other. The
  // identities go to the journal together (FlushIdentities), before the
  // completion and every few files.
  void Placed(const std::wstring& path);
  void FlushIdentities();
  // Paths that an undo or a commit left alone because what stands there now
  // is not what the run made or moved aside (a link, another file).
  const std::vector<std::wstring>& Refused() const { return refused_; }
  // The program-list entry under these keys (HKLM, 32-bit view) was created
  // by this run.
  void RegistryKeyCreated(const std::wstring& key);
  // The run is about to write the key `key` (HKLM, 32-bit view). A key that
  // is there has its values noted as they are now (name, type and data of
  // each): an undo puts them back exactly and deletes the values the run
  // added. A key that is not there is noted as created (RegistryKeyCreated).
  // Raises when the key is there but can't be read: it is not written then.
  void RegistryKeyToWrite(const std::wstring& key);
  // The folder `from` is about to be renamed to `to` by the run: a rollback
  // renames it back.
  void FolderRenamed(const std::wstring& from, const std::wstring& to);
  // A step that no rollback can take back (a program the run started, a
  // server it stopped); named to the user when the run is undone.
  void Irreversible(const std::wstring& what);
  // What the run did that no rollback takes back.
  const std::vector<std::wstring>& IrreversibleSteps() const { return irreversible_; }

  // Undoes the steps, last first. A file that can't be put back now is
  // scheduled to be put back at the next restart (see PendingRestores). A
  // step that can be neither undone nor scheduled (a share that is gone,
  // access denied) is kept in the journal, which stays for the next start
  // (see Failures).
  void RollBack();
  // Writes the end of the run to the journal: from here on a run that stops
  // is finished, not undone. Commit does it when it was not done before.
  void MarkCompleted();
  // The run completed: the moved-aside copies are deleted (at the next
  // restart when one is still in use: see DeletedAtRestart).
  void Commit();
  // The files the last Commit replaced while they were in use: their earlier
  // copies (first: the file, second: the copy) go at the next restart.
  const std::vector<std::pair<std::wstring, std::wstring>>& DeletedAtRestart() const { return atRestart_; }
  // The files the last RollBack could not put back now.
  const std::vector<TPendingRestore>& PendingRestores() const { return pending_; }
  // The steps the last RollBack could not undo ("path (reason)").
  const std::vector<std::wstring>& Failures() const { return failures_; }

  // True once PrepareTarget has taken `path` (its earlier file, if any, is
  // aside: what stands under the name now is the run's own).
  bool Prepared(const std::wstring& path) const { return Known(path); }
  // The moved-aside copy of `path`, empty when the run did not replace it.
  std::wstring MovedAsideCopy(const std::wstring& path) const;
  size_t Count() const { return steps_.size(); }

  // The name a replaced file is moved to: same folder, the file's name and
  // a suffix of our own.
  static std::wstring AsideName(const std::wstring& path);

  // The outcome of finishing a run that a journal left behind. Failed: a
  // step could not be undone; the journal stays.
  enum class TRecovery { None, RolledBack, Completed, Failed };
  struct TRecoveryReport {
    std::vector<TPendingRestore> Pending;     // restores scheduled for the restart
    std::vector<std::wstring> Failures;       // steps not undone ("path (reason)")
    std::vector<std::wstring> Irreversible;   // what the run did that no rollback takes back
  };
  // Reads the journal, rolls the run back (or, when it had completed,
  // finishes its clean-up) and deletes the journal, unless a step failed.
  // `pending` receives the files whose restore had to be scheduled for the
  // next restart.
  static TRecovery Recover(const std::wstring& journalFile, std::vector<TPendingRestore>* pending = nullptr,
                           TRecoveryReport* report = nullptr);

  // What became of the run `runId` of the journal `journalFile`: 'C' it
  // completed, 'R' it was undone, 'I' it stopped and its journal is still
  // there (not completed), 0 not known. Needs only the right to read.
  static wchar_t RunOutcome(const std::wstring& journalFile, const std::wstring& runId);

 private:
  enum class TKind { Folder, File, Replaced, RegistryKey, Temporary, Renamed, RegistryValues };
  // Notes the end of the run `runId` in the list beside the journal.
  static void NoteOutcome(const std::wstring& journalFile, const std::wstring& runId, wchar_t outcome);
  struct TStep {
    TKind kind;
    std::wstring path;
    std::wstring aside;
    // Replaced: the earlier file (moved aside) and its folder; File and
    // Temporary: the run's file, once known.
    TFileIdentity id;
    TFileIdentity folder;
    // RegistryValues: the key's values before the run, and how many the
    // journal line announced (a snapshot read back with fewer was being
    // written when the run stopped, so the key was never touched).
    std::vector<TRegistryValue> values;
    size_t announced = 0;
  };
  bool RemoveChecked(const std::wstring& path, const TFileIdentity& id);
  bool RestoreChecked(const TStep& step);
  bool Known(const std::wstring& path) const;
  void Journal(const TStep& step);
  static std::wstring JournalText(const TStep& step);
  void JournalLine(const std::wstring& line);
  void CloseJournal();
  // False, with the reason in failures_, when the step could be neither
  // undone nor scheduled for the restart.
  bool Undo(const TStep& step);

  std::vector<TStep> steps_;
  std::set<std::wstring> touched_;  // upper-cased paths already prepared
  std::map<std::wstring, TStep> planned_;  // PlanTargets' steps, by upper-cased path
  std::vector<TPendingRestore> pending_;
  std::vector<std::wstring> refused_;
  std::map<std::wstring, TFileIdentity> placed_;  // the run's files, by upper-cased path
  std::wstring identityLines_;  // placed_ entries not yet in the journal
  bool recovering_ = false;  // read back from a journal: what was placed is not known for sure
  std::vector<std::pair<std::wstring, std::wstring>> atRestart_;
  std::vector<std::wstring> failures_;
  std::vector<std::wstring> irreversible_;
  std::wstring journalFile_;
  std::wstring runId_;
  bool completed_ = false;
  unique_handle journal_;
};

// A self-relative security descriptor whose DACL is protected (nothing
// inherited from above) and gives full control to Administrators
// (S-1-5-32-544) and SYSTEM (S-1-5-18) only, passed on to what is inside.
unique_local AdminOnlySecurity();

// The folder of the run journals: the Windows folder + "QRXJournal\",
// created with an access list that lets only Administrators and SYSTEM
// write (nothing inherited); Users may read, so that a program without
// administrator rights can see that a run of its product was interrupted.
// Raises with the reason when it can't be made.
std::wstring RunJournalFolder();
// The same path, without making the folder.
std::wstring RunJournalFolderPath();
// Whether an interrupted run of the product left its journal, and whether
// this process may finish it (finishing deletes the journal, which only
// administrators may do).
enum class TInterruptedRun { None, Recoverable, NeedsAdministrator };
TInterruptedRun FindInterruptedRun(const std::wstring& productName);
// What the user is told after a recovery (empty for TRecovery::None), and
// the note on files whose restore waits for a restart (empty when none).
std::wstring RecoveryMessage(const std::wstring& productName, TRunRecord::TRecovery outcome,
                             const std::vector<TPendingRestore>& pending);
std::wstring RecoveryReportMessage(const std::wstring& productName, TRunRecord::TRecovery outcome,
                                   const TRunRecord::TRecoveryReport& report);
// What is said of the steps of a run that no rollback takes back (empty
// when none).
std::wstring IrreversibleMessage(const std::vector<std::wstring>& steps);
std::wstring PendingRestoreMessage(const std::vector<TPendingRestore>& pending);
// Finishes an interrupted run of the product (journal in RunJournalFolder)
// and gives what the user is to be told, empty when there was none. Never
// raises. `stillInterrupted` (when given) is set when the run could not be
// finished (its journal stays): the product must not be installed or
// removed until it is.
std::wstring RecoverInterruptedRun(const std::wstring& productName, bool* stillInterrupted = nullptr);

// The journal of a product's runs in `folder`.
std::wstring RunJournalFile(const std::wstring& folder, const std::wstring& productName);

}  // namespace qrx
