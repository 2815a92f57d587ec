// The install log: one UTF-8 text file per run of the installer or the
// uninstaller, interactive or not, that administrators read when something
// failed. Every layer writes to it through LogLine; nothing here shows a
// window.
//
// A line is stamped with the local date and time when it is written
// ("2026-12-13 23:15:02.123 texto"). Lines written before the file is known
// (the launcher learns the product's name only after the package is
// unpacked) are kept in memory and written first when the file is opened.
// A process that must not write files of the user (the elevated copy) hands
// its stamped lines to a forwarder instead, which carries them to the
// process that owns the file.
//
// Thread-safe: the extraction and download workers may log too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace qrx {

class TInstallLog {
 public:
  static TInstallLog& Instance();

  // Creates the file (or appends to an existing one) and writes the lines
  // kept so far. Raises EInOutError with the system's text when the file
  // can't be opened; the kept lines stay kept.
  void OpenFile(const std::wstring& path);
  // Lines go to `forward` (already stamped, without line end) instead of a
  // file; the kept lines go there first. `shownPath` is the file the lines
  // end up in, named in error messages.
  void Forward(std::function<void(const std::wstring& line)> forward, const std::wstring& shownPath);
  // One line, stamped. Line breaks inside the text become " | " so that a
  // line of the log is always one entry.
  void Write(const std::wstring& text);
  // A line stamped elsewhere (by the elevated copy), written as it is.
  void WriteStamped(const std::wstring& line);
  // The file the lines go to ("" while none is named).
  std::wstring Path() const;
  // Stops writing (the file is closed; later lines are kept again).
  void Close();
  // Test use: forgets the file, the forwarder and every kept line.
  void Reset();

 private:
  TInstallLog() = default;
};

// TInstallLog::Instance().Write(text).
void LogLine(const std::wstring& text);
// TInstallLog::Instance().Path().
std::wstring InstallLogPath();

// "<folder><name> <yyyy-mm-dd hh-mm-ss>.log"; characters a file name can't
// hold (\ / : * ? " < > | and controls) become '_'. `folder` ends with '\'.
std::wstring InstallLogFileName(const std::wstring& folder, const std::wstring& name, const SYSTEMTIME& localTime);
// The same in the user's temporary folder at the current local time.
std::wstring DefaultInstallLogPath(const std::wstring& name);

// "2026-12-13 23:15:02.123 " for the time.
std::wstring LogStamp(const SYSTEMTIME& localTime);

// "Windows 10.0.19045" (the true version, whatever the program's manifest).
std::wstring WindowsVersionText();

// Unattended runs: every question takes its focused answer and every message
// goes to the log instead of a window (the message dialog and the default
// error box look at this).
void SetMessagesSuppressed(bool suppressed);
bool MessagesSuppressed();

}  // namespace qrx
