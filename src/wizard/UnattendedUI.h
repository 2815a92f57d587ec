// The engine's view of an unattended run (/SILENT, /VERYSILENT,
// /SUPPRESSMSGBOXES): the window below (the progress page, or the hidden
// form) keeps its status and bars, but no question is put to anyone.
//   - A question offering Retry (a file that can't be written, an archive
//     that can't be unpacked) is retried for a while; then the run gives
//     up, which counts as a failure (the run is undone, exit code 1603).
//   - Any other question takes its focused (first) answer.
//   - Messages of actions (Acao 1) go to the install log.
#pragma once

#include <string>

#include "wizard/InstallEngine.h"

namespace qrx {

class TUnattendedInstallUI : public IInstallUI {
 public:
  explicit TUnattendedInstallUI(IInstallUI& inner) : FInner(inner) {}

  // Retries of one question before giving up, and the pause before each.
  int Retries = 10;
  unsigned RetryDelayMs = 1000;
  // True once a question was given up: the run failed.
  bool GaveUp() const { return FGaveUp; }

  void SetStatus(const std::wstring& text) override { FInner.SetStatus(text); }
  void SetOverallMax(int max) override { FInner.SetOverallMax(max); }
  void SetOverallPos(int pos) override { FInner.SetOverallPos(pos); }
  void StepOverall() override { FInner.StepOverall(); }
  void SetCurrentPos(int percent) override { FInner.SetCurrentPos(percent); }
  int Ask(TAskKind kind, const std::wstring& text, std::initializer_list<TAskButton> buttons) override;
  void Inform(const std::wstring& text) override;
  void ProcessMessages() override { FInner.ProcessMessages(); }
  void SetCancelEnabled(bool enabled) override { FInner.SetCancelEnabled(enabled); }
  void DestinationRead(const std::wstring& destination, const std::wstring& menuFolder) override {
    FInner.DestinationRead(destination, menuFolder);
  }
  ui::TLabel* ProgressLabel() override { return FInner.ProgressLabel(); }
  ui::TProgressBar* FileProgressBar() override { return FInner.FileProgressBar(); }

 private:
  IInstallUI& FInner;
  std::wstring FLastRetried;
  int FRetried = 0;
  bool FGaveUp = false;
};

}  // namespace qrx
