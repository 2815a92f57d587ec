// QRXUninstall.exe: removes the product named by its only argument.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/CommandLine.h"
#include "support/LateBinding.h"
#include "ui/UI.h"
#include "uninstaller/UninstallEngine.h"
#include "uninstaller/UnitMain.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qrx::RestrictLibrarySearch();
  // The product name comes in double quotes; split as the installer splits
  // its own arguments (a backslash is an ordinary character).
  std::vector<std::wstring> args = qrx::CommandLineArguments(GetCommandLineW());
  if (args.empty()) return 0;  // no product named: no window at all
  // The elevated step of a removal started without administrator rights:
  // delete the named product's program-list entry, nothing else, no window.
  if (args.size() == 2 && args[0] == qrx::kRemoveProgramListEntryArgument)
    return static_cast<int>(qrx::DeleteProgramListEntry(args[1]));
  const std::wstring& name = args[0];

  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  qrx::ui::Application().SetTitle(L"Desinstalar programa");
  qrx::ui::Application().Guard([&] {
    qrx::TFormMain form(name);
    form.ShowModal();
  });
  OleUninitialize();
  return 0;
}
