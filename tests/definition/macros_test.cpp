#include <gtest/gtest.h>

#include <map>

#include "definition/InstallConsts.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "support/RelativeFiles.h"
#include "support/UserProfile.h"
#include "TestFiles.h"

using namespace qrx;
using qrx::test::TempDir;

namespace {

std::wstring Short(const std::wstring& path) {
  wchar_t buf[1024];
  DWORD n = GetShortPathNameW(path.c_str(), buf, 1024);
  return n == 0 || n >= 1024 ? path : std::wstring(buf, n);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// Sets an environment variable for one scope and puts back what was there.
class RestoredEnv {
 public:
  RestoredEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[2048] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
    had_ = n > 0 && n < 2048;
    if (had_) old_.assign(buffer, n);
    SetEnvironmentVariableW(name, value);
  }
  ~RestoredEnv() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

// Installs the two wizard providers for one scope.
class ScopedProviders {
 public:
  ScopedProviders(std::wstring install, std::wstring menu) {
    SetInstallPathProvider([install] { return install; });
    SetProgramMenuPathProvider([menu] { return menu; });
  }
  ~ScopedProviders() {
    SetInstallPathProvider(nullptr);
    SetProgramMenuPathProvider(nullptr);
  }
};

}  // namespace

TEST(MacroText, ExpansionTable) {
  std::map<std::wstring, std::wstring> values = {
      {L"A", L"va"},       {L"B", L"vb"},   {L"", L"<empty>"},
      {L"N", L"[A]\\n"},   {L"S", L"x[S]"}, {L"LOW", L"Keep Case"},
  };
  auto resolve = [&](const std::wstring& name) {
    auto it = values.find(name);
    return it == values.end() ? std::wstring() : it->second;
  };
  struct Case {
    const wchar_t* text;
    const wchar_t* want;
  } cases[] = {
      {L"", L""},
      {L"NO MACRO", L"NO MACRO"},
      {L"[A]\\X", L"va\\X"},
      {L"[A][B]", L"vavb"},
      {L"P[A]Q[B]R", L"PvaQvbR"},
      {L"[A", L"va"},               // no ']': the name runs to the end
      {L"X[", L"X<empty>"},         // '[' at the end: the empty name
      {L"[UNKNOWN]\\X", L"\\X"},    // unknown macro: empty value
      {L"A]B", L"A]B"},             // a lone ']' stays
      {L"[N]", L"va\\n"},           // a value holding a macro is expanded in turn
      {L"[LOW]\\D", L"Keep Case\\D"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandMacroText(c.text, resolve), c.want) << c.text;

  // A value that leads back to its own macro stops after a bounded number of rounds.
  std::wstring loop = ExpandMacroText(L"[S]", resolve);
  EXPECT_NE(loop.find(L"[S]"), std::wstring::npos);
  EXPECT_LT(loop.size(), 200u);
}

TEST(MacroText, UpperCasingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiUpperCase(L"[installpath]\\dados ção"), L"[INSTALLPATH]\\DADOS çãO");
}

TEST(MacroText, ClimbTable) {
  struct Case {
    const wchar_t* value;
    int levels;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\A\\B\\", 0, L"C:\\A\\B"}, {L"C:\\A\\B", 1, L"C:\\A"}, {L"C:\\A\\B\\", 1, L"C:\\A"},
      {L"C:\\A\\B", 2, L"C:"},         {L"C:\\A\\B", 3, L""},     {L"X", 1, L""},
      {L"", 2, L""},                   {L"\\\\srv\\share\\d", 1, L"\\\\srv\\share"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClimbFolderLevels(c.value, c.levels), c.want) << c.value;
}

TEST(RegistryValueText, PercentMacroTable) {
  auto folder = [](std::uint8_t n) { return L"F" + std::to_wstring(n) + L"\\"; };
  struct Case {
    const wchar_t* text;
    const wchar_t* want;
  } cases[] = {
      {L"%1%Dados;%4%", L"F1\\Dados;F4\\"},
      {L"sem macro", L"sem macro"},
      {L"100%", L"100"},             // a '%' without partner is removed
      {L"%x%a", L"a"},               // not a number: 0, the empty folder
      {L"%0%a", L"a"},
      {L"%%", L""},
      {L"a%1%b%", L"aF1\\b"},
      {L"%1%%4%", L"F1\\F4\\"},
      {L"<%2%>", L"<F2\\>"},
      {L"%$9%", L"F9\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandRegistryValueText(c.text, folder), c.want) << c.text;
  // An inserted folder is not searched again.
  auto tricky = [](std::uint8_t) { return std::wstring(L"C:\\%4%\\"); };
  EXPECT_EQ(ExpandRegistryValueText(L"%2%x", tricky), L"C:\\%4%\\x");
}

TEST(FileTypePath, KindsWithoutFolderAndSystemFolders) {
  for (int kind : {0, 10, 42, 255}) EXPECT_EQ(GetFileTypePath(static_cast<std::uint8_t>(kind), L"x"), L"");
  EXPECT_EQ(GetFileTypePath(ftProgramFiles, L""),
            IncludeTrailingBackslash(Short(ExcludeTrailingBackslash(GetSpecialFolder(sfProgramFiles)))));
  EXPECT_EQ(GetFileTypePath(ftWindows, L""),
            IncludeTrailingBackslash(Short(ExcludeTrailingBackslash(GetSpecialFolder(sfWindows)))));
  // No wizard in this process: both providers give nothing.
  EXPECT_EQ(GetFileTypePath(ftProgram, L""), L"");
  EXPECT_EQ(GetFileTypePath(ftProgramMenu, L""), L"");
  // A text without any '[' is only upper-cased (and ends with '\').
  EXPECT_EQ(GetFileTypePath(ftFree, L"c:\\nao\\existe"), L"C:\\NAO\\EXISTE\\");
}

TEST(FileTypePath, InstallPathMacroWithTheWizardFolders) {
  TempDir dir;
  std::wstring dest = dir.path() + L"Sistemas App";
  CreateDirectoryW(dest.c_str(), nullptr);
  ScopedProviders providers(dest, dir.path() + L"Menu");
  std::wstring shortDest = Short(dest);
  EXPECT_EQ(GetFileTypePath(ftProgram, L""), shortDest + L"\\");
  EXPECT_EQ(GetFileTypePath(ftProgramMenu, L""), dir.path() + L"Menu\\");  // not there yet
  EXPECT_EQ(GetFileTypePath(ftFree, L"[INSTALLPATH]\\Dados"), shortDest + L"\\DADOS\\");
  CreateDirectoryW((dest + L"\\DADOS").c_str(), nullptr);
  EXPECT_EQ(GetFileTypePath(ftFree, L"[installpath]\\dados"),
            Short(shortDest + L"\\DADOS") + L"\\");
  EXPECT_EQ(GetFileTypePath(ftFree, L"[-INSTALLPATH]\\Comum"),
            ExtractFilePath(shortDest) + L"COMUM\\");
}

TEST(FileTypePath, LevelsUpEnvironmentAndUnknownNames) {
  std::wstring system = ExcludeTrailingBackslash(Short(ExcludeTrailingBackslash(GetSpecialFolder(sfSystem))));
  std::wstring twoUp = ClimbFolderLevels(system, 2);
  EXPECT_EQ(GetFileTypePath(ftFree, L"[--SYSTEM]"), twoUp + L"\\");  // the drive's root
  EXPECT_EQ(GetMacroValue(L"--SYSTEM"), twoUp);

  wchar_t windir[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"WINDIR", windir, MAX_PATH), 0u);
  std::wstring wantTemp = std::wstring(windir) + L"\\TEMP";
  EXPECT_EQ(GetFileTypePath(ftFree, L"[WINDIR]\\Temp"),
            (DirectoryExists(wantTemp) ? Short(wantTemp) : wantTemp) + L"\\");
  EXPECT_EQ(GetFileTypePath(ftFree, L"[NOSUCHVAR_QRX]\\X"), L"\\X\\");

  // Without a wizard, [INSTALLPATH] falls back to the environment variable.
  EXPECT_EQ(GetFileTypePath(ftFree, L"[INSTALLPATH]\\X"), L"\\X\\");
  {
    ScopedEnv env(L"INSTALLPATH", L"C:\\Vindo\\Do\\Ambiente");
    EXPECT_EQ(GetFileTypePath(ftFree, L"[INSTALLPATH]\\X"), L"C:\\Vindo\\Do\\Ambiente\\X\\");
    EXPECT_EQ(GetMacroValue(L"-INSTALLPATH"), L"C:\\Vindo\\Do");
  }
  // A variable whose value leads back to itself does not hang.
  ScopedEnv loop(L"QRXLOOP", L"a[QRXLOOP]");
  std::wstring looped = GetFileTypePath(ftFree, L"[QRXLOOP]");
  EXPECT_EQ(looped.substr(0, 3), L"aaa");
}

// In the elevated copy the [MACRO]s of environment variables take the
// system's folders from the system and the user's values from the launcher,
// never from the copy's own environment; a refused value reads as missing
// and is noted, so the file entry that uses it can be refused.
TEST(FileTypePath, ElevatedCopyTakesNoEnvironmentOfItsOwn) {
  TempDir box;
  const std::wstring windows = ExcludeTrailingBackslash(GetSpecialFolder(sfWindows));
  const std::wstring own = box.path() + L"Propria\\";
  const std::wstring handed = box.path() + L"Entregue";
  RestoredEnv windir(L"WINDIR", L"C:\\Plantada\\Windows");
  RestoredEnv root(L"SYSTEMROOT", L"C:\\Plantada\\Windows");
  RestoredEnv programs(L"PROGRAMFILES", L"C:\\Plantada\\Programas");
  RestoredEnv temp(L"TEMP", L"C:\\Plantada\\Temp");
  ScopedEnv user(L"QRXDADOS", L"C:\\Plantada\\Dados");
  ScopedEnv unknown(L"QRXSOAQUI", L"C:\\Plantada\\Aqui");
  // Without the hand-over the environment is read (so the planting works).
  EXPECT_EQ(GetMacroValue(L"QRXDADOS"), L"C:\\Plantada\\Dados");
  EXPECT_EQ(GetMacroValue(L"WINDIR"), L"C:\\Plantada\\Windows");
  profile::UseHandedOver({{L"env:QRXDADOS", handed},
                          {L"env:QRXHOSTIL", GetSpecialFolder(sfSystem) + L"Hostil"},
                          {L"folder:DESKTOP", handed + L"\\Mesa"}},
                         ProcessUserSid(), own);
  struct Drop {
    ~Drop() { profile::DropHandedOver(); }
  } drop;
  EXPECT_TRUE(SameText(GetMacroValue(L"WINDIR"), windows));
  EXPECT_TRUE(SameText(GetMacroValue(L"SYSTEMROOT"), windows));
  EXPECT_EQ(GetMacroValue(L"PROGRAMFILES").find(L"Plantada"), std::wstring::npos);
  EXPECT_FALSE(GetMacroValue(L"PROGRAMFILES").empty());
  EXPECT_EQ(GetMacroValue(L"QRXDADOS"), handed);
  EXPECT_EQ(GetMacroValue(L"QRXSOAQUI"), L"");
  EXPECT_EQ(GetMacroValue(L"TEMP"), ExcludeTrailingBackslash(own));
  EXPECT_EQ(GetMacroValue(L"TMP"), ExcludeTrailingBackslash(own));
  EXPECT_EQ(GetFileTypePath(ftFree, L"[QRXDADOS]\\Perfil"), handed + L"\\PERFIL\\");
  EXPECT_EQ(GetFileTypePath(ftDesktop, L""), handed + L"\\Mesa\\");
  {
    profile::TConsulted consulted;
    EXPECT_EQ(GetFileTypePath(ftFree, L"[QRXDADOS]\\X"), handed + L"\\X\\");
    EXPECT_EQ(consulted.Refused(), L"");
  }
  profile::TConsulted consulted;
  EXPECT_EQ(GetFileTypePath(ftFree, L"[QRXHOSTIL]\\X"), L"\\X\\");
  EXPECT_NE(consulted.Refused().find(L"entregue como %QRXHOSTIL%"), std::wstring::npos)
      << WideToUtf8(consulted.Refused());
}

// The database server folder reads the machine's registration (64-bit view);
// the test writes its own values inside the test prefix and puts back what was there.
class DatabaseFolder : public testing::Test {
 protected:
  static constexpr const wchar_t* kFirebird = L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances";
  static constexpr const wchar_t* kInterbase = L"SOFTWARE\\Borland\\Interbase\\CurrentVersion";

  void SetUp() override {
    for (const wchar_t* k : {kFirebird, kInterbase}) {
      HKEY h;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k, 0, KEY_READ | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS) {
        RegCloseKey(h);
        GTEST_SKIP() << "the prefix has a database server registration of its own";
      }
    }
  }
  void TearDown() override {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kFirebird, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project\\Firebird Server", KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project", KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInterbase, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Borland\\Interbase", KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Borland", KEY_WOW64_64KEY, 0);
  }
  static void Set(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(h);
  }
};

TEST_F(DatabaseFolder, FirebirdThenInterbaseThenProgramFiles) {
  TempDir dir;
  std::wstring fb = dir.path() + L"Firebird_3_0\\";
  std::wstring ib = dir.path() + L"Interbase";
  CreateDirectoryW(fb.c_str(), nullptr);
  CreateDirectoryW((fb + L"bin").c_str(), nullptr);
  CreateDirectoryW(ib.c_str(), nullptr);

  EXPECT_EQ(GetMacroValue(L"IBINSTALLPATH"),
            ExcludeTrailingBackslash(GetSpecialFolder(sfProgramFiles)) + L"\\Firebird");

  Set(kInterbase, L"RootDirectory", ib);
  EXPECT_EQ(GetMacroValue(L"IBINSTALLPATH"), ib);
  Set(kFirebird, L"DefaultInstance", dir.path() + L"Nao_Existe\\");
  EXPECT_EQ(GetMacroValue(L"IBINSTALLPATH"), ib);  // a registered folder that is gone is skipped
  Set(kFirebird, L"DefaultInstance", fb);
  EXPECT_EQ(GetMacroValue(L"IBINSTALLPATH"), ExcludeTrailingBackslash(fb));
  EXPECT_EQ(GetFileTypePath(ftFree, L"[IBINSTALLPATH]\\bin"), Short(fb + L"BIN") + L"\\");
}
