#include "support/DiskFlush.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <map>

#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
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

constexpr wchar_t kTemporaryMark[] = L".~qrxnew-";

// The start time of the process `pid` (FILETIME as one number); false when
// no such process runs. A process this one may not look at is taken as
// running.
bool ProcessStart(DWORD pid, std::uint64_t& start, bool& running) {
  unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    running = GetLastError() == ERROR_ACCESS_DENIED;
    return false;
  }
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  running = !GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return false;
  start = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

std::wstring Hex16(std::uint64_t value) {
  wchar_t text[17];
  swprintf(text, 17, L"%016llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::wstring DurableTemporaryName(const std::wstring& path) {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const std::uint64_t start = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return path + kTemporaryMark + std::to_wstring(GetCurrentProcessId()) + L"-" + Hex16(start);
}

void RemoveAbandonedTemporaries(const std::wstring& path) {
  const std::wstring folder = ExtractFilePath(path), prefix = ExtractFileName(path) + kTemporaryMark;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((path + kTemporaryMark + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Only a plain file of exactly that form: "<pid>-<16 hex digits>".
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::wstring name = found.cFileName;
    if (name.size() <= prefix.size() || !SameText(name.substr(0, prefix.size()), prefix)) continue;
    const std::wstring rest = name.substr(prefix.size());
    const size_t dash = rest.find(L'-');
    if (dash == 0 || dash == std::wstring::npos || dash > 10 || rest.size() - dash - 1 != 16) continue;
    if (rest.find_first_not_of(L"0123456789") != dash ||
        rest.find_first_not_of(L"0123456789ABCDEFabcdef", dash + 1) != std::wstring::npos)
      continue;
    const DWORD pid = static_cast<DWORD>(std::wcstoul(rest.substr(0, dash).c_str(), nullptr, 10));
    const std::uint64_t noted = std::wcstoull(rest.substr(dash + 1).c_str(), nullptr, 16);
    std::uint64_t start = 0;
    bool running = false;
    // The same process (same id and start time) still at work: its file.
    if (ProcessStart(pid, start, running) ? (running && start == noted) : running) continue;
    DeleteFileW((folder + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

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

void WriteFileDurably(const std::wstring& path, const void* data, size_t size) {
  RemoveAbandonedTemporaries(path);
  const std::wstring temporary = DurableTemporaryName(path);
  DWORD error = ERROR_SUCCESS;
  {
    unique_handle f(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) throw EInOutError(L"Cannot create " + temporary + L": " + SysErrorMessage(GetLastError()), GetLastError());
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0 && error == ERROR_SUCCESS) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24)), put = 0;
      if (!WriteFile(f.get(), p, chunk, &put, nullptr) || put == 0) {
        error = GetLastError();
        break;
      }
      p += put;
      size -= put;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(f.get())) error = GetLastError();
  }
  if (error == ERROR_SUCCESS) {
    // A file that is there is replaced keeping its short name and access
    // list (programs and lists may name it by its short name).
    const bool replaced = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
                          ReplaceFileW(path.c_str(), temporary.c_str(), nullptr,
                                       REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!replaced && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temporary.c_str());
    throw EInOutError(L"Cannot write " + path + L": " + SysErrorMessage(error), error);
  }
}

bool FlushRegistryKey(HKEY key) {
  const LONG result = RegFlushKey(key);
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

}  // namespace qrx
