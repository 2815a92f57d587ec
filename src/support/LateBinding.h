// Windows functions and loader flags newer than the oldest Windows the
// programs run on (Windows Vista SP2, see README.md), bound when they are
// first needed, each with what an older Windows gets instead. The build's
// import check (cmake/qrx_check_imports.py) keeps them out of the import
// tables.
#pragma once

#include <windows.h>

#include <string>

namespace qrx {

// The address of a function of a system library that every program has
// loaded from its start (kernel32.dll, user32.dll, advapi32.dll...), or null
// when this Windows lacks it.
template <typename F>
F* SystemFunction(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  return handle ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

// True when the loader takes the LOAD_LIBRARY_SEARCH_* flags: Windows 8 and
// later, and Vista and 7 with the loader update KB2533623.
bool LoaderHasSearchFlags();

// The first call of every program: libraries loaded by name come from the
// system folder only. A loader without the search flags can't drop the
// program's own folder from the search; there the current folder is dropped
// (SetDllDirectoryW) and the libraries the programs delay-load are loaded at
// once from the system folder by their full path, so that their later use
// by name finds them loaded instead of looking beside the program.
void RestrictLibrarySearch();

// A system library by its name, from the system folder only.
HMODULE LoadSystemLibrary(const std::wstring& name);

// A library by its full path; the libraries it needs come from the system
// folder where the loader allows (else from the library's own folder first).
HMODULE LoadLibraryByPath(const std::wstring& path);

}  // namespace qrx
