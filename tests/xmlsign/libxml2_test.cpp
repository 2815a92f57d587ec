// Loading and installing libxml2: only the build's own library is loaded,
// from the program's folder; a missing one is downloaded from the download
// server (the loopback test server here), and damaged or foreign archives
// leave nothing behind.
#include <gtest/gtest.h>

#include "TestServers.h"
#include "ArchiveTestUtil.h"
#include "XmlTestUtil.h"
#include "certificates/QRXCanon.h"
#include "certificates/QRXLibXML2.h"
#include "internet/DownloadServer.h"
#include "support/Exceptions.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"

namespace qrx {
namespace {

using test::Servers;
using ui::testing::UiDriver;

class LibXML2Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test is skipped rather than failed when the loopback servers did not start; otherwise the
    // library environment's server is pointed at the loopback HTTP port, so every download in the
    // test goes there.
    if (!Servers().ok) GTEST_SKIP() << "loopback servers unavailable";
    XmlLibraryEnvironment().Server = L"http://127.0.0.1:" + std::to_wstring(Servers().http);
    // A zip left by an earlier test would otherwise still be served; deleting it first means a
    // test that never calls Serve finds no archive on the server.
    DeleteFileW(Served().c_str());
  }
  void TearDown() override {
    // The default download server is put back so tests that run later do not keep downloading from
    // the loopback address.
    XmlLibraryEnvironment().Server = DownloadServer();
    DeleteFileW(Served().c_str());
  }
  static std::wstring Served() { return Servers().files + L"libxml2.zip"; }
  static void Serve(const std::string& bytes) { test::WriteAll(Served(), bytes); }
  // Files of the folder other than 7z.dll.
  static std::vector<std::wstring> Installed(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring n = fd.cFileName;
      // The "." and ".." directory entries are skipped, and so is 7z.dll, so an empty result means
      // the install left nothing of its own in the folder.
      if (n != L"." && n != L".." && n != L"7z.dll") names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
  }
};

TEST_F(LibXML2Provisioning, ForeignCopyIsReplacedByTheDownload) {
  test::XmlLibraryFolder libs(false);
  // Another build of the library under the same name is never loaded.
  test::WriteAll(libs.Path() + L"libxml2.dll", test::ReadAll(test::BuiltLibXML2()) + "x");
  test::WriteAll(libs.Path() + L"zlib1.dll", "old companion");
  Serve(test::ReadAll(test::BuiltLibXML2Zip()));

  ASSERT_TRUE(LoadLibXML2());
  EXPECT_EQ(LoadedLibXML2Path(), libs.Path() + L"libxml2.dll");
  EXPECT_EQ(test::ReadAll(libs.Path() + L"libxml2.dll"), test::ReadAll(test::BuiltLibXML2()));
  // Only libxml2.dll may remain besides 7z.dll, so the old zlib1.dll written above must be gone
  // too.
  EXPECT_EQ(Installed(libs.Path()), std::vector<std::wstring>{L"libxml2.dll"});
  // The library that was loaded must also work: canonicalizing element b returns it alone.
  EXPECT_EQ(CanonLibXML2(L"<a><b>t</b></a>", L"b"), "<b>t</b>");
}

TEST_F(LibXML2Provisioning, RefusedArchivesLeaveNothingBehind) {
  // A zip holding a libxml2.dll that is not the build's own.
  std::vector<std::uint8_t> foreign =
      test::MakeStoredZip({{"libxml2.dll", test::ReadAll(test::BuiltLibXML2()) + "tampered"}});
  std::string foreignZip(foreign.begin(), foreign.end());
  std::string good = test::ReadAll(test::BuiltLibXML2Zip());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"damaged archive", good.substr(0, good.size() / 2)},
      {"library with another digest", foreignZip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, so what one case leaves cannot be hidden by another.
    test::XmlLibraryFolder libs(false);
    Serve(c.bytes);
    std::wstring message;
    try {
      InstallLibXML2();
    } catch (const Exception& e) {
      message = e.Message();
    }
    // Only the prefix of the message is fixed; the text after "Erro: " depends on which check
    // refused the archive.
    EXPECT_TRUE(StartsText(L"Erro ao descompactar e instalar bibliotecas LibXML2 na pasta do sistema. Erro: ", message))
        << WideToUtf8(message);
    EXPECT_TRUE(Installed(libs.Path()).empty());
  }
}

TEST_F(LibXML2Provisioning, UnreachableServerAsksToRetryThenGivesUp) {
  test::XmlLibraryFolder libs(false);
  // The refused port makes every download fail at once, without waiting for a timeout.
  XmlLibraryEnvironment().Server = L"http://127.0.0.1:" + std::to_wstring(Servers().refused);
  UiDriver ui;
  // The handlers follow the dialogs in order: the first failed download, the install error whose
  // text is read and whose OK leads to a second attempt, the second failed download, and the retry
  // question, where Cancel gives up so CanonLibXML2 throws.
  ui.When(L"Erro ao efetuar download do arquivo").Press(L"OK");
  std::wstring asked;
  ui.When(L"Erro ao instalar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.").Read(&asked).Press(L"OK");
  ui.When(L"Erro ao efetuar download do arquivo").Press(L"OK");
  ui.When(L"Deseja tentar novamente?").Press(L"Cancel");
  std::wstring message;
  try {
    CanonLibXML2(L"<a/>", L"a");
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, L"N\u00e3o foi carregar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.");
  EXPECT_NE(asked.find(L"Deseja tentar novamente?"), std::wstring::npos);
  EXPECT_TRUE(Installed(libs.Path()).empty());
}

}  // namespace
}  // namespace qrx
