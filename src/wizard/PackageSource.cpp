/*
 * Serves the package from a plain folder. SizeOf reads file sizes from it. Write copies chosen
 * files to new destination names with CopyFileExW, reporting byte deltas and polling a shared stop
 * flag before each file and during each copy. Each copy gets its own TCopyState, so its progress
 * count restarts at zero.
 */
#include "wizard/PackageSource.h"

#include <windows.h>

#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {

TFolderPackage::TFolderPackage(std::wstring folder) : folder_(IncludeTrailingBackslash(folder)) {}

std::int64_t TFolderPackage::SizeOf(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW((folder_ + name).c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  // Joins the two 32-bit halves: high 1 and low 16 give 4294967312.
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

struct TCopyState {
  const std::atomic<bool>* stop;
  const std::function<void(std::uint64_t)>* progress;
  std::uint64_t reported = 0;
};

DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                            HANDLE, HANDLE, LPVOID data) {
  auto* state = static_cast<TCopyState*>(data);
  auto done = static_cast<std::uint64_t>(transferred.QuadPart);
  // `transferred` is the file's running total, so only the growth since the last callback is
  // reported: totals of 64 KiB then 96 KiB give 65536 then 32768.
  if (done > state->reported && *state->progress) (*state->progress)(done - state->reported);
  if (done > state->reported) state->reported = done;
  // Answering PROGRESS_CANCEL makes CopyFileExW stop this file and return failure.
  return state->stop->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

}  // namespace

std::wstring TFolderPackage::Write(const std::vector<TPlacement>& files, const std::atomic<bool>& stop,
                                   const std::function<void(std::uint64_t bytes)>& progress) {
  std::wstring first;
  for (const auto& file : files) {
    if (stop.load()) break;
    TCopyState state{&stop, &progress};
    // A new file only: a name that exists (a link planted in its place among
    // them) makes the copy fail.
    if (!CopyFileExW((folder_ + file.Name).c_str(), file.Target.c_str(), CopyProgress, &state, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS)) {
      DWORD error = GetLastError();
      // An existing target is not this copy's file, so it is left alone; any other failure removes
      // what was partly written.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) DeleteFileW(file.Target.c_str());
      if (first.empty()) first = file.Target + L": " + SysErrorMessage(error);
    }
  }
  return first;
}

}  // namespace qrx
