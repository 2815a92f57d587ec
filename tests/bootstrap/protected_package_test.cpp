// The elevated copy's protected package folder: its access rules, a fresh
// name on every run, and the unpacking from the program's own package
// (Install.ini and the read-me before anything else, then the rest on a
// worker thread).
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include "../common/Sandbox.h"
#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "bootstrap/ProtectedPackage.h"
#include "support/Exceptions.h"
#include "support/Strings.h"
#include "../../tools/QRXPack/PackBuilder.h"

using namespace qrx;

namespace {

// Wine accepts access lists on files but does not keep them, so what the
// folder gets is checked here as built: the descriptor in memory, entry by
// entry, read back with the security API.
TEST(ProtectedPackage, OnlyAdministratorsAndSystemNothingInherited) {
  unique_local sd = ProtectedFolderSecurity();
  ASSERT_TRUE(sd);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd.get(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  ACL_SIZE_INFORMATION info{};
  ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation));
  ASSERT_EQ(info.AceCount, 2u);
  const WELL_KNOWN_SID_TYPE expected[2] = {WinBuiltinAdministratorsSid, WinLocalSystemSid};
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(expected[i], nullptr, sid, &size));
    EXPECT_TRUE(EqualSid(&allowed->SidStart, sid)) << "entry " << i;
  }
}

TEST(ProtectedPackage, FreshNameEveryTime) {
  test::Sandbox box;
  std::wstring a = CreateProtectedFolder(box.path());
  std::wstring b = CreateProtectedFolder(box.path());
  EXPECT_NE(a, b);
  for (const auto& f : {a, b}) {
    EXPECT_TRUE(StartsText(box.path() + L"QRXPkg_", f)) << WideToUtf8(f);
    EXPECT_EQ(f.back(), L'\\');
    EXPECT_TRUE(DirectoryExists(f));
  }
  EXPECT_FALSE(ProtectedFolderBase().empty());
}

// The carried archive library provided in the sandbox (no download), and
// the product folder packed into the sandbox's Data.zip.
void PackInSandbox(const test::Sandbox& box, const std::wstring& product) {
  ResetArchiveEnvironment();
  ArchiveEnvironment().ProgramFolder = box.path();
  ArchiveEnvironment().SystemFolder = box.path();
  ArchiveEnvironment().DownloadFile = [](const std::wstring&, const std::wstring&, bool, unsigned) { return 1; };
  ASSERT_TRUE(ProvideArchiveLibraryAtStart());
  EnsureArchiveLibrary();
  pack::BuildPackageZip(product, box.path() + L"Data.zip", settings::PackagePassword);
}

// The package of a built installer: Install.ini and the read-me are in the
// folder when Begin returns, every file that no file entry installs once
// WaitReady returns; the files of [Arquivos] stay in the program and are
// written from there straight to the names the run gives; no Data.zip, and
// the folder is gone with the object.
TEST(ProtectedPackage, UnpacksTheProgramsOwnPackage) {
  test::Sandbox box;
  const std::wstring product = box.path() + L"produto\\";
  CreateDirectoryW(product.c_str(), nullptr);
  CreateDirectoryW((product + L"Sub").c_str(), nullptr);
  std::wstring ini = L"\xFEFF[Instalação]\r\nNome=Pacote\r\nReadme=LeiaMe.txt\r\n[Arquivos]\r\na.txt=1;;1;1;0\r\n";
  WriteFileBytes(product + L"Install.ini", ini.data(), ini.size() * sizeof(wchar_t));
  WriteFileBytes(product + L"LeiaMe.txt", "leia", 4);
  WriteFileBytes(product + L"a.txt", "aaa", 3);
  WriteFileBytes(product + L"Sub\\b.txt", "bb", 2);

  ASSERT_NO_FATAL_FAILURE(PackInSandbox(box, product));
  pack::WritePackageResource(ModuleFileName(), box.path() + L"Instalar.exe", box.path() + L"Data.zip");
  HMODULE image = LoadLibraryExW((box.path() + L"Instalar.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);

  std::wstring folder;
  {
    const std::wstring base = box.path() + L"sistema\\";
    CreateDirectoryW(base.c_str(), nullptr);
    TProtectedPackage package(base, image);
    folder = package.Folder();
    package.Begin();
    EXPECT_TRUE(FileExists(folder + L"Install.ini"));
    EXPECT_TRUE(FileExists(folder + L"LeiaMe.txt"));
    package.WaitReady();
    EXPECT_FALSE(FileExists(folder + L"a.txt"));
    EXPECT_EQ(ReadFileBytes(folder + L"Sub\\b.txt").size(), 2u);
    EXPECT_FALSE(FileExists(folder + L"Data.zip"));
    TPackageSource& source = package.Source();
    EXPECT_EQ(source.SizeOf(L"a.txt"), 3);
    EXPECT_EQ(source.SizeOf(L"falta.txt"), -1);
    std::atomic<bool> stop{false};
    std::uint64_t bytes = 0;
    const std::wstring target = box.path() + L"a.txt.novo";
    EXPECT_EQ(source.Write({{L"a.txt", target}}, stop, [&](std::uint64_t n) { bytes += n; }), L"");
    EXPECT_EQ(ReadFileBytes(target).size(), 3u);
    EXPECT_EQ(bytes, 3u);
    // a name that exists already is never written through
    EXPECT_NE(source.Write({{L"a.txt", target}}, stop, nullptr), L"");
  }
  EXPECT_FALSE(DirectoryExists(folder));
  FreeLibrary(image);
  archive::SetCurrentLibrary(nullptr);
  ResetArchiveEnvironment();
}

// A file of [Arquivos] whose data is damaged in the program's package: the
// write from the image says the package is damaged (no retry can read it)
// and leaves no part of the file at the name it was given.
TEST(ProtectedPackage, DamagedDataOfAnInstalledFileSaysThePackageIsDamaged) {
  test::Sandbox box;
  const std::wstring product = box.path() + L"produto\\";
  CreateDirectoryW(product.c_str(), nullptr);
  std::wstring ini = L"\xFEFF[Instalação]\r\nNome=Pacote\r\n[Arquivos]\r\na.txt=1;;1;1;0\r\n";
  WriteFileBytes(product + L"Install.ini", ini.data(), ini.size() * sizeof(wchar_t));
  std::string data;
  for (unsigned i = 0; i < 200000; ++i) data += static_cast<char>((i * 7919u) % 251u);
  WriteFileBytes(product + L"a.txt", data.data(), data.size());

  ASSERT_NO_FATAL_FAILURE(PackInSandbox(box, product));
  // Bytes in the middle of a.txt's data, found by its local header.
  std::vector<std::uint8_t> zip = ReadFileBytes(box.path() + L"Data.zip");
  size_t at = 0;
  for (size_t i = 0; i + 35 < zip.size(); ++i) {
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4 &&
        std::string(zip.begin() + static_cast<std::ptrdiff_t>(i + 30), zip.begin() + static_cast<std::ptrdiff_t>(i + 35)) == "a.txt") {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  const size_t start = at + 30 + (zip[at + 26] | zip[at + 27] << 8) + (zip[at + 28] | zip[at + 29] << 8);
  const size_t packed = zip[at + 18] | zip[at + 19] << 8 | zip[at + 20] << 16 | static_cast<size_t>(zip[at + 21]) << 24;
  for (size_t i = start + packed / 2; i < start + packed / 2 + 16; ++i) zip[i] ^= 0x5A;
  WriteFileBytes(box.path() + L"Data.zip", zip.data(), zip.size());
  pack::WritePackageResource(ModuleFileName(), box.path() + L"Instalar.exe", box.path() + L"Data.zip");
  HMODULE image = LoadLibraryExW((box.path() + L"Instalar.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  {
    const std::wstring base = box.path() + L"sistema\\";
    CreateDirectoryW(base.c_str(), nullptr);
    TProtectedPackage package(base, image);
    package.Begin();
    package.WaitReady();  // the run starts before any check has read the package
    std::atomic<bool> stop{false};
    const std::wstring target = box.path() + L"a.txt.novo";
    EXPECT_THROW(package.Source().Write({{L"a.txt", target}}, stop, nullptr), EPackageDamaged);
    EXPECT_FALSE(FileExists(target));
  }
  FreeLibrary(image);
  archive::SetCurrentLibrary(nullptr);
  ResetArchiveEnvironment();
}

// A program without a package: Begin raises with the reason and leaves no folder.
TEST(ProtectedPackage, NoPackageNoFolder) {
  test::Sandbox box;
  std::wstring folder;
  try {
    TProtectedPackage package(box.path(), GetModuleHandleW(nullptr));
    folder = package.Folder();
    package.Begin();
    ADD_FAILURE() << "no error";
  } catch (const Exception&) {
  }
  EXPECT_FALSE(folder.empty());
  EXPECT_FALSE(DirectoryExists(folder));
}

}  // namespace
