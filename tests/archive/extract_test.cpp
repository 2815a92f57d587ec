// Reading, writing and extracting zip archives through 7z.dll, and
// ExtractArchive's worker, polling, cancel and failure results.
#include <algorithm>
#include <iostream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "archive/ZipDirect.h"
#include "support/Exceptions.h"
#include "support/Strings.h"
#include "ui/Controls.h"
#include "ui/Forms.h"

namespace qrx {
namespace {

using test::ProvisioningSandbox;
using test::ScratchFolder;

// Password of the encrypted test archives.
const wchar_t* kPassword = L"Ab1#x9";

// A provisioned library and a folder with a few files in sub-folders; each
// test runs with one extraction thread and with one thread per file.
class ExtractTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    // The test parameter (1 or 4) sets the number of extraction workers before the library is
    // prepared.
    ArchiveEnvironment().ExtractWorkers = GetParam();
    auto bytes = EmbeddedArchiveLibrary();
    // The library is placed in the sandbox's program folder before EnsureArchiveLibrary runs.
    WriteFileBytes(box_.Prog() + L"7z.dll", bytes.data(), bytes.size());
    EnsureArchiveLibrary();
    src_ = test::MakeFolder(dir_ / L"src");
    test::MakeFolder(src_ + L"sub");
    test::MakeFolder(src_ + L"sub\\deeper");
    // "[Geral]\r\n" is 9 bytes and "Nome=Demo\r\n" 11, so this file is 20 bytes, the first term of
    // the size sum checked below.
    test::WriteText(src_ + L"Install.ini", "[Geral]\r\nNome=Demo\r\n");
    test::WriteText(src_ + L"sub\\a.txt", std::string(100000, 'a'));
    std::string noise;
    // Deterministic bytes in 0..250, less regular than a.txt's single letter.
    for (unsigned i = 0; i < 300000; ++i) noise += static_cast<char>((i * 7919u) % 251u);
    test::WriteText(src_ + L"sub\\deeper\\b.bin", noise);
    // A zero-length member.
    test::WriteText(src_ + L"empty.txt", "");
  }

  std::wstring MakeZip(const std::wstring& name, const std::wstring& password) {
    // Stored names mix '/' and '\'; the tests expect every one back with '\'.
    std::vector<archive::ZipSource> files = {{src_ + L"Install.ini", L"Install.ini"},
                                             {src_ + L"sub\\a.txt", L"sub/a.txt"},
                                             {src_ + L"sub\\deeper\\b.bin", L"sub\\deeper\\b.bin"},
                                             {src_ + L"empty.txt", L"empty.txt"}};
    std::wstring zip = dir_ / name;
    archive::CreateZip(*archive::CurrentLibrary(), zip, files, password);
    return zip;
  }

  std::wstring WriteBytes(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
    std::wstring p = dir_ / name;
    WriteFileBytes(p, bytes.data(), bytes.size());
    return p;
  }

  bool Extract(const std::wstring& zip, const std::wstring& dest, const std::wstring& password,
               std::vector<std::wstring>* names = nullptr, TOnProgressUpdate progress = {},
               TBooleanFunction cancel = {}, TBeforeExtract before = {}) {
    // Always hands over the hidden form's label and no progress bar, so the status text can be
    // read from status_ afterwards.
    return ExtractArchive(zip, dest, password, before, progress, cancel, &status_, nullptr, names, false);
  }

  // box_ is declared first: it is built before dir_ and form_ and destroyed after them.
  ProvisioningSandbox box_;
  ScratchFolder dir_;
  std::wstring src_;
  // a caller's status label (hidden form): the extraction then opens no window of its own
  ui::TForm form_;
  ui::TLabel status_{&form_};
};

// The before hook sums the item sizes, the progress hook records each percentage; then names, file
// tree, contents and percentages are checked.
TEST_P(ExtractTest, EncryptedZipRoundTripsWithNamesInOrderSizesAndProgress) {
  std::wstring zip = MakeZip(L"Data.zip", kPassword);
  std::wstring dest = test::MakeFolder(dir_ / L"out");
  std::vector<std::wstring> names;
  std::vector<int> percents;
  std::uint64_t sum = 0;
  auto before = [&](TCompressProgress& w) {
    for (size_t i = 0; i < w.Arquivo().ItemCount(); ++i) sum += w.Arquivo().Item(i).Size;
  };
  auto progress = [&](TZipArchive&, int pct) { percents.push_back(pct); };
  ASSERT_TRUE(Extract(zip, dest, kPassword, &names, progress, {}, before)) << WideToUtf8(LastExtractArchiveError());
  EXPECT_EQ(status_.Caption(), L"Descompactando...");
  // Archive order, not sorted, with '\' even for the member stored as sub/a.txt.
  EXPECT_THAT(names, ::testing::ElementsAre(L"Install.ini", L"sub\\a.txt", L"sub\\deeper\\b.bin", L"empty.txt"));
  // 20 bytes of Install.ini, 100000 of a.txt and 300000 of b.bin; empty.txt adds nothing.
  EXPECT_EQ(sum, 20u + 100000u + 300000u);
  EXPECT_EQ(test::ListTree(dest),
            (std::vector<std::wstring>{L"Install.ini", L"empty.txt", L"sub\\a.txt", L"sub\\deeper\\b.bin"}));
  // Byte-for-byte comparison of every extracted file with its source.
  for (const auto& f : test::ListTree(dest)) EXPECT_EQ(ReadFileBytes(dest + f), ReadFileBytes(src_ + f)) << WideToUtf8(f);
  ASSERT_FALSE(percents.empty());
  // Percentages never go back and end at 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
}

TEST_P(ExtractTest, WrongOrMissingPasswordReportsFalse) {
  std::wstring zip = MakeZip(L"Data.zip", kPassword);
  // Each password gets its own output folder, so what one attempt leaves cannot affect the other.
  for (const wchar_t* pw : {L"wrong!", L""}) {
    SCOPED_TRACE(WideToUtf8(pw));
    ScratchFolder out;
    EXPECT_FALSE(Extract(zip, out.Path(), pw));
    EXPECT_FALSE(LastExtractArchiveError().empty());
  }
}

TEST_P(ExtractTest, ZeroItemArchiveSucceedsWithProgressAtZero) {
  // The zip holds only the 22-byte end record.
  std::wstring zip = WriteBytes(L"empty.zip", test::MakeStoredZip({}));
  ScratchFolder out;
  std::vector<int> percents;
  std::vector<std::wstring> names;
  EXPECT_TRUE(Extract(zip, out.Path(), L"", &names, [&](TZipArchive&, int p) { percents.push_back(p); }));
  EXPECT_TRUE(names.empty());
  // Passes as well when no progress is reported at all.
  for (int p : percents) EXPECT_EQ(p, 0);
  EXPECT_TRUE(test::ListTree(out.Path()).empty());
}

TEST_P(ExtractTest, MissingArchiveProvisionsTheLibraryFirstThenShowsTheMessage) {
  ProvisioningSandbox fresh;  // no library anywhere: the download provides it
  std::wstring missing = dir_ / L"nada.zip";
  EXPECT_FALSE(Extract(missing, dir_.Path(), L""));
  EXPECT_EQ(fresh.DownloadTargets.size(), 1u);
  ASSERT_TRUE(archive::CurrentLibrary());
  ASSERT_EQ(fresh.Messages.size(), 1u);
  EXPECT_EQ(fresh.Messages[0], L"O arquivo " + missing + L" já não existe.\r\rOperação cancelada!");
}

TEST_P(ExtractTest, CancelWaitsForTheWorkerAndRaisesTheCancelError) {
  std::wstring zip = MakeZip(L"Data.zip", kPassword);
  ScratchFolder out;
  // The worker is held at its first progress event until the cancel query
  // has answered, so the cancel meets a running extraction.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool workerWasRunning = false;
  auto before = [&](TCompressProgress& w) {
    // The worker's own handler still runs first, then the worker blocks on the gate for at most 10
    // seconds.
    w.Arquivo().SetOnProgress([&w, gate](std::uint64_t v, std::uint64_t m) {
      w.HandleProgress(v, m);
      WaitForSingleObject(gate, 10000);
    });
  };
  // Kept so the cancel callback can ask the worker whether it has finished.
  TCompressProgress* seen = nullptr;
  auto beforeAndKeep = [&](TCompressProgress& w) {
    seen = &w;
    before(w);
  };
  int polls = 0;
  try {
    // The cancel callback answers true on its first poll, records whether the worker was still
    // running, then opens the gate so the worker can go on.
    Extract(zip, out.Path(), kPassword, nullptr, {}, [&] {
      ++polls;
      workerWasRunning = !seen->Finished();
      SetEvent(gate);
      return true;
    }, beforeAndKeep);
    // Reached only if Extract returns instead of raising.
    FAIL() << "no cancel error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Operação cancelada pelo usuário");
  }
  CloseHandle(gate);
  // A single poll: the first true answer ends the polling.
  EXPECT_EQ(polls, 1);
  EXPECT_TRUE(workerWasRunning);
}

TEST_P(ExtractTest, EntriesThatEscapeTheDestinationAreRefusedBeforeAnythingIsWritten) {
  // Parent steps with '/' and '\', drive letters with and without a slash, a three-dot segment and
  // device names.
  const char* bad[] = {"../evil.txt", "sub/../../evil.txt", "C:/evil.txt", "c:evil.txt",
                       "..\\evil.txt", "ok/.../evil.txt", "a/b/../../../evil.txt",
                       "CON", "sub/com1.txt"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    // Each case in a folder of its own, the archive beside its destination.
    ScratchFolder box;
    std::wstring zip = box / L"bad.zip";
    // A harmless first member precedes the bad one; it must not be written either, since the whole
    // archive is refused.
    auto bytes = test::MakeStoredZip({{"first.txt", "fine"}, {name, "pwned"}});
    WriteFileBytes(zip, bytes.data(), bytes.size());
    std::wstring dest = test::MakeFolder(box / L"dest");
    EXPECT_FALSE(Extract(zip, dest, L""));
    // ListTree lists files only, so the empty dest folder does not show; the archive must be the
    // only file.
    EXPECT_EQ(test::ListTree(box.Path()), std::vector<std::wstring>{L"bad.zip"});
    EXPECT_FALSE(FileExists(L"C:\\evil.txt"));
  }
}

TEST_P(ExtractTest, LeadingSlashOfAStoredNameStaysBelowTheDestination) {
  // the zip handler reports "/abs.txt" as the relative name abs.txt
  std::wstring zip = WriteBytes(L"abs.zip", test::MakeStoredZip({{"/abs.txt", "x"}, {"//srv/share/y.txt", "y"}}));
  ScratchFolder box;
  std::wstring dest = test::MakeFolder(box / L"dest");
  // The result is not checked: only where files land matters.
  Extract(zip, dest, L"");
  // Every file that appears, if any, lies under dest\.
  for (const auto& f : test::ListTree(box.Path())) EXPECT_TRUE(StartsText(L"dest\\", f)) << WideToUtf8(f);
  EXPECT_FALSE(FileExists(L"C:\\abs.txt"));
}

TEST_P(ExtractTest, DamagedAndTruncatedPackagesFailWithoutHanging) {
  std::wstring zip = MakeZip(L"Data.zip", kPassword);
  auto bytes = ReadFileBytes(zip);
  // Either a false result or an exception counts as failing.
  auto extractFails = [&](const wchar_t* name, const std::vector<std::uint8_t>& data) {
    std::wstring p = WriteBytes(name, data);
    ScratchFolder out;
    try {
      return !Extract(p, out.Path(), kPassword);
    } catch (const Exception&) {
      return true;
    }
  };
  // damaged member data: the extraction reports false
  auto damaged = bytes;
  // Inverts bytes 200 to 399 while the file keeps its length and its tail.
  for (size_t i = 200; i < 400; ++i) damaged[i] ^= 0xFF;
  EXPECT_TRUE(extractFails(L"damaged.zip", damaged));
  // truncated: the central directory is gone, so it can't be opened
  EXPECT_TRUE(extractFails(L"cut.zip", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)));
  {
    std::wstring p = WriteBytes(L"notzip.zip", std::vector<std::uint8_t>(1000, 'x'));
    // 1000 'x' bytes are no archive at all; this case must raise.
    EXPECT_THROW(Extract(p, dir_.Path(), L""), Exception);
  }
}

// The check that runs before an installation: every item is read and its
// checksum compared, nothing is written; a cut or beheaded archive is seen
// from its structure even when its first items still list.
TEST_P(ExtractTest, TestAllReadsEveryItemWritesNothingAndNamesTheDamagedOne) {
  std::wstring zip = MakeZip(L"Data.zip", kPassword);
  auto bytes = ReadFileBytes(zip);
  auto reader = [&](const std::wstring& path) {
    auto r = std::make_unique<archive::ZipReader>(archive::CurrentLibrary(), path);
    r->SetPassword(kPassword);
    r->ListItems();
    return r;
  };
  // stop stays false throughout; TestAll is given it to poll.
  std::atomic<bool> stop{false};
  {
    auto whole = reader(zip);
    EXPECT_FALSE(whole->StructureDamaged());
    // The intact archive lists without damage and tests without error.
    EXPECT_NO_THROW(whole->TestAll(&stop, nullptr, GetParam()));
  }
  // The data of sub/deeper/b.bin (the third item, the big one) damaged.
  std::wstring damagedPath = dir_ / L"damaged.zip";
  {
    auto damaged = bytes;
    const size_t middle = damaged.size() / 2;
    // 64 bytes XORed from the middle of the file on.
    for (size_t i = middle; i < middle + 64; ++i) damaged[i] ^= 0x5A;
    WriteFileBytes(damagedPath, damaged.data(), damaged.size());
    // Snapshot of the files, to show below that TestAll writes nothing.
    const auto before = test::ListTree(dir_.Path());
    auto r = reader(damagedPath);
    try {
      r->TestAll(&stop, nullptr, GetParam());
      ADD_FAILURE() << "damaged data was not found";
    } catch (const archive::EArchiveData& e) {  // the data's fault, not a write's
      EXPECT_THAT(WideToUtf8(e.Message()), ::testing::HasSubstr("b.bin"));
    }
    EXPECT_EQ(test::ListTree(dir_.Path()), before);
    // Only the items asked for are read.
    std::vector<std::uint32_t> first{0};
    // Item 0 is Install.ini, whose data lies before the damage, so testing it alone passes.
    EXPECT_NO_THROW(r->TestAll(&stop, &first, GetParam()));
  }
  {
    // Three quarters of the file: its end is cut off.
    std::wstring p = WriteBytes(L"cut.zip", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 3 / 4));
    std::unique_ptr<archive::ZipReader> r;
    try {
      r = reader(p);
    } catch (const Exception&) {
      return;  // not even opened: damaged as well
    }
    std::wstring why;
    // The reader opened it, so it must report damaged structure and give a reason.
    EXPECT_TRUE(r->StructureDamaged(&why));
    EXPECT_FALSE(why.empty());
  }
}

// The installer's own package is listed and unpacked below a folder by the
// direct reader alone, with the names, sizes, folders, times and replaced
// files the archive library gives; one it does not take (a '\' in a stored
// name) asks for the library once and comes out the same.
TEST_P(ExtractTest, PackageInMemoryNeedsTheLibraryOnlyWhenTheDirectReaderRefusesIt) {
  const auto packed = ReadFileBytes(MakeZip(L"Data.zip", kPassword));  // the writer's own time blocks
  const auto stored = test::MakeStoredZip({{"pasta/", ""}, {"pasta/x.txt", "xis"}, {"y.txt", ""}});  // DOS times
  // A copy that differs from stored in one byte of one name.
  auto backslash = stored;
  {
    const std::string name = "pasta/x.txt";
    // find_end finds the last occurrence, the name in the central directory, since MakeStoredZip
    // writes every central record after all local ones.
    auto central = std::find_end(backslash.begin(), backslash.end(), name.begin(), name.end());
    ASSERT_NE(central, backslash.end());
    // Index 5 is the '/' of pasta/x.txt.
    central[5] = '\\';
  }
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    const wchar_t* password;
    // How often the in-memory reader must ask for the library: only the backslash name needs it.
    int libraryAsked;
  };
  for (const Case& c : {Case{"packed", packed, kPassword, 0}, Case{"stored", stored, L"", 0},
                        Case{"backslash", backslash, L"", 1}}) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    // The library-backed reader extracts the reference copy from a file.
    archive::ZipReader library(archive::CurrentLibrary(), WriteBytes(L"ref.zip", c.bytes));
    library.SetPassword(c.password);
    library.ListItems();
    ScratchFolder expected;
    library.ExtractAll(expected.Path(), false, {}, &stop, GetParam());

    int asked = 0;
    // This reader works on the bytes in memory and gets the library only through the callback,
    // which counts the calls.
    archive::ZipReader r(
        [&asked] {
          ++asked;
          return archive::CurrentLibrary();
        },
        c.bytes.data(), c.bytes.size(), L"ZIPDATA");
    r.SetPassword(c.password);
    r.ListItems();
    ASSERT_EQ(r.Items().size(), library.Items().size());
    for (size_t i = 0; i < r.Items().size(); ++i) {
      EXPECT_EQ(r.Items()[i].Path, library.Items()[i].Path);
      EXPECT_EQ(r.Items()[i].Size, library.Items()[i].Size);
      EXPECT_EQ(r.Items()[i].IsDir, library.Items()[i].IsDir);
    }
    ScratchFolder out;
    // a read-only file of an earlier run stands where the first file goes
    const std::wstring first = test::ListTree(expected.Path()).front();
    // The parent folder is made first when the first file's name has one.
    if (first.find(L'\\') != std::wstring::npos) test::MakeFolder(out / first.substr(0, first.rfind(L'\\')));
    test::WriteText(out / first, "stale");
    // A read-only stale file stands where the first file goes; the extraction must replace it.
    SetFileAttributesW((out / first).c_str(), FILE_ATTRIBUTE_READONLY);
    r.ExtractAll(out.Path(), false, {}, &stop, GetParam());
    EXPECT_EQ(asked, c.libraryAsked);
    ASSERT_EQ(test::ListTree(out.Path()), test::ListTree(expected.Path()));
    for (const auto& f : test::ListTree(out.Path())) {
      EXPECT_EQ(ReadFileBytes(out / f), ReadFileBytes(expected / f)) << WideToUtf8(f);
      WIN32_FILE_ATTRIBUTE_DATA got{}, want{};
      ASSERT_TRUE(GetFileAttributesExW((out / f).c_str(), GetFileExInfoStandard, &got));
      ASSERT_TRUE(GetFileAttributesExW((expected / f).c_str(), GetFileExInfoStandard, &want));
      // Last-write times must match the reference, whichever reader produced them.
      EXPECT_EQ(CompareFileTime(&got.ftLastWriteTime, &want.ftLastWriteTime), 0) << WideToUtf8(f);
    }
    // Folders must exist as folders, even where no file lies below them.
    for (const auto& item : library.Items()) {
      if (item.IsDir) {
        EXPECT_TRUE(DirectoryExists(out / item.Path)) << WideToUtf8(item.Path);
      }
    }
  }
}

TEST_P(ExtractTest, FileThatCannotBeWrittenFailsTheExtractionNamingTheEarliestItem) {
  // No password this time.
  std::wstring zip = MakeZip(L"Data.zip", L"");
  ScratchFolder out;
  // folders where the first and the last file must go
  CreateDirectoryW((out / L"Install.ini").c_str(), nullptr);
  CreateDirectoryW((out / L"empty.txt").c_str(), nullptr);
  EXPECT_FALSE(Extract(zip, out.Path(), L""));
  EXPECT_THAT(WideToUtf8(LastExtractArchiveError()), ::testing::HasSubstr("Install.ini"));
  EXPECT_THAT(WideToUtf8(LastExtractArchiveError()), ::testing::Not(::testing::HasSubstr("empty.txt")));
}

// Every ExtractTest runs with 1 and with 4 workers, named 1Threads and 4Threads.
INSTANTIATE_TEST_SUITE_P(Workers, ExtractTest, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

// The installer's own package is read from memory by the direct reader, with
// each kernel of the cipher that the processor and the system run (the
// others are skipped, naming what is missing), on one thread and on four.
class DirectKernelTest : public ::testing::TestWithParam<archive::direct::Kernel> {
 protected:
  void SetUp() override {
    // Skips when the kernel cannot run here; otherwise restricts the direct reader to it and
    // checks that the restriction took effect.
    const archive::direct::Kernel kernel = GetParam();
    if (!archive::direct::KernelSupported(kernel))
      GTEST_SKIP() << "the processor or the system does not run the " << WideToUtf8(archive::direct::KernelName(kernel))
                   << " kernel here";
    archive::direct::LimitKernel(kernel);
    ASSERT_EQ(archive::direct::ActiveKernel(), kernel);
    auto bytes = EmbeddedArchiveLibrary();
    WriteFileBytes(box_.Prog() + L"7z.dll", bytes.data(), bytes.size());
    EnsureArchiveLibrary();
    src_ = test::MakeFolder(dir_ / L"src");
  }
  // Sets the limit back to Avx512 after each test.
  void TearDown() override { archive::direct::LimitKernel(archive::direct::Kernel::Avx512); }

  ProvisioningSandbox box_;
  ScratchFolder dir_;
  std::wstring src_;
};

// Its members are written to named files several at a time (more members
// than run side by side, sizes around the step length and the vector
// kernels' blocks, empty, text and noise), each checked; damage or a wrong
// password fails as the archive's data, naming the member, and leaves no
// file of it behind.
TEST_P(DirectKernelTest, PackageInMemoryGoesToNamedFilesAndDamageNamesTheMember) {
  // 24 sizes: zero, around 11 to 13 and 31 to 33, around 65536 and 131072, and large ones up to 1
  // MiB.
  const std::vector<size_t> sizes = {0, 1, 11, 12, 13, 4096, 131071, 131072, 131073, 300000, 1 << 20,
                                     5, 70000, 262145, 999, 2, 500000, 65536, 3, 17, 31, 32, 33, 95};
  std::vector<archive::ZipSource> files;
  std::vector<std::string> contents;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string data(sizes[i], '\0');
    // 32-bit xorshift seeded per member, so each member's noise differs and is repeatable.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
    for (size_t j = 0; j < data.size(); ++j) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      // Members whose index is divisible by 3 repeat 'a' to 'g'; the rest are noise, so f10 (1
      // MiB) is noise.
      data[j] = (i % 3 == 0) ? static_cast<char>('a' + j % 7) : static_cast<char>(x);  // text or noise
    }
    std::wstring name = L"f" + std::to_wstring(i) + L".bin";
    test::WriteText(src_ + name, data);
    // Odd members go under dir/, so member 1 reads back as dir\f1.bin.
    files.push_back({src_ + name, i % 2 ? L"dir/" + name : name});
    contents.push_back(std::move(data));
  }
  std::wstring zipPath = dir_ / L"Pkg.zip";
  archive::CreateZip(*archive::CurrentLibrary(), zipPath, files, kPassword);
  const auto bytes = ReadFileBytes(zipPath);

  std::vector<archive::direct::Member> members;
  // Parses the member records from the bytes alone.
  ASSERT_TRUE(archive::direct::ReadMembers(bytes.data(), bytes.size(), members));
  ASSERT_EQ(members.size(), sizes.size());
  EXPECT_EQ(members[1].Name, L"dir\\f1.bin");
  for (const auto& m : members) EXPECT_TRUE(m.Encrypted) << WideToUtf8(m.Name);
  // Noise does not compress: those members are stored, and their CRC is
  // taken from the cipher's keys.
  EXPECT_TRUE(std::any_of(members.begin(), members.end(), [](const auto& m) { return m.Method == 0 && m.Size > 0; }));

  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " threads");
    // Every item must be readable directly. All indices are passed, the destination argument is
    // empty, and each item goes to out + "n<index>.~new" regardless of its stored name.
    auto extract = [&](const std::vector<std::uint8_t>& data, const std::wstring& password, const std::wstring& out,
                       std::uint64_t* progressed) {
      archive::ZipReader r(archive::CurrentLibrary(), data.data(), data.size(), L"ZIPDATA");
      r.SetPassword(password);
      r.ListItems();
      std::vector<std::uint32_t> all;
      for (std::uint32_t i = 0; i < r.Items().size(); ++i) {
        EXPECT_TRUE(r.ReadsDirectly(i)) << i;
        all.push_back(i);
      }
      std::atomic<bool> stop{false};
      r.ExtractAll(
          L"", false, [&](std::uint64_t v, std::uint64_t) { if (progressed) *progressed = v; }, &stop, workers, &all,
          [&](std::uint32_t i) { return out + L"n" + std::to_wstring(i) + L".~new"; });
    };
    {
      ScratchFolder out;
      std::uint64_t progressed = 0;
      ASSERT_NO_THROW(extract(bytes, kPassword, out.Path() + L"\\", &progressed));
      std::uint64_t total = 0;
      for (size_t i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        auto got = ReadFileBytes(out / (L"n" + std::to_wstring(i) + L".~new"));
        EXPECT_TRUE(std::string(got.begin(), got.end()) == contents[i]) << "member " << i;
      }
      // The last progress value equals the sum of all member sizes.
      EXPECT_EQ(progressed, total);
    }
    {
      // 64 bytes in the middle of f10.bin (1 MiB of noise) damaged
      auto damaged = bytes;
      const auto& m = members[10];
      // Placed by the member's own offset and packed size from ReadMembers, so it hits f10.bin's
      // packed bytes whatever the layout.
      for (size_t i = 0; i < 64; ++i) damaged[m.DataOffset + m.PackSize / 2 + i] ^= 0x5A;
      ScratchFolder out;
      try {
        extract(damaged, kPassword, out.Path() + L"\\", nullptr);
        ADD_FAILURE() << "damaged data was not found";
      } catch (const archive::EArchiveData& e) {
        EXPECT_THAT(WideToUtf8(e.Message()), ::testing::HasSubstr("f10.bin"));
      }
      // No partial output of the damaged member is left.
      EXPECT_FALSE(FileExists(out / L"n10.~new"));
      archive::ZipReader r(archive::CurrentLibrary(), damaged.data(), damaged.size(), L"ZIPDATA");
      r.SetPassword(kPassword);
      r.ListItems();
      std::atomic<bool> stop{false};
      // TestAll finds the same damage without writing.
      EXPECT_THROW(r.TestAll(&stop, nullptr, workers), archive::EArchiveData);
    }
    {
      ScratchFolder out;
      EXPECT_THROW(extract(bytes, L"wrong!", out.Path() + L"\\", nullptr), archive::EArchiveData);
      // No file is left at all, not even of members that might have been read before the failure.
      EXPECT_TRUE(test::ListTree(out.Path()).empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DirectKernelTest,
                         ::testing::Values(archive::direct::Kernel::Avx512, archive::direct::Kernel::Avx2,
                                           archive::direct::Kernel::Portable),
                         [](const ::testing::TestParamInfo<archive::direct::Kernel>& info) {
                           // Names Avx512, Avx2 and Portable; any other value also falls through
                           // to Portable.
                           switch (info.param) {
                             case archive::direct::Kernel::Avx512: return std::string("Avx512");
                             case archive::direct::Kernel::Avx2: return std::string("Avx2");
                             case archive::direct::Kernel::Portable: break;
                           }
                           return std::string("Portable");
                         });

TEST(SplitForWorkers, BalancesBySizeKeepsOrderAndNeverIdlesAThread) {
  using Sets = std::vector<std::vector<std::uint32_t>>;
  auto items = [](std::vector<std::pair<std::uint64_t, bool>> entries) {
    std::vector<archive::ArchiveItem> out;
    // Every item has the path "x"; only size and the folder flag matter to the split.
    for (auto [size, dir] : entries) out.push_back({L"x", size, dir});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<archive::ArchiveItem> items;
    unsigned workers;
    Sets expected;
  } cases[] = {
      {"no items", {}, 4, Sets{{}}},
      {"one thread takes all", items({{5, false}, {0, true}, {7, false}}), 1, Sets{{0, 1, 2}}},
      {"fewer files than threads", items({{5, false}, {0, true}, {7, false}}), 4, Sets{{1, 2}, {0}}},
      {"largest first, each to the lightest set",
       items({{10 << 20, false}, {1 << 20, false}, {1 << 20, false}, {8 << 20, false}, {1 << 20, false}}), 2,
       Sets{{0, 4}, {1, 2, 3}}},
  };
  // With sizes 10M, 1M, 1M, 8M, 1M on two workers: 10M to set 0, 8M to set 1, the two 1M to set 1
  // (9M, then 10M), the last 1M to set 0 on the tie; sets list indices in order. No items yields
  // one empty set; two files on four workers give only two sets.
  for (const auto& c : cases) EXPECT_EQ(archive::SplitForWorkers(c.items, c.workers), c.expected) << c.name;
}

TEST(ProgressPercent, FollowsTheTruncationRuleAndIgnoresAZeroMaximum) {
  struct Case {
    std::uint64_t value, max;
    int current, expected;
  } cases[] = {
      {0, 100, 7, 0},     {1, 3, 0, 33},          {2, 3, 0, 66},   {999, 1000, 0, 99},
      {1000, 1000, 0, 100}, {5, 0, 42, 42},        {0, 0, 0, 0},    {1ull << 40, 1ull << 41, 0, 50},
  };
  for (const auto& c : cases) {
    // Truncated percentage: 2 of 3 gives 66, 999 of 1000 gives 99. A zero maximum returns current
    // unchanged (5 of 0 with current 42 stays 42). 2^40 of 2^41 gives 50.
    EXPECT_EQ(ProgressPercent(c.value, c.max, c.current), c.expected) << c.value << "/" << c.max;
  }
}

TEST(TCompressProgress, ProgressEventsWithMaximumZeroLeavePercentualUnchanged) {
  TCompressProgress w(TZipArchive::TKind::Decompress, {}, {}, nullptr, nullptr, L"x.zip");
  // 50 of 200 sets 25; the later event with maximum 0 leaves it there.
  w.HandleProgress(50, 200);
  EXPECT_EQ(w.Percentual(), 25);
  w.HandleProgress(10, 0);
  EXPECT_EQ(w.Percentual(), 25);
}

TEST(IsSafeStoredPath, AcceptsRelativePathsOnly) {
  struct Case {
    const wchar_t* path;
    bool safe;
  } cases[] = {
      {L"a.txt", true},        {L"sub\\a.txt", true},   {L"sub/x/a.txt", true}, {L"..a\\b", true},
      {L"a..b.txt", true},     {L"", false},            {L"..", false},         {L"..\\a", false},
      {L"a\\..\\..\\b", false}, {L"\\a", false},         {L"/a", false},         {L"\\\\srv\\s\\a", false},
      {L"C:\\a", false},       {L"C:a", false},         {L"a:stream", false},   {L"a\\...\\b", false},
      {L"a\\.. \\b", false},
      // device names, in any folder and with any extension, are no files
      {L"CON", false},         {L"sub\\nul.txt", false}, {L"Com1", false},     {L"lpt9.dat", false},
      {L"aux .txt", false},    {L"CONOUT$", false},       {L"console.txt", true}, {L"com10", true},
      {L"nul_x.txt", true},    {L"COM.txt", true},
  };
  // Dots inside a name pass, but a segment of only dots, or dots followed by a space, fails; any
  // colon (drive or stream) fails. Device names fail with an extension or trailing space, while
  // console, com10 and COM.txt pass.
  for (const auto& c : cases) EXPECT_EQ(archive::IsSafeStoredPath(c.path), c.safe) << WideToUtf8(c.path);
}

}  // namespace
}  // namespace qrx
