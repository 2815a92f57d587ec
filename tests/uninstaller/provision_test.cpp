/*
 * Tests how the uninstaller is provided: whether a version counts as current, zlib inflation and
 * its error texts, extraction from the embedded resource, and replacement in the Windows folder.
 * The helpers compress test data with zlib's compress2 and reduce inflation failures to their
 * message text, so each failure case can be compared as a string. The fixture moves any existing
 * QRXUninstall.exe aside before each test and restores it afterwards.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "uninstaller/UninstallProvision.h"
#include "BuildPaths.h"

using namespace qrx;
using qrx::test::BuildPath;

namespace {
// The buffer is sized by compressBound, and compress2 overwrites n with the real packed length, so
// the resize trims the unused tail. Level 9 is the highest compression.
std::string Deflate(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
            Z_OK);
  out.resize(n);
  return out;
}
// Returns the EDecompressionError message, or "<no error>" when inflation succeeds, so a wrong
// success still fails the string comparison.
std::wstring InflateError(const std::string& data) {
  try {
    InflateZlib(data.data(), data.size());
  } catch (const EDecompressionError& e) {
    return e.Message();
  }
  return L"<no error>";
}
}  // namespace

TEST(UninstallerProvision, VersionTextComparison) {
  struct Case {
    const wchar_t* version;
    bool current;
  } cases[] = {{L"1.2.0.0", false}, {L"1.10.0.0", false}, {L"1.3.0.0", true}, {L"2.0.0.0", true},
               {L"1.3", false},     {L"1.3.0.1", true},   {L"10.0.0.0", true}, {L"0.9.0.0", false},
               {L"", false}};
  for (const Case& c : cases) EXPECT_EQ(UninstallerVersionIsCurrent(c.version), c.current) << c.version;
}

TEST(UninstallerProvision, InflateInBlocksAndItsErrors) {
  std::mt19937 rng(7);
  std::string data(200000, '\0');
  // In every 97 bytes, 50 are 'a' and 47 are random, so the data compresses but still packs to
  // more than 32768 bytes. The fixed seed makes each run the same.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 97 < 50 ? 'a' : rng() & 0xFF);
  std::string packed = Deflate(data);
  ASSERT_GT(packed.size(), 32768u);  // several input blocks
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
  EXPECT_EQ(InflateZlib(packed.data(), packed.size()), data);

  // An empty input and an input cut in half both end before the stream is complete.
  EXPECT_EQ(InflateError(""), L"buffer error");
  EXPECT_EQ(InflateError(packed.substr(0, packed.size() / 2)), L"buffer error");
  EXPECT_EQ(InflateError("not a zlib stream at all"), L"incorrect header check");
  std::string corrupt = packed;
  corrupt[packed.size() - 2] ^= 0x55;  // the checksum
  EXPECT_EQ(InflateError(corrupt), L"incorrect data check");
}

TEST(UninstallerProvision, ResourceInflatesToTheUninstaller) {
  HRSRC res = FindResourceExW(nullptr, RT_RCDATA, L"QRXUNINSTALL", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(res, nullptr) << "resource QRXUNINSTALL, language 1033";
  const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, res)));
  EXPECT_EQ(p[0], 0x78);
  EXPECT_EQ(p[1], 0x9C);  // deflate, default level

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring target = std::wstring(tmp) + L"qrx_extract_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  // The extracted file must match the built uninstaller byte for byte.
  ExtractUninstallerTo(target);
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(BuildPath(QRX_UNINSTALL_EXE)));
  EXPECT_EQ(GetFileVersionText(target), L"1.3.0.0");
  DeleteFileW(target.c_str());
}

// Uninstallers of other versions in the Windows folder of the test prefix.
class ProvideInWindowsFolder : public testing::Test {
 protected:
  std::wstring target_ = UninstallerTargetPath();
  std::wstring saved_ = target_ + L".qrxtest";
  bool hadOne_ = false;
  void SetUp() override {
    ASSERT_EQ(target_, GetSpecialFolder(sfWindows) + L"QRXUninstall.exe");
    // hadOne_ is true only when an existing file was moved aside, so TearDown restores only what
    // it saved.
    hadOne_ = FileExists(target_) && MoveFileW(target_.c_str(), saved_.c_str());
  }
  void TearDown() override {
    DeleteFileW(target_.c_str());
    if (hadOne_) MoveFileW(saved_.c_str(), target_.c_str());
  }
};

TEST_F(ProvideInWindowsFolder, ReplacedOrKeptByVersionText) {
  struct Case {
    const char* probe;
    const wchar_t* version;
    bool replaced;
  } cases[] = {{QRX_PROBE_1_2_0_0, L"1.2.0.0", true},
               {QRX_PROBE_1_10_0_0, L"1.10.0.0", true},
               {QRX_PROBE_1_3_0_0, L"1.3.0.0", false},
               {QRX_PROBE_2_0_0_0, L"2.0.0.0", false}};
  std::vector<std::uint8_t> ours = ReadFileBytes(BuildPath(QRX_UNINSTALL_EXE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::wstring probe = BuildPath(c.probe);
    ASSERT_TRUE(CopyFileW(probe.c_str(), target_.c_str(), FALSE));
    ASSERT_EQ(GetFileVersionText(target_), c.version);
    ProvideUninstaller();
    if (c.replaced) {
      EXPECT_EQ(ReadFileBytes(target_), ours);
    } else {
      EXPECT_EQ(ReadFileBytes(target_), ReadFileBytes(probe));
    }
  }
  DeleteFileW(target_.c_str());
  ProvideUninstaller();  // none there: written
  EXPECT_EQ(GetFileVersionText(target_), L"1.3.0.0");
}

TEST_F(ProvideInWindowsFolder, WithoutVersionResourceTheRunEnds) {
  std::wstring probe = BuildPath(QRX_PROBE_NOVERSION);
  ASSERT_TRUE(CopyFileW(probe.c_str(), target_.c_str(), FALSE));
  try {
    ProvideUninstaller();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), L"Erro ao buscar informações de versão do arquivo QRXUninstall.exe!");
  }
  // The failed version lookup leaves the file untouched.
  EXPECT_EQ(ReadFileBytes(target_), ReadFileBytes(probe));
}
