// Which programs hold a file open, as Restart Manager (rstrtmgr.dll) names
// them, the way Windows Installer names them in its files-in-use question.
// rstrtmgr.dll is not one of the system's known libraries: it is bound at its
// first use from the system folder (never imported), and a Windows or a
// Wine that lacks it, or whose RmGetList does not answer, gives no names.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qrx {

struct TFileUser {
  DWORD ProcessId = 0;
  std::wstring Name;  // the program's name as Restart Manager gives it
};

// The library that ProgramsUsingFile binds: the system folder's rstrtmgr.dll
// (RestartManagerLibrary.cpp, alone in its file so that a test program can
// link a definition of its own in its place); null when it is missing.
HMODULE RestartManagerLibrary();

// The programs that hold `path` open. `available` (when given) says whether
// Restart Manager could answer at all.
std::vector<TFileUser> ProgramsUsingFile(const std::wstring& path, bool* available = nullptr);

// "Programa A (processo 12), Programa B (processo 34)"; empty for no users.
std::wstring FileUsersText(const std::vector<TFileUser>& users);

}  // namespace qrx
