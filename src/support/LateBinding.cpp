/*
 * Picks between the loader's search flags and older fallbacks when loading libraries.
 * LoaderHasSearchFlags probes kernel32 once and caches the answer, and LoadSystemLibrary and
 * LoadLibraryByPath choose their flags from it. RestrictLibrarySearch either sets the default
 * search to the system folder or clears the DLL directory and preloads the build's delay-load list
 * by full path.
 */
#include "support/LateBinding.h"

#include <string_view>

namespace qrx {

namespace {

using SetDefaultDllDirectoriesCall = BOOL WINAPI(DWORD);

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH * 2] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH * 2);
  // Zero means failure, and a length at or above the buffer means the path did not fit; both give
  // an empty folder, which LoadSystemLibrary turns into a null module.
  if (length == 0 || length >= MAX_PATH * 2) return {};
  std::wstring folder(buffer, length);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

}  // namespace

bool LoaderHasSearchFlags() {
  // The update adds SetDefaultDllDirectories together with the flags.
  static const bool has =
      SystemFunction<SetDefaultDllDirectoriesCall>(L"kernel32.dll", "SetDefaultDllDirectories") != nullptr;
  return has;
}

void RestrictLibrarySearch() {
  if (auto restrict = SystemFunction<SetDefaultDllDirectoriesCall>(L"kernel32.dll", "SetDefaultDllDirectories")) {
    restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return;
  }
  SetDllDirectoryW(L"");
  // The names come from the build (QRX_DELAYLOAD_DLLS), separated by ','.
  const std::wstring_view names = QRX_DELAYLOAD_NAMES;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(L',', start);
    if (end == std::wstring_view::npos) end = names.size();
    // Empty items between commas are skipped, so "a.dll,,b.dll" loads two libraries; start moves
    // past each comma.
    if (end > start) LoadSystemLibrary(std::wstring(names.substr(start, end - start)));
    start = end + 1;
  }
}

HMODULE LoadSystemLibrary(const std::wstring& name) {
  if (LoaderHasSearchFlags()) return LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring folder = SystemFolder();
  if (folder.empty()) return nullptr;
  return LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadLibraryByPath(const std::wstring& path) {
  return LoadLibraryExW(path.c_str(), nullptr,
                        LoaderHasSearchFlags() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace qrx
