// Fakes shared by the wizard tests: a scripted user and system services
// that stay inside the test's sandbox.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/Exceptions.h"
#include "support/Strings.h"
#include "wizard/InstallEngine.h"

namespace qrx::wizardtest {

// A scripted user: records what the engine shows and answers its questions
// from a queue (Cancel when the queue is empty).
class ScriptedUI : public IInstallUI {
 public:
  std::vector<std::wstring> statuses;
  std::vector<std::wstring> questions;
  std::vector<std::wstring> informed;
  std::deque<int> answers;
  int overallMax = -1, overallPos = 0, currentPos = 0, steps = 0;
  bool cancelEnabled = true;
  std::function<void()> onProcessMessages;

  void SetStatus(const std::wstring& text) override { statuses.push_back(text); }
  void SetOverallMax(int max) override { overallMax = max; }
  void SetOverallPos(int pos) override { overallPos = pos; }
  void StepOverall() override {
    ++overallPos;
    ++steps;
  }
  void SetCurrentPos(int percent) override { currentPos = percent; }
  int Ask(TAskKind, const std::wstring& text, std::initializer_list<TAskButton>) override {
    questions.push_back(text);
    if (answers.empty()) return arCancel;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  void Inform(const std::wstring& text) override { informed.push_back(text); }
  void ProcessMessages() override {
    if (onProcessMessages) onProcessMessages();
  }
  void SetCancelEnabled(bool enabled) override { cancelEnabled = enabled; }
};

// System services that stay inside the sandbox.
class FakeServices : public TInstallServices {
 public:
  std::wstring regRoot;
  std::vector<std::wstring> running;  // process names that "run"
  std::vector<std::wstring> loaded;   // libraries that "load"
  std::vector<std::wstring> commands;
  int ibChecks = 0, clientRegistrations = 0, uninstallerProvided = 0;
  bool ibAnswer = true;
  std::map<std::wstring, std::vector<std::pair<std::wstring, std::string>>> archives;
  std::function<void()> onRun;
  std::function<std::wstring()> extractError;  // when set, every extraction fails with its text
  std::function<void()> onLastError;  // runs when the engine asks for the text of a failure
  std::vector<std::wstring> shortcuts;
  std::vector<std::wstring> granted;  // paths opened to Users, in order
  std::vector<std::wstring> unpackedTo;  // files an archive entry was written to

  bool GrantFullControl(const std::wstring& path, const std::wstring& root) override {
    granted.push_back(path);
    return TInstallServices::GrantFullControl(path, root);
  }

  bool IsProcessRunning(const std::wstring& name) override {
    for (auto& r : running)
      if (SameText(r, name)) return true;
    return false;
  }
  bool IsDllLoaded(std::wstring& name) override {
    for (auto& l : loaded)
      if (SameText(l, name)) {
        name = L"C:\\windows\\system32\\" + name;
        return true;
      }
    return false;
  }
  std::function<void()> onIbCheck;  // what the database stage does meanwhile
  bool CheckIBInstalled(TRecAction&) override {
    ++ibChecks;
    if (onIbCheck) onIbCheck();
    return ibAnswer;
  }
  void RegisterDatabaseClient() override { ++clientRegistrations; }
  bool realRun = false;  // programs of actions really start
  DWORD RunAndWait(const std::wstring& application, const std::wstring& commandLine, int show) override {
    commands.push_back(commandLine);
    if (realRun) return TInstallServices::RunAndWait(application, commandLine, show);
    if (onRun) onRun();
    return 0;
  }
  void ProvideUninstaller() override { ++uninstallerProvided; }
  void ProvideSystemArchiveLibrary() override {}
  bool ExtractArchive(const TExtractCall& call, std::vector<std::wstring>& itemNames,
                      std::wstring& errorText) override {
    if (extractError) {
      errorText = extractError();
      return false;
    }
    auto it = archives.find(ExtractFileName(call.Archive));
    if (it == archives.end() || !FileExists(call.Archive)) {
      errorText = L"archive missing";
      return false;
    }
    for (auto& [name, data] : it->second) itemNames.push_back(name);
    if (call.BeforeExtract && !call.BeforeExtract(itemNames, errorText)) return false;
    for (auto& [name, data] : it->second) {
      // Where the caller asks for it, as the real extraction does.
      std::wstring target = call.TargetOf ? call.TargetOf(name) : call.DestDir + name;
      if (call.TargetOf) unpackedTo.push_back(target);
      if (!target.empty()) WriteFileBytes(target, data.data(), data.size());
    }
    call.Progress(100);
    return true;
  }
  std::wstring GetFileVersionText(const std::wstring& file) override {
    if (!FileExists(file)) throw Exception(L"Erro ao buscar informações de versão do arquivo " + ExtractFileName(file) + L"!");
    return L"2.5.0.7";
  }
  void CreateShortcut(const std::wstring& target, const std::wstring& link, const std::wstring& workDir,
                      const std::wstring& description, const std::wstring& arguments) override {
    shortcuts.push_back(target + L"|" + link + L"|" + workDir + L"|" + description + L"|" + arguments);
    std::string data = "link";
    WriteFileBytes(link, data.data(), data.size());
  }
  std::wstring UninstallerPath() override { return L"C:\\WINDOWS\\QRXUNI~1.EXE"; }
  std::wstring LastErrorText() override {
    DWORD code = GetLastError();
    if (onLastError) onLastError();
    SetLastError(code);
    return TInstallServices::LastErrorText();
  }
  void RestartWindows() override { commands.push_back(L"<restart>"); }
  void ShellOpen(const std::wstring& file, const std::wstring& folder) override {
    commands.push_back(L"<open>" + file + L"|" + folder);
  }
  std::wstring UninstallKeyRoot() override { return regRoot + L"Uninstall\\"; }
  std::wstring ARPCacheKeyRoot() override { return regRoot + L"ARPCache\\"; }
};

inline void WriteText(const std::wstring& path, const std::string& text) { WriteFileBytes(path, text.data(), text.size()); }

// Install.ini as UTF-16 LE with its byte-order mark.
inline void WriteIniFile(const std::wstring& path, const std::wstring& text) {
  std::wstring content = L"\xFEFF" + text;
  WriteFileBytes(path, content.data(), content.size() * sizeof(wchar_t));
}

inline std::wstring IniValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[2048];
  GetPrivateProfileStringW(section, key, L"<none>", buffer, 2048, file.c_str());
  return buffer;
}


}  // namespace qrx::wizardtest
