// Provisioning of 7z.dll: the probe, downloads, the start-up and install-step
// copies, and the refusal of copies that don't match the embedded module.
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "support/Exceptions.h"
#include "support/QRXSha256.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using test::ProvisioningSandbox;

std::vector<std::uint8_t> Embedded() { return EmbeddedArchiveLibrary(); }

void Plant(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  WriteFileBytes(path, bytes.data(), bytes.size());
}

// Same version resource, one byte changed: only the digest tells it apart.
std::vector<std::uint8_t> TamperedCopy() {
  auto b = Embedded();
  b[b.size() - 1] ^= 0x5A;
  return b;
}

// A real module of another version (the system's version.dll).
std::vector<std::uint8_t> OtherVersion() {
  wchar_t sys[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  return ReadFileBytes(std::wstring(sys) + L"\\version.dll");
}

TEST(ArchiveLibrary, EmbeddedModuleMatchesTheBuildSettings) {
  SCOPED_TRACE("resource 7ZIP, language 1046");
  auto bytes = Embedded();
  ASSERT_GT(bytes.size(), 100000u);
  test::ScratchFolder dir;
  Plant(dir / L"7z.dll", bytes);
  EXPECT_EQ(archive::ReadFileVersion(dir / L"7z.dll"), settings::ArchiveLibraryVersion);
  EXPECT_TRUE(SameText(Sha256File(dir / L"7z.dll"), settings::ArchiveLibrarySha256));
  std::wstring why;
  EXPECT_TRUE(archive::MatchesLibraryIdentity(dir / L"7z.dll", archive::EmbeddedLibraryIdentity(), &why)) << WideToUtf8(why);
}

TEST(ArchiveLibrary, LoadRefusesAFileThatDoesNotMatch) {
  test::ScratchFolder dir;
  Plant(dir / L"tampered.dll", TamperedCopy());
  Plant(dir / L"other.dll", OtherVersion());
  for (const wchar_t* name : {L"tampered.dll", L"other.dll", L"missing.dll"}) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_THROW(archive::SevenZipLibrary::Load(dir / name, archive::EmbeddedLibraryIdentity()), Exception);
    EXPECT_EQ(GetModuleHandleW((dir / name).c_str()), nullptr);
  }
}

TEST(EnsureArchiveLibrary, UsableCopyInTheProgramFolderIsKeptAndNothingIsDownloaded) {
  ProvisioningSandbox box;
  Plant(box.Prog() + L"7z.dll", Embedded());
  EnsureArchiveLibrary();
  EXPECT_TRUE(box.DownloadTargets.empty());
  ASSERT_TRUE(archive::CurrentLibrary());
  EXPECT_TRUE(SameText(archive::CurrentLibrary()->Path(), box.Prog() + L"7z.dll"));
  EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
}

TEST(EnsureArchiveLibrary, OtherVersionInTheSystemFolderGetsACopyInTheProgramFolder) {
  ProvisioningSandbox box;
  auto other = OtherVersion();
  Plant(box.Sys() + L"7z.dll", other);
  EnsureArchiveLibrary();
  ASSERT_EQ(box.DownloadTargets.size(), 1u);
  EXPECT_FALSE(StartsText(box.Sys(), box.DownloadTargets[0]));
  EXPECT_EQ(ReadFileBytes(box.Prog() + L"7z.dll"), Embedded());
  EXPECT_EQ(ReadFileBytes(box.Sys() + L"7z.dll"), other);  // the system folder's copy stays
  EXPECT_TRUE(SameText(archive::CurrentLibrary()->Path(), box.Prog() + L"7z.dll"));
}

// Downloaded bytes never reach the system folder unchecked: they land in a
// private folder of the process, are checked in memory, and only a copy
// that matches is written as the library, into the program's folder.
TEST(EnsureArchiveLibrary, NoCopyAnywhereDownloadsIntoTheProgramFolderNeverTheSystemFolder) {
  ProvisioningSandbox box;
  EnsureArchiveLibrary();
  ASSERT_EQ(box.DownloadTargets.size(), 1u);
  EXPECT_FALSE(StartsText(box.Sys(), box.DownloadTargets[0]));
  EXPECT_FALSE(StartsText(box.Prog(), box.DownloadTargets[0]));  // never under the library's name
  EXPECT_FALSE(FileExists(box.DownloadTargets[0]));
  EXPECT_FALSE(DirectoryExists(ExtractFilePath(box.DownloadTargets[0])));
  EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
  EXPECT_EQ(ReadFileBytes(box.Prog() + L"7z.dll"), Embedded());
  EXPECT_TRUE(SameText(archive::CurrentLibrary()->Path(), box.Prog() + L"7z.dll"));
}

// Code that elevated programs load comes over https only: a server named
// with http:// is refused before anything is asked of it.
TEST(EnsureArchiveLibrary, PlainHttpServerIsRefused) {
  ProvisioningSandbox box;
  ArchiveEnvironment().Server = L"http://127.0.0.1:8080";
  try {
    EnsureArchiveLibrary();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(StartsText(L"Erro ao baixar atualização da DLL de compactação. Erro: ", e.Message()));
    EXPECT_NE(e.Message().find(L"https://"), std::wstring::npos) << WideToUtf8(e.Message());
  }
  EXPECT_TRUE(box.DownloadTargets.empty());
  EXPECT_FALSE(archive::CurrentLibrary());
}

TEST(EnsureArchiveLibrary, PlantedCopyWithTheRightVersionButAnotherDigestIsNeverLoaded) {
  ProvisioningSandbox box;
  Plant(box.Prog() + L"7z.dll", TamperedCopy());
  EnsureArchiveLibrary();
  // The checked download took the planted copy's place before anything
  // was loaded from there.
  EXPECT_EQ(ReadFileBytes(box.Prog() + L"7z.dll"), Embedded());
  EXPECT_TRUE(SameText(archive::CurrentLibrary()->Path(), box.Prog() + L"7z.dll"));
  EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
}

TEST(EnsureArchiveLibrary, DownloadedCopyThatDoesNotMatchIsRetriedAFewTimesThenReported) {
  ProvisioningSandbox box;
  box.DownloadBytes = TamperedCopy();
  try {
    EnsureArchiveLibrary();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(StartsText(L"Erro ao baixar atualização da DLL de compactação. Erro: ", e.Message()));
  }
  EXPECT_EQ(box.DownloadTargets.size(), static_cast<size_t>(kMaxLibraryDownloads));
  EXPECT_FALSE(archive::CurrentLibrary());
  // Bytes that did not match were written nowhere as the library.
  EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
  EXPECT_FALSE(FileExists(box.Prog() + L"7z.dll"));
  for (const auto& target : box.DownloadTargets) EXPECT_FALSE(FileExists(target)) << WideToUtf8(target);
}

TEST(EnsureArchiveLibrary, FailedOrCancelledDownloadRaisesTheDownloadError) {
  for (int outcome : {1, 2}) {
    ProvisioningSandbox box;
    box.DownloadOutcome = outcome;
    try {
      EnsureArchiveLibrary();
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_TRUE(StartsText(L"Erro ao baixar atualização da DLL de compactação. Erro: ", e.Message()))
          << WideToUtf8(e.Message());
    }
  }
}

TEST(ProvideArchiveLibraryAtStart, WritesTheSystemFolderAndFallsBackToTheProgramFolder) {
  {
    ProvisioningSandbox box;
    EXPECT_TRUE(ProvideArchiveLibraryAtStart());
    EXPECT_EQ(ReadFileBytes(box.Sys() + L"7z.dll"), Embedded());
    EXPECT_FALSE(FileExists(box.Prog() + L"7z.dll"));
  }
  {
    // an old copy in the system folder is replaced
    ProvisioningSandbox box;
    Plant(box.Sys() + L"7z.dll", OtherVersion());
    EXPECT_TRUE(ProvideArchiveLibraryAtStart());
    EXPECT_EQ(ReadFileBytes(box.Sys() + L"7z.dll"), Embedded());
  }
  {
    // a system folder that can't be written: the program's folder gets the copy
    ProvisioningSandbox box;
    ArchiveEnvironment().SystemFolder = box.Sys() + L"missing\\";
    EXPECT_TRUE(ProvideArchiveLibraryAtStart());
    EXPECT_EQ(ReadFileBytes(box.Prog() + L"7z.dll"), Embedded());
    EXPECT_TRUE(box.Messages.empty());
  }
  {
    // neither can be written: the message and false
    ProvisioningSandbox box;
    ArchiveEnvironment().SystemFolder = box.Sys() + L"missing\\";
    ArchiveEnvironment().ProgramFolder = box.Prog() + L"missing\\";
    EXPECT_FALSE(ProvideArchiveLibraryAtStart());
    ASSERT_EQ(box.Messages.size(), 1u);
    EXPECT_TRUE(StartsText(L"Erro ao extrair dll's de compactação e descompactação.\r\rErro: ", box.Messages[0]));
  }
  {
    // a usable copy already there: nothing is written
    ProvisioningSandbox box;
    Plant(box.Prog() + L"7z.dll", Embedded());
    EXPECT_TRUE(ProvideArchiveLibraryAtStart());
    EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
  }
}

TEST(ProvideSystemArchiveLibrary, WritesAMissingCopyAndKeepsAnExistingOne) {
  {
    ProvisioningSandbox box;
    ProvideSystemArchiveLibrary();
    EXPECT_EQ(ReadFileBytes(box.Sys() + L"7z.dll"), Embedded());
  }
  {
    ProvisioningSandbox box;
    auto other = OtherVersion();
    Plant(box.Sys() + L"7z.dll", other);
    ProvideSystemArchiveLibrary();
    EXPECT_EQ(ReadFileBytes(box.Sys() + L"7z.dll"), other);
  }
  {
    ProvisioningSandbox box;
    ArchiveEnvironment().SystemFolder = box.Sys() + L"missing\\";
    EXPECT_NO_THROW(ProvideSystemArchiveLibrary());
  }
}

// A folder of the process's own beside the sandbox's prog\ and sys\.
std::wstring OwnFolder(const ProvisioningSandbox& box) {
  std::wstring own = ExtractFilePath(ExcludeTrailingBackslash(box.Sys())) + L"own\\";
  CreateDirectoryW(own.c_str(), nullptr);
  return own;
}

// With a folder of its own (the elevated copy's protected folder) the
// carried module is written and loaded there: whatever lies in the
// program's folder (the installer's folder, which the user controls), a
// genuine copy or a planted one, is neither loaded nor deleted, and nothing
// is downloaded. Released, the library lets the folder go.
TEST(EnsureArchiveLibrary, OwnFolderTakesTheCarriedCopyAndTheProgramFolderIsLeftAlone) {
  for (const auto& planted : {Embedded(), TamperedCopy()}) {
    ProvisioningSandbox box;
    const std::wstring own = OwnFolder(box);
    Plant(box.Prog() + L"7z.dll", planted);
    ArchiveEnvironment().OwnFolder = own;
    EnsureArchiveLibrary();
    EnsureArchiveLibrary();
    EXPECT_TRUE(box.DownloadTargets.empty());
    ASSERT_TRUE(archive::CurrentLibrary());
    EXPECT_TRUE(SameText(archive::CurrentLibrary()->Path(), own + L"7z.dll"));
    EXPECT_EQ(ReadFileBytes(own + L"7z.dll"), Embedded());
    EXPECT_EQ(ReadFileBytes(box.Prog() + L"7z.dll"), planted);
    EXPECT_EQ(GetModuleHandleW((box.Prog() + L"7z.dll").c_str()), nullptr);
    EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
    ReleaseArchiveLibraryIn(own);
    EXPECT_FALSE(archive::CurrentLibrary());
    EXPECT_TRUE(DeleteFileW((own + L"7z.dll").c_str()));
  }
}

// When the own folder can't take the carried copy, the download of the
// probe's rules stays, with the own folder in the program folder's place.
TEST(EnsureArchiveLibrary, OwnFolderThatCantBeWrittenFallsBackOnTheDownload) {
  ProvisioningSandbox box;
  Plant(box.Prog() + L"7z.dll", Embedded());
  ArchiveEnvironment().OwnFolder = OwnFolder(box) + L"missing\\";
  EnsureArchiveLibrary();
  ASSERT_EQ(box.DownloadTargets.size(), 1u);
  // Downloaded elsewhere and checked before anything reaches the system folder.
  EXPECT_FALSE(StartsText(box.Sys(), box.DownloadTargets[0]));
  EXPECT_EQ(ReadFileBytes(box.Sys() + L"7z.dll"), Embedded());
  EXPECT_TRUE(SameText(archive::CurrentLibrary()->Path(), box.Sys() + L"7z.dll"));
}

// A carried module that fails its own digest means the installer file is
// damaged: the message says so, nothing is written and nothing downloaded.
TEST(ProvideArchiveLibraryAtStart, DamagedCarriedCopySaysTheInstallerIsDamaged) {
  const std::wstring damaged =
      L"O arquivo do instalador está danificado.\r\rBaixe o instalador novamente e execute a nova cópia.";
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own folder" : "no own folder");
    ProvisioningSandbox box;
    if (own) ArchiveEnvironment().OwnFolder = OwnFolder(box);
    ArchiveEnvironment().Identity.Sha256 = std::wstring(64, L'0');
    EXPECT_FALSE(ProvideArchiveLibraryAtStart());
    EXPECT_EQ(box.Messages, std::vector<std::wstring>{damaged});
    EXPECT_TRUE(box.DownloadTargets.empty());
    EXPECT_FALSE(FileExists(box.Sys() + L"7z.dll"));
    EXPECT_FALSE(FileExists(box.Prog() + L"7z.dll"));
    if (own) {
      EXPECT_FALSE(FileExists(ArchiveEnvironment().OwnFolder + L"7z.dll"));
      try {
        EnsureArchiveLibrary();
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), damaged);
      }
      EXPECT_TRUE(box.DownloadTargets.empty());
    }
  }
}

}  // namespace
}  // namespace qrx
