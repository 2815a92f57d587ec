// qrxauto drives one of our forms from another process, as the whole-program
// tests do.
#include <gtest/gtest.h>

#include <string>

#include "SetupDependency.h"
#include "support/Handles.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"
#include "ui/UI.h"

using namespace qrx::ui;

namespace {

// The path is resolved against the current directory, so the tests expect qrxauto.exe in a tools
// folder beside it.
std::wstring ToolPath() {
  wchar_t full[MAX_PATH] = {};
  GetFullPathNameW(L"..\\tools\\qrxauto.exe", MAX_PATH, full, nullptr);
  return full;
}

// Starts qrxauto with args; the process handle and its captured output.
struct Tool {
  qrx::unique_handle process;
  qrx::unique_handle outRead;
  std::string output;
  // Stays at this initial value until Finish reads the real exit code.
  DWORD exitCode = 999;

  void Start(const std::wstring& args) {
    // The pipe handles are created inheritable so the child can receive the write end.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
    outRead.reset(r);
    // Only the write end should reach the child; the read end is made non-inheritable.
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = w;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + ToolPath() + L"\" " + args;
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi);
    // The parent's copy of the write end is closed, so ReadFile reports end of pipe once the child
    // exits.
    CloseHandle(w);
    ASSERT_TRUE(ok) << qrx::WideToUtf8(cmd);
    CloseHandle(pi.hThread);
    process.reset(pi.hProcess);
  }
  // Waits for the tool while the caller's windows keep working.
  void Finish() {
    // The wait keeps pumping messages, because the tool drives windows of this same thread while
    // it runs.
    ASSERT_TRUE(WaitWithMessages(process.get(), 60000));
    GetExitCodeProcess(process.get(), &exitCode);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(outRead.get(), buf, sizeof(buf), &n, nullptr) && n > 0) output.append(buf, n);
  }
};

}  // namespace

TEST(QrxAuto, ReadsTypesAndClicksFromOutside) {
  if (GetFileAttributesW(ToolPath().c_str()) == INVALID_FILE_ATTRIBUTES)
    QRX_SKIP_MISSING_SETUP("qrxauto.exe not built");
  TForm f;
  f.SetCaption(L"Destino da instalação");
  f.SetClientSize(300, 120);
  auto* label = f.Add<TLabel>(L"&Pasta:");
  label->SetBounds(10, 12, 40, 13);
  auto* edit = f.Add<TEdit>();
  edit->SetName(L"EditPasta");
  edit->SetBounds(60, 10, 200, 21);
  auto* check = f.Add<TCheckBox>(L"&Criar atalho");
  check->SetBounds(10, 40, 150, 17);
  auto* ok = f.Add<TButton>(L"&Avançar");
  ok->SetBounds(200, 85, 75, 25);
  ok->SetModalResult(mrOk);

  std::vector<std::unique_ptr<Tool>> tools;
  std::string texts;
  DWORD settextCode = 999, checkCode = 999, clickCode = 999;
  // The tool runs from OnStart, after the window is visible, so qrxauto can find it by caption.
  f.OnShow = [&] { f.PostStart(); };
  f.OnStart = [&] {
    // Each run waits for the tool to exit, keeps the Tool alive in tools and returns its exit
    // code.
    auto run = [&](const std::wstring& args) {
      auto t = std::make_unique<Tool>();
      t->Start(args);
      t->Finish();
      DWORD code = t->exitCode;
      tools.push_back(std::move(t));
      return code;
    };
    settextCode = run(L"-t 20 settext \"destino da\" \"label:Pasta\" \"C:\\Quarix\\P&D\"");
    checkCode = run(L"-t 20 check /Destino.*instala/ \"Criar atalho\" on");
    // Pumps pending messages after the settext and check runs, before the texts run reads the
    // window.
    Application().ProcessMessages();
    run(L"-t 20 texts Destino");
    texts = tools.back()->output;
    clickCode = run(L"-t 20 click Destino Avançar");
  };
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_EQ(settextCode, 0u);
  EXPECT_EQ(checkCode, 0u);
  EXPECT_EQ(clickCode, 0u);
  EXPECT_EQ(edit->Text(), L"C:\\Quarix\\P&D");
  EXPECT_TRUE(check->Checked());
  // The texts output lists the caption as "caption", a tab, then the window text, and also holds
  // the edit text set from outside.
  EXPECT_NE(texts.find("caption\tDestino da instala"), std::string::npos) << texts;
  EXPECT_NE(texts.find("C:\\Quarix\\P&D"), std::string::npos) << texts;
}

TEST(QrxAuto, MissingWindowTimesOut) {
  if (GetFileAttributesW(ToolPath().c_str()) == INVALID_FILE_ATTRIBUTES)
    QRX_SKIP_MISSING_SETUP("qrxauto.exe not built");
  Tool t;
  // A one-second time-out for a window that does not exist; the tool must end with a nonzero exit
  // code.
  t.Start(L"-t 1 wait \"janela que nao existe\"");
  t.Finish();
  EXPECT_NE(t.exitCode, 0u);
}
