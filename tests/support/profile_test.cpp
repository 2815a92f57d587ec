// The user's folders and environment values as the elevated copy takes them
// from its launcher, and the folders it refuses to write through.
#include <gtest/gtest.h>

#include "../common/Sandbox.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/RelativeFiles.h"
#include "support/Strings.h"
#include "support/UserProfile.h"

using namespace qrx;
namespace pf = qrx::profile;

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

// Hand-over in force for one scope.
struct HandedOver {
  HandedOver(const pf::TValues& values, const std::wstring& ownTemp) {
    pf::UseHandedOver(values, ProcessUserSid(), ownTemp);
  }
  ~HandedOver() { pf::DropHandedOver(); }
};

// A string value of the user's registry planted for one scope.
class PlantedValue {
 public:
  PlantedValue(const std::wstring& key, const std::wstring& name, const std::wstring& value) : key_(key), name_(name) {
    TQRXRegistry reg;
    if (reg.OpenKey(key_, true)) {
      had_ = reg.ValueExists(name_);
      if (had_) old_ = reg.ReadString(name_);
      reg.WriteExpandString(name_, value);
    }
  }
  ~PlantedValue() {
    TQRXRegistry reg;
    if (!reg.OpenKey(key_, false)) return;
    if (had_) {
      reg.WriteExpandString(name_, old_);
    } else {
      reg.DeleteValue(name_);
    }
  }

 private:
  std::wstring key_, name_, old_;
  bool had_ = false;
};

}  // namespace

// What the launcher hands over and what the copy reads back are the same;
// a payload that is not one is refused.
TEST(HandedOverProfile, PayloadRoundTrip) {
  const pf::TValues values = {{L"folder:DESKTOP", L"C:\\Users\\ana\\Área de Trabalho"},
                              {L"env:DADOS", L""},
                              {L"env:QRX", L"C:\\Dados;D:\\Outros"}};
  const auto bytes = pf::Encode(values);
  pf::TValues back;
  ASSERT_TRUE(pf::Decode(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back, values);
  ASSERT_TRUE(pf::Decode(nullptr, 0, back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(pf::Decode(bytes.data(), bytes.size() - 1, back));                 // odd length
  EXPECT_FALSE(pf::Decode(bytes.data(), bytes.size() - sizeof(wchar_t), back));   // last NUL missing
  const std::wstring other = std::wstring(L"outro:X") + L'\0' + L"C:\\" + L'\0';
  EXPECT_FALSE(pf::Decode(reinterpret_cast<const std::uint8_t*>(other.data()), other.size() * 2, back));
}

// A handed-over folder that leads where the run must not write is refused
// with the reason; the user's own places and other local folders are taken.
TEST(HandedOverProfile, RefusedFolders) {
  const std::wstring me = ProcessUserSid();
  ASSERT_FALSE(me.empty());
  const std::wstring profile = Env(L"USERPROFILE");
  ASSERT_FALSE(profile.empty());
  const std::wstring profiles = ExtractFileDir(profile);
  const std::wstring windows = ExcludeTrailingBackslash(GetSpecialFolder(sfWindows));
  const std::wstring system = ExcludeTrailingBackslash(GetSpecialFolder(sfSystem));
  const char* kWindows = "fica na pasta do Windows ou do sistema.";
  const char* kOther = "fica no perfil de outro usuário.";
  const char* kRemote = "fica na rede ou em um dispositivo.";
  const char* kPartial = "não é um caminho completo.";
  struct Case {
    std::wstring value;
    const char* reason;  // nullptr: taken
  } cases[] = {
      {L"", nullptr},
      {L"sim", nullptr},  // no path
      {profile + L"\\Desktop", nullptr},
      {profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", nullptr},
      {L"C:\\Dados\\Area", nullptr},
      {windows, kWindows},
      {windows + L"\\Temp", kWindows},
      {UpperCase(system) + L"\\drivers", kWindows},
      {windows + L"\\Fonts", kWindows},
      {profiles + L"\\OutraPessoa\\Desktop", kOther},
      {profiles, kOther},
      {profiles + L"\\Public\\Desktop", kOther},
      {L"\\\\servidor\\pasta\\Desktop", kRemote},
      {L"//servidor/pasta", kRemote},
      {L"\\\\?\\UNC\\servidor\\pasta", kRemote},
      {L"\\\\.\\PhysicalDrive0", kRemote},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows", kRemote},
      {L"C:Dados", kPartial},
      {L"\\Dados", kPartial},
      {profile + L"\\..\\..\\Windows\\System32", kPartial},
      {L"C:\\Dados\\.\\Area", kPartial},
      {L"C:\\Dados:fluxo", kPartial},
      {L"C:\\Dados\\a|b", "não é um caminho válido."},
  };
  for (const auto& c : cases) {
    const std::string reason = WideToUtf8(pf::Refusal(L"[DESKTOP]", c.value, me));
    if (!c.reason) {
      EXPECT_EQ(reason, "") << WideToUtf8(c.value);
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << WideToUtf8(c.value) << ": " << reason;
    }
  }
  EXPECT_EQ(pf::Refusal(L"%DADOS%", system, me),
            L"A pasta " + system + L", entregue como %DADOS% pelo programa que iniciou a instalação, fica na pasta "
            L"do Windows ou do sistema. A instalação não grava nesse local.");
  // The system's own account has its profile in the Windows folder; a
  // share stays refused for it too.
  EXPECT_EQ(pf::Refusal(L"[DESKTOP]", system + L"\\config\\systemprofile\\Desktop", L"S-1-5-18"), L"");
  EXPECT_NE(pf::Refusal(L"[DESKTOP]", L"\\\\servidor\\pasta", L"S-1-5-18"), L"");
  // An account whose profile the machine does not know has none of its own.
  EXPECT_NE(pf::Refusal(L"[DESKTOP]", profile + L"\\Desktop", L"S-1-5-21-1-2-3-4242"), L"");
}

// With the hand-over in force, the user's folders come from it only and the
// temporary folder is the copy's own, whatever the environment and the
// user's registry say; a refused folder reads as missing and is noted.
TEST(HandedOverProfile, FoldersComeOnlyFromTheLauncher) {
  test::Sandbox box(L"qrx_profile_");
  const std::wstring planted = box.path() + L"Plantada";
  const std::wstring shellFolders = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  PlantedValue desktop(shellFolders, L"Desktop", planted);
  PlantedValue music(shellFolders, L"My Music", planted);
  const std::wstring oldTemp = Env(L"TMP"), oldTemp2 = Env(L"TEMP");
  SetEnvironmentVariableW(L"TMP", planted.c_str());
  SetEnvironmentVariableW(L"TEMP", planted.c_str());
  // What this process's own lookup now gives (so the planting is seen to work).
  EXPECT_EQ(GetSpecialFolder(sfTemp), planted + L"\\");
  const std::wstring handed = Env(L"USERPROFILE") + L"\\Mesa Entregue";
  const std::wstring own = box.path() + L"Propria\\";
  {
    HandedOver scope({{L"folder:DESKTOP", handed}, {L"folder:PROGRAMS", GetSpecialFolder(sfSystem) + L"Menu"}}, own);
    EXPECT_EQ(GetSpecialFolder(sfDesktop), handed + L"\\");
    EXPECT_EQ(GetSpecialFolder(sfTemp), own);
    EXPECT_EQ(GetSpecialFolder(sfMusic), L"\\");  // not handed over
    pf::TConsulted consulted;
    EXPECT_EQ(GetSpecialFolder(sfPrograms), L"\\");
    EXPECT_NE(WideToUtf8(consulted.Refused()).find("fica na pasta do Windows ou do sistema."), std::string::npos);
  }
  SetEnvironmentVariableW(L"TMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
  SetEnvironmentVariableW(L"TEMP", oldTemp2.empty() ? nullptr : oldTemp2.c_str());
}
