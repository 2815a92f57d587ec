#include "wizard/UnattendedUI.h"

#include <algorithm>

#include "support/InstallLog.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

namespace {

// What a retry question is about: its first paragraph (the step and the
// object), without the system's reason after it, which may differ from one
// try to the next (a temporary name, a changing error).
std::wstring QuestionSubject(const std::wstring& text) { return text.substr(0, text.find(L"\r\n\r\n")); }

}  // namespace

int TUnattendedInstallUI::Ask(TAskKind, const std::wstring& text, std::initializer_list<TAskButton> buttons) {
  const bool canRetry = std::find(buttons.begin(), buttons.end(), abRetry) != buttons.end();
  if (canRetry) {
    // The same question again is the same failure once more, whatever
    // reason the system gives this time.
    const std::wstring subject = QuestionSubject(text);
    if (subject != FLastRetried) {
      FLastRetried = subject;
      FRetried = 0;
    }
    if (FRetried < Retries) {
      ++FRetried;
      LogLine(L"Erro: " + text);
      LogLine(Format(L"Nova tentativa %d de %d em %u ms.", FRetried, Retries, RetryDelayMs));
      ui::WaitAnyWithMessages(nullptr, 0, RetryDelayMs);
      return arRetry;
    }
    LogLine(L"Erro: " + text);
    LogLine(L"Desistindo após " + IntToStr(Retries) + L" tentativas: a instalação falhou e será desfeita.");
    FGaveUp = true;
    FLastRetried.clear();
    return arCancel;
  }
  const TAskButton first = buttons.size() ? *buttons.begin() : abOK;
  static constexpr int kResults[] = {6, 7, arOK, arCancel, 3, arRetry};
  const int result = first < 6 ? kResults[first] : arOK;
  LogLine(L"Pergunta sem janela (resposta padrão " + IntToStr(result) + L"): " + text);
  return result;
}

void TUnattendedInstallUI::Inform(const std::wstring& text) { LogLine(L"Mensagem: " + text); }

}  // namespace qrx
