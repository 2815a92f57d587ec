/*
 * Tests the launcher's product table and name lookup, how the previous install folder is found
 * from the registry, the elevated launch record, the wait for the elevated copy's first window,
 * temporary folder names and the splash form. Registry tests write their keys through objects
 * whose destructors delete them, so cleanup runs even when an ASSERT returns early. The
 * first-window test starts a helper program, finds its visible window, and times
 * WaitForFirstWindow before and after setting the named event that lets the helper take its
 * messages.
 */
#include <gtest/gtest.h>

#include <set>

#include "bootstrap/Launcher.h"
#include "bootstrap/UnitSplash.h"
#include "definition/QRXTypes.h"
#include "support/Exceptions.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

using namespace qrx;

TEST(ProductTable, FifteenRowsWithShortCodesAndLookupByExactName) {
  const auto& table = Products();
  // Fifteen rows giving fifteen entries in each set after the loop proves that no code and no
  // description repeats.
  ASSERT_EQ(table.size(), 15u);
  std::set<std::wstring> codes, names;
  for (const auto& row : table) {
    EXPECT_GE(row.Code.size(), 2u) << row.Code;
    EXPECT_LE(row.Code.size(), 4u) << row.Code;
    EXPECT_FALSE(row.Description.empty());
    codes.insert(row.Code);
    names.insert(row.Description);
  }
  EXPECT_EQ(codes.size(), 15u);
  EXPECT_EQ(names.size(), 15u);
  for (int i = 0; i < 15; ++i) {
    // ProductIndex gives back the row's position, so each description maps to its own i.
    EXPECT_EQ(ProductIndex(table[static_cast<size_t>(i)].Description), i);
  }
  // Case matters; the message names the text as given.
  std::wstring upper = UpperCase(table[3].Description);
  // The upper-case text differs from row 3's description only in case; the lookup must throw, and
  // the message quotes the text as given, not the table's.
  try {
    ProductIndex(upper);
    ADD_FAILURE() << "no error for " << WideToUtf8(upper);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Sistema \"" + upper + L"\" inválida.");
  }
  // An empty name also throws.
  EXPECT_THROW(ProductIndex(L""), Exception);
}

namespace {
// Writes (or with value nullptr removes) the default value of a key under
// HKEY_CURRENT_USER\Software\Quarix, and removes what it wrote at the end.
class UserKeys {
 public:
  ~UserKeys() {
    // Uses the 32-bit registry view; runs at scope end, including after a failed ASSERT.
    for (const auto& k : keys_) RegDeleteKeyExW(HKEY_CURRENT_USER, k.c_str(), KEY_WOW64_32KEY, 0);
  }
  void Set(const std::wstring& key, const std::wstring& value) {
    // Recorded before the write, so the destructor still tries to remove the key if the ASSERT
    // below fails.
    keys_.push_back(key);
    // A null value name sets the default value; the size counts the terminating null, so "abc"
    // takes (3+1)*2 = 8 bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

 private:
  std::vector<std::wstring> keys_;
};
}  // namespace

// The folder an administrator's run proposes comes from the product's
// program-list entry, which only an elevated run writes; folders planted
// under HKEY_CURRENT_USER (the product key, the uninstall log's program),
// which any user can change, are not used.
TEST(PreviousFolder, ProgramListEntryOnlyNeverTheUsersKeys) {
  // Row 14 is the last of the fifteen.
  const auto& row = Products()[14];
  const std::wstring productKey = L"Software\\Quarix\\" + row.Code;
  const std::wstring rowUninstallKey = L"Software\\Quarix\\Uninstall\\" + row.Description;
  // Eight characters of a new GUID make the name unique to this run, so an entry left over from an
  // earlier run cannot match.
  const std::wstring stranger = L"Produto Teste do Lançador " + NewGuidText().substr(0, 8);
  // The first character of kProgramListKey is dropped, and the remainder is used as a key path
  // under HKEY_LOCAL_MACHINE.
  const std::wstring entryKey = std::wstring(kProgramListKey).substr(1) + stranger;
  struct TEntry {
    std::wstring key;
    // Removes the entry written below whenever the test leaves, whether it passes or fails.
    ~TEntry() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0); }
  } entry{entryKey};

  // Nothing recorded: empty.
  EXPECT_EQ(FindPreviousFolder(stranger), L"");
  EXPECT_EQ(FindPreviousFolder(L""), L"");
  {
    // Planted under HKEY_CURRENT_USER: not used.
    UserKeys keys;
    // Inside this block, the three planted keys are removed before the HKEY_LOCAL_MACHINE entry is
    // written.
    keys.Set(productKey, L"C:\\Windows\\System32");
    keys.Set(rowUninstallKey, L"C:\\Windows\\System32\\App.exe");
    keys.Set(L"Software\\Quarix\\Uninstall\\" + stranger, L"C:\\Windows\\App.exe");
    EXPECT_EQ(FindPreviousFolder(row.Description), L"");
    EXPECT_EQ(FindPreviousFolder(stranger), L"");
  }
  // The program-list entry's InstallLocation, as written.
  HKEY key = nullptr;
  // Opened in the same 32-bit view that TEntry's destructor deletes from.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, entryKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring location = L"C:\\Programas\\App Teste\\";
  RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                 static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  UserKeys keys;
  // A conflicting user-key folder exists alongside the entry; the result must still be the entry's
  // location, trailing backslash included.
  keys.Set(L"Software\\Quarix\\Uninstall\\" + stranger, L"D:\\Outro\\App.exe");
  EXPECT_EQ(FindPreviousFolder(stranger), location);
}

TEST(PreviousFolder, LocalAndEmptyFoldersStayAsTheyAre) {
  // UNC and one-character inputs come back unchanged too.
  for (const wchar_t* f : {L"", L"C:\\Programas\\App\\", L"\\\\srv\\share\\App\\", L"C"}) {
    EXPECT_EQ(NetworkSafeFolder(f), f);
  }
}

TEST(ElevatedLaunch, RecordAsTheSystemExpectsIt) {
  std::wstring exe = L"C:\\Inst\\QRXInstaller.exe", params = L"\"C:\\T\\\" \"\"";
  // Any handle value serves here; it is only compared, never used.
  HWND owner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x1234));
  SHELLEXECUTEINFOW r = ElevatedLaunchRecord(owner, exe, params, true);
  EXPECT_EQ(r.cbSize, sizeof(SHELLEXECUTEINFOW));
#ifdef _WIN64
  // These are sizeof(SHELLEXECUTEINFOW) on each platform.
  EXPECT_EQ(r.cbSize, 112u);
#else
  EXPECT_EQ(r.cbSize, 60u);
#endif
  EXPECT_EQ(r.fMask, 0x540u);
  EXPECT_EQ(r.hwnd, owner);
  EXPECT_STREQ(r.lpVerb, L"runas");
  // Compared as pointers: the record points into the caller's strings, so exe and params must
  // outlive it.
  EXPECT_EQ(r.lpFile, exe.c_str());
  EXPECT_EQ(r.lpParameters, params.c_str());
  EXPECT_EQ(r.lpDirectory, nullptr);
  EXPECT_EQ(r.nShow, SW_SHOWNORMAL);
  EXPECT_EQ(r.hInstApp, nullptr);
  EXPECT_EQ(r.lpIDList, nullptr);
  EXPECT_EQ(r.hProcess, nullptr);
  // Before Vista no verb: the system's default one.
  EXPECT_EQ(ElevatedLaunchRecord(owner, exe, params, false).lpVerb, nullptr);
}

// The launcher's own work waits for the elevated copy's first window to be
// painted: a window that shows while the copy does not yet take its messages
// holds the wait to its limit; once the copy takes them, the wait ends.
TEST(ElevatedLaunch, WorkMeanwhileWaitsUntilTheCopysFirstWindowIsPainted) {
  // A GUID in the event name keeps concurrent runs apart.
  const std::wstring name = L"qrx-first-window-" + NewGuidText();
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(release, nullptr);
  std::wstring command = L"\"" + ModuleFolder() + L"first_window.exe\" " + name + L" window";
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HWND window = nullptr;
  // Polls up to 600 times at 50 ms, about 30 s, accepting only a visible window of class
  // QrxWaitEvent owned by the child's process id.
  for (int i = 0; i < 600 && !window; ++i) {
    HWND w = FindWindowW(L"QrxWaitEvent", nullptr);
    DWORD pid = 0;
    if (w) GetWindowThreadProcessId(w, &pid);
    if (w && pid == pi.dwProcessId && IsWindowVisible(w)) window = w;
    if (!window) Sleep(50);
  }
  ASSERT_NE(window, nullptr);

  ULONGLONG start = GetTickCount64();
  // Until the event is set, the helper does not take its window's messages, so the wait must run
  // its full 1500 ms.
  WaitForFirstWindow(pi.hProcess, 1500);
  EXPECT_GE(GetTickCount64() - start, 1500u) << "returned while the window's messages were untaken";

  SetEvent(release);
  start = GetTickCount64();
  // Once released, the wait must end well before its limit.
  WaitForFirstWindow(pi.hProcess, 60000);
  EXPECT_LT(GetTickCount64() - start, 60000u);

  // Closing the window ends the helper, which exits with code 7.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(release);
}

TEST(TempFolderName, UserTempPlusPrefixGuidAndBackslash) {
  std::wstring a = NewTempFolderName(), b = NewTempFolderName();
  std::wstring temp = GetSpecialFolder(sfTemp);
  ASSERT_EQ(a.substr(0, temp.size()), temp);
  std::wstring rest = a.substr(temp.size());
  // 8 for "QRXInst_", 36 for the hyphenated GUID text, and 1 for the backslash, giving 45.
  ASSERT_EQ(rest.size(), 8u + 36u + 1u) << WideToUtf8(a);
  EXPECT_EQ(rest.substr(0, 8), L"QRXInst_");
  EXPECT_EQ(rest.back(), L'\\');
  EXPECT_NE(a, b);
}

TEST(Splash, BorderlessCentredPictureWithTitleShadowAndYear) {
  TFormSplash splash;
  HWND w = splash.Handle();
  ASSERT_NE(w, nullptr);
  LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_BORDER), 0);
  RECT rc;
  GetWindowRect(w, &rc);
  EXPECT_EQ(rc.right - rc.left, 402);
  EXPECT_EQ(rc.bottom - rc.top, 166);
  // Centred: with a 1920-pixel screen, left = (1920 - 402) / 2 = 759.
  EXPECT_EQ(rc.left, (GetSystemMetrics(SM_CXSCREEN) - 402) / 2);
  EXPECT_EQ(rc.top, (GetSystemMetrics(SM_CYSCREEN) - 166) / 2);
  EXPECT_EQ(splash.Label2().Caption, L"Instalador Quarix");
  EXPECT_EQ(splash.Label3().Caption, L"Instalador Quarix");
  EXPECT_EQ(splash.Label2().Color, RGB(0, 0, 0));
  EXPECT_EQ(splash.Label3().Color, RGB(255, 255, 255));
  // Black Label2 sits 2 pixels left of and 3 below the white Label3, forming the title's shadow.
  EXPECT_EQ(splash.Label2().Left - splash.Label3().Left, -2);
  EXPECT_EQ(splash.Label2().Top - splash.Label3().Top, 3);
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The year follows the local clock, not a fixed value.
  EXPECT_EQ(splash.LabelYear().Caption, IntToStr(now.wYear));
  RECT img = splash.Image2Rect();
  EXPECT_EQ(img.right - img.left, 51);
  EXPECT_EQ(img.bottom - img.top, 41);
  splash.Show();
  splash.Update();
  EXPECT_TRUE(IsWindowVisible(w));
  splash.Hide();
  EXPECT_FALSE(IsWindowVisible(w));
}
