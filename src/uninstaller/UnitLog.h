// The log window of the uninstaller: the lines of one removal, with a way to
// save them to a text file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/UI.h"

namespace qrx {

class TFormLog : public ui::TForm {
 public:
  explicit TFormLog(ui::TForm* owner = nullptr);

  ui::TLabel* Label1;
  ui::TMemo* MemoLog;
  ui::TButton* BtnSave;
  ui::TButton* BtnOk;

  // Asks for the file to save to (the save dialog); false when cancelled.
  // Tests replace it.
  static std::function<bool(HWND owner, std::wstring& fileName)> PromptSaveFile;

 private:
  void BtnSaveClick();
};

// Creates the log window, shows the lines modally and frees it.
void ShowLog(const std::vector<std::wstring>& lines, ui::TForm* owner = nullptr);

// The standard save dialog with the settings of the log window.
bool RunSaveLogDialog(HWND owner, std::wstring& fileName);
// Writes the lines as UTF-8 text with a byte-order mark, one line per CRLF.
void SaveLogLines(const std::wstring& fileName, const std::vector<std::wstring>& lines);

}  // namespace qrx
