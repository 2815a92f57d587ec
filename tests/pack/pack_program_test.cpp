// The kit as a maker uses it: build/<arch>/kit/QRXPack.exe started as a
// program, with the installer beside it and the download server's files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "PackRun.h"
#include "archive/SevenZip.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using test::ScratchFolder;

using test::HostPath;
using test::Kit;
using test::RunPack;
using test::TRun;
// Folder arguments without a trailing '\': before a closing quote it would
// escape the quote.
std::wstring DemoProduct() { return HostPath(QRX_DEMO_PRODUCT_DIR); }

// Checks that the kit folder holds both executables and that the library on the server passes the
// same identity check the installer applies to a download; on a mismatch the reason returned in
// why is printed.
TEST(Kit, HoldsThePackerTheInstallerAndTheServerFiles) {
  EXPECT_TRUE(FileExists(Kit() + L"QRXPack.exe"));
  EXPECT_TRUE(FileExists(Kit() + L"QRXInstaller.exe"));
  // The download of the library accepts only the module the installer carries.
  std::wstring why;
  EXPECT_TRUE(archive::MatchesLibraryIdentity(Kit() + L"server\\win32\\dlls\\7z.dll",
                                              archive::EmbeddedLibraryIdentity(), &why))
      << WideToUtf8(why);
}

TEST(Kit, PackerWithoutTheThirdArgumentPacksWithTheInstallerBesideIt) {
  ScratchFolder scratch;
  std::wstring setup = scratch / L"Setup.exe";
  // Only the product folder and the output path are passed, so the packer has to find the
  // installer itself; both paths are quoted because they may contain spaces.
  TRun run = RunPack(L"\"" + DemoProduct() + L"\" \"" + setup + L"\"", scratch.Path());
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("written"));
  // Loading as a data file and image resource maps the output only for resource lookup, so none of
  // its code runs.
  HMODULE m = LoadLibraryExW(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr);
  // The package has to sit in an RCDATA resource named ZIPDATA under exactly this language id for
  // the lookup to succeed.
  EXPECT_NE(FindResourceExW(m, RT_RCDATA, L"ZIPDATA", MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN)),
            nullptr);
  // This is reached only when m is non-null, because the ASSERT above returns early.
  FreeLibrary(m);
}

// The same product folder and installer give the same bytes: a package's
// digest (the winget manifest's, a deployment tool's) stays what it was.
TEST(Kit, TwoPacksOfTheSameFolderAreByteEqual) {
  ScratchFolder scratch;
  const std::wstring first = scratch / L"Primeiro.exe", second = scratch / L"Segundo.exe";
  TRun run = RunPack(L"\"" + DemoProduct() + L"\" \"" + first + L"\"", scratch.Path());
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  run = RunPack(L"\"" + DemoProduct() + L"\" \"" + second + L"\"", scratch.Path());
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  const auto a = ReadFileBytes(first), b = ReadFileBytes(second);
  // Comparing sizes first means the loop below can index b safely with positions from a.
  ASSERT_EQ(a.size(), b.size());
  size_t differ = 0;
  while (differ < a.size() && a[differ] == b[differ]) ++differ;
  // differ stops at the first unequal byte; for example, a mismatch at index 512 of 1000 bytes
  // reports 512 instead of 1000.
  EXPECT_EQ(differ, a.size()) << "the packs differ from byte " << differ;
}

TEST(Kit, PackerRefusesABrokenDefinitionWithOneLinePerFindingAndWritesNothing) {
  ScratchFolder scratch;
  std::wstring product = test::MakeFolder(scratch / L"produto");
  // MakeFolder's result ends in a separator, because file names are appended to it directly.
  std::wstring productArg = ExcludeTrailingBackslash(product);
  // The definition has two faults: [Arquivos] lists sumiu.exe, which is never created in the
  // folder, and the shortcut's last field names Arquivo 4 while [Arquivos] has only one entry.
  test::WriteText(product + L"Install.ini",
                  "[Instala\xE7\xE3o]\r\nNome=P\r\nPasta=P\r\nMenu=P\r\n[Arquivos]\r\nsumiu.exe=1;;1;1;0\r\n"
                  "[Atalhos]\r\n1=P;7;P.lnk;4\r\n");
  std::wstring setup = scratch / L"Setup.exe";
  TRun run = RunPack(L"\"" + productArg + L"\" \"" + setup + L"\"", scratch.Path());
  EXPECT_EQ(run.exitCode, 1u);
  std::string ini = WideToUtf8(product + L"Install.ini");
  // Each finding starts with the definition's path in UTF-8 and ends with CRLF, so a finding is
  // exactly one line.
  EXPECT_THAT(run.output, ::testing::HasSubstr(ini + ": error: [Arquivos] sumiu.exe: the file 'sumiu.exe' is not in "
                                                     "the product folder\r\n"));
  EXPECT_THAT(run.output, ::testing::HasSubstr(ini + ": error: [Atalhos] 1: Arquivo 4 is outside [Arquivos]"));
  EXPECT_THAT(run.output, ::testing::HasSubstr("QRXPack: 2 error(s), 0 warning(s); nothing written"));
  // Even with findings, no output file may appear.
  EXPECT_FALSE(FileExists(setup));
}

// Environment variables for one test, removed again at its end.
class ScopedEnvironment {
 public:
  // Only the pointer is stored, so name must outlive this object; the tests pass string literals.
  // Setting the same name twice stores it twice, which is harmless at removal.
  void Set(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.c_str());
    names_.push_back(name);
  }
  // Each variable is deleted outright, so any value it had before the test is not restored.
  ~ScopedEnvironment() {
    for (const wchar_t* n : names_) SetEnvironmentVariableW(n, nullptr);
  }

 private:
  std::vector<const wchar_t*> names_;
};

TEST(Kit, PackerSignsTheInstallerAfterThePackageIsWrittenAndLeavesNoPasswordBehind) {
  ScratchFolder scratch;
  test::WriteText(scratch / L"test.pfx", "certificado");
  ScopedEnvironment env;
  env.Set(L"QRX_SIGN_PFX", scratch / L"test.pfx");
  // The timestamp address only has to appear in the signer's command line recorded below.
  env.Set(L"QRX_SIGN_TIMESTAMP", L"http://127.0.0.1:9/carimbo");
  env.Set(L"QRX_SIGNTOOL", HostPath(QRX_FAKE_SIGNER));
  env.Set(L"QRX_FAKE_SIGNER_RECORD", scratch / L"record.txt");

  // With this password the signing step is expected to fail, which has to fail the whole pack.
  env.Set(L"QRX_SIGN_PASSWORD", L"errada");
  TRun refused = RunPack(L"\"" + DemoProduct() + L"\" \"" + (scratch / L"Recusado.exe") + L"\"", scratch.Path());
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_THAT(refused.output, ::testing::HasSubstr("failed (exit code 1)"));
  EXPECT_FALSE(FileExists(scratch / L"Recusado.exe"));  // no unsigned installer left behind

  env.Set(L"QRX_SIGN_PASSWORD", L"senha-de-teste");
  std::wstring setup = scratch / L"Setup.exe";
  TRun run = RunPack(L"\"" + DemoProduct() + L"\" \"" + setup + L"\"", scratch.Path());
  ASSERT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr("written and signed"));
  auto bytes = ReadFileBytes(setup);
  ASSERT_GT(bytes.size(), 6u);
  // The expected trailing marker shows that the file at the output path is the signer's result and
  // not the unsigned pack.
  EXPECT_EQ(std::string(bytes.end() - 6, bytes.end()), "SIGNED");
  HMODULE m = LoadLibraryExW(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr);  // the signed file is the one with the package in it
  EXPECT_NE(FindResourceW(m, L"ZIPDATA", RT_RCDATA), nullptr);
  FreeLibrary(m);

  std::string record = test::ReadText(scratch / L"record.txt");
  EXPECT_THAT(record, ::testing::HasSubstr(" sign -pkcs12 \"" + WideToUtf8(scratch / L"test.pfx") + "\" -readpass "));
  EXPECT_THAT(record, ::testing::HasSubstr(" -h sha256 -n \"Setup.exe\" -ts \"http://127.0.0.1:9/carimbo\" -in "));
  EXPECT_THAT(record, ::testing::HasSubstr("password=senha-de-teste\n"));
  // The password may appear in the record only as the file content line, never quoted as an
  // argument.
  EXPECT_THAT(record, ::testing::Not(::testing::HasSubstr("senha-de-teste\" ")));  // never on the command line
  // 11 is the length of `-readpass "`, so p points at the first character of the password file's
  // path, which runs to the next quote.
  size_t p = record.find("-readpass \"") + 11;
  std::string passFile = record.substr(p, record.find('"', p) - p);
  // The temporary password file must be gone once the pack finishes.
  EXPECT_FALSE(FileExists(Utf8ToWide(passFile)));
}

}  // namespace
}  // namespace qrx
