// Hooks that let the whole-program tests run QRXInstaller.exe without the
// package extraction and the wizard. Only the test build of the program
// (tests/e2e) carries them (tests/e2e/InstallerTestHooks.cpp); the shipped program links
// NoTestHooks.cpp, where every hook does nothing, so no environment variable
// can change what the shipped launcher unpacks or what its elevated copy
// runs.
//
// Environment of the test build:
//   QRX_TEST_PACKAGE_DIR   launcher: copy this folder's files into TempFolder
//                          instead of the start-up extraction; a value that
//                          is not a folder makes the extraction fail.
//   QRX_TEST_RECORD        both roles: append "name=value" lines (UTF-16 LE)
//                          about what they did to this file.
//   QRX_TEST_WIZARD=stub   both roles: record the wizard step instead of
//                          showing the wizard.
//   QRX_TEST_ELEVATED_EXIT elevated copy with the stub wizard: the exit code
//                          it ends with, or "kill" to end abruptly; with 1
//                          it first asks the launcher to register, then
//                          hands a result over; "registered-kill" asks, then
//                          ends with 1 without handing anything over.
//   QRX_TEST_KILL_AT       elevated copy with the real wizard: ends the
//                          process with exit code 1 at this point of the
//                          install run's end (InstallEngine.h, RunEndPoint);
//                          "<point>@<code>" ends it with that code.
//   QRX_TEST_ELEVATED_EVENT elevated copy with the stub wizard: sets the event
//                          <value>.started, then waits for <value>.release.
//   QRX_TEST_LAUNCHER_HOLD launcher with the stub wizard: sets the event
//                          <value>.asked when the copy asks to register,
//                          then never answers.
//   QRX_TEST_ELEVATED_PLANT elevated copy, at start: NAME=VALUE pairs joined
//                          by '|' set in its environment (what another
//                          account's profile would give it).
//   QRX_TEST_LOAD_LIBRARY  both roles, at start: load this library by bare
//                          name (as a careless component would) and record
//                          whether it was found ("library-load=loaded|refused").
#pragma once

#include <string>

namespace qrx {
class TProtectedPackage;
class TRegistrationRecord;
}

namespace qrx::testhooks {

// True in the test build.
bool Enabled();

// Launcher: handles the start-up extraction itself when asked to; ok is its
// outcome. False when the real extraction has to run.
bool PreparePackage(const std::wstring& tempFolder, bool& ok);

// Elevated copy: fills its protected package folder from the folder of
// QRX_TEST_PACKAGE_DIR (copies) when that is set; false when the package
// has to be unpacked from the program as shipped.
bool FillProtectedPackage(TProtectedPackage& package);

// Runs at the start of both roles, after the DLL search has been restricted.
void AtStart();

// Notes a value for the test that started the program.
void Record(const std::wstring& name, const std::wstring& value);

// Runs the wizard stub for this step when asked to; false when the real
// wizard has to run.
bool ReplaceWizard(int step);
// True when the wizard stub stands for the wizard (nothing is recorded).
bool WizardReplaced();

// Launcher with the wizard stub: registers a stand-in (one value of the
// user's, in `record`) and sets `ok`; false when the real registration has
// to run.
bool ReplaceRegistration(const std::wstring& productName, TRegistrationRecord& record, bool& ok);

}  // namespace qrx::testhooks
