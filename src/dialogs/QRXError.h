// Messages and error reporting: the one modal message dialog through which
// every question and error reaches the user (library qrx_dialogs).
//
// DlgMessage shows the text with the kind's icon and title and the buttons of
// the list in the fixed order Yes, No, OK, Cancel, Abort, Retry, Ignore, All,
// NoToAll, YesToAll, Help, Close. The first button of the list has the focus
// (Enter presses it) and is the one an optional time-out counts down on
// ("OK (30)", "OK (29)"...) and presses when the time is up. Esc and the
// frame's close button give 2. Results: see TMsgDlgBtn.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace qrx::ui {
class TForm;
class TTimer;
}  // namespace qrx::ui

namespace qrx {

// Message kinds.
using TMsgDlgType = std::uint8_t;
inline constexpr TMsgDlgType mtWarning = 0;
inline constexpr TMsgDlgType mtError = 1;
inline constexpr TMsgDlgType mtInformation = 2;
inline constexpr TMsgDlgType mtConfirmation = 3;

// Button identifiers (component name / caption / result):
//   0 Yes "&Yes" 6, 1 No "&No" 7, 2 OK "OK" 1, 3 Cancel "Cancel" 2,
//   4 Abort "&Abort" 3, 5 Retry "&Retry" 4, 6 Ignore "&Ignore" 5, 7 All "&All" 12,
//   8 NoToAll "N&o to All" 13, 9 YesToAll "Yes to &All" 14, 10 Help "&Help" 0
//   (does not close), 11 Close "&Close" 8.
using TMsgDlgBtn = std::uint8_t;
inline constexpr TMsgDlgBtn mbYes = 0;
inline constexpr TMsgDlgBtn mbNo = 1;
inline constexpr TMsgDlgBtn mbOK = 2;
inline constexpr TMsgDlgBtn mbCancel = 3;
inline constexpr TMsgDlgBtn mbAbort = 4;
inline constexpr TMsgDlgBtn mbRetry = 5;
inline constexpr TMsgDlgBtn mbIgnore = 6;
inline constexpr TMsgDlgBtn mbAll = 7;
inline constexpr TMsgDlgBtn mbNoToAll = 8;
inline constexpr TMsgDlgBtn mbYesToAll = 9;
inline constexpr TMsgDlgBtn mbHelp = 10;
inline constexpr TMsgDlgBtn mbClose = 11;

// Ordered button list: the first element has the focus and counts down.
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// No time-out.
inline constexpr std::uint32_t NoTimeOut = 0xFFFFFFFFu;

// Component names of the twelve buttons, indexed by identifier.
extern const wchar_t* const ButtonNames[12];
// Captions and results of the twelve buttons, indexed by identifier.
extern const wchar_t* const ButtonCaptions[12];
extern const int ButtonResults[12];
// Dialog titles of the four kinds ("Warning", "Error", "Information", "Confirm").
extern const wchar_t* const KindTitles[4];

// Source of the tick count that a countdown measures its time by.
using TickSource = std::function<std::uint32_t()>;
std::uint32_t SystemTickCount();

// clock: the countdown's tick source (the system's tick count by default).
int DlgMessage(const std::wstring& text, TMsgDlgType kind, const TMsgDlgButtons& buttons,
               std::uint32_t timeOut = NoTimeOut, const TickSource& clock = SystemTickCount);
int DlgError(const std::wstring& text, const TMsgDlgButtons& buttons,
             std::uint32_t timeOut = NoTimeOut);
int DlgWarning(const std::wstring& text, const TMsgDlgButtons& buttons,
               std::uint32_t timeOut = NoTimeOut);
void DlgInformation(const std::wstring& text, const TMsgDlgButtons& buttons,
                    std::uint32_t timeOut = NoTimeOut);
int DlgConfirmation(const std::wstring& text, const TMsgDlgButtons& buttons,
                    std::uint32_t timeOut = NoTimeOut);

// [OK], no time-out; returns 1 (or 2 when closed by Esc or the frame).
int MsgError(const std::wstring& text);
void MsgInformation(const std::wstring& text);
// [OK, Cancel] with OK focused; 1 = go on, 2 = stop.
int MsgConfirmation(const std::wstring& text);

// Doubles every "&" that is not already part of a "&&" pair, so the label
// shows it literally.
std::wstring ProtectAmpersands(const std::wstring& text);

// Countdown on the focused button of a message dialog.
class TTimerObj {
 public:
  explicit TTimerObj(std::uint32_t ATimeOut);
  virtual ~TTimerObj();
  TTimerObj(const TTimerObj&) = delete;
  TTimerObj& operator=(const TTimerObj&) = delete;

  // Refreshes the caption "%s (%d)" of the counting button, or presses it
  // when no whole second remains.
  void CountdownTick();

  std::unique_ptr<ui::TTimer> FTimer;  // 1000 ms, created disabled
  std::uint32_t FTimeOut;
  std::uint32_t FIniTick = 0;
  ui::TForm* FForm = nullptr;  // not owned
  TMsgDlgBtn FButton = mbOK;
  TickSource FClock = SystemTickCount;
};

}  // namespace qrx
