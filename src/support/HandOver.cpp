#include "support/HandOver.h"

#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx::handover {

namespace {

constexpr wchar_t kPrefix[] = L"QRXInst_";
constexpr size_t kGuidLength = 36;

bool IsGuidText(std::wstring_view s) {
  if (s.size() != kGuidLength) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != L'-') return false;
    } else if (!iswxdigit(c)) {
      return false;
    }
  }
  return true;
}

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(const std::wstring&)>& Sink() {
  static std::function<void(const std::wstring&)> sink;
  return sink;
}

std::function<void(const std::wstring&)>& OpenSink() {
  static std::function<void(const std::wstring&)> sink;
  return sink;
}

void Deliver(std::function<void(const std::wstring&)>& sink, const std::wstring& text) {
  std::lock_guard<std::mutex> guard(SinkLock());
  if (sink) {
    try {
      sink(text);
    } catch (...) {
    }
  }
}

// The launching user's SID as text.
std::wstring CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) throw EOSError::FromLastError();
  unique_handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size ? size : 1);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) throw EOSError::FromLastError();
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    throw EOSError::FromLastError();
  unique_local owned(text);
  return text;
}

// The client end of the elevated copy.
struct TClient {
  std::mutex lock;
  unique_handle pipe;
  bool role = false;
};
TClient& Client() {
  static TClient client;
  return client;
}

// One overlapped transfer on the client's handle, waited for.
bool Transfer(HANDLE pipe, bool write, void* data, DWORD size, DWORD& done,
              const std::function<void(HANDLE)>& wait = nullptr) {
  unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  done = 0;
  const BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
  if (!ok && wait) wait(event.get());
  return GetOverlappedResult(pipe, &ov, &done, TRUE) && done > 0;
}

std::vector<std::uint8_t> Frame(std::uint32_t kind, const void* data, size_t size) {
  std::vector<std::uint8_t> frame(8 + size);
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  std::memcpy(frame.data(), &kind, 4);
  std::memcpy(frame.data() + 4, &length, 4);
  if (size) std::memcpy(frame.data() + 8, data, size);
  return frame;
}

// Writes a whole frame; the caller holds the client's lock.
bool WriteFrameLocked(TClient& c, std::uint32_t kind, const void* data, size_t size) {
  if (size > kMaxFrame || !c.pipe) return false;
  std::vector<std::uint8_t> frame = Frame(kind, data, size);
  size_t done = 0;
  while (done < frame.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(frame.size() - done, 1u << 20));
    if (!Transfer(c.pipe.get(), true, frame.data() + done, chunk, written)) {
      // The launcher is gone: nothing more goes out.
      c.pipe.reset();
      return false;
    }
    done += written;
  }
  return true;
}

bool SendFrame(std::uint32_t kind, const void* data, size_t size) {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  return WriteFrameLocked(c, kind, data, size);
}

}  // namespace

std::wstring ChannelName(const std::wstring& tempFolder) {
  std::wstring_view folder = tempFolder;
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
  const size_t slash = folder.find_last_of(L"\\/");
  std::wstring_view last = slash == std::wstring_view::npos ? folder : folder.substr(slash + 1);
  const size_t prefix = std::wcslen(kPrefix);
  if (last.size() != prefix + kGuidLength) return {};
  if (!SameText(last.substr(0, prefix), kPrefix) || !IsGuidText(last.substr(prefix))) return {};
  return L"\\\\.\\pipe\\" + std::wstring(last);
}

void SetLogSink(std::function<void(const std::wstring& line)> sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

void SetOpenSink(std::function<void(const std::wstring& url)> sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  OpenSink() = std::move(sink);
}

bool IsWebAddress(const std::wstring& url) {
  const bool http = StartsText(L"http://", url) && url.size() > 7;
  const bool https = StartsText(L"https://", url) && url.size() > 8;
  if (!http && !https) return false;
  for (wchar_t c : url) {
    if (c <= L' ' || c == 0x7F) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Launcher

TChannelServer::TChannelServer(const std::wstring& name) {
  if (name.empty()) throw Exception(L"No channel name for the elevated installer");
  // The launching user, SYSTEM and Administrators (the elevated copy may run
  // as another account of that group); nobody else, and nothing inherited.
  const std::wstring sddl = L"D:P(A;;GA;;;" + CurrentUserSid() + L")(A;;GA;;;SY)(A;;GRGW;;;BA)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    throw EOSError::FromLastError();
  unique_local owned(sd);
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
  const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
  pipe_.reset(CreateNamedPipeW(name.c_str(), open, mode | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1u << 16, 0, &sa));
  if (!pipe_ && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems before Vista do not know the remote-client flag; their pipes
    // are reachable over the network only through the server service, which
    // needs the access list above anyway.
    pipe_.reset(CreateNamedPipeW(name.c_str(), open, mode, 1, 0, 1u << 16, 0, &sa));
  }
  if (!pipe_) {
    const DWORD error = GetLastError();
    throw EOSError(L"Cannot create the channel " + name + L": " + SysErrorMessage(error), error);
  }
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_) throw EOSError::FromLastError();
  request_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!request_) throw EOSError::FromLastError();
}

TChannelServer::~TChannelServer() {
  if (thread_) {
    SetEvent(stop_.get());
    // A connected client that never closes must not hold the launcher:
    // cancel the pending read, then wait for the thread.
    CancelIoEx(pipe_.get(), nullptr);
    WaitForSingleObject(thread_.get(), INFINITE);
  }
}

void TChannelServer::Start() {
  DWORD id = 0;
  thread_.reset(CreateThread(nullptr, 0, ReaderProc, this, 0, &id));
  if (!thread_) throw EOSError::FromLastError();
}

DWORD WINAPI TChannelServer::ReaderProc(void* self) {
  try {
    static_cast<TChannelServer*>(self)->Read();
  } catch (...) {
  }
  return 0;
}

namespace {
// Reads what is in the pipe now into buffer; false at the end of the stream,
// on an error, or when stop is set and nothing is waiting.
bool ReadSome(HANDLE pipe, HANDLE event, HANDLE stop, std::vector<std::uint8_t>& buffer) {
  std::uint8_t chunk[16384];
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  DWORD got = 0;
  if (!ReadFile(pipe, chunk, sizeof(chunk), &got, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event, stop};
    DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) {
      // Stopped. A client that has ended left all it wrote in the pipe, and
      // the read completes with it (or with the end of the stream); only a
      // client that is still there with nothing to say is cut off.
      DWORD available = 0;
      if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0) CancelIoEx(pipe, &ov);
    }
    if (!GetOverlappedResult(pipe, &ov, &got, TRUE)) return false;
  }
  buffer.insert(buffer.end(), chunk, chunk + got);
  return true;
}
}  // namespace

void TChannelServer::Read() {
  unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (!ConnectNamedPipe(pipe_.get(), &ov)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      HANDLE waits[2] = {event.get(), stop_.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &ov);
        DWORD ignored = 0;
        if (!GetOverlappedResult(pipe_.get(), &ov, &ignored, TRUE)) return;  // nobody came
      } else {
        DWORD ignored = 0;
        if (!GetOverlappedResult(pipe_.get(), &ov, &ignored, FALSE)) return;
      }
    } else if (error != ERROR_PIPE_CONNECTED) {
      return;
    }
  }
  ULONG pid = 0;
  if (GetNamedPipeClientProcessId(pipe_.get(), &pid)) clientPid_ = pid;
  if (hasProfile_) {
    // What the copy takes of the user's, before anything else.
    std::vector<std::uint8_t> frame = Frame(fkProfile, profile_.data(), profile_.size());
    OVERLAPPED wov{};
    wov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD written = 0;
    if (!WriteFile(pipe_.get(), frame.data(), static_cast<DWORD>(frame.size()), nullptr, &wov)) {
      if (GetLastError() != ERROR_IO_PENDING) return;
      HANDLE waits[2] = {event.get(), stop_.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(pipe_.get(), &wov);
    }
    if (!GetOverlappedResult(pipe_.get(), &wov, &written, TRUE) || written != frame.size()) return;
  }

  std::vector<std::uint8_t> buffer;
  bool overflow = false;
  for (;;) {
    bool more = ReadSome(pipe_.get(), event.get(), stop_.get(), buffer);
    TakeFrames(buffer, overflow);
    if (!more || overflow) break;
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
      // Stopped: drain what is already waiting, then end.
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
    }
  }
}

void TChannelServer::TakeFrames(std::vector<std::uint8_t>& buffer, bool& overflow) {
  size_t at = 0;
  while (buffer.size() - at >= 8) {
    std::uint32_t kind = 0, length = 0;
    std::memcpy(&kind, buffer.data() + at, 4);
    std::memcpy(&length, buffer.data() + at + 4, 4);
    if (length > kMaxFrame) {
      overflow = true;
      break;
    }
    if (buffer.size() - at - 8 < length) break;
    const std::uint8_t* payload = buffer.data() + at + 8;
    std::wstring text(reinterpret_cast<const wchar_t*>(payload), length / sizeof(wchar_t));
    switch (kind) {
      case fkLog:
        Deliver(Sink(), text);
        break;
      case fkOpen:
        if (IsWebAddress(text)) Deliver(OpenSink(), text);
        break;
      case fkValue: {
        const size_t nul = text.find(L'\0');
        if (nul != std::wstring::npos) values_[text.substr(0, nul)] = text.substr(nul + 1);
        break;
      }
      case fkResult:
        result_.assign(payload, payload + length);
        hasResult_ = true;
        break;
      case fkRegister: {
        std::lock_guard<std::mutex> guard(requestLock_);
        requestBytes_.assign(payload, payload + length);
        hasRequest_ = true;
        SetEvent(request_.get());
        break;
      }
      default:
        break;
    }
    at += 8 + length;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

bool TChannelServer::TakeRequest(std::vector<std::uint8_t>& caminhoIni) {
  std::lock_guard<std::mutex> guard(requestLock_);
  if (!hasRequest_) return false;
  caminhoIni = std::move(requestBytes_);
  requestBytes_.clear();
  hasRequest_ = false;
  return true;
}

bool TChannelServer::Answer(bool registered) {
  const std::uint32_t status = registered ? 1 : 0;
  std::vector<std::uint8_t> frame = Frame(fkAnswer, &status, sizeof(status));
  unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  DWORD written = 0;
  if (!WriteFile(pipe_.get(), frame.data(), static_cast<DWORD>(frame.size()), nullptr, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    // 12 bytes fit the pipe's buffer; a client that reads nothing for this
    // long is not waiting for the answer.
    if (WaitForSingleObject(event.get(), 10000) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_.get(), &ov);
      GetOverlappedResult(pipe_.get(), &ov, &written, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(pipe_.get(), &ov, &written, TRUE) && written == frame.size();
}

void TChannelServer::Finish(DWORD clientProcessId) {
  if (thread_) {
    SetEvent(stop_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
  }
  if (clientPid_.load() == 0 || clientPid_.load() != clientProcessId) {
    // Nothing from anybody but the elevated copy counts.
    hasResult_ = false;
    result_.clear();
    values_.clear();
  }
}

// ---------------------------------------------------------------------------
// Elevated copy

bool ConnectTo(const std::wstring& objectName) {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  c.pipe.reset();
  c.role = true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Identification only: the server learns who we are but can't act as us.
    unique_handle h(CreateFileW(objectName.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED,
                                nullptr));
    if (!h) {
      if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(objectName.c_str(), 2000)) return false;
      continue;
    }
    // Only the client end of a pipe; a file or a device of that name is
    // closed again untouched.
    DWORD flags = 0;
    if (GetFileType(h.get()) != FILE_TYPE_PIPE || !GetNamedPipeInfo(h.get(), &flags, nullptr, nullptr, nullptr) ||
        (flags & PIPE_SERVER_END) != 0) {
      return false;
    }
    c.pipe = std::move(h);
    return true;
  }
  return false;
}

bool Connect(const std::wstring& tempFolder) {
  const std::wstring name = ChannelName(tempFolder);
  return !name.empty() && ConnectTo(name);
}

bool Connected() {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  return static_cast<bool>(c.pipe);
}

bool IsClientRole() {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.role;
}

std::wstring LauncherUserSid() {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  if (!c.pipe) return {};
  ULONG launcher = 0;
  if (!GetNamedPipeServerProcessId(c.pipe.get(), &launcher) || launcher == 0) return {};
  unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, launcher));
  HANDLE raw = nullptr;
  if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return {};
  unique_handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  unique_local owned(text);
  return text;
}

namespace {
// Reads exactly `size` bytes from the client's own handle.
bool ReadExactly(HANDLE pipe, std::uint8_t* data, size_t size, const std::function<void(HANDLE)>& wait = nullptr) {
  size_t got = 0;
  while (got < size) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 20));
    if (!Transfer(pipe, false, data + got, chunk, n, wait)) return false;
    got += n;
  }
  return true;
}

// A handle of the client's own to its pipe (a failed write elsewhere closes
// the shared one); null when there is no channel.
unique_handle OwnPipeHandle() {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  if (!c.pipe) return {};
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), c.pipe.get(), GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return {};
  return unique_handle(dup);
}

// Ends the pending read on the pipe (its launcher has ended, or the time is up).
VOID CALLBACK CancelRead(PVOID pipe, BOOLEAN) { CancelIoEx(static_cast<HANDLE>(pipe), nullptr); }
}  // namespace

bool ReceiveProfile(std::vector<std::uint8_t>& payload, DWORD timeoutMs) {
  payload.clear();
  unique_handle own = OwnPipeHandle();
  if (!own) return false;
  HANDLE pipe = own.get();
  // The read is cancelled when the time is up.
  unique_handle timer(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE watch = nullptr;
  if (!timer || !RegisterWaitForSingleObject(&watch, timer.get(), CancelRead, pipe, timeoutMs, WT_EXECUTEONLYONCE))
    return false;
  struct TUnwatch {
    HANDLE watch;
    ~TUnwatch() { UnregisterWaitEx(watch, INVALID_HANDLE_VALUE); }
  } unwatch{watch};
  std::uint8_t header[8];
  if (!ReadExactly(pipe, header, sizeof(header))) return false;
  std::uint32_t kind = 0, length = 0;
  std::memcpy(&kind, header, 4);
  std::memcpy(&length, header + 4, 4);
  if (kind != fkProfile || length > kMaxFrame) return false;
  payload.resize(length);
  return length == 0 || ReadExactly(pipe, payload.data(), length);
}

void Disconnect() {
  TClient& c = Client();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.pipe) FlushFileBuffers(c.pipe.get());
  c.pipe.reset();
}

bool SendLog(const std::wstring& line) { return SendFrame(fkLog, line.data(), line.size() * sizeof(wchar_t)); }

bool SendValue(const std::wstring& name, const std::wstring& value) {
  std::wstring text = name;
  text.push_back(L'\0');
  text += value;
  return SendFrame(fkValue, text.data(), text.size() * sizeof(wchar_t));
}

bool SendResult(const std::vector<std::uint8_t>& bytes) { return SendFrame(fkResult, bytes.data(), bytes.size()); }

bool SendOpen(const std::wstring& url) { return SendFrame(fkOpen, url.data(), url.size() * sizeof(wchar_t)); }

// Ends the pending read on the pipe (its launcher has ended).
static VOID CALLBACK CancelPipeRead(PVOID pipe, BOOLEAN) { CancelIoEx(static_cast<HANDLE>(pipe), nullptr); }

TRegisterAnswer RequestRegistration(const std::vector<std::uint8_t>& caminhoIni,
                                    const std::function<void(HANDLE event)>& wait) {
  TClient& c = Client();
  unique_handle own;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (!WriteFrameLocked(c, fkRegister, caminhoIni.data(), caminhoIni.size())) return TRegisterAnswer::NoAnswer;
    // A handle of its own for the read: a failed write elsewhere closes the
    // shared one.
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), c.pipe.get(), GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return TRegisterAnswer::NoAnswer;
    own.reset(dup);
  }
  HANDLE pipe = own.get();
  // A launcher that ends without answering (killed) ends the wait: the read
  // is cancelled when its process ends.
  unique_handle launcher;
  ULONG serverPid = 0;
  if (GetNamedPipeServerProcessId(pipe, &serverPid) && serverPid != 0)
    launcher.reset(OpenProcess(SYNCHRONIZE, FALSE, serverPid));
  HANDLE watch = nullptr;
  if (launcher) {
    RegisterWaitForSingleObject(&watch, launcher.get(), CancelPipeRead, pipe, INFINITE, WT_EXECUTEONLYONCE);
  }
  struct TUnwatch {
    HANDLE& watch;
    ~TUnwatch() {
      if (watch) UnregisterWaitEx(watch, INVALID_HANDLE_VALUE);
    }
  } unwatch{watch};
  // Only this thread reads; log lines may still go out from other threads
  // meanwhile (the handle is overlapped, so a pending read holds no write).
  std::uint8_t answer[12];
  size_t got = 0;
  while (got < sizeof(answer)) {
    DWORD n = 0;
    if (!Transfer(pipe, false, answer + got, static_cast<DWORD>(sizeof(answer) - got), n, wait))
      return TRegisterAnswer::NoAnswer;
    got += n;
  }
  std::uint32_t kind = 0, length = 0, status = 0;
  std::memcpy(&kind, answer, 4);
  std::memcpy(&length, answer + 4, 4);
  std::memcpy(&status, answer + 8, 4);
  if (kind != fkAnswer || length != 4) return TRegisterAnswer::NoAnswer;
  return status == 1 ? TRegisterAnswer::Registered : TRegisterAnswer::Failed;
}

}  // namespace qrx::handover
