// The layouts at 100 %, 125 %, 150 % and 200 % display scale: every page of
// the wizard, the message dialogs, the progress windows and the uninstaller's
// windows. Each control lies inside its parent, each label, check box and
// button shows its whole text in its own font, and controls that lie apart at
// 96 DPI do not overlap at the larger scales.
//
// Wine takes the display's DPI from HKCU\Control Panel\Desktop\LogPixels when
// a program starts. The test therefore runs the forms in a child copy of this
// program per DPI (the disabled test below, run on purpose), with the value
// set for it and put back afterwards; CTest runs this program alone
// (RUN_SERIAL), so no other test program starts while the value is changed.
// The children write the rectangles of the controls to files, from which the
// parent compares each scale with the 96-DPI layout.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Product.h"
#include "WizardFakes.h"
#include "dialogs/QRXDialogs_FormMessageProgress.h"
#include "dialogs/QRXError.h"
#include "bootstrap/UnitInstallRead.h"
#include "support/QRXRegistry.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "ui/TestDriver.h"
#include "uninstaller/UnitLog.h"
#include "uninstaller/UnitMain.h"
#include "wizard/UnitInstallInfo.h"

using namespace qrx;
using namespace qrx::ui;
using namespace qrx::ui::testing;

namespace {

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kLogPixels[] = L"LogPixels";
// Where the parent keeps the value it replaced, so that a run that died
// half-way is mended by the next one.
constexpr wchar_t kSavedLogPixels[] = L"QRX.Test.SavedLogPixels";
constexpr int kScales[] = {96, 120, 144, 192};

// The longest texts the forms show: a long product name and long messages.
const std::wstring kLongProduct =
    L"Sistema Integrado de Gestão Empresarial Quarix para Contabilidade, Estoque e Folha de Pagamento";

std::wstring ClassOf(HWND h) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

std::wstring TextOf(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

// A name for a window: the component name, else its class and place among
// its siblings.
std::wstring KeyOf(HWND h) {
  if (TControl* c = TControl::FromHandle(h); c && !c->Name().empty()) return c->Name();
  int index = 0;
  for (HWND s = GetWindow(h, GW_HWNDPREV); s; s = GetWindow(s, GW_HWNDPREV)) ++index;
  return ClassOf(h) + L"#" + std::to_wstring(index);
}

bool ShownIn(HWND h, HWND top) {
  for (HWND w = h; w && w != top; w = GetParent(w))
    if (!(GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE)) return false;
  return true;
}

// The text rectangle of a window's caption in the window's own font.
SIZE TextSizeIn(HWND h, const std::wstring& text, UINT flags, int wrapWidth) {
  HDC dc = GetDC(h);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  RECT r{0, 0, wrapWidth, 0};
  std::wstring t = text.empty() ? L" " : text;
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_CALCRECT | DT_EXPANDTABS | flags);
  if (old) SelectObject(dc, old);
  ReleaseDC(h, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Checks one form and appends its controls' rectangles (in the parent's
// client coordinates) to out as "form \t parent \t control \t l t r b".
class LayoutCheck {
 public:
  LayoutCheck(std::wostream& out, int dpi) : out_(out), dpi_(dpi) {}

  void Form(HWND form, const std::wstring& key) {
    SCOPED_TRACE(WideToUtf8(key));
    form_ = form;
    key_ = key;
    Children(form, KeyOf(form));
  }

 private:
  void Children(HWND parent, const std::wstring& parentKey) {
    RECT client{};
    GetClientRect(parent, &client);
    MapWindowPoints(parent, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!ShownIn(c, form_)) continue;
      std::wstring key = parentKey + L"/" + KeyOf(c);
      RECT r{};
      GetWindowRect(c, &r);
      EXPECT_TRUE(r.left >= client.left && r.top >= client.top && r.right <= client.right &&
                  r.bottom <= client.bottom)
          << WideToUtf8(key) << " lies outside its parent: " << r.left - client.left << ","
          << r.top - client.top << " to " << r.right - client.left << "," << r.bottom - client.top
          << " in " << client.right - client.left << "x" << client.bottom - client.top;
      out_ << key_ << L'\t' << parentKey << L'\t' << key << L'\t' << r.left - client.left << L' '
           << r.top - client.top << L' ' << r.right - client.left << L' ' << r.bottom - client.top << L'\n';
      Text(c, key);
      Children(c, key);
    }
  }

  void Text(HWND c, const std::wstring& key) {
    std::wstring cls = ClassOf(c), text = TextOf(c);
    DWORD style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
    RECT client{};
    GetClientRect(c, &client);
    int cw = client.right, ch = client.bottom;
    auto fits = [&](SIZE need, int roomWidth, int roomHeight, const char* what) {
      EXPECT_TRUE(need.cx <= roomWidth && need.cy <= roomHeight)
          << WideToUtf8(key) << " (" << what << ") \"" << WideToUtf8(text) << "\" needs " << need.cx << "x"
          << need.cy << ", has " << roomWidth << "x" << roomHeight;
    };
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) > SS_LEFTNOWORDWRAP || text.empty()) return;  // pictures, frames
      UINT flags = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
      if ((style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP) {
        fits(TextSizeIn(c, text, flags | DT_SINGLELINE, 0), cw, ch, "label");
      } else {
        fits(TextSizeIn(c, text, flags | DT_WORDBREAK, std::max(cw, 1)), cw, ch, "wrapped label");
      }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      DWORD type = style & BS_TYPEMASK;
      if (text.empty() || type == BS_GROUPBOX) return;
      SIZE need = TextSizeIn(c, text, DT_SINGLELINE, 0);
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
          type == BS_3STATE || type == BS_AUTO3STATE) {
        // The box and the gap before the text: 16 pixels at 96 DPI.
        fits(need, cw - MulDiv(16, dpi_, 96), ch, "check box");
      } else {
        // A push button's frame and focus rectangle: 3 pixels a side at 96 DPI.
        fits(need, cw - 2 * MulDiv(3, dpi_, 96), ch - 2 * MulDiv(3, dpi_, 96), "button");
      }
    } else if (TControl* own = TControl::FromHandle(c); own && _wcsicmp(cls.c_str(), L"QRXControl") == 0 &&
                                                         !text.empty() && SendMessageW(c, WM_GETFONT, 0, 0)) {
      // Labels the layer paints itself (the maker's link over the picture).
      fits(TextSizeIn(c, text, DT_SINGLELINE | DT_NOPREFIX, 0), cw, ch, "painted label");
    }
  }

  std::wostream& out_;
  int dpi_;
  HWND form_ = nullptr;
  std::wstring key_;
};

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int d = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return d;
}

std::wstring EnvText(const wchar_t* name) {
  wchar_t buf[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
  return n && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

// The wizard with a read-me and the long product name, each page in turn.
void CheckWizard(LayoutCheck& check) {
  std::wstring root = GetSpecialFolder(sfTemp) + L"qrx_dpi_" + NewGuidText() + L"\\";
  std::wstring package = root + L"pkg\\";
  CreateDirectoryW(root.c_str(), nullptr);
  CreateDirectoryW(package.c_str(), nullptr);
  wizardtest::WriteIniFile(package + L"Install.ini", L"[Instalação]\r\nNome=" + kLongProduct +
                                                         L"\r\nPasta=Quarix\\Sistema\r\nMenu=Quarix\r\n"
                                                         L"Readme=leia.txt\r\nAplicativo=app.exe\r\n");
  wizardtest::WriteText(package + L"leia.txt", "Leia-me do produto.\r\nSegunda linha do texto.\r\n");
  wizardtest::FakeServices services;
  services.regRoot = L"\\Software\\Quarix\\Tests\\" + NewGuidText() + L"\\";
  std::wstring previous;
  {
    TFormInstallInfo form(package, previous, &services);
    // The program is aware of the DPI: Windows gives its windows the
    // display's DPI instead of stretching a 96-DPI picture of them.
    using GetDpiForWindowFn = UINT WINAPI(HWND);
    if (auto* getDpi = reinterpret_cast<GetDpiForWindowFn*>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")))) {
      EXPECT_EQ(static_cast<int>(getDpi(form.Handle())), ScreenDpi()) << "the window's DPI";
    }
    for (int page = 1; page <= 6; ++page) {
      if (page <= 4) {
        form.Step = page;
        form.ShowStep();
      } else {
        for (int i = 0; i < 6; ++i) form.Panels[i]->SetVisible(i == page - 1);
      }
      if (page == 5) form.LabelProgress->SetCaption(L"Registrando componentes do sistema...");
      if (page == 6) form.BtnCancel->SetCaption(L"Finalizar");
      check.Form(form.Handle(), L"wizard page " + std::to_wstring(page));
    }
  }
  DeleteFolderTree(root);
  TQRXRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  reg.DeleteKey(ExcludeTrailingBackslash(services.regRoot));
}

void CheckMessageDialogs(LayoutCheck& check) {
  struct Case {
    std::wstring key, text;
    std::function<void(const std::wstring&)> show;
    const wchar_t* answer;
  };
  const std::wstring longText =
      L"Não foi possível criar a pasta de destino \"C:\\Arquivos de Programas\\" + kLongProduct +
      L"\". Verifique se você tem permissão de gravação nessa pasta e se há espaço livre no disco.";
  std::vector<Case> cases = {
      {L"error", longText, [](const std::wstring& t) { MsgError(t); }, L"OK"},
      {L"confirmation", L"Deseja realmente cancelar a instalação do " + kLongProduct + L"?",
       [](const std::wstring& t) { MsgConfirmation(t); }, L"Cancel"},
      {L"yes no cancel", L"Arquivo em uso.",
       [](const std::wstring& t) { DlgConfirmation(t, {mbYes, mbNo, mbCancel}); }, L"Cancel"},
  };
  for (const Case& c : cases) {
    UiDriver ui;
    ui.When(c.text.substr(0, 20))
        .Do([&](WindowView& w) { check.Form(w.Form()->Handle(), L"message " + c.key); })
        .Press(c.answer);
    c.show(c.text);
    ui.Verify();
  }
}

void CheckProgressWindows(LayoutCheck& check) {
  {
    TFormMessageProgress progress(nullptr);
    // As the compression of an archive shows it.
    progress.SetCaption(L"Compactação");
    progress.Message->SetCaption(L"Compactando arquivo...");
    progress.LabelProgress->SetCaption(L"00000/00000");
    check.Form(progress.Handle(), L"message progress");
  }
  {
    std::wstring temp = GetSpecialFolder(sfTemp);
    TFormInstallInit init(temp);
    check.Form(init.Handle(), L"install read");
  }
}

void CheckUninstaller(LayoutCheck& check) {
  qrx::test::Product p(L"Sistema Integrado de Gestão Empresarial para Contabilidade e Folha de Pagamento");
  p.Install();
  TFormMain form(p.name);
  UiDriver ui;
  ui.WhenCaption(L"Confirm")
      .Do([&](WindowView& w) {
        check.Form(form.Handle(), L"uninstaller");
        check.Form(w.Form()->Handle(), L"uninstaller confirmation");
      })
      .Press(L"Cancel");
  form.ShowModal();
  ui.Verify();

  TFormLog log;
  log.MemoLog->SetLines({L"Deletando arquivo C:\\Arquivos de Programas\\Quarix\\app.exe... OK"});
  check.Form(log.Handle(), L"uninstaller log");
}

struct Rect {
  long l, t, r, b;
  bool Meets(const Rect& o) const { return l < o.r && o.l < r && t < o.b && o.t < b; }
};
// form \t parent -> control -> rectangle
using Layout = std::map<std::wstring, std::map<std::wstring, Rect>>;

Layout ReadLayout(const std::wstring& path) {
  Layout out;
  std::wifstream in(WideToUtf8(path));
  std::wstring line;
  while (std::getline(in, line)) {
    std::wstringstream fields(line);
    std::wstring form, parent, control;
    std::getline(fields, form, L'\t');
    std::getline(fields, parent, L'\t');
    std::getline(fields, control, L'\t');
    Rect r{};
    fields >> r.l >> r.t >> r.r >> r.b;
    out[form + L"\t" + parent][control] = r;
  }
  return out;
}

// Puts back the LogPixels value a previous run left changed, or the one this
// run replaced.
void RestoreLogPixels() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD saved = 0, size = sizeof(saved), type = 0;
  if (RegQueryValueExW(key, kSavedLogPixels, nullptr, &type, reinterpret_cast<BYTE*>(&saved), &size) == ERROR_SUCCESS &&
      type == REG_DWORD) {
    if (saved == 0)
      RegDeleteValueW(key, kLogPixels);
    else
      RegSetValueExW(key, kLogPixels, 0, REG_DWORD, reinterpret_cast<BYTE*>(&saved), sizeof(saved));
    RegDeleteValueW(key, kSavedLogPixels);
  }
  RegCloseKey(key);
}

void SetLogPixels(DWORD dpi) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD current = 0, size = sizeof(current), type = 0;
  if (RegQueryValueExW(key, kSavedLogPixels, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
    if (RegQueryValueExW(key, kLogPixels, nullptr, &type, reinterpret_cast<BYTE*>(&current), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      current = 0;  // none: deleted again afterwards
    RegSetValueExW(key, kSavedLogPixels, 0, REG_DWORD, reinterpret_cast<BYTE*>(&current), sizeof(current));
  }
  RegSetValueExW(key, kLogPixels, 0, REG_DWORD, reinterpret_cast<BYTE*>(&dpi), sizeof(dpi));
  RegCloseKey(key);
}

// Runs the forms in a copy of this program at dpi; its output in outFile.
int RunChild(int dpi, const std::wstring& outFile, std::string& output) {
  std::wstring exe = ModuleFileName();
  std::wstring cmd = L"\"" + exe +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=DpiLayoutChild.DISABLED_EveryForm "
                     L"--gtest_color=no";
  SetEnvironmentVariableW(L"QRX_DPI_EXPECT", std::to_wstring(dpi).c_str());
  SetEnvironmentVariableW(L"QRX_DPI_OUT", outFile.c_str());
  std::wstring log = outFile + L".log";
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE logFile = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{sizeof(si)};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = logFile;
  si.hStdError = logFile;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"QRX_DPI_EXPECT", nullptr);
  SetEnvironmentVariableW(L"QRX_DPI_OUT", nullptr);
  CloseHandle(logFile);
  if (!started) return -1;
  WaitForSingleObject(pi.hProcess, 300000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(WideToUtf8(log));
  std::stringstream all;
  all << in.rdbuf();
  output = all.str();
  DeleteFileW(log.c_str());
  return static_cast<int>(code);
}

}  // namespace

// Run only by the test below, in a copy of this program started at one DPI.
TEST(DpiLayoutChild, DISABLED_EveryForm) {
  std::wstring out = EnvText(L"QRX_DPI_OUT");
  ASSERT_FALSE(out.empty()) << "run by DpiLayout.EveryFormAtEveryScale";
  int dpi = std::stoi(EnvText(L"QRX_DPI_EXPECT"));
  // The scale this copy was started for is the display's.
  ASSERT_EQ(ScreenDpi(), dpi);
  std::wofstream file(WideToUtf8(out));
  LayoutCheck check(file, dpi);
  CheckWizard(check);
  CheckMessageDialogs(check);
  CheckProgressWindows(check);
  CheckUninstaller(check);
}

TEST(DpiLayout, EveryFormAtEveryScale) {
  RestoreLogPixels();
  std::wstring folder = GetSpecialFolder(sfTemp) + L"qrx_dpi_" + NewGuidText() + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::map<int, Layout> layouts;
  for (int dpi : kScales) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    SetLogPixels(static_cast<DWORD>(dpi));
    std::wstring file = folder + L"layout" + std::to_wstring(dpi) + L".txt";
    std::string output;
    int code = RunChild(dpi, file, output);
    RestoreLogPixels();
    EXPECT_EQ(code, 0) << output;
    layouts[dpi] = ReadLayout(file);
    EXPECT_FALSE(layouts[dpi].empty());
  }
  // Controls apart at 96 DPI stay apart at every scale.
  const Layout& base = layouts[96];
  for (int dpi : kScales) {
    if (dpi == 96) continue;
    for (const auto& [group, controls] : base) {
      auto scaled = layouts[dpi].find(group);
      if (scaled == layouts[dpi].end()) continue;
      for (auto a = controls.begin(); a != controls.end(); ++a) {
        for (auto b = std::next(a); b != controls.end(); ++b) {
          if (a->second.Meets(b->second)) continue;
          auto sa = scaled->second.find(a->first), sb = scaled->second.find(b->first);
          if (sa == scaled->second.end() || sb == scaled->second.end()) continue;
          EXPECT_FALSE(sa->second.Meets(sb->second))
              << "at " << dpi << " DPI in " << WideToUtf8(group) << ": " << WideToUtf8(a->first) << " overlaps "
              << WideToUtf8(b->first);
        }
      }
    }
  }
  DeleteFolderTree(folder);
}
