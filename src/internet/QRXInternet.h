// File download with a modal progress window: DownloadFile, the window
// TFormDownload, the parameter object TInternetObj and the worker TDownloadObj
// that runs one GET through TQRXHTTPClient with the user's proxy settings.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dialogs/uTaskBarListProgress.h"
#include "internet/DownloadServer.h"
#include "internet/QRXHTTPClient.h"
#include "ui/Forms.h"
#include "ui/Thread.h"

namespace qrx {

// Outcome of a download.
inline constexpr int DownloadOk = 0;         // the file holds the body of the final response
inline constexpr int DownloadFailed = 1;     // the user has seen the reason
inline constexpr int DownloadCancelled = 2;  // cancelled by the user

namespace downtext {
inline constexpr const wchar_t* ParamsNotAssigned = L"Params not assigned!";
inline constexpr const wchar_t* NoDestination =
    L"Destino de grava\u00e7\u00e3o arquivo n\u00e3o informado para download.";
inline constexpr const wchar_t* CancelledByUser = L"Opera\u00e7\u00e3o cancelada pelo usu\u00e1rio.";
inline constexpr const wchar_t* CancelledByTimeout = L"Opera\u00e7\u00e3o cancelada por timeout.";
inline constexpr const wchar_t* Failure = L"Erro ao efetuar download do arquivo %s.\r\n\r\n";
inline constexpr const wchar_t* Downloading = L"Baixando arquivo...";
inline constexpr const wchar_t* Locating = L"Localizando arquivo...";
inline constexpr const wchar_t* NotOnServer =
    L"O endere\u00e7o n\u00e3o pertence ao servidor de downloads configurado.";
}  // namespace downtext

// The failure text shown to the user: the URL in the template, then the error
// text unchanged (a "%" in it stays as it is).
std::wstring DownloadFailureText(const std::wstring& url, const std::wstring& error);

using TThreadMethod = std::function<void()>;
using TCancelFunc = std::function<bool()>;

class TDownloadObj;

// Parameters and progress of one download.
class TInternetObj {
 public:
  std::wstring URL;
  std::wstring Arquivo;
  std::int64_t Timeout = 0;  // ms without a sign of activity; 0 = no time-out
  std::atomic<std::int64_t> Atual{0};
  std::atomic<std::int64_t> Tamanho{0};
  std::atomic<std::uint8_t> Progresso{0};
  // The figures of the hand-over that Callback is showing (GUI thread only):
  // the worker's own figures above have moved on by the time it runs.
  struct TFigures {
    std::int64_t Atual = 0;
    std::int64_t Tamanho = 0;
    std::uint8_t Progresso = 0;
  } Shown;
  TThreadMethod Callback;
  TCancelFunc Cancelado;
  std::wstring Error;
  bool OnlyMeta = false;
  std::wstring UserAgent;
  std::wstring AcceptEnc;

  TInternetObj();
  ~TInternetObj();
  TInternetObj(const TInternetObj&) = delete;
  TInternetObj& operator=(const TInternetObj&) = delete;

  // Starts the worker now (once), so that the transfer overlaps whatever the
  // GUI thread still does before it waits (bringing up the window).
  void StartDownload();
  // Runs the download on a worker thread (started here unless StartDownload
  // already did) and waits for it on the GUI thread (messages keep being
  // handled, the thread sleeps otherwise). Returns the outcome; raises only
  // when the worker cannot be created.
  int RunDownload();

 private:
  std::unique_ptr<TDownloadObj> worker_;
};

// The worker: one GET (or HEAD with OnlyMeta) into the destination file.
class TDownloadObj : public ui::TThread {
 public:
  // Raises "Params not assigned!" without params. Created suspended.
  explicit TDownloadObj(TInternetObj* AParams);
  ~TDownloadObj() override;

  std::unique_ptr<TQRXHTTPClient> HTTP;
  TInternetObj* Params;
  std::atomic<std::uint32_t> FTick;

  // Stops the transfer for a time-out (from the GUI thread): the request is
  // cancelled and the outcome becomes a failure with the time-out text.
  void StopForTimeout();
  bool TimedOut() const { return timedOut_; }
  // On the GUI thread once the worker has ended: shows the newest hand-over
  // still in the queue at once, and drops the queued ones.
  void EndHandOvers();

 protected:
  void Execute() override;

 private:
  void ProgressStep(std::int64_t length, std::int64_t count, bool& abort);
  std::atomic<bool> timedOut_{false};
  std::uint32_t lastHandOver_ = 0;
  std::uint8_t lastPercent_ = 0;
  bool handedOver_ = false;
  // The hand-overs in the GUI thread's queue, shared with it.
  struct THandOver {
    std::mutex lock;
    TInternetObj::TFigures newest;  // of the last one queued
    std::uint64_t queued = 0;       // number of the last one queued
    std::uint64_t shown = 0;        // number of the last one shown (GUI thread)
    bool live = true;               // GUI thread only
  };
  std::shared_ptr<THandOver> handOver_ = std::make_shared<THandOver>();
};

class TFormDownload : public ui::TForm {
 public:
  TFormDownload(const std::wstring& AURL, const std::wstring& ADestino, int ATimeOut);
  ~TFormDownload() override;

  std::unique_ptr<TInternetObj> Params;

  ui::TPanel* Panel1;
  ui::TImage* Image1;
  ui::TLabel* Label1;
  ui::TLabel* LabelArquivo;
  ui::TProgressBar* ProgressBar;
  ui::TLabel* Label2;
  ui::TLabel* LabelProgress;
  ui::TLabel* Label3;
  ui::TLabel* LabelMsg;
  ui::TButton* BtnCancel;
  // Mirrors ProgressBar on the taskbar button.
  std::unique_ptr<TTaskbarListProgress> TaskbarListProgress1;

  void WMAfterShow();
  void BtnCancelClick();
  bool IsCancelledDown() const { return cancelRequested_; }
  void DownFileCallBack();

 private:
  bool canClose_ = false;
  bool marquee_ = false;
  std::atomic<bool> cancelRequested_{false};
  std::wstring decimalSeparator_;
};

// Downloads url into destino with the progress window; returns the outcome.
// The URL must be on the download server (DownloadServer.h). Blocking; no
// exception leaves it; a failure has been shown to the user. An existing
// destination is deleted first; a failed or cancelled download may leave a
// partial file. With allowCancel false the Cancel button stays disabled and the
// download cannot be cancelled. timeOutMs: time without progress after which
// the download stops with outcome 1 (0 = none).
// server: the download server the URL must belong to.
int DownloadFile(const std::wstring& url, const std::wstring& destino, bool allowCancel,
                 int timeOutMs, const std::wstring& server = DownloadServer());

}  // namespace qrx
