/*
 * Downloads a URL to a file on a worker thread (TDownloadObj) while a modal window (TFormDownload)
 * shows progress. DownloadFile checks the server, builds the window (which owns the TInternetObj
 * parameters) and starts the worker before ShowModal. When the window's start event fires,
 * WMAfterShow calls RunDownload, which pumps messages while it waits for the worker and enforces
 * an idle time-out against FTick, which the worker refreshes at each progress step. Progress
 * figures reach the window through Params->Shown and Callback, either queued to the main thread or
 * synchronized for the final step. The outcome becomes the modal result and the return value.
 */
#include "internet/QRXInternet.h"

#include "internet/DownloadServer.h"
#include "internet/InternetLogic.h"
#include "internet/QRXInternetProxy.h"
#include "internet/Streams.h"
#include "dialogs/QRXError.h"
#include "dialogs/QRXUtilFilesUI.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

// The first "%s" of the template is replaced by the URL and the error is appended at the end, so a
// template "Failed %s: " with URL "u" and error "e" gives "Failed u: e".
std::wstring DownloadFailureText(const std::wstring& url, const std::wstring& error) {
  // Built piece by piece: neither the URL nor the error text is a format.
  std::wstring templ = downtext::Failure;
  size_t at = templ.find(L"%s");
  return templ.substr(0, at) + url + templ.substr(at + 2) + error;
}

// ---------------------------------------------------------------- TDownloadObj

TDownloadObj::TDownloadObj(TInternetObj* AParams) : Params(AParams) {
  // Thrown before the client exists, so nothing else has to be released.
  if (AParams == nullptr) throw Exception(downtext::ParamsNotAssigned);
  SetReturnValue(0);
  HTTP = std::make_unique<TQRXHTTPClient>();
  // An enabled global proxy supplies host, port, user and password. Otherwise any host already in
  // the client's settings is cleared back to empty settings.
  if (GlobalProxy != nullptr && GlobalProxy->Habilitado()) {
    HTTP->ProxySettings = {GlobalProxy->Servidor(), GlobalProxy->Porta(), L"", GlobalProxy->Usuario(),
                           GlobalProxy->Senha()};
  } else if (!HTTP->ProxySettings.Host.empty()) {
    HTTP->ProxySettings = TProxySettings{};
  }
  // The clock of the time-out starts here: reading the proxy settings may have
  // waited for the user's answer to the proxy question and dialog.
  FTick = GetTickCount();
  HTTP->ConnectionTimeout = 7000;
  if (Params->Timeout > 0) {
    // A positive Timeout is capped so the int cast cannot overflow: 3,000,000,000 ms becomes
    // 2,147,483,647. Zero or a negative value keeps the client's own response time-out.
    HTTP->ResponseTimeout = static_cast<int>(std::min<std::int64_t>(Params->Timeout, 0x7FFFFFFF));
  }
  // Called on the worker thread for each chunk received.
  HTTP->OnReceiveData = [this](THTTPClient&, std::int64_t length, std::int64_t count, bool& abort) {
    ProgressStep(length, count, abort);
  };
  if (!Params->UserAgent.empty()) HTTP->UserAgent = Params->UserAgent;
  if (!Params->AcceptEnc.empty()) HTTP->SetCustomHeader(L"Accept-Encoding", Params->AcceptEnc);
}

TDownloadObj::~TDownloadObj() {
  // A worker still running is cancelled and waited for before members are destroyed.
  if (Started() && !Finished()) {
    StopForTimeout();
    Terminate();
    WaitFor();
  }
  // Any closure still queued by ProgressStep sees this flag and does nothing.
  handOver_->live = false;
}

// Runs on the main thread after the worker ends, and at most once because live is cleared first.
// If the last queued hand-over already ran (queued == shown), nothing is pending. Otherwise the
// newest figures are shown directly, and the queued closures, now seeing live false, skip.
void TDownloadObj::EndHandOvers() {
  THandOver& state = *handOver_;
  if (!state.live) return;
  state.live = false;
  TInternetObj::TFigures newest;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.queued == state.shown) return;
    newest = state.newest;
  }
  Params->Shown = newest;
  if (Params->Callback) Params->Callback();
}

void TDownloadObj::StopForTimeout() {
  // Makes the next ProgressStep abort the transfer, and the cancel stops the request already in
  // progress.
  timedOut_ = true;
  if (HTTP) HTTP->CancelCurrentRequest();
}

void TDownloadObj::Execute() {
  // Restarts the idle clock, so time spent before Start does not count.
  FTick = GetTickCount();
  try {
    // Meta-only mode sends HEAD and records just the content length.
    if (Params->OnlyMeta) {
      auto response = HTTP->Head(Params->URL);
      Params->Tamanho = response->ContentLength();
      SetReturnValue(1);
      return;
    }
    if (Params->Arquivo.empty()) throw Exception(downtext::NoDestination);
    // An existing file is deleted first. A failure is reported with the OS error code.
    if (FileExists(Params->Arquivo) && !DeleteFileW(Params->Arquivo.c_str())) {
      DWORD code = GetLastError();
      throw EOSError(ErrorTextWithCode(code), code);
    }
    TFileStream file(Params->Arquivo, TFileStream::fmCreate);
    HTTP->Get(Params->URL, &file);
    file.Close();
    SetReturnValue(1);
  } catch (const Exception& e) {
    Params->Error = e.Message();
    SetReturnValue(0);
  } catch (const std::exception& e) {
    Params->Error = Utf8ToWide(e.what());
    SetReturnValue(0);
  }
}

void TDownloadObj::ProgressStep(std::int64_t length, std::int64_t count, bool& abort) {
  // Refreshed on every chunk, so the time-out measures silence rather than total duration.
  FTick = GetTickCount();
  if (timedOut_ || (Params->Cancelado && Params->Cancelado())) {
    abort = true;
    return;
  }
  Params->Tamanho = length;
  Params->Atual = count;
  std::uint8_t percent = ProgressPercent(count, length);
  Params->Progresso = percent;
  if (!Params->Callback) return;
  // The window is brought up to date at the first and the last step, and
  // otherwise at most ten times a second when the percentage moves and four
  // times a second when it does not.
  std::uint32_t now = GetTickCount();
  // Unsigned subtraction stays correct across a GetTickCount wrap.
  std::uint32_t since = now - lastHandOver_;
  const bool edge = !handedOver_ || count == 0 || (length > 0 && count >= length);
  // Example: with the percentage unchanged, 180 ms since the last hand-over is not due but 260 ms
  // is. With the percentage changed, 120 ms is due.
  bool due = edge || (percent != lastPercent_ && since >= 100) || since >= 250;
  if (!due) return;
  handedOver_ = true;
  lastHandOver_ = now;
  lastPercent_ = percent;
  // Each hand-over carries its own figures. The last one of a known size is
  // shown before the worker goes on; the others are queued and the worker
  // goes on reading, so it never waits for the window (which may still be
  // coming up at the first step).
  const TInternetObj::TFigures figures{count, length, percent};
  TInternetObj* params = Params;
  // The final step of a known size (count >= length, e.g. 1000 of 1000) is shown synchronously
  // before the worker finishes.
  if (length > 0 && count >= length) {
    Synchronize([params, figures] {
      params->Shown = figures;
      params->Callback();
    });
    return;
  }
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> guard(handOver_->lock);
    // The running number lets EndHandOvers tell whether the newest queued hand-over has already
    // been shown.
    number = ++handOver_->queued;
    handOver_->newest = figures;
  }
  // Captures the hand-over state rather than this, and checks live first, so a closure that runs
  // after EndHandOvers or the worker's destructor does nothing.
  ui::QueueOnMainThread([state = handOver_, params, figures, number] {
    if (!state->live) return;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      state->shown = number;
    }
    params->Shown = figures;
    params->Callback();
  });
}

// ---------------------------------------------------------------- TInternetObj

TInternetObj::TInternetObj() = default;

TInternetObj::~TInternetObj() = default;

void TInternetObj::StartDownload() {
  // Created lazily and started at most once. RunDownload later takes over the same worker.
  if (!worker_) worker_ = std::make_unique<TDownloadObj>(this);
  if (!worker_->Started()) worker_->Start();
}

int TInternetObj::RunDownload() {
  int outcome = DownloadFailed;
  if (!worker_) worker_ = std::make_unique<TDownloadObj>(this);
  // Ownership moves here, so the worker is destroyed when this returns.
  std::unique_ptr<TDownloadObj> worker = std::move(worker_);
  try {
    if (!worker->Started()) worker->Start();
    for (;;) {
      DWORD wait = INFINITE;
      // Once TimedOut is set, the wait is INFINITE until the worker ends.
      if (Timeout > 0 && !worker->TimedOut()) {
        std::uint32_t idle = GetTickCount() - worker->FTick.load();
        if (static_cast<std::int64_t>(idle) > Timeout) {
          Error = downtext::CancelledByTimeout;
          worker->StopForTimeout();
        } else {
          // Waits for the remaining silence plus 1 ms: with Timeout 5000 and idle 1200 the wait is
          // 3801 ms.
          wait = static_cast<DWORD>(Timeout - idle + 1);
        }
      }
      // Sleeps until the worker ends, a message arrives (progress hand-overs,
      // the Cancel button) or the time-out is due.
      if (ui::WaitWithMessages(worker->Handle(), wait)) break;
    }
    // Flushes the newest queued figures before the result is judged.
    worker->EndHandOvers();
    // A user cancel takes precedence over a time-out and over the worker's result.
    if (Cancelado && Cancelado()) {
      Error = downtext::CancelledByUser;
      outcome = DownloadCancelled;
    } else if (worker->TimedOut() ||
               (worker->ReturnValue() != 1 && Timeout > 0 &&
                static_cast<std::int64_t>(GetTickCount() - worker->FTick.load()) >= Timeout)) {
      // Also a transfer that the client's own time-out ended after the same
      // silence, a moment before this loop looked.
      Error = downtext::CancelledByTimeout;
      outcome = DownloadFailed;
    } else {
      outcome = worker->ReturnValue() == 1 ? DownloadOk : DownloadFailed;
    }
  } catch (const std::exception& e) {
    // An error text already set (such as the time-out) is kept.
    if (Error.empty()) Error = ui::TApplication::ExceptionMessage(e);
    outcome = DownloadFailed;
  }
  return outcome;
}

// ---------------------------------------------------------------- TFormDownload

namespace {
// Setting a caption only on change avoids a repaint for identical text.
void SetCaptionIfChanged(ui::TLabel& label, const std::wstring& text) {
  if (label.Caption() != text) label.SetCaption(text);
}
}  // namespace

// Builds the layout and its own TInternetObj, whose callback and cancel query call back into this
// window.
TFormDownload::TFormDownload(const std::wstring& AURL, const std::wstring& ADestino, int ATimeOut) {
  SetCaption(L"Efetuando download...");
  SetBorderStyle(ui::bsToolWindow);
  SetBorderIcons(false, false, false);
  SetPosition(ui::poMainFormCenter);
  SetClientSize(353, 200);

  Panel1 = ui::Place(Add<ui::TPanel>(), L"Panel1", 8, 8, 337, 137);
  Panel1->SetBevelInner(ui::bvRaised);
  Panel1->SetBevelOuter(ui::bvLowered);

  Image1 = ui::Place(Panel1->Add<ui::TImage>(), L"Image1", 16, 16, 50, 48);
  Image1->Center = true;
  Image1->SetSystemIcon(IDI_INFORMATION);

  Label1 = ui::Place(Panel1->Add<ui::TLabel>(L"Efetuando download do arquivo:"), L"Label1", 72, 17, 160, 13);
  Label1->SetAutoSize(true);

  LabelArquivo = Panel1->Add<ui::TLabel>();
  LabelArquivo->SetName(L"LabelArquivo");
  LabelArquivo->SetShowAccelChar(false);
  LabelArquivo->SetWordWrap(true);
  LabelArquivo->SetBounds(72, 33, 249, 32);

  ProgressBar = ui::Place(Panel1->Add<ui::TProgressBar>(), L"ProgressBar", 16, 71, 305, 17);
  ProgressBar->SetRange(0, 100);

  Label2 = ui::Place(Panel1->Add<ui::TLabel>(L"Progresso:"), L"Label2", 16, 94, 52, 13);
  Label2->SetAutoSize(true);

  LabelProgress = Panel1->Add<ui::TLabel>(L"0b de 0b  (0%)");
  LabelProgress->SetName(L"LabelProgress");
  LabelProgress->SetShowAccelChar(false);
  LabelProgress->SetBounds(74, 94, 77, 17);
  LabelProgress->SetAutoSize(true);

  Label3 = ui::Place(Panel1->Add<ui::TLabel>(L"Opera\u00e7\u00e3o:"), L"Label3", 16, 110, 52, 13);
  Label3->SetAutoSize(true);

  LabelMsg = Panel1->Add<ui::TLabel>(downtext::Locating);
  LabelMsg->SetName(L"LabelMsg");
  LabelMsg->SetShowAccelChar(false);
  LabelMsg->SetBounds(74, 110, 106, 13);
  LabelMsg->SetAutoSize(true);

  BtnCancel = ui::Place(Add<ui::TButton>(L"Cancelar"), L"BtnCancel", 128, 160, 97, 25);
  BtnCancel->SetCancel(true);
  BtnCancel->OnClick = [this] { BtnCancelClick(); };

  decimalSeparator_ = UserDecimalSeparator();
  TaskbarListProgress1 = std::make_unique<TTaskbarListProgress>();
  TaskbarListProgress1->SetProgressBar(ProgressBar->Handle());

  Params = std::make_unique<TInternetObj>();
  Params->URL = AURL;
  Params->Arquivo = ADestino;
  Params->Timeout = static_cast<std::int64_t>(ATimeOut);
  Params->Callback = [this] { DownFileCallBack(); };
  Params->Cancelado = [this] { return IsCancelledDown(); };

  // The window cannot be closed until WMAfterShow sets canClose_ after the download ends.
  OnCloseQuery = [this](bool& canClose) { canClose = canClose_; };
  OnShow = [this] { PostStart(); };
  OnStart = [this] { WMAfterShow(); };
}

TFormDownload::~TFormDownload() { TaskbarListProgress1.reset(); }

// The flag is read through Params->Cancelado by ProgressStep on the worker and by RunDownload
// after the wait.
void TFormDownload::BtnCancelClick() {
  BtnCancel->SetEnabled(false);
  cancelRequested_ = true;
  ui::Application().ProcessMessages();
}

// Runs on the main thread and reads only the Shown figures handed over.
void TFormDownload::DownFileCallBack() {
  const std::int64_t atual = Params->Shown.Atual;
  const std::int64_t tamanho = Params->Shown.Tamanho;
  const std::uint8_t percent = Params->Shown.Progresso;
  // Each control is touched only when what it shows changes: every change
  // costs a repaint.
  if (tamanho < 0) {
    // No announced size: the bar runs without a position.
    if (!marquee_) ProgressBar->SetMarquee(true);
    marquee_ = true;
  } else if (ProgressBar->Position() != percent) {
    ProgressBar->SetPosition(percent);
  }
  SetCaptionIfChanged(*LabelProgress, ProgressLabelText(atual, tamanho, percent, decimalSeparator_));
  SetCaptionIfChanged(*LabelMsg, downtext::Downloading);
  ui::Application().ProcessMessages();
}

// RunDownload blocks here but keeps messages flowing. canClose_ is set before the modal result, so
// the window may close. A success gives mrOk, a cancel gives mrAbort, and anything else shows the
// error and gives mrCancel.
void TFormDownload::WMAfterShow() {
  ui::Application().ProcessMessages();
  FitLabelText(*LabelArquivo, Params->URL);
  std::wstring error;
  try {
    int outcome = Params->RunDownload();
    canClose_ = true;
    if (outcome == DownloadOk) {
      SetModalResult(ui::mrOk);
      return;
    }
    if (outcome == DownloadCancelled) {
      SetModalResult(ui::mrAbort);
      return;
    }
    error = Params->Error;
  } catch (const std::exception& e) {
    canClose_ = true;
    error = ui::TApplication::ExceptionMessage(e);
  }
  MsgError(DownloadFailureText(Params->URL, error));
  SetModalResult(ui::mrCancel);
}

// ---------------------------------------------------------------- entry points

int DownloadFile(const std::wstring& url, const std::wstring& destino, bool allowCancel,
                 int timeOutMs, const std::wstring& server) {
  try {
    // A URL not on the given server is refused before any window is built.
    if (!IsOnDownloadServer(url, server)) {
      MsgError(DownloadFailureText(url, downtext::NotOnServer));
      return DownloadFailed;
    }
    TFormDownload form(url, destino, timeOutMs);
    form.BtnCancel->SetEnabled(allowCancel);
    // The transfer starts while the window comes up.
    form.Params->StartDownload();
    int result = form.ShowModal();
    if (result == ui::mrOk) return DownloadOk;
    if (result == ui::mrAbort) return DownloadCancelled;
    return DownloadFailed;
  } catch (const std::exception& e) {
    // A failure of the error dialog itself is swallowed, so DownloadFailed is still returned.
    try {
      MsgError(DownloadFailureText(url, ui::TApplication::ExceptionMessage(e)));
    } catch (...) {
    }
    return DownloadFailed;
  }
}

}  // namespace qrx
