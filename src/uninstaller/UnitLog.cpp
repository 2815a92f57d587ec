/*
 * Shows a list of log lines in a modal, read-only dialog and lets the user save them to a text
 * file. ShowLog builds the form, fills its memo and shows it. The Save button gets a file name
 * through the replaceable PromptSaveFile hook, which by default is the system save dialog, and
 * SaveLogLines then writes the memo's lines. A failed write is shown as an error message instead
 * of propagating.
 */
#include "uninstaller/UnitLog.h"

#include <commdlg.h>

#include "support/Exceptions.h"
#include "dialogs/QRXError.h"
#include "support/Strings.h"

namespace qrx {

using namespace ui;

// A static hook, so tests can supply a file name without a dialog. Leaving it empty turns saving
// into a no-op.
std::function<bool(HWND, std::wstring&)> TFormLog::PromptSaveFile = RunSaveLogDialog;

TFormLog::TFormLog(TForm* owner) : TForm(owner) {
  SetName(L"FormLog");
  SetCaption(L"Log");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetClientSize(328, 176);

  Label1 = Place(Add<TLabel>(L"Detalhes do processo:"), L"Label1", 8, 8, 107, 13);
  Label1->SetAutoSize(true);

  MemoLog = Place(Add<TMemo>(ssBoth, false), L"MemoLog", 8, 24, 313, 113);
  MemoLog->SetReadOnly(true);
  MemoLog->SetColor(SysColor(COLOR_BTNFACE));

  BtnSave = Place(Add<TButton>(L"Salvar..."), L"BtnSave", 136, 144, 89, 25);
  BtnSave->OnClick = [this] { BtnSaveClick(); };

  BtnOk = Place(Add<TButton>(L"O&k"), L"BtnOk", 232, 144, 89, 25);
  // Being both default and cancel, OK closes the dialog with mrOk on Enter and on Esc.
  BtnOk->SetDefault(true);
  BtnOk->SetCancel(true);
  BtnOk->SetModalResult(mrOk);
}

void TFormLog::BtnSaveClick() {
  std::wstring fileName;
  if (!PromptSaveFile || !PromptSaveFile(Handle(), fileName)) return;
  try {
    SaveLogLines(fileName, MemoLog->Lines());
  } catch (const Exception& e) {
    MsgError(e.Message());
  }
}

void ShowLog(const std::vector<std::wstring>& lines, TForm* owner) {
  TFormLog form(owner);
  form.MemoLog->SetLines(lines);
  form.ShowModal();
}

bool RunSaveLogDialog(HWND owner, std::wstring& fileName) {
  wchar_t buf[MAX_PATH * 4] = {};
  // Display text and pattern alternate, each null-terminated; the literal's own terminator
  // supplies the second null that ends the list.
  static const wchar_t filter[] =
      L"Arquivos texto (*.txt)\0*.txt\0Todos tipos de arquivos (*.*)\0*.*\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buf;
  ofn.nMaxFile = static_cast<DWORD>(std::size(buf));
  ofn.lpstrTitle = L"Salvar log...";
  // When the user types no extension, the dialog appends ".txt".
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_CREATEPROMPT | OFN_HIDEREADONLY |
              OFN_DONTADDTORECENT | OFN_ENABLESIZING | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return false;
  fileName = buf;
  return true;
}

void SaveLogLines(const std::wstring& fileName, const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const std::wstring& line : lines) {
    text += line;
    text += L"\r\n";
  }
  // Every line, the last included, ends with CRLF. The text is written as UTF-8 behind a byte
  // order mark, so editors detect the encoding.
  std::string bytes = "\xEF\xBB\xBF" + WideToUtf8(text);
  WriteFileBytes(fileName, bytes.data(), bytes.size());
}

}  // namespace qrx
