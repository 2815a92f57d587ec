// The channel from the elevated copy back to the launcher.
//
// The elevated copy runs as an administrator; the launcher runs as the user
// who started the installer, and everything in that user's temporary folder
// can be replaced by any program of that user (a file by a link, a folder by
// a junction). So the elevated copy hands nothing over through a file there.
// Instead the launcher creates a named pipe before it asks for the elevation:
//
//   \\.\pipe\QRXInst_<GUID>   the GUID of the launcher's TempFolder
//
// created as the first and only instance of that name (a name somebody else
// made first makes the creation fail), for local clients only, with an access
// list that lets only the launching user, SYSTEM and Administrators in. The
// elevated copy derives the same name from the TempFolder it was given,
// connects as the pipe's client with identification-only impersonation (the
// server can't act in its name), refuses whatever it opened unless it is the
// client end of a pipe, and only ever writes into it. It never creates,
// writes, deletes or re-permissions anything by a path the user controls.
//
// Frames on the pipe (byte stream, little-endian): kind (u32), length of the
// payload in bytes (u32), payload.
//   kind 1  log line      UTF-16 text of one line of the install log
//   kind 2  value         UTF-16 "name" NUL "value"
//   kind 3  result        the bytes of caminho.ini (the hand-over of a
//                         completed run: destination, program, run log)
//   kind 4  open          UTF-16 web address for the launcher to open in the
//                         user's own session (the maker's link)
//   kind 5  register      the bytes of caminho.ini: the files are in place,
//                         the launcher is asked to register the product as
//                         its user (registry values, shortcuts, uninstall
//                         log) before the elevated copy completes the run
//   kind 6  answer        launcher -> elevated copy, payload u32: 1 when the
//                         registration is done, 0 when it failed
//   kind 7  profile       launcher -> elevated copy, sent once as soon as the
//                         copy has connected: the user's folders and the
//                         environment values the run needs
//                         (support/UserProfile.h); the copy takes these
//                         from nowhere else
//
// A completed run sends "register", waits for the answer, writes the end of
// its journal only when the answer is 1, and then sends "result": the launcher
// takes the run as installed only once it has that result, never on the exit
// code alone.
//
// The launcher's reader thread collects them. Log lines go to the log sink as
// they arrive; values and the result are kept for the launcher to look at once
// the elevated copy has ended, and only when the client that sent them was the
// elevated copy's process.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/Handles.h"

namespace qrx::handover {

enum TFrameKind : std::uint32_t {
  fkLog = 1, fkValue = 2, fkResult = 3, fkOpen = 4, fkRegister = 5, fkAnswer = 6, fkProfile = 7
};
// Frames longer than this end the reading (the rest is dropped).
inline constexpr std::uint32_t kMaxFrame = 64u << 20;

// "\\.\pipe\QRXInst_<GUID>" for a TempFolder whose last part is QRXInst_
// followed by a GUID of 36 characters (with or without the trailing '\');
// "" for any other folder.
std::wstring ChannelName(const std::wstring& tempFolder);

// Where log lines from the elevated copy go in the launcher. Called on the
// channel's reader thread, one line at a time, in the order sent; it must
// not touch windows. Empty: the lines are dropped. Process-wide; set it before
// the elevated copy starts.
void SetLogSink(std::function<void(const std::wstring& line)> sink);
// Where web addresses the elevated copy asks to open go in the launcher
// (same thread rules as the log sink). Only http:// and https:// addresses
// are passed on. Empty: they are dropped.
void SetOpenSink(std::function<void(const std::wstring& url)> sink);
// True for an http:// or https:// address without control characters.
bool IsWebAddress(const std::wstring& url);

// The launcher's end of the channel.
class TChannelServer {
 public:
  // Creates the pipe (see above). Raises with the reason when it can't.
  explicit TChannelServer(const std::wstring& name);
  // Stops the reader (without waiting for a client that is still connected).
  ~TChannelServer();
  TChannelServer(const TChannelServer&) = delete;
  TChannelServer& operator=(const TChannelServer&) = delete;

  // The payload of the profile frame, written to the client as soon as it
  // connects (none when never set). Set before Start.
  void SetProfile(std::vector<std::uint8_t> payload) { profile_ = std::move(payload); hasProfile_ = true; }
  // Starts waiting for the client on the reader thread.
  void Start();
  // Once the elevated copy (process `clientProcessId`) has ended: reads what
  // it left in the pipe and stops. What another process may have sent is
  // dropped. Log lines have all reached the sink when this returns.
  void Finish(DWORD clientProcessId);

  // After Finish: true when the elevated copy sent a result.
  bool HasResult() const { return hasResult_; }
  const std::vector<std::uint8_t>& Result() const { return result_; }
  // After Finish: the values it sent (the last of each name).
  const std::map<std::wstring, std::wstring>& Values() const { return values_; }
  // The process id of the client that connected (0: none).
  DWORD ClientProcessId() const { return clientPid_.load(); }

  // Signalled (auto-reset) when a request to register has come in; the
  // launcher's main thread then takes it and answers it.
  HANDLE RequestEvent() const { return request_.get(); }
  // The latest request's caminho.ini bytes; false when none is waiting.
  bool TakeRequest(std::vector<std::uint8_t>& caminhoIni);
  // Sends the answer to the client; false when it can't be delivered (the
  // client is gone).
  bool Answer(bool registered);

 private:
  static DWORD WINAPI ReaderProc(void* self);
  void Read();
  void TakeFrames(std::vector<std::uint8_t>& buffer, bool& overflow);

  unique_handle pipe_;
  unique_handle stop_;
  unique_handle thread_;
  unique_handle request_;
  std::mutex requestLock_;
  bool hasRequest_ = false;
  std::vector<std::uint8_t> requestBytes_;
  std::atomic<DWORD> clientPid_{0};
  bool hasResult_ = false;
  std::vector<std::uint8_t> result_;
  std::map<std::wstring, std::wstring> values_;
  std::vector<std::uint8_t> profile_;
  bool hasProfile_ = false;
};

// The elevated copy's end, one per process.
//
// Connects to the channel of `tempFolder` (ChannelName). False when the name
// is not a channel name, no launcher listens, or what opened is not the
// client end of a pipe (then nothing was written). Waits at most a few
// seconds for a busy pipe.
bool Connect(const std::wstring& tempFolder);
// The same for a full object name ("\\.\pipe\..."); for tests of the refusal.
bool ConnectTo(const std::wstring& objectName);
bool Connected();
// True once Connect or ConnectTo was called in this process (it is the
// elevated copy), whether or not a launcher answered.
bool IsClientRole();
// The account of the launcher at the other end of the channel (the desktop
// user), as a SID text; "" when there is no channel or it can't be read.
std::wstring LauncherUserSid();
// Waits (at most `timeoutMs`) for the launcher's profile frame, the first
// thing it sends, and gives its payload; false when there is no channel, the
// launcher sends something else or nothing in time.
bool ReceiveProfile(std::vector<std::uint8_t>& payload, DWORD timeoutMs);
// Closes the client end (the launcher then sees the end of the stream).
void Disconnect();

// Sends one frame; false when there is no channel or the launcher is gone.
// Safe from any thread.
bool SendLog(const std::wstring& line);
bool SendValue(const std::wstring& name, const std::wstring& value);
bool SendResult(const std::vector<std::uint8_t>& bytes);
bool SendOpen(const std::wstring& url);

// Asks the launcher to register the product (caminho.ini's bytes) and waits
// for its answer. `wait` is called with an event and returns once it is
// signalled (the caller serves its window meanwhile); unset: a plain wait.
enum class TRegisterAnswer { Registered, Failed, NoAnswer };
TRegisterAnswer RequestRegistration(const std::vector<std::uint8_t>& caminhoIni,
                                    const std::function<void(HANDLE event)>& wait = nullptr);

}  // namespace qrx::handover
