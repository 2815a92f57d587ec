// The channel from the elevated copy to the launcher, both ends in one
// process (the client end is process-wide, as in the elevated copy).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "../common/Sandbox.h"
#include "support/Exceptions.h"
#include "support/HandOver.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

using namespace qrx;
namespace ho = qrx::handover;

namespace {

// A TempFolder name as the launcher makes it.
std::wstring LauncherFolder() { return GetSpecialFolder(sfTemp) + L"QRXInst_" + NewGuidText() + L"\\"; }

struct Lines {
  std::mutex lock;
  std::vector<std::wstring> got;
  Lines() {
    ho::SetLogSink([this](const std::wstring& line) {
      std::lock_guard<std::mutex> guard(lock);
      got.push_back(line);
    });
  }
  ~Lines() { ho::SetLogSink(nullptr); }
};

}  // namespace

TEST(HandOverChannel, NameComesOnlyFromALauncherFolder) {
  const std::wstring guid = L"0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  struct Case {
    std::wstring folder, name;
  } cases[] = {
      {L"C:\\Users\\ana\\AppData\\Local\\Temp\\QRXInst_" + guid + L"\\", L"\\\\.\\pipe\\QRXInst_" + guid},
      {L"C:\\Temp\\QRXInst_" + guid, L"\\\\.\\pipe\\QRXInst_" + guid},
      {L"C:\\Temp\\qrxinst_" + guid + L"\\", L"\\\\.\\pipe\\qrxinst_" + guid},
      {L"C:\\Temp\\QRXPkg_" + guid + L"\\", L""},
      {L"C:\\Temp\\QRXInst_" + guid.substr(1) + L"\\", L""},
      {L"C:\\Temp\\QRXInst_" + guid + L"x\\", L""},
      {L"C:\\Temp\\QRXInst_0A1B2C3D-4E5F-6789-ABCD-EF012345678G\\", L""},
      {L"C:\\Temp\\QRXInst_0A1B2C3D\\..\\..\\..\\..\\..\\..\\..\\a\\", L""},
      {L"", L""},
      {L"\\", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ho::ChannelName(c.folder), c.name) << WideToUtf8(c.folder);
}

// Log lines reach the sink in order while the copy runs; values and a result
// larger than the pipe's buffer are there once the client is finished.
TEST(HandOverChannel, LinesValuesAndResultArrive) {
  Lines lines;
  const std::wstring folder = LauncherFolder();
  ho::TChannelServer server(ho::ChannelName(folder));
  server.Start();
  ASSERT_TRUE(ho::Connect(folder));
  std::vector<std::uint8_t> result(300000);
  for (size_t i = 0; i < result.size(); ++i) result[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(ho::SendLog(L"Copiando arquivos..."));
  EXPECT_TRUE(ho::SendValue(L"saida", L"3"));
  EXPECT_TRUE(ho::SendLog(L"Instalação concluída: C:\\Programas\\Ação"));
  EXPECT_TRUE(ho::SendResult(result));
  EXPECT_TRUE(ho::SendLog(L""));
  ho::Disconnect();
  EXPECT_FALSE(ho::SendLog(L"depois"));
  server.Finish(GetCurrentProcessId());
  EXPECT_EQ(server.ClientProcessId(), GetCurrentProcessId());
  ASSERT_TRUE(server.HasResult());
  EXPECT_EQ(server.Result(), result);
  ASSERT_EQ(server.Values().count(L"saida"), 1u);
  EXPECT_EQ(server.Values().at(L"saida"), L"3");
  EXPECT_EQ(lines.got, (std::vector<std::wstring>{L"Copiando arquivos...", L"Instalação concluída: C:\\Programas\\Ação", L""}));
}

// What a process other than the elevated copy sends is not taken as its
// result; a launcher whose copy never connected is not held up.
TEST(HandOverChannel, OnlyTheElevatedCopysResultCounts) {
  {
    const std::wstring folder = LauncherFolder();
    ho::TChannelServer server(ho::ChannelName(folder));
    server.Start();
    ASSERT_TRUE(ho::Connect(folder));
    ho::SendResult({1, 2, 3});
    ho::Disconnect();
    server.Finish(GetCurrentProcessId() + 4);
    EXPECT_FALSE(server.HasResult());
    EXPECT_TRUE(server.Result().empty());
  }
  {
    ho::TChannelServer server(ho::ChannelName(LauncherFolder()));
    server.Start();
    server.Finish(GetCurrentProcessId());
    EXPECT_FALSE(server.HasResult());
    EXPECT_EQ(server.ClientProcessId(), 0u);
  }
}

// The launcher's profile is the first thing the copy reads, and a request
// to register still gets its answer after it; a launcher that sends none
// leaves the copy without one (it then ends with 1639).
TEST(HandOverChannel, ProfileComesFirst) {
  {
    const std::wstring folder = LauncherFolder();
    ho::TChannelServer server(ho::ChannelName(folder));
    const std::vector<std::uint8_t> profile = {'D', 0, 0, 0, 'C', 0, 0, 0};
    server.SetProfile(profile);
    server.Start();
    ASSERT_TRUE(ho::Connect(folder));
    std::vector<std::uint8_t> got;
    EXPECT_TRUE(ho::ReceiveProfile(got, 10000));
    EXPECT_EQ(got, profile);
    ho::Disconnect();
    server.Finish(GetCurrentProcessId());
  }
  {
    const std::wstring folder = LauncherFolder();
    ho::TChannelServer server(ho::ChannelName(folder));
    server.Start();
    ASSERT_TRUE(ho::Connect(folder));
    std::vector<std::uint8_t> got{1};
    EXPECT_FALSE(ho::ReceiveProfile(got, 300));
    EXPECT_TRUE(got.empty());
    ho::Disconnect();
    server.Finish(GetCurrentProcessId());
  }
  std::vector<std::uint8_t> got;
  EXPECT_FALSE(ho::ReceiveProfile(got, 300));  // no channel at all
}

// The name belongs to whoever made it first: a second server is refused
// (so a squatter that came first makes the launcher fail instead of talking
// to it), and a client of a finished launcher finds nobody.
TEST(HandOverChannel, NameIsTakenOnce) {
  const std::wstring folder = LauncherFolder();
  {
    ho::TChannelServer first(ho::ChannelName(folder));
    EXPECT_THROW(ho::TChannelServer second(ho::ChannelName(folder)), Exception);
  }
  EXPECT_FALSE(ho::Connect(folder));
  EXPECT_FALSE(ho::Connected());
  EXPECT_FALSE(ho::Connect(L"C:\\Temp\\nada\\"));
}

// The elevated end writes only into the client end of a pipe: a file (or a
// folder) where the channel is expected is closed again with nothing written.
TEST(HandOverChannel, AnythingButAPipeIsRefusedUntouched) {
  test::Sandbox box(L"qrx_handover_");
  const std::wstring file = box.path() + L"caminho.ini";
  WriteFileBytes(file, "[antes]\r\n", 9);
  EXPECT_FALSE(ho::ConnectTo(file));
  EXPECT_FALSE(ho::Connected());
  EXPECT_FALSE(ho::SendResult({'x'}));
  auto bytes = ReadFileBytes(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[antes]\r\n");
  EXPECT_FALSE(ho::ConnectTo(ExcludeTrailingBackslash(box.path())));
}

// Only web addresses the elevated copy asks to open reach the launcher's
// opener; a program, a file or a command is dropped.
TEST(HandOverChannel, OnlyWebAddressesAreOpened) {
  std::vector<std::wstring> opened;
  ho::SetOpenSink([&](const std::wstring& url) { opened.push_back(url); });
  const std::wstring folder = LauncherFolder();
  ho::TChannelServer server(ho::ChannelName(folder));
  server.Start();
  ASSERT_TRUE(ho::Connect(folder));
  for (const wchar_t* url : {L"https://www.quarix.com.br", L"C:\\Windows\\System32\\cmd.exe", L"file:///C:/x.exe",
                             L"http://", L"https://a.b/c d", L"HTTP://quarix.com.br/suporte?x=1"}) {
    ho::SendOpen(url);
  }
  ho::Disconnect();
  server.Finish(GetCurrentProcessId());
  ho::SetOpenSink(nullptr);
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"https://www.quarix.com.br", L"HTTP://quarix.com.br/suporte?x=1"}));
}
