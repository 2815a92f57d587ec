#include "support/DiskFlush.h"

#include <map>

#include "support/Handles.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// "\\?\Volume{...}" of the volume that holds `path` (no trailing '\'), or
// empty when it has no such name (a network share).
std::wstring VolumeDeviceOf(const std::wstring& path) {
  wchar_t mount[MAX_PATH * 2] = {};
  if (!GetVolumePathNameW(path.c_str(), mount, MAX_PATH * 2)) return {};
  wchar_t volume[64] = {};
  if (!GetVolumeNameForVolumeMountPointW(mount, volume, 64)) return {};
  std::wstring name = volume;
  if (!name.empty() && name.back() == L'\\') name.pop_back();
  return name;
}

bool FlushVolume(const std::wstring& device) {
  unique_handle h(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  return h && FlushFileBuffers(h.get());
}

unique_handle OpenForFlush(const std::wstring& path) {
  // The file itself (a link in its place is not followed).
  return unique_handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool FlushOne(const std::wstring& path) {
  unique_handle h = OpenForFlush(path);
  if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
    // A read-only file is opened for the flush with its attribute lifted
    // for that moment.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      h = OpenForFlush(path);
      const DWORD error = GetLastError();
      SetFileAttributesW(path.c_str(), attributes);
      SetLastError(error);
    }
  }
  return h && FlushFileBuffers(h.get());
}

}  // namespace

std::vector<std::wstring> FlushFilesToDisk(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> failed;
  // The files by volume; one volume flush covers all of its files.
  std::map<std::wstring, std::vector<const std::wstring*>> byVolume;
  for (const auto& path : paths) byVolume[UpperCase(VolumeDeviceOf(path))].push_back(&path);
  for (const auto& [device, files] : byVolume) {
    if (!device.empty() && FlushVolume(device)) continue;
    for (const std::wstring* path : files) {
      if (!FlushOne(*path)) failed.push_back(*path + L" (" + LastErrorText() + L")");
    }
  }
  return failed;
}

bool FlushRegistryKey(HKEY key) {
  const LONG result = RegFlushKey(key);
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

}  // namespace qrx
