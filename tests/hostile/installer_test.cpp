// A real installer (the kit's QRXInstaller.exe, packed the way QRXPack packs
// it) whose package was damaged after packing: its member data, its central
// directory or its end record. Started as a user starts it, it shows the
// damaged-package message (the launcher at start, or the elevated copy as
// soon as its check of the package's files finds the damage, while the first
// page is up), ends, writes nothing into the program files folder and leaves
// nothing in its temp folder but its install log.
#include <gtest/gtest.h>

#include <algorithm>

#include "ArchiveTestUtil.h"
#include "PackBuilder.h"
#include "PackRun.h"
#include "QRXSettings.h"
#include "WizardRemote.h"
#include "archive/SevenZip.h"
#include "support/Handles.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using test::ScratchFolder;

std::wstring KitInstaller() { return test::Kit() + L"QRXInstaller.exe"; }

// Every name below a folder, folders included (relative, '\' separators).
std::vector<std::wstring> Entries(const std::wstring& folder, const std::wstring& rel = L"") {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW fd;
  unique_find h(FindFirstFileW((folder + rel + L"*").c_str(), &fd));
  if (!h) return out;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back(rel + name);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      auto inner = Entries(folder, rel + name + L"\\");
      out.insert(out.end(), inner.begin(), inner.end());
    }
  } while (FindNextFileW(h.get(), &fd));
  return out;
}

std::wstring EnvText(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

std::string Joined(const std::vector<std::wstring>& v) {
  std::wstring all;
  for (const auto& s : v) all += s + L"\n";
  return WideToUtf8(all);
}

struct TDamage {
  const char* name;
  void (*apply)(std::vector<std::uint8_t>&);
};

size_t Find(const std::vector<std::uint8_t>& z, std::uint8_t a, std::uint8_t b) {
  for (size_t i = z.size() >= 4 ? z.size() - 4 : 0; i > 0; --i)
    if (z[i] == 'P' && z[i + 1] == 'K' && z[i + 2] == a && z[i + 3] == b) return i;
  return 0;
}

// Damage that 7-Zip cannot read around (it rebuilds a lost end record or
// central directory from the local headers when the data is intact).
const TDamage kDamages[] = {
    {"member data", [](std::vector<std::uint8_t>& z) {
       for (size_t i = 200; i < 260 && i < z.size(); ++i) z[i] ^= 0x5A;
     }},
    {"cut in the middle", [](std::vector<std::uint8_t>& z) { z.resize(z.size() / 2); }},
    {"headers", [](std::vector<std::uint8_t>& z) {
       size_t end = Find(z, 5, 6);
       for (size_t i = 0; i < 4; ++i) z[i] = 0, z[end + i] = 0;
     }},
};

TEST(DamagedPackage, RealInstallerShowsTheMessageWritesNothingAndLeavesNothingBehind) {
  if (!archive::CurrentLibrary()) pack::LoadEmbeddedArchiveLibrary();
  for (const TDamage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    ScratchFolder box;
    const std::wstring tag = NewGuidText().substr(0, 8);
    const std::wstring nome = L"Quarix Hostil " + tag, pasta = L"Quarix\\Hostil " + tag;
    std::wstring product = test::MakeFolder(box / L"produto");
    std::wstring ini = L"\xFEFF[Instalação]\r\nNome=" + nome + L"\r\nPasta=" + pasta +
                       L"\r\n[Arquivos]\r\ndados.txt=1;;1;1;0\r\n";
    WriteFileBytes(product + L"Install.ini", ini.data(), ini.size() * sizeof(wchar_t));
    test::WriteText(product + L"dados.txt", std::string(100000, 'd'));
    pack::BuildPackageZip(product, box / L"Data.zip", settings::PackagePassword);
    std::vector<std::uint8_t> zip = ReadFileBytes(box / L"Data.zip");
    damage.apply(zip);
    WriteFileBytes(box / L"Data.zip", zip.data(), zip.size());
    const std::wstring setup = box / L"Setup.exe";
    pack::WritePackageResource(KitInstaller(), setup, box / L"Data.zip");

    // The installer's own temp folder, to see what it leaves behind.
    std::wstring temp = test::MakeFolder(box / L"temp");
    std::wstring oldTmp = EnvText(L"TMP"), oldTemp = EnvText(L"TEMP");
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + setup + L"\"";
    BOOL started = CreateProcessW(setup.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"TMP", oldTmp.empty() ? nullptr : oldTmp.c_str());
    SetEnvironmentVariableW(L"TEMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
    ASSERT_TRUE(started) << WideToUtf8(SysErrorMessage(GetLastError()));
    unique_handle process(pi.hProcess), thread(pi.hThread);

    // Its message, answered as a user answers it. The launcher shows it, or
    // its elevated copy (another process of the same program).
    const std::wstring message = L"Erro ao extrair dados da instalação.";
    HWND shownBox = remote::WaitWindow([&](HWND h) {
      return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0 ||
             (remote::ShowsText(h, message) && remote::ShowsText(h, L"Operação encerrada!"));
    }, std::chrono::seconds(120));
    bool shown = shownBox && WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0;
    EXPECT_TRUE(shown) << "the installer ended without the damaged-package message";
    if (shown) {
      EXPECT_TRUE(remote::ShowsText(shownBox, L"Operação encerrada!"));
      EXPECT_TRUE(remote::Press(shownBox, L"OK"));
    }
    if (WaitForSingleObject(process.get(), shown ? 120000 : 0) != WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 99);
      WaitForSingleObject(process.get(), 10000);
      ADD_FAILURE() << "the installer did not end";
    }
    // An elevated copy that a missed damage let go on: its wizard names the product.
    for (HWND h : remote::TopWindows()) {
      if (remote::WindowText(h).find(nome) == std::wstring::npos) continue;
      ADD_FAILURE() << "the installer went on to its wizard";
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, remote::ProcessOf(h))) {
        TerminateProcess(p, 1);
        WaitForSingleObject(p, 10000);
        CloseHandle(p);
      }
    }
    // Only the run's install log stays: "<name> <date time>.log", named after
    // the program ("Setup") or, once Install.ini was read, after the product.
    std::vector<std::wstring> left = Entries(temp);
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const std::wstring& e) {
                                return (StartsText(L"Setup ", e) || StartsText(nome + L" ", e)) && EndsText(L".log", e);
                              }),
               left.end());
    EXPECT_TRUE(left.empty()) << Joined(left);
    for (const wchar_t* folder : {L"ProgramW6432", L"ProgramFiles(x86)", L"ProgramFiles"}) {
      std::wstring root = EnvText(folder);
      if (!root.empty()) {
        EXPECT_FALSE(DirectoryExists(IncludeTrailingBackslash(root) + pasta)) << WideToUtf8(root);
      }
    }
    EXPECT_FALSE(DirectoryExists(GetSpecialFolder(sfProgramFiles) + pasta));
    TQRXRegistry reg;
    EXPECT_FALSE(reg.KeyExists(L"\\Software\\Quarix\\Uninstall\\" + nome));
  }
}

}  // namespace
}  // namespace qrx
