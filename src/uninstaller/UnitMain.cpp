/*
 * Shows the removal of one product and its outcome. On show, the window loads the product's
 * configuration and grows to fit the name. On start, it asks for confirmation unless Unattended,
 * checks that the program is not in use and runs the removal. The window also serves as the view
 * the uninstaller reports to: status text and steps are held and painted at most every kRefreshMs,
 * and a file that can't be deleted is asked about in a dialog or answered by TUnattendedRetry.
 * Every path sets ExitCode and then closes through CloseNow, the only way OnCloseQuery lets the
 * window close.
 */
#include "uninstaller/UnitMain.h"

#include <shellapi.h>

#include "dialogs/QRXError.h"
#include "support/CommandLine.h"
#include "support/Handles.h"
#include "support/InstallLog.h"
#include "support/Strings.h"
#include "uninstaller/UnitLog.h"

namespace qrx {

using namespace ui;

TFormMain::TFormMain(std::wstring productName)
    : ElevatedProgram(ModuleFileName()), FUninstaller(std::move(productName)) {
  SetName(L"FormMain");
  SetCaption(L"Desinstalar programa");
  SetBorderStyle(bsSingle);
  SetBorderIcons(false, false, false);
  SetPosition(poScreenCenter);
  SetClientSize(392, 129);

  QRXImage = Place(Add<TImage>(), L"QRXImage", 9, 18, 51, 43);
  QRXImage->Transparent = true;
  QRXImage->LoadScaledBitmapResource(L"QRXLOGO");

  Image1 = Place(Add<TImage>(), L"Image1", 25, 34, 32, 32);
  if (!Image1->LoadIconResource(MAKEINTRESOURCEW(1), GetModuleHandleW(nullptr), 32))
    Image1->SetSystemIcon(IDI_APPLICATION);

  LabelPrograma = Place(Add<TLabel>(L"Removendo programa:\r\n"), L"LabelPrograma", 72, 8, 313, 33);
  LabelPrograma->SetAutoSize(false);
  LabelPrograma->SetWordWrap(true);
  LabelPrograma->SetFontBold(true);

  ProgressBar = Place(Add<TProgressBar>(), L"ProgressBar", 72, 45, 313, 17);
  ProgressBar->Step = 1;

  LabelStatus = Place(Add<TLabel>(L"Verificando configurações de desinstalação..."),
                      L"LabelStatus", 72, 66, 313, 17);
  LabelStatus->SetAutoSize(false);

  Bevel1 = Place(Add<TBevel>(bsBottomLine), L"Bevel1", 8, 81, 377, 10);

  BtnDetalhes = Place(Add<TButton>(L"Detalhes..."), L"BtnDetalhes", 184, 97, 97, 25);
  BtnDetalhes->SetVisible(false);
  BtnDetalhes->OnClick = [this] { ShowLog(FUninstaller.Log(), this); };

  BtnOk = Place(Add<TButton>(L"Ok"), L"BtnOk", 288, 97, 97, 25);
  BtnOk->SetDefault(true);
  BtnOk->SetEnabled(false);
  BtnOk->OnClick = [this] { CloseNow(); };

  OnShow = [this] { FormShow(); };
  OnStart = [this] { FormStart(); };
  // The close box is refused until CloseNow sets the flag, so the window can't be closed while the
  // removal runs.
  OnCloseQuery = [this](bool& canClose) { canClose = FCloseAllowed; };
}

void TFormMain::CloseNow() {
  FCloseAllowed = true;
  Close();
}

void TFormMain::FormShow() {
  if (!FUninstaller.LoadConfig()) {
    ExitCode = kExitFailed;
    MsgError(TUninstaller::NotFoundText(FUninstaller.ProductName()));
    CloseNow();
    return;
  }
  LabelPrograma->SetCaption(Format(L"Desinstalar:\r%s", FUninstaller.ProductName().c_str()));
  // A long product name takes more lines: the window grows below it.
  int grown = LabelPrograma->GrowToText();
  MoveDown({ProgressBar, LabelStatus, Bevel1, BtnDetalhes, BtnOk}, grown);
  SetClientHeight(ClientHeight() + grown);
  // Paints the grown window before the start is posted.
  Application().ProcessMessages();
  PostStart();
}

void TFormMain::FormStart() {
  Application().ProcessMessages();
  // Any answer but Ok counts as a cancel. Unattended skips the question entirely.
  if (!Unattended && MsgConfirmation(TUninstaller::ConfirmText(FUninstaller.ProductName())) != mrOk) {
    LogLine(L"Desinstalação cancelada pelo usuário.");
    ExitCode = kExitCancelled;
    CloseNow();
    return;
  }
  RunRemoval();
}

void TFormMain::RunRemoval() {
  Application().ProcessMessages();
  // Checked before anything is removed, so a program in use leaves the product untouched.
  if (FUninstaller.ProgramInUse()) {
    ExitCode = kExitFailed;
    MsgError(TUninstaller::InUseText(FUninstaller.ProductName()));
    CloseNow();
    return;
  }
  FUninstaller.Remove(*this);
  for (const auto& line : FUninstaller.Log()) LogLine(line);
  ExitCode = RemovalExitCode(FUninstaller);
  // Forced, so the last status and step are shown despite the throttle.
  RefreshProgress(true);
  if (FUninstaller.ErrorCount() > 0)
    MsgError(TUninstaller::SummaryText(FUninstaller.ErrorCount(), FUninstaller.ProductName()));
  LabelStatus->SetCaption(FUninstaller.ProgramListEntryLeft() ? L"Operação finalizada com erros!"
                                                              : L"Operação finalizada!");
  BtnOk->SetCaption(L"Concluído");
  BtnOk->SetEnabled(true);
  BtnDetalhes->SetVisible(true);
  // Unattended closes by itself; otherwise the user reads the result and clicks Concluído.
  if (Unattended) CloseNow();
}

int TUnattendedRetry::Answer(const std::wstring& text) {
  // The same question (its first paragraph: the step and the object) is the
  // same failure once more, whatever reason the system gives this time.
  const std::wstring subject = text.substr(0, text.find(L"\r\n\r\n"));
  // With Retries 10, the first failure of a subject retries as 1 of 10. The 11th failure in a row
  // of that subject cancels and clears Last, so a later failure starts over. Text without a blank
  // line is taken whole as its subject.
  if (subject != Last) {
    Last = subject;
    Done = 0;
  }
  LogLine(L"Erro: " + text);
  if (Done >= Retries) {
    LogLine(L"Desistindo após " + IntToStr(Retries) + L" tentativas.");
    Last.clear();
    return mrCancel;
  }
  ++Done;
  LogLine(Format(L"Nova tentativa %d de %d em %u ms.", Done, Retries, DelayMs));
  WaitAnyWithMessages(nullptr, 0, DelayMs);
  return mrRetry;
}

int RemovalExitCode(const TUninstaller& uninstaller) {
  // A program-list entry left behind fails the removal even with no counted errors.
  const bool failed = uninstaller.ErrorCount() > 0 || uninstaller.ProgramListEntryLeft();
  LogLine(failed ? L"Desinstalação terminada com " + IntToStr(uninstaller.ErrorCount()) + L" erro(s)."
                 : std::wstring(L"Desinstalação concluída."));
  return failed ? kExitFailed : kExitInstalled;
}

// The removal reports every file and folder. Repainting the label and the
// bar for each of thousands of small files costs more than deleting them, so
// the window shows the newest state at most every kRefreshMs milliseconds
// (and always before a question, and at the end).
namespace {
constexpr ULONGLONG kRefreshMs = 50;
}

void TFormMain::SetStatus(const std::wstring& text) {
  FPendingStatus = text;
  FStatusPending = true;
  RefreshProgress(false);
}
// Resets the count along with the bar, so steps of an earlier phase don't carry over.
void TFormMain::SetProgressMax(int max) {
  ProgressBar->SetMax(max);
  ProgressBar->SetPosition(0);
  FSteps = 0;
}
void TFormMain::StepProgress() {
  ++FSteps;
  RefreshProgress(false);
}
void TFormMain::RefreshProgress(bool now) {
  ULONGLONG tick = GetTickCount64();
  // Example: a tick of 1030 after a refresh at 1000 returns at once. A status set then stays
  // pending until a later refresh paints it. FLastRefresh starts at 0, so the first call paints.
  if (!now && tick - FLastRefresh < kRefreshMs) return;
  FLastRefresh = tick;
  if (FStatusPending) {
    LabelStatus->SetCaption(FPendingStatus);
    FStatusPending = false;
  }
  ProgressBar->SetPosition(FSteps);
}
void TFormMain::ProcessMessages() { Application().ProcessMessages(); }
int TFormMain::AskRetryDelete(const std::wstring& text) {
  RefreshProgress(true);
  // An unattended or message-suppressed run never blocks on a dialog; FRetry decides after a
  // pause.
  if (Unattended || MessagesSuppressed()) return FRetry.Answer(text);
  return DlgError(text, {mbRetry, mbCancel}, NoTimeOut);
}

DWORD TFormMain::RunElevated(const std::wstring& arguments) {
  // The window shows the current state before the elevated program takes over.
  RefreshProgress(true);
  return RunProgramElevated(Handle(), ElevatedProgram, arguments);
}

DWORD RunProgramElevated(HWND owner, const std::wstring& program, const std::wstring& arguments) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS returns the process handle to wait on. NOASYNC makes the call finish launching
  // before it returns. FLAG_NO_UI suppresses the shell's error boxes, so a failure comes back as a
  // code.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_HIDE;
  // A declined elevation prompt fails here, and GetLastError gives the reason.
  if (!ShellExecuteExW(&info)) return GetLastError();
  // ShellExecuteExW may succeed without a process handle; that is reported as an error rather than
  // waited on.
  if (!info.hProcess) return ERROR_INVALID_HANDLE;
  unique_handle process(info.hProcess);
  WaitWithMessages(process.get());
  DWORD code = ERROR_INVALID_HANDLE;
  GetExitCodeProcess(process.get(), &code);
  return code;
}

}  // namespace qrx
