#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "Sandbox.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/RelativeFiles.h"
#include "dialogs/QRXUtilFilesUI.h"
#include "support/Strings.h"
#include "ui/Controls.h"
#include "ui/Forms.h"
#include "ui/TestDriver.h"

using namespace qrx;

namespace {

class Sandbox : public test::Sandbox {
 public:
  Sandbox() : test::Sandbox(L"qrx_utilfiles_") {}
};

size_t FileCount(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  size_t n = 0;
  unique_find f(FindFirstFileW((folder + L"*").c_str(), &fd));
  if (!f) return 0;
  do {
    if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) ++n;
  } while (FindNextFileW(f.get(), &fd));
  return n;
}

}  // namespace

TEST(ForceFolders, CreatesMissingParentsAndKeepsExistingOnes) {
  Sandbox box;
  std::wstring deep = box.path() + L"B\\C\\D";
  EXPECT_TRUE(ForceFolders(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceFolders(deep + L"\\"));  // exists: true
  EXPECT_TRUE(ForceFolders(box.path() + L"E\\"));
  EXPECT_TRUE(DirectoryExists(box.path() + L"E"));
  // Under a file nothing can be made: false, no error.
  WriteFileBytes(box.path() + L"file.txt", "x", 1);
  EXPECT_FALSE(ForceFolders(box.path() + L"file.txt\\X\\Y"));
  try {
    ForceFolders(L"");
    ADD_FAILURE() << "no error for an empty path";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), L"Unable to create directory");
    EXPECT_EQ(e.ErrorCode(), 3u);
  }
}

// Users may modify what the run leaves them (read, write, run, delete), but
// never change its access list or its owner: with WRITE_DAC any user could
// give himself back whatever was taken away. Wine keeps no access lists, so
// this looks at the list the code builds and applies.
TEST(GrantModify, BuildsOneInheritedModifyEntryForUsersWithoutRightsOverTheList) {
  std::wstring name = SidTextToAccountName(UsersSid);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.find(L'\\'), std::wstring::npos);  // no domain part

  EXPLICIT_ACCESSW entry = ModifyAccessEntry(name);
  EXPECT_EQ(entry.grfAccessPermissions, 0x1301BFu);
  EXPECT_EQ(entry.grfAccessMode, SET_ACCESS);
  EXPECT_EQ(entry.grfInheritance, static_cast<DWORD>(SUB_CONTAINERS_AND_OBJECTS_INHERIT));
  EXPECT_EQ(entry.Trustee.TrusteeForm, TRUSTEE_IS_NAME);
  EXPECT_EQ(std::wstring(entry.Trustee.ptstrName), name);

  // The access list made from it holds exactly one allow entry for S-1-5-32-545.
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
  unique_local owner(acl);
  ASSERT_EQ(acl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(ace->Mask, 0x1301BFu);
  PSID users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(UsersSid, &users));
  unique_local usersOwner(users);
  EXPECT_TRUE(EqualSid(&ace->SidStart, users));

  // The list the grants apply: the same single entry.
  std::vector<BYTE> applied = UsersModifyList();
  ASSERT_FALSE(applied.empty());
  PACL list = reinterpret_cast<PACL>(applied.data());
  ASSERT_EQ(list->AceCount, 1);
  ASSERT_TRUE(GetAce(list, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(ace->Mask, 0x1301BFu);
  EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER), 0u);
  EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS & ~(FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE), 0u);
  EXPECT_TRUE(EqualSid(&ace->SidStart, users));
}

// A folder the run makes is closed to everyone but Administrators and
// SYSTEM while the run works: protected from what its parent passes on
// (C:\ lets Authenticated Users create folders and files).
TEST(RunFolderSecurity, ProtectedAndForAdministratorsAndSystemOnly) {
  unique_local sd = RunFolderSecurity();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd.get(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.get(), &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  ASSERT_EQ(acl->AceCount, 2);
  std::vector<std::wstring> sids;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &text));
    sids.push_back(text);
    LocalFree(text);
  }
  EXPECT_THAT(sids, ::testing::UnorderedElementsAre(L"S-1-5-32-544", L"S-1-5-18"));
}

// The launcher's private folders (its temporary folder, its copy of the
// archive library) are open to its own account, Administrators and SYSTEM
// only, never to Users: run as SYSTEM they lie in the Windows temporary
// folder, where any user may create files. Wine keeps no access lists, so
// the descriptor the code builds is what is checked.
TEST(PrivateFolderSecurity, ProtectedAndForTheAccountAdministratorsAndSystemOnly) {
  unique_local sd = PrivateFolderSecurity();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd.get(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.get(), &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  std::vector<std::wstring> sids;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &text));
    sids.push_back(text);
    LocalFree(text);
  }
  const std::wstring user = ProcessUserSid();
  ASSERT_FALSE(user.empty());
  std::vector<std::wstring> expected = {L"S-1-5-32-544", L"S-1-5-18"};
  if (user != L"S-1-5-18") expected.push_back(user);
  EXPECT_THAT(sids, ::testing::UnorderedElementsAreArray(expected));

  Sandbox box;
  const std::wstring folder = box.path() + L"QRXInst_teste";
  EXPECT_TRUE(CreatePrivateFolder(folder));
  EXPECT_TRUE(DirectoryExists(folder));
  // One that is there already (made by someone else) is not taken.
  EXPECT_FALSE(CreatePrivateFolder(folder));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// Which paths the run opens to Users: the destination's tree, never the
// Windows folder, the system folder or Fonts, nor a destination in them.
TEST(UsersMayModify, OnlyTheDestinationTreeOutsideTheSystemFolders) {
  const std::vector<std::wstring> system = {L"C:\\Windows", L"C:\\Windows\\system32", L"C:\\Windows\\Fonts"};
  struct {
    const wchar_t* path;
    const wchar_t* destination;
    bool allowed;
  } cases[] = {
      {L"C:\\Programas\\Vendas\\app.exe", L"C:\\Programas\\Vendas", true},
      {L"C:\\Programas\\Vendas", L"C:\\Programas\\Vendas\\", true},
      {L"c:\\programas\\vendas\\sub\\x.dll", L"C:\\Programas\\Vendas", true},
      {L"C:\\Programas\\VendasX\\a.txt", L"C:\\Programas\\Vendas", false},
      {L"C:\\Programas", L"C:\\Programas\\Vendas", false},
      {L"C:\\Windows\\system32\\qrx.dll", L"C:\\Programas\\Vendas", false},
      {L"C:\\Windows\\Fonts\\qrx.ttf", L"C:\\Programas\\Vendas", false},
      {L"C:\\Windows\\system32\\Vendas\\a.dll", L"C:\\Windows\\system32\\Vendas", false},
      {L"C:\\Windows\\qrx.ini", L"C:\\Windows", false},
      {L"C:\\Windows\\system32\\a.dll", L"C:\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsersMayModify(c.path, c.destination, system), c.allowed) << WideToUtf8(c.path);
  }
}

TEST(GrantModify, AppliesToFilesAndFoldersAndRejectsBadSids) {
  Sandbox box;
  WriteFileBytes(box.path() + L"a.txt", "a", 1);
  EXPECT_TRUE(GrantModify(box.path(), UsersSid));
  EXPECT_TRUE(GrantModify(box.path() + L"a.txt", UsersSid));
  EXPECT_FALSE(GrantModify(box.path() + L"missing.txt", UsersSid));
  EXPECT_THROW(GrantModify(box.path(), L"not a sid"), EOSError);
  EXPECT_THROW(SidTextToAccountName(L"S-1-5-21-1-2-3-987654"), EOSError);  // no such account
}

// The grant at the end of an install goes through a handle opened in place:
// a plain file and a folder get it; a file with a second name (a hard link
// planted for a system file) and a folder reached through a directory link
// are refused with the reason; a link above the root is taken. (Wine keeps no access lists, so the lists
// themselves can't be read back here.)
TEST(GrantModifyInPlace, GrantsPlainFilesAndFoldersAndRefusesLinks) {
  Sandbox box;
  WriteFileBytes(box.path() + L"a.txt", "a", 1);
  std::wstring why;
  EXPECT_TRUE(GrantModifyInPlace(box.path() + L"a.txt", box.path(), UsersSid, &why)) << WideToUtf8(why);
  CreateDirectoryW((box.path() + L"pasta").c_str(), nullptr);
  EXPECT_TRUE(GrantModifyInPlace(box.path() + L"pasta", box.path(), UsersSid, &why)) << WideToUtf8(why);
  EXPECT_FALSE(GrantModifyInPlace(box.path() + L"missing.txt", box.path(), UsersSid));
  // the root itself, with nothing looked at above it
  EXPECT_TRUE(GrantModifyInPlace(box.path(), box.path(), UsersSid, &why)) << WideToUtf8(why);
  // A file outside the root is checked below its own folder.
  CreateDirectoryW((box.path() + L"fora").c_str(), nullptr);
  WriteFileBytes(box.path() + L"fora\\b.txt", "b", 1);
  EXPECT_TRUE(GrantModifyInPlace(box.path() + L"fora\\b.txt", box.path() + L"pasta", UsersSid, &why))
      << WideToUtf8(why);

  // Many paths under one root, the root named by its short form as a run
  // may name the destination: the root itself, a file in it and a folder.
  CreateDirectoryW((box.path() + L"Pasta Longa").c_str(), nullptr);
  CreateDirectoryW((box.path() + L"Pasta Longa\\Sub Pasta").c_str(), nullptr);
  WriteFileBytes(box.path() + L"Pasta Longa\\Sub Pasta\\c.txt", "c", 1);
  wchar_t shortForm[MAX_PATH] = {};
  ASSERT_NE(GetShortPathNameW((box.path() + L"Pasta Longa").c_str(), shortForm, MAX_PATH), 0u);
  const std::wstring shortRoot = shortForm;
  EXPECT_NE(shortRoot.find(L'~'), std::wstring::npos) << WideToUtf8(shortRoot);
  {
    TInPlaceGrant grant(shortRoot, UsersSid);
    for (const std::wstring& path : {shortRoot + L"\\Sub Pasta\\c.txt", shortRoot + L"\\Sub Pasta", shortRoot}) {
      why.clear();
      EXPECT_TRUE(grant.Grant(path, &why)) << WideToUtf8(path) << ": " << WideToUtf8(why);
    }
  }

  // "system" stands for a file of the system: a second name for it in the
  // folder is refused.
  CreateDirectoryW((box.path() + L"sys").c_str(), nullptr);
  const std::wstring system = box.path() + L"sys\\system.dat";
  WriteFileBytes(system, "s", 1);
  ASSERT_TRUE(CreateHardLinkW((box.path() + L"planted.dat").c_str(), system.c_str(), nullptr)) << GetLastError();
  why.clear();
  EXPECT_FALSE(GrantModifyInPlace(box.path() + L"planted.dat", box.path(), UsersSid, &why));
  EXPECT_EQ(why, box.path() + L"planted.dat has more than one name");

  // A folder link on the way to the file.
  const std::wstring link = box.path() + L"atalho";
  if (!CreateSymbolicLinkW(link.c_str(), (box.path() + L"sys").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !FileExists(link + L"\\system.dat"))
    GTEST_SKIP() << "no directory links here (error " << GetLastError() << ")";
  why.clear();
  EXPECT_FALSE(GrantModifyInPlace(link + L"\\system.dat", box.path(), UsersSid, &why));
  EXPECT_EQ(why.rfind(link + L"\\system.dat leads to ", 0), 0u) << WideToUtf8(why);
  // and the link itself, also as the root
  why.clear();
  EXPECT_FALSE(GrantModifyInPlace(link, box.path(), UsersSid, &why));
  EXPECT_EQ(why, link + L" is a link");
  why.clear();
  EXPECT_FALSE(GrantModifyInPlace(link + L"\\system.dat", link, UsersSid, &why));
  EXPECT_EQ(why, link + L" is a link");
  // A link above the root (a folder an administrator linked) is taken.
  CreateDirectoryW((box.path() + L"sys\\sub").c_str(), nullptr);
  WriteFileBytes(box.path() + L"sys\\sub\\c.txt", "c", 1);
  EXPECT_TRUE(GrantModifyInPlace(link + L"\\sub\\c.txt", link + L"\\sub", UsersSid, &why)) << WideToUtf8(why);
}

TEST(CanWriteToFolder, ProbesWithoutLeavingFiles) {
  Sandbox box;
  EXPECT_TRUE(CanWriteToFolder(box.path()));
  EXPECT_TRUE(CanWriteToFolder(ExcludeTrailingBackslash(box.path())));
  EXPECT_EQ(FileCount(box.path()), 0u);
  EXPECT_FALSE(CanWriteToFolder(box.path() + L"missing"));
}

TEST(CreateShortcut, LinkReadsBackThroughTheShell) {
  Sandbox box;
  std::wstring target = box.path() + L"App.exe";
  WriteFileBytes(target, "MZ", 2);
  struct Case {
    std::wstring link, args;
  } cases[] = {{box.path() + L"Quarix App.lnk", L"/banco \"C:\\Dados\""},
               {box.path() + L"Sem argumentos.lnk", L""}};
  for (const auto& c : cases) {
    EXPECT_EQ(CreateShortcut(target, c.link, box.path(), L"Descrição do atalho", c.args), c.link);
    ASSERT_TRUE(FileExists(c.link));
    ComPtr<IShellLinkW> link;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IShellLinkW, link.put_void()));
    ComPtr<IPersistFile> file;
    ASSERT_HRESULT_SUCCEEDED(link.As(file));
    ASSERT_HRESULT_SUCCEEDED(file->Load(c.link.c_str(), STGM_READ));
    wchar_t buf[1024];
    ASSERT_HRESULT_SUCCEEDED(link->GetPath(buf, 1024, nullptr, 0));
    EXPECT_TRUE(SameText(buf, target)) << WideToUtf8(buf);
    ASSERT_HRESULT_SUCCEEDED(link->GetArguments(buf, 1024));
    EXPECT_EQ(std::wstring(buf), c.args);
    ASSERT_HRESULT_SUCCEEDED(link->GetDescription(buf, 1024));
    EXPECT_EQ(std::wstring(buf), L"Descrição do atalho");
    ASSERT_HRESULT_SUCCEEDED(link->GetWorkingDirectory(buf, 1024));
    EXPECT_TRUE(SameText(IncludeTrailingBackslash(buf), box.path())) << WideToUtf8(buf);
  }
  EXPECT_EQ(ShortcutErrorText(L"C:\\P\\App.exe", L"Access is denied."),
            L"Erro ao criar atalho para App.exe. Erro: Access is denied.");
}

TEST(CreateShortcut, FailedSaveIsShownAndNotRaised) {
  Sandbox box;
  std::wstring target = box.path() + L"App.exe";
  std::wstring link = box.path() + L"falta\\Atalho.lnk";
  ui::testing::UiDriver driver;
  driver.When(L"Erro ao criar atalho para App.exe. Erro: ")
      .Expect([](ui::testing::WindowView& w) {
        EXPECT_NE(w.AllText().find(L"Erro ao criar atalho para App.exe. Erro: "),
                  std::wstring::npos);
      })
      .Press(L"OK");
  EXPECT_EQ(CreateShortcut(target, link, box.path(), L"x", L""), link);
  driver.Verify();
  EXPECT_FALSE(FileExists(link));
}

TEST(FileVersion, FourNumbersFromTheFixedVersion) {
  std::wstring here = ModuleFolder();
  EXPECT_EQ(GetFileVersionText(here + L"versioned_probe.dll"), L"6.3.1.17910");
  std::wstring ten = GetFileVersionText(here + L"versioned_probe10.dll");
  EXPECT_EQ(ten, L"10.0.19041.1");
  EXPECT_LT(ten, std::wstring(L"2.1"));  // compared as text, as callers do
  struct Case { std::wstring path, name; } bad[] = {
      {here + L"nao_existe.dll", L"nao_existe.dll"},
      {here + L"CTestTestfile.cmake", L"CTestTestfile.cmake"},
  };
  for (const auto& c : bad) {
    try {
      GetFileVersionText(c.path);
      ADD_FAILURE() << "no error for " << WideToUtf8(c.path);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), L"Erro ao buscar informações de versão do arquivo " + c.name + L"!");
    }
  }
}

TEST(Processes, OwnProgramIsListedAndFoundInAnyCase) {
  std::vector<std::wstring> list;
  GetProcessList(list);
  std::wstring self = ModuleFileName();
  bool found = false;
  for (const auto& p : list) found = found || SameText(p, self);
  EXPECT_TRUE(found) << "own path missing from " << list.size() << " processes";
  EXPECT_TRUE(IsProcessRunning(UpperCase(ExtractFileName(self))));
  EXPECT_FALSE(IsProcessRunning(L"qrx_nenhum_processo.exe"));
}

TEST(RunAndWait, ExitCodeOrStartError) {
  EXPECT_EQ(RunAndWait(L"cmd.exe /c exit 3", SW_HIDE), 3u);
  EXPECT_EQ(RunAndWait(L"cmd.exe /c exit 0", SW_HIDE), 0u);
  EXPECT_EQ(RunAndWait(L"qrx_programa_inexistente.exe /x", SW_HIDE),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

namespace {
const wchar_t* const kReleaseEvent = L"QRXRunAndWaitRelease";
LRESULT CALLBACK ReleaseOnMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP + 7) {
    unique_handle ev(OpenEventW(EVENT_MODIFY_STATE, FALSE, kReleaseEvent));
    if (ev) SetEvent(ev.get());
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}
}  // namespace

TEST(RunAndWait, MessagesFlowWhileWaiting) {
  // The child waits for an event that only a window message handler of this
  // thread sets: RunAndWait returns only if it dispatches messages meanwhile.
  unique_handle ev(CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent));
  WNDCLASSW wc{};
  wc.lpfnWndProc = ReleaseOnMessage;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QRXWaitProbe";
  RegisterClassW(&wc);
  HWND w = CreateWindowW(L"QRXWaitProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(w, nullptr);
  PostMessageW(w, WM_APP + 7, 0, 0);
  std::wstring child = L"\"" + ModuleFolder() + L"wait_event.exe\" " + kReleaseEvent;
  EXPECT_EQ(RunAndWait(child, SW_HIDE), 7u);
  DestroyWindow(w);
}

namespace {
UINT g_flags = 0;
int g_calls = 0;
BOOL g_answer = TRUE;
BOOL WINAPI FakeExitWindows(UINT flags, DWORD) {
  g_flags = flags;
  ++g_calls;
  return g_answer;
}

bool ShutdownPrivilegeEnabled() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  unique_handle token(raw);
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &luid)) return false;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token.get(), TokenPrivileges, buf.data(), size, &size)) return false;
  auto* tp = reinterpret_cast<TOKEN_PRIVILEGES*>(buf.data());
  for (DWORD i = 0; i < tp->PrivilegeCount; ++i) {
    if (tp->Privileges[i].Luid.LowPart == luid.LowPart &&
        tp->Privileges[i].Luid.HighPart == luid.HighPart) {
      return (tp->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return false;
}
}  // namespace

TEST(RestartWindows, EnablesShutdownPrivilegeAndPassesTheFlags) {
  // Never the real call here: the fake takes it.
  g_answer = TRUE;
  EXPECT_TRUE(RestartWindows(EWX_REBOOT | EWX_FORCE, FakeExitWindows));
  EXPECT_EQ(g_flags, static_cast<UINT>(EWX_REBOOT | EWX_FORCE));
  EXPECT_TRUE(ShutdownPrivilegeEnabled());
  g_answer = FALSE;
  EXPECT_FALSE(RestartWindows(EWX_REBOOT, FakeExitWindows));
  EXPECT_EQ(g_calls, 2);
}

TEST(ErrorTexts, SystemTextWithEightHexDigits) {
  EXPECT_EQ(ErrorTextWithCode(5), SysErrorMessage(5) + L" ($00000005)");
  EXPECT_EQ(ErrorTextWithCode(0x80070002u), SysErrorMessage(0x80070002u) + L" ($80070002)");
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastErrorText(), SysErrorMessage(2));
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastErrorTextWithCode(), SysErrorMessage(2) + L" ($00000002)");
  EXPECT_FALSE(SysErrorMessage(2).empty());
}

TEST(TextHelpers, ScaleSplitPositionsCountsAndRemoval) {
  struct Scale { double in, out; const wchar_t* unit; } scales[] = {
      {0, 0, L"b"}, {1024, 1024, L"b"}, {1536, 1.5, L"kb"}, {1048576, 1024, L"kb"},
      {1048577, 1048577 / 1048576.0, L"mb"}, {5.0 * 1024 * 1024 * 1024 * 1024, 5120, L"gb"},
  };
  for (const auto& s : scales) {
    double v = s.in;
    EXPECT_EQ(ScaleSize(v), s.unit) << s.in;
    EXPECT_DOUBLE_EQ(v, s.out) << s.in;
  }
  using V = std::vector<std::wstring>;
  EXPECT_EQ(SplitText(L"a;b;;c", L';'), (V{L"a", L"b", L"", L"c"}));
  EXPECT_EQ(SplitText(L"", L';'), (V{L""}));
  EXPECT_EQ(SplitText(L";", L';'), (V{L"", L""}));
  EXPECT_EQ(SplitText(L"abc", L';'), (V{L"abc"}));

  EXPECT_EQ(LastCharPos(L"Quarix\\Sistema", L'\\'), 7);
  EXPECT_EQ(LastCharPos(L"a\\b\\", L'\\'), 4);
  EXPECT_EQ(LastCharPos(L"abc", L'\\'), -1);
  EXPECT_EQ(LastCharPos(L"", L'\\'), -1);

  EXPECT_EQ(CountChar(L"a;b;;c", L';'), 3);
  EXPECT_EQ(CountChar(L"", L';'), 0);

  CharSet set = MakeCharSet("/:*?\"<>|");
  EXPECT_EQ(RemoveChars(std::wstring_view(L"a/b:c*?\"d<e>f|g"), set), L"abcdefg");
  // A character above 255 whose low byte is in the set stays.
  std::wstring wide = L"x\u012Fy";  // 0x12F: low byte 0x2F is '/'
  EXPECT_EQ(RemoveChars(std::wstring_view(wide), set), wide);
  EXPECT_EQ(RemoveChars(std::string_view("a/b"), set), "ab");
  CharSet high;
  high.set(0xE7);  // ç
  EXPECT_EQ(RemoveChars(std::wstring_view(L"açaí"), high), L"aaí");
}

TEST(TextHelpers, ExpandEnvVarsAndDateTimes) {
  SetEnvironmentVariableW(L"QRX_TEST_VAR", L"valor");
  EXPECT_EQ(ExpandEnvVars(L"%QRX_TEST_VAR%\\x"), L"valor\\x");
  EXPECT_EQ(ExpandEnvVars(L"%QRX_NAO_DEFINIDA%"), L"%QRX_NAO_DEFINIDA%");
  EXPECT_EQ(ExpandEnvVars(L""), L"");
  SetEnvironmentVariableW(L"QRX_TEST_VAR", nullptr);

  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 15;
  st.wHour = 14;
  st.wMinute = 30;
  st.wSecond = 5;
  FILETIME local{}, expected{};
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, &expected);
  FILETIME got = DateTimeToUtcFileTime(st);
  EXPECT_EQ(CompareFileTime(&got, &expected), 0);
  // 2024-03-15 14:30:05 as a toolkit date-time value.
  double dt = 45366.0 + (14 * 3600 + 30 * 60 + 5) / 86400.0;
  got = DateTimeToUtcFileTime(dt);
  EXPECT_EQ(CompareFileTime(&got, &expected), 0);
}

TEST(TextHelpers, FitTextShortensFromTheMiddle) {
  auto tenPerChar = [](const std::wstring& s) { return static_cast<int>(s.size()) * 10; };
  EXPECT_EQ(FitTextToWidth(L"abcdefghij", 100, tenPerChar), L"abcdefghij");
  EXPECT_EQ(FitTextToWidth(L"abcdefghij", 80, tenPerChar), L"ab...hij");
  // Narrower than "..." itself: the text goes and the loop still ends.
  EXPECT_EQ(FitTextToWidth(L"abcdef", 20, tenPerChar), L"...");
  EXPECT_EQ(FitTextToWidth(L"", 0, tenPerChar), L"");

  ui::TForm form;
  auto* label = form.Add<ui::TLabel>();
  label->SetBounds(8, 8, 120, 20);
  std::wstring longText = L"C:\\Arquivos de Programas\\Quarix\\Sistema\\Dados\\arquivo_grande.zip";
  FitLabelText(*label, longText);
  std::wstring shown = label->Caption();
  EXPECT_NE(shown.find(L"..."), std::wstring::npos) << WideToUtf8(shown);
  EXPECT_LT(shown.size(), longText.size());
  EXPECT_EQ(shown.substr(0, 3), longText.substr(0, 3));
  FitLabelText(*label, L"curto");
  EXPECT_EQ(label->Caption(), L"curto");
}

TEST(TextHelpers, NewTempFileNameIsFreeAndCarriesTheExtension) {
  std::wstring a = NewTempFileName(L"qrx", L".zip");
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  EXPECT_EQ(ExtractFilePath(a), std::wstring(temp));
  EXPECT_EQ(ExtractFileExt(a), L".zip");
  EXPECT_EQ(ExtractFileName(a).substr(0, 3), L"qrx");
  EXPECT_FALSE(FileExists(a));
  EXPECT_FALSE(FileExists(ChangeFileExt(a, L".tmp")));
}

namespace {
HHOOK g_hook = nullptr;
WPARAM g_button = IDOK;
LRESULT CALLBACK AnswerBrowse(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    HWND w = reinterpret_cast<HWND>(wp);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (wcscmp(cls, L"#32770") == 0) PostMessageW(w, WM_COMMAND, g_button, 0);
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}
}  // namespace

TEST(BrowseForFolder, OpensAtTheStartFolderAndReturnsTheChoice) {
  Sandbox box;
  std::wstring start = ExcludeTrailingBackslash(box.path());
  g_hook = SetWindowsHookExW(WH_CBT, AnswerBrowse, nullptr, GetCurrentThreadId());
  ASSERT_NE(g_hook, nullptr);
  g_button = IDCANCEL;
  std::wstring folder = start;
  EXPECT_FALSE(BrowseForFolder(L"Escolha a pasta", L"", folder));
  EXPECT_EQ(folder, start);
  g_button = IDOK;
  EXPECT_TRUE(BrowseForFolder(L"Escolha a pasta", L"", folder));
  EXPECT_TRUE(SameText(ExcludeTrailingBackslash(folder), start)) << WideToUtf8(folder);
  UnhookWindowsHookEx(g_hook);
}
