// Data on the disk before a run is taken as done: the files it placed and
// the machine keys it wrote are flushed from the system's caches.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qrx {

// Flushes the files' data (and their entries) to the disk: a volume that
// this process may open as a whole (administrators) is flushed at once,
// every other file on its own. Gives the files that could not be flushed,
// each as "path (reason)".
std::vector<std::wstring> FlushFilesToDisk(const std::vector<std::wstring>& paths);

// Writes `path` whole or not at all: the bytes go to a new file of a
// temporary name beside it, are flushed to the disk, and that file is then
// renamed over `path`. A process that stops meanwhile leaves the earlier
// file (or none) and at most the temporary file, never a cut one. Raises
// with the reason when it fails (the temporary file is removed).
void WriteFileDurably(const std::wstring& path, const void* data, size_t size);

// RegFlushKey of the open key; false (GetLastError set) when it failed.
bool FlushRegistryKey(HKEY key);

}  // namespace qrx
