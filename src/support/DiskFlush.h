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
// temporary name beside it (DurableTemporaryName), are flushed to the disk,
// and that file is then renamed over `path`. A process that stops meanwhile
// leaves the earlier file (or none) and at most the temporary file, never a
// cut one; the next write of `path` (or RemoveAbandonedTemporaries) removes
// that file. Raises with the reason when it fails (the temporary file is
// removed).
void WriteFileDurably(const std::wstring& path, const void* data, size_t size);

// The temporary name under which this process writes `path` before it is
// renamed into place: "<path>.~qrxnew-<process id>-<process start time>",
// so that a file left by a process that stopped is known as such.
std::wstring DurableTemporaryName(const std::wstring& path);
// Deletes the temporary files of `path` (DurableTemporaryName) whose process
// has ended: what a write cut short by a crash left. Those of a process that
// still runs, and every other name, are left alone. Never raises.
void RemoveAbandonedTemporaries(const std::wstring& path);

// RegFlushKey of the open key; false (GetLastError set) when it failed.
bool FlushRegistryKey(HKEY key);

}  // namespace qrx
