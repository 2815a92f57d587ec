/*
 * Exercises the Windows-facing support helpers against the live system: the release code worked
 * out from a version record, GUID text, special folders (including one with its registry value
 * removed), deleting folder trees, SHA-256 of bytes, files and handles, durable writes with their
 * leftover temporary files, and long path names. Most tests make a uniquely named folder or file
 * under the temp folder with NewGuidText and remove it at the end. The durable-write test starts
 * suspended copies of this test binary to get real process ids and creation times.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include "support/DiskFlush.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXSha256.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

using namespace qrx;

namespace {
// Builds a version record by hand, so WindowsVersionCodeFrom can be fed any platform and release
// without asking the system.
OSVERSIONINFOEXW Ver(DWORD platform, DWORD major, DWORD minor, DWORD build = 0,
                     const wchar_t* csd = L"") {
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof(v);
  v.dwPlatformId = platform;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.dwBuildNumber = build;
  // At most 127 characters are copied; the zero-filled record keeps the array's last element as
  // the terminator.
  wcsncpy(v.szCSDVersion, csd, 127);
  return v;
}
}  // namespace

TEST(WindowsVersion, TableOfReleases) {
  const DWORD NT = VER_PLATFORM_WIN32_NT, W9 = VER_PLATFORM_WIN32_WINDOWS;
  // Each row pairs a platform, version, build and service text with the expected code;
  // combinations the table does not know, including an unknown platform id, give 0. On the 9x
  // platform only 4.10 with " A" (leading space) gives 3, so "A" alone stays 2. Version 10.0 gives
  // 13 below build 22000 and 14 from it on.
  struct Case { OSVERSIONINFOEXW v; int code; } cases[] = {
      {Ver(W9, 4, 0), 1},          {Ver(W9, 4, 10, 0, L" A"), 3}, {Ver(W9, 4, 10), 2},
      {Ver(W9, 4, 10, 0, L"A"), 2}, {Ver(W9, 4, 90), 4},          {Ver(W9, 5, 0), 0},
      {Ver(NT, 3, 51), 5},         {Ver(NT, 4, 0), 5},            {Ver(NT, 5, 0), 6},
      {Ver(NT, 5, 1), 7},          {Ver(NT, 5, 2), 8},            {Ver(NT, 5, 3), 0},
      {Ver(NT, 6, 0), 9},          {Ver(NT, 6, 1), 10},           {Ver(NT, 6, 2, 9200), 11},
      {Ver(NT, 6, 3), 12},         {Ver(NT, 6, 4), 13},           {Ver(NT, 6, 5), 13},
      {Ver(NT, 7, 0), 0},          {Ver(NT, 9, 0), 0},            {Ver(NT, 10, 0, 21999), 13},
      {Ver(NT, 10, 0, 22000), 14}, {Ver(NT, 11, 0), 14},          {Ver(99, 10, 0), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionCodeFrom(c.v), c.code)
        << c.v.dwPlatformId << " " << c.v.dwMajorVersion << "." << c.v.dwMinorVersion << "."
        << c.v.dwBuildNumber;
  }
  // The machine that runs the tests must report a code above 8.
  EXPECT_GT(GetWindowsVersionCode(), 8);
}

TEST(NewGuid, ThirtySixUpperHexCharsWithDashes) {
  std::wstring a = NewGuidText(), b = NewGuidText();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], L'-');
    } else {
      // iswxdigit alone would accept lower-case a to f, hence the second check.
      EXPECT_TRUE(iswxdigit(a[i]) && !iswlower(a[i])) << i;
    }
  }
}

TEST(SpecialFolders, TrailingBackslashAndUnknownCodes) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring t = GetSpecialFolder(sfTemp);
  EXPECT_EQ(t, IncludeTrailingBackslash(temp));
  // The temp path already ends in a backslash, so the helper must not add a second one.
  EXPECT_NE(t.substr(t.size() - 2), L"\\\\");
  for (unsigned char code : {sfSystem, sfWindows, sfDesktop, sfProgramFiles, sfPrograms,
                             sfCommonPrograms, sfAppData, sfPersonal, sfDownloads}) {
    std::wstring f = GetSpecialFolder(code);
    // More than three characters rules out a bare drive root such as "C:\".
    EXPECT_GT(f.size(), 3u) << int(code);
    EXPECT_EQ(f.back(), L'\\') << int(code);
  }
  // Codes outside the known set give a lone backslash.
  EXPECT_EQ(GetSpecialFolder(14), L"\\");
  EXPECT_EQ(GetSpecialFolder(200), L"\\");
}

// The wizard proposes this folder + the product's folder: without the
// registry value it must still be a full path, not "\\" on the current drive.
TEST(SpecialFolders, ProgramFilesWithoutTheRegistryValue) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion";
  HKEY h = nullptr;
  // The 32-bit registry view is opened with write access, so this test needs rights to change
  // HKEY_LOCAL_MACHINE.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_32KEY, &h),
            ERROR_SUCCESS);
  wchar_t saved[MAX_PATH] = {};
  DWORD size = sizeof(saved), type = 0;
  ASSERT_EQ(RegQueryValueExW(h, L"ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(saved), &size),
            ERROR_SUCCESS);
  std::wstring withValue = GetSpecialFolder(sfProgramFiles);
  // With the value gone, the second call must take its fallback.
  ASSERT_EQ(RegDeleteValueW(h, L"ProgramFilesDir"), ERROR_SUCCESS);
  std::wstring without = GetSpecialFolder(sfProgramFiles);
  // No ASSERT lies between deleting and restoring, so the value is always written back with its
  // original type and size before any check can fail.
  RegSetValueExW(h, L"ProgramFilesDir", 0, type, reinterpret_cast<BYTE*>(saved), size);
  RegCloseKey(h);
  EXPECT_EQ(without, withValue);
  // Characters 1 and 2 being ":\" mean a path with a drive letter, not one relative to the current
  // drive's root.
  EXPECT_EQ(without.substr(1, 2), L":\\");
}

TEST(UNCPath, LocalDriveIsLeftAlone) {
  // A path on a local drive comes back unchanged.
  EXPECT_EQ(GetUNCPath(L"C:\\Apps\\Prog\\"), L"C:\\Apps\\Prog\\");
}

// Each test gets a fresh, uniquely named folder under temp. TearDown removes whatever is left and
// swallows any exception, because some tests leave the folder already gone or a file still in use.
class DeleteFolderTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    root = GetSpecialFolder(sfTemp) + L"qrx_dft_" + NewGuidText() + L"\\";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  }
  void TearDown() override {
    if (DirectoryExists(root)) {
      try {
        DeleteFolderTree(root);
      } catch (...) {
      }
    }
  }
  // Writes a one-byte file at a path relative to the test folder, optionally marking it read-only.
  void File(const std::wstring& rel, bool readOnly = false) {
    std::wstring p = root + rel;
    WriteFileBytes(p, "x", 1);
    if (readOnly) SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  std::wstring root;
};

TEST_F(DeleteFolderTreeTest, RemovesNestedTreeWithReadOnlyFilesAndLongNames) {
  ASSERT_TRUE(CreateDirectoryW((root + L"Uma pasta longa com acentuação").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"Uma pasta longa com acentuação\\sub").c_str(), nullptr));
  File(L"a.txt", true);
  File(L"Uma pasta longa com acentuação\\arquivo de nome longo.dat");
  File(L"Uma pasta longa com acentuação\\sub\\b.bin", true);
  // The folder itself is also made read-only, so deletion must clear attributes on folders as well
  // as on files.
  SetFileAttributesW((root + L"Uma pasta longa com acentuação").c_str(), FILE_ATTRIBUTE_READONLY);
  DeleteFolderTree(root);
  // The root folder itself goes too, not only its contents.
  EXPECT_FALSE(DirectoryExists(root));
}

TEST_F(DeleteFolderTreeTest, MissingFolderRaisesWithSystemText) {
  try {
    DeleteFolderTree(root + L"nao_existe");
    // Reached only if no exception was thrown.
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_FALSE(e.Message().empty());
    EXPECT_NE(e.ErrorCode(), 0u);
  }
}

TEST_F(DeleteFolderTreeTest, FileInUseStopsWithError) {
  File(L"busy.txt");
  // A share mode of 0 keeps the file locked, so the delete cannot remove it and must throw rather
  // than skip it.
  HANDLE h = CreateFileW((root + L"busy.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_THROW(DeleteFolderTree(root), EInOutError);
  // Closed after the check, so TearDown can remove the folder.
  CloseHandle(h);
}

TEST(Sha256, KnownDigestsOfBytesFilesAndHandles) {
  EXPECT_EQ(Sha256Bytes("", 0), L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Bytes("abc", 3), L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::wstring path = GetSpecialFolder(sfTemp) + L"qrx_sha_" + NewGuidText() + L".bin";
  // Larger than one read of the file loop, so the digest spans several reads.
  std::string data(3 * 1024 * 1024 + 17, 'q');
  {
    unique_handle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(h);
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr));
    // From the handle: read from the start whatever its position.
    EXPECT_EQ(Sha256OfHandle(h.get()), Sha256Bytes(data.data(), data.size()));
  }
  // Run after the block has closed the handle, since its share mode of 0 would stop the file from
  // being opened again.
  EXPECT_EQ(Sha256File(path), Sha256Bytes(data.data(), data.size()));
  DeleteFileW(path.c_str());
  // A file that no longer exists raises EInOutError.
  EXPECT_THROW(Sha256File(path), EInOutError);
}

// A durable write cut short by a crash leaves its temporary file beside the
// target. The next write of that file removes what a process that has ended
// left there, and nothing else: the temporary file of a process that still
// runs and names of any other form stay. A later clean-up (a start that
// writes nothing) removes the rest once its process has ended.
TEST(DurableWrite, TemporaryLeftByAStoppedWriteIsRemovedAndNothingElse) {
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_durable_" + NewGuidText() + L"\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  const std::wstring target = root + L"QRXUninstall.exe";
  // Two processes standing for earlier writers: one has ended, one still runs.
  auto start = [](PROCESS_INFORMATION& pi) {
    // The child is this test binary itself. CREATE_SUSPENDED means it never runs; it only supplies
    // a real process id and creation time.
    std::wstring line = L"\"" + ModuleFileName() + L"\" --gtest_list_tests";
    STARTUPINFOW si{sizeof(si)};
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
  };
  PROCESS_INFORMATION ended{}, running{};
  ASSERT_TRUE(start(ended));
  ASSERT_TRUE(start(running));
  // Builds the temporary-file name for a process: target, ".~qrxnew-", the decimal process id,
  // "-", then 16 upper-case hex digits of the creation FILETIME, high half first. For example, id
  // 1234 with high 0x1 and low 0x2 gives "QRXUninstall.exe.~qrxnew-1234-0000000100000002".
  auto nameOf = [&](const PROCESS_INFORMATION& pi) {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(pi.hProcess, &created, &exited, &kernel, &user);
    // Sixteen hex digits plus the terminator.
    wchar_t time[17];
    swprintf(time, 17, L"%08lX%08lX", created.dwHighDateTime, created.dwLowDateTime);
    return target + L".~qrxnew-" + std::to_wstring(pi.dwProcessId) + L"-" + time;
  };
  const std::wstring left = nameOf(ended), busy = nameOf(running);
  TerminateProcess(ended.hProcess, 1);
  // Waiting makes sure the process has really ended before the write looks for its temporary file.
  WaitForSingleObject(ended.hProcess, 10000);
  // Same process id, another start: a process that has ended long ago.
  const std::wstring reused = target + L".~qrxnew-" + std::to_wstring(GetCurrentProcessId()) + L"-0000000000000001";
  // Names that do not fit the exact form, or that belong to another target beside it: a
  // non-numeric id, a non-hex time, a different suffix, and a well-formed name for outro.exe. All
  // of them must survive both clean-ups.
  const std::wstring others[] = {target + L".~qrxnew-abc", target + L".~qrxnew-12-XYZ", target + L".~qrx1234ABCD",
                                 root + L"outro.exe.~qrxnew-1-0000000000000001"};
  for (const auto& name : {left, busy, reused}) WriteFileBytes(name, "cortado", 7);
  for (const auto& name : others) WriteFileBytes(name, "alheio", 6);

  WriteFileDurably(target, "MZ novo", 7);
  EXPECT_EQ(ReadFileBytes(target).size(), 7u);
  EXPECT_FALSE(FileExists(left));
  EXPECT_FALSE(FileExists(reused));
  EXPECT_TRUE(FileExists(busy));
  for (const auto& name : others) EXPECT_TRUE(FileExists(name)) << WideToUtf8(name);

  // This process only ends now, so the clean-up that follows finds its temporary file abandoned.
  TerminateProcess(running.hProcess, 1);
  WaitForSingleObject(running.hProcess, 10000);
  RemoveAbandonedTemporaries(target);
  EXPECT_FALSE(FileExists(busy));
  for (const auto& name : others) EXPECT_TRUE(FileExists(name)) << WideToUtf8(name);
  // Clean-up removes temporary files only, never the target.
  EXPECT_TRUE(FileExists(target));

  // Process and thread handles are closed only after both processes have been terminated.
  for (auto* pi : {&ended, &running}) {
    CloseHandle(pi->hThread);
    CloseHandle(pi->hProcess);
  }
  DeleteFolderTree(root);
}

// The long form of a path is what the user is shown; a file that is gone
// still has its existing folders in their long form.
TEST(LongPath, FoldersThatExistAreLengthenedUpToAMissingEnd) {
  const std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_longpath_" + NewGuidText() + L"\\";
  const std::wstring folder = root + L"Pasta de nome longo";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  wchar_t shortForm[MAX_PATH * 2] = {};
  // A buffer twice MAX_PATH leaves room for the short form of a long temp path.
  ASSERT_NE(GetShortPathNameW(folder.c_str(), shortForm, MAX_PATH * 2), 0u);
  const std::wstring shortFolder = shortForm;
  ASSERT_NE(shortFolder, folder);  // (the volume makes short names)
  WriteFileBytes(folder + L"\\existe.txt", "x", 1);
  // An existing file gets every part in its long form.
  EXPECT_EQ(LongPathOf(shortFolder + L"\\existe.txt"), folder + L"\\existe.txt");
  // A missing last part keeps its name as written, and the folders before it are still lengthened.
  EXPECT_EQ(LongPathOf(shortFolder + L"\\falta.txt"), folder + L"\\falta.txt");
  // The lengthening stops at the first missing part, "Sub", and the rest is kept as given.
  EXPECT_EQ(LongPathOf(shortFolder + L"\\Sub\\falta.txt"), folder + L"\\Sub\\falta.txt");
  // A path where even the start cannot be found comes back exactly as given.
  EXPECT_EQ(LongPathOf(L"Q:\\nao\\existe.txt"), L"Q:\\nao\\existe.txt");
  DeleteFolderTree(root);
}
