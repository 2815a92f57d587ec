// The package builder's check of a product folder: Install.ini is read with
// the installer's own reader (TInstallIni, LoadDetails) and every entry is
// looked at the way the install run and the registration will use it, so that
// a definition the installer would refuse, or one that cannot work, is
// reported before it ships.
#pragma once

#include <string>
#include <vector>

namespace qrx::pack {

struct TFinding {
  enum class TSeverity { Error, Warning };
  TSeverity Severity = TSeverity::Error;
  std::wstring Section;  // section of Install.ini, empty for the file as a whole
  std::wstring Key;      // key of the line, empty for the section as a whole
  std::wstring Reason;
};

// Checks productFolder (with or without a trailing '\'). The 7-Zip library
// must be loaded (archive::CurrentLibrary) for archive entries to be opened;
// without it they are reported as unchecked.
std::vector<TFinding> CheckProduct(const std::wstring& productFolder);

// One line per finding, like a compiler's:
//   <file>: error: [Section] key: reason
std::wstring FormatFinding(const std::wstring& iniPath, const TFinding& finding);

// True when any finding is an error.
bool HasErrors(const std::vector<TFinding>& findings);

}  // namespace qrx::pack
