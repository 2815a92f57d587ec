/*
 * Keeps one process-wide log sink behind a mutex. Each line goes to the open file if there is one,
 * otherwise to the forwarder callback, otherwise into a bounded in-memory queue. OpenFile and
 * Forward switch the sink and then replay the queued lines in order, so lines written before
 * either call are kept. Write stamps a line with the local time and flattens its line breaks,
 * while WriteStamped only flattens. The free functions build log file names and stamps, report the
 * Windows version and hold the suppress-messages flag, which is an atomic kept apart from the
 * locked state.
 */
#include "support/InstallLog.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// Lines kept while no file or forwarder is set; a run that never names one
// keeps the newest lines only.
constexpr size_t kMaxKeptLines = 10000;

// Shared by every TInstallLog call, and each field is touched only while lock is held; when both
// file and forward are set, file wins in Emit.
struct LogState {
  std::mutex lock;
  unique_handle file;
  std::wstring path;
  std::function<void(const std::wstring&)> forward;
  std::deque<std::wstring> kept;
};

// A function-local static is built on its first call, so the state exists even when a line is
// logged during other static initialization.
LogState& State() {
  static LogState state;
  return state;
}

std::atomic<bool> gSuppressed{false};

void AppendToFile(HANDLE file, const std::wstring& line) {
  std::string bytes = WideToUtf8(line);
  bytes += "\r\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Hands a line on; the state's lock is held.
void Emit(LogState& s, const std::wstring& line) {
  if (s.file) {
    AppendToFile(s.file.get(), line);
  } else if (s.forward) {
    s.forward(line);
  } else {
    // The oldest line is dropped before appending, so at most kMaxKeptLines stay queued; the
    // 10001st line pushes out the first one.
    if (s.kept.size() >= kMaxKeptLines) s.kept.pop_front();
    s.kept.push_back(line);
  }
}

void FlushKept(LogState& s) {
  std::deque<std::wstring> kept;
  // The queue is emptied before replaying, so Emit never appends to the deque being iterated, and
  // s.kept ends empty once its lines are handed on.
  kept.swap(s.kept);
  for (const auto& line : kept) Emit(s, line);
}

std::wstring OneLine(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // A run of breaks collapses to one separator: "a\r\n\r\nb" becomes "a | b".
    if (c == L'\r' || c == L'\n') {
      // "\r\n", "\r\r" and lone breaks all make one separator.
      while (i + 1 < text.size() && (text[i + 1] == L'\r' || text[i + 1] == L'\n')) ++i;
      out += L" | ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

TInstallLog& TInstallLog::Instance() {
  static TInstallLog log;
  return log;
}

void TInstallLog::OpenFile(const std::wstring& path) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // OPEN_ALWAYS with append-only access extends an existing log and never truncates it; the share
  // flags let other processes read the file while it is open.
  unique_handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw EInOutError::FromLastError();
  LARGE_INTEGER size{};
  // The three bytes of kBom are written only into an empty file, so appending to an earlier log
  // never puts them in the middle of it.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart == 0) {
    static const char kBom[] = "\xEF\xBB\xBF";
    DWORD written = 0;
    WriteFile(file.get(), kBom, 3, &written, nullptr);
  }
  // The sink changes only after the open succeeded, so a throw above leaves the previous sink, the
  // path and the kept lines as they were.
  s.file = std::move(file);
  s.forward = nullptr;
  s.path = path;
  FlushKept(s);
}

void TInstallLog::Forward(std::function<void(const std::wstring&)> forward, const std::wstring& shownPath) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The file is closed so that Emit's first branch no longer takes the lines ahead of the
  // forwarder.
  s.file.reset();
  s.forward = std::move(forward);
  s.path = shownPath;
  FlushKept(s);
}

void TInstallLog::Write(const std::wstring& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  WriteStamped(LogStamp(now) + OneLine(text));
}

void TInstallLog::WriteStamped(const std::wstring& line) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Lines stamped elsewhere are flattened as well, so a forwarded line with breaks still takes one
  // line here.
  Emit(s, OneLine(line));
}

std::wstring TInstallLog::Path() const {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.path;
}

void TInstallLog::Close() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Path is kept, so Path() still names the last file, and lines written after this go back into
  // the queue.
  s.file.reset();
  s.forward = nullptr;
}

void TInstallLog::Reset() {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.file.reset();
  s.forward = nullptr;
  // Unlike Close, this also forgets the path and every queued line.
  s.path.clear();
  s.kept.clear();
}

void LogLine(const std::wstring& text) { TInstallLog::Instance().Write(text); }

std::wstring InstallLogPath() { return TInstallLog::Instance().Path(); }

std::wstring LogStamp(const SYSTEMTIME& t) {
  return Format(L"%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds);
}

std::wstring InstallLogFileName(const std::wstring& folder, const std::wstring& name, const SYSTEMTIME& t) {
  std::wstring safe;
  for (wchar_t c : Trim(name)) {
    // Controls below 32 and the listed characters are replaced one for one, so "a/b" becomes "a_b"
    // and the length is kept.
    bool bad = c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
    safe.push_back(bad ? L'_' : c);
  }
  // A name that is empty, or becomes empty after Trim, falls back to a fixed name.
  if (safe.empty()) safe = L"Instalador";
  // folder is joined as given, with no separator added.
  return folder + safe +
         Format(L" %04d-%02d-%02d %02d-%02d-%02d.log", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::wstring DefaultInstallLogPath(const std::wstring& name) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return InstallLogFileName(GetSpecialFolder(sfTemp), name, now);
}

std::wstring WindowsVersionText() {
  // GetVersionEx answers what the manifest allows; ntdll tells the truth.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion is looked up at run time; a missing export or a nonzero return gives the
  // fallback text.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  if (!fn || fn(&info) != 0) return L"Windows (versão desconhecida)";
  std::wstring text = Format(L"Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
  // The service pack text is appended only when it is not empty.
  if (info.szCSDVersion[0]) text += L" " + std::wstring(info.szCSDVersion);
  return text;
}

void SetMessagesSuppressed(bool suppressed) { gSuppressed = suppressed; }
bool MessagesSuppressed() { return gSuppressed; }

}  // namespace qrx
