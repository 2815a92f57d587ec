/*
 * Builds and runs the message dialog. DlgMessage turns the button list into a bit set and logs the
 * text. When messages are suppressed it answers at once; otherwise it builds a TMessageForm, may
 * attach a TTimerObj countdown, and runs it modally. ButtonNames, ButtonCaptions and ButtonResults
 * share the identifier as index, and buttons are found again by name, so the three tables must
 * stay in step.
 */
#include "dialogs/QRXError.h"

#include <algorithm>

#include "support/InstallLog.h"
#include "support/Strings.h"
#include "ui/Forms.h"

namespace qrx {

using namespace qrx::ui;

const wchar_t* const ButtonNames[12] = {L"Yes",     L"No",       L"OK",   L"Cancel",
                                        L"Abort",   L"Retry",    L"Ignore", L"All",
                                        L"NoToAll", L"YesToAll", L"Help", L"Close"};
const wchar_t* const ButtonCaptions[12] = {L"&Yes",       L"&No",         L"OK",    L"Cancel",
                                           L"&Abort",     L"&Retry",      L"&Ignore", L"&All",
                                           L"N&o to All", L"Yes to &All", L"&Help", L"&Close"};
// Help maps to mrNone, so pressing it leaves the modal form open.
const int ButtonResults[12] = {mrYes, mrNo, mrOk,      mrCancel,   mrAbort, mrRetry,
                               mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone,  mrClose};
const wchar_t* const KindTitles[4] = {L"Warning", L"Error", L"Information", L"Confirm"};

namespace {

const wchar_t* KindIcon(TMsgDlgType kind) {
  switch (kind) {
    case mtWarning:
      return IDI_WARNING;
    case mtError:
      return IDI_ERROR;
    case mtInformation:
      return IDI_INFORMATION;
    default:
      return IDI_QUESTION;
  }
}

// The standard message dialog: icon, wrapped text and the buttons of the set
// in the fixed order, centred under the text.
class TMessageForm : public TForm {
 public:
  TMessageForm(const std::wstring& text, TMsgDlgType kind, std::uint32_t buttonSet, bool countdown) {
    SetName(L"MessageDlg");
    SetBorderStyle(bsDialog);
    SetPosition(poOwnerFormCenter);
    // A kind above 3 gets an empty title.
    SetCaption(kind < 4 ? KindTitles[kind] : L"");

    constexpr int margin = 10, iconSize = 32, gap = 10, buttonHeight = 25, buttonSpacing = 6;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Text wraps at half the unscaled work-area width, never narrower than 200.
    int maxTextWidth = std::max<int>(200, UnscaleValue(work.right - work.left) / 2);

    auto* image = Add<TImage>();
    image->SetName(L"Image");
    image->SetBounds(margin, margin, iconSize, iconSize);
    image->SetSystemIcon(KindIcon(kind));

    auto* label = Add<TLabel>();
    label->SetName(L"Message");
    label->SetWordWrap(true);
    label->SetCaption(text);
    SIZE ts = TextSize(StripAccelChars(text), maxTextWidth);
    int textLeft = margin + iconSize + gap;
    label->SetBounds(textLeft, margin, ts.cx + 4, ts.cy);

    std::vector<int> ids;
    // Bit n selects identifier n, so buttons appear in identifier order, not list order.
    for (int id = 0; id < 12; ++id)
      if (buttonSet & (1u << id)) ids.push_back(id);
    int bw = 75;
    for (int id : ids) {
      std::wstring cap = StripAccelChars(ButtonCaptions[id]);
      // Room for the countdown suffix is reserved, so the counting caption fits without a resize.
      if (countdown) cap += L" (000)";
      // All buttons share one width: the widest plain caption plus 16, at least 75.
      bw = std::max<int>(bw, TextSize(cap).cx + 16);
    }
    // Three buttons of 75 give 3 * 75 + 2 * 6 = 237.
    int rowWidth = ids.empty() ? 0 : static_cast<int>(ids.size()) * bw +
                                         (static_cast<int>(ids.size()) - 1) * buttonSpacing;
    // The width is the larger of icon plus text and the button row with margins. The row is then
    // centred in it.
    int clientWidth = std::max<int>(textLeft + ts.cx + 4 + margin, rowWidth + 2 * margin);
    int buttonTop = margin + std::max<int>(iconSize, ts.cy) + 15;
    int x = (clientWidth - rowWidth) / 2;
    bool hasOk = buttonSet & (1u << mbOK), hasYes = buttonSet & (1u << mbYes);
    bool hasCancel = buttonSet & (1u << mbCancel), hasNo = buttonSet & (1u << mbNo);
    for (int id : ids) {
      auto* b = Add<TButton>(ButtonCaptions[id]);
      b->SetName(ButtonNames[id]);
      b->SetModalResult(ButtonResults[id]);
      b->SetBounds(x, buttonTop, bw, buttonHeight);
      x += bw + buttonSpacing;
      // Default: OK, else Yes, else Retry when neither OK nor Yes is present. Cancel: Cancel, else
      // No, else OK when neither Cancel nor No is present.
      bool isDefault = id == mbOK || (id == mbYes && !hasOk) ||
                       (id == mbRetry && !hasOk && !hasYes);
      bool isCancel = id == mbCancel || (id == mbNo && !hasCancel) ||
                      (id == mbOK && !hasCancel && !hasNo);
      if (isDefault) {
        b->SetDefault(true);
        SetActiveControl(b);  // the focus unless the caller's first button takes it
      }
      if (isCancel) b->SetCancel(true);
    }
    // With no buttons, no row height is added.
    SetClientSize(clientWidth, buttonTop + (ids.empty() ? 0 : buttonHeight) + margin);
  }
};

}  // namespace

std::uint32_t SystemTickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

std::wstring ProtectAmpersands(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == L'&') {
      out += L"&&";
      ++i;
    } else {
      out += L"&&";
    }
  }
  return out;
}

// --- TTimerObj ----------------------------------------------------------------

TTimerObj::TTimerObj(std::uint32_t ATimeOut) : FTimer(std::make_unique<TTimer>(1000, false)), FTimeOut(ATimeOut) {
  // Each second of the 1000 ms timer refreshes or presses the counting button.
  FTimer->OnTimer = [this] { CountdownTick(); };
}

TTimerObj::~TTimerObj() { FTimer.reset(); }

void TTimerObj::CountdownTick() {
  // Does nothing before a form is attached, or for an identifier beyond the tables.
  if (!FForm) return;
  if (FButton >= 12) return;
  auto* button = FForm->Find<TButton>(ButtonNames[FButton]);
  if (!button) return;
  std::uint32_t elapsed = FClock() - FIniTick;
  // Whole seconds left, rounded down: with a 30000 time-out and 2500 elapsed this gives 27.
  // Unsigned subtraction survives a tick wrap.
  std::uint32_t remaining = elapsed > FTimeOut ? 0 : (FTimeOut - elapsed) / 1000;
  if (remaining > 0) {
    std::wstring caption = button->Caption();
    size_t pos = caption.find(L'(');
    // Cuts the old " (n)" together with its space, so "OK (29)" becomes "OK" before "OK (28)" is
    // written.
    if (pos != std::wstring::npos) caption = caption.substr(0, pos > 0 ? pos - 1 : 0);
    button->SetCaption(Format(L"%s (%d)", caption.c_str(), static_cast<int>(remaining)));
  } else {
    // The timer stops before the click, so the button is pressed once.
    FTimer->SetEnabled(false);
    button->Click();
  }
}

// --- dialogs ------------------------------------------------------------------

namespace {

std::wstring PlainCaption(TMsgDlgBtn id) {
  std::wstring caption = id < 12 ? ButtonCaptions[id] : L"?";
  // Removes every "&", so "N&o to All" logs as "No to All".
  caption.erase(std::remove(caption.begin(), caption.end(), L'&'), caption.end());
  return caption;
}

const wchar_t* LogKindName(TMsgDlgType kind) {
  static const wchar_t* const names[4] = {L"Aviso", L"Erro", L"Informação", L"Confirmação"};
  return kind < 4 ? names[kind] : L"Mensagem";
}

}  // namespace

int DlgMessage(const std::wstring& text, TMsgDlgType kind, const TMsgDlgButtons& buttons,
               std::uint32_t timeOut, const TickSource& clock) {
  std::uint32_t set = 0;
  // Identifiers above 15 are dropped. Bits 12 to 15 can be set but make no button.
  for (TMsgDlgBtn b : buttons)
    if (b <= 15) set |= 1u << b;
  // Every message reaches the install log; an unattended run shows none and
  // takes the focused (first) button's answer.
  if (MessagesSuppressed()) {
    // An empty list answers as OK. The result falls back to mrOk for an identifier beyond the
    // table or one mapped to mrNone (Help).
    const TMsgDlgBtn focused = buttons.empty() ? mbOK : buttons.front();
    LogLine(std::wstring(LogKindName(kind)) + L" (sem janela, resposta " + PlainCaption(focused) + L"): " + text);
    return focused < 12 && ButtonResults[focused] != mrNone ? ButtonResults[focused] : mrOk;
  }
  LogLine(std::wstring(LogKindName(kind)) + L": " + text);
  std::wstring full = text;
  // An error names the log where the administrator finds the whole story.
  if (kind == mtError) {
    const std::wstring logPath = InstallLogPath();
    // The log path goes only into the shown text; the log line above already holds the bare
    // message.
    if (!logPath.empty()) full += L"\r\n\r\nRegistro da instalação: " + logPath;
  }
  // A literal "&" in the message or the path would otherwise become an accelerator mark.
  std::wstring shown = ProtectAmpersands(full);
  std::unique_ptr<TTimerObj> countdown;
  // A non-zero set implies the list is not empty, so buttons.front() below is valid.
  if (timeOut != NoTimeOut && set != 0) countdown = std::make_unique<TTimerObj>(timeOut);
  TMessageForm form(shown, kind, set, countdown != nullptr);
  if (countdown) {
    countdown->FForm = &form;
    countdown->FClock = clock;
    countdown->FIniTick = clock();
    countdown->FButton = buttons.front();
  }
  // The list's first button takes the focus over the form's own default.
  if (set != 0 && buttons.front() < 12) {
    if (auto* b = form.Find<TButton>(ButtonNames[buttons.front()])) form.SetActiveControl(b);
  }
  if (countdown) {
    countdown->FTimer->SetEnabled(true);
    // The immediate tick writes the first "(n)" before the form shows, instead of one second
    // later.
    countdown->CountdownTick();
  }
  int result = form.ShowModal();
  // The countdown holds a pointer to the form, so it is destroyed first.
  countdown.reset();
  for (TMsgDlgBtn b : buttons) {
    // Logs the first listed button with that result. Esc's 2 is logged only when Cancel is in the
    // list.
    if (b < 12 && ButtonResults[b] == result) {
      LogLine(L"Resposta: " + PlainCaption(b));
      break;
    }
  }
  return result;
}

int DlgError(const std::wstring& text, const TMsgDlgButtons& buttons, std::uint32_t timeOut) {
  return DlgMessage(text, mtError, buttons, timeOut);
}
int DlgWarning(const std::wstring& text, const TMsgDlgButtons& buttons, std::uint32_t timeOut) {
  return DlgMessage(text, mtWarning, buttons, timeOut);
}
void DlgInformation(const std::wstring& text, const TMsgDlgButtons& buttons, std::uint32_t timeOut) {
  DlgMessage(text, mtInformation, buttons, timeOut);
}
int DlgConfirmation(const std::wstring& text, const TMsgDlgButtons& buttons, std::uint32_t timeOut) {
  return DlgMessage(text, mtConfirmation, buttons, timeOut);
}

int MsgError(const std::wstring& text) { return DlgError(text, {mbOK}); }
void MsgInformation(const std::wstring& text) { DlgInformation(text, {mbOK}); }
// OK has the focus, so Enter answers 1.
int MsgConfirmation(const std::wstring& text) { return DlgConfirmation(text, {mbOK, mbCancel}); }

}  // namespace qrx
