/*
 * Wraps Win32 text conversion, case handling, number parsing, path splitting and whole-file I/O as
 * free functions that return new strings and keep no state. Code-page conversions use a
 * measure-then-fill pattern with two API calls each. Case-insensitive tests build on the
 * upper-casing helper. The path helpers split on the last '\' or ':'. File reads and writes go in
 * pieces of at most 16 MiB and turn API failures into EInOutError.
 */
#include "support/Strings.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "support/Exceptions.h"
#include "support/Handles.h"

namespace qrx {

namespace {
// The first call with a null buffer returns the needed length in UTF-16 units, and the second
// fills a string of exactly that size. Input length is narrowed to int, as the API requires.
std::wstring MultiToWide(UINT cp, std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}
// Measures and then fills, like MultiToWide. The two trailing nulls leave default-character
// substitution to the API's defaults.
std::string WideToMulti(UINT cp, std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}
// Treats every control character and the space (code units 0 to 32) as blank, which is what the
// Trim functions strip.
bool IsBlank(wchar_t c) { return c <= L' '; }
}  // namespace

std::wstring Utf8ToWide(std::string_view s) { return MultiToWide(CP_UTF8, s); }
std::string WideToUtf8(std::wstring_view s) { return WideToMulti(CP_UTF8, s); }
std::wstring AnsiToWide(std::string_view s) { return MultiToWide(CP_ACP, s); }
std::string WideToAnsi(std::wstring_view s) { return WideToMulti(CP_ACP, s); }

// Retries with a fresh va_list on each pass, because a va_list cannot be reused after _vsnwprintf
// has consumed it.
std::wstring Format(const wchar_t* fmt, ...) {
  std::wstring out(256, L'\0');
  for (;;) {
    va_list ap;
    va_start(ap, fmt);
    // _vsnwprintf: "%s" takes a wide string, as everywhere in this code base
    int n = _vsnwprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    // A negative result or one equal to the buffer size means the output did not fit, so the
    // buffer doubles: 256, 512 and so on.
    if (n >= 0 && static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    // Once the buffer passes 16M characters, it gives up and returns the unformatted pattern
    // instead of growing further.
    if (out.size() > (1u << 24)) return fmt;
    out.resize(out.size() * 2);
  }
}

std::wstring UpperCase(std::wstring_view s) {
  std::wstring r(s);
  // Converts in place on the copy, so the result has the same length as the input.
  if (!r.empty()) CharUpperBuffW(r.data(), static_cast<DWORD>(r.size()));
  return r;
}
std::wstring LowerCase(std::wstring_view s) {
  std::wstring r(s);
  if (!r.empty()) CharLowerBuffW(r.data(), static_cast<DWORD>(r.size()));
  return r;
}
int CompareText(std::wstring_view a, std::wstring_view b) {
  int r = CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                         b.data(), static_cast<int>(b.size()));
  // CompareStringW returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2, 3); subtracting
  // CSTR_EQUAL maps these to -1, 0 and 1.
  return r - CSTR_EQUAL;
}
bool SameText(std::wstring_view a, std::wstring_view b) {
  // The cheap length test runs first, so the upper-cased copies are built only for strings of
  // equal length.
  return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}
std::wstring Trim(std::wstring_view s) { return TrimRight(TrimLeft(s)); }
std::wstring TrimLeft(std::wstring_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::wstring(s.substr(i));
}
std::wstring TrimRight(std::wstring_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::wstring(s.substr(0, n));
}
bool StartsText(std::wstring_view prefix, std::wstring_view s) {
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}
bool EndsText(std::wstring_view suffix, std::wstring_view s) {
  return s.size() >= suffix.size() && SameText(suffix, s.substr(s.size() - suffix.size()));
}
std::wstring ReplaceAll(std::wstring s, std::wstring_view from, std::wstring_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  // Scanning restarts after the inserted text, so a replacement that contains `from` is never
  // rescanned. For example, "a"→"aa" on "aa" gives "aaaa" and then stops.
  while ((pos = s.find(from, pos)) != std::wstring::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}
std::wstring ReplaceAllText(std::wstring_view s, std::wstring_view from, std::wstring_view to) {
  if (from.empty()) return std::wstring(s);
  // Matches are found in upper-cased copies, but the untouched text is copied from the original
  // `s`, so the parts that are not replaced keep their case.
  std::wstring upper = UpperCase(s), ufrom = UpperCase(from), out;
  size_t pos = 0, hit;
  while ((hit = upper.find(ufrom, pos)) != std::wstring::npos) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::wstring IntToStr(long long v) { return std::to_wstring(v); }

bool TryStrToInt64(std::wstring_view s, long long& out) {
  std::wstring t = Trim(s);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  // At most one sign is accepted, before any "$" or "0x" prefix. For example, "-$FF" parses as
  // base 16, v=255, out=-255.
  if (t[i] == L'-' || t[i] == L'+') {
    neg = t[i] == L'-';
    ++i;
  }
  int base = 10;
  if (i < t.size() && t[i] == L'$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  // Rejects a sign or prefix with no digits after it, such as "-" or "0x".
  if (i >= t.size()) return false;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    wchar_t c = t[i];
    unsigned d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return false;
    // Guards v*base+d against passing 2^64-1 before it is computed.
    if (v > (~0ULL - d) / base) return false;
    v = v * base + d;
  }
  if (base == 10) {
    // Allows a magnitude of 2^63 only when negative. 0-v then wraps to itself, so the cast yields
    // the smallest long long.
    if (neg ? v > 9223372036854775808ULL : v > 9223372036854775807ULL) return false;
    out = neg ? static_cast<long long>(0 - v) : static_cast<long long>(v);
  } else {
    // Hex keeps the raw 64-bit pattern, so "$FFFFFFFFFFFFFFFF" gives -1 instead of failing.
    out = static_cast<long long>(v);
    if (neg) out = -out;
  }
  return true;
}

bool TryStrToInt(std::wstring_view s, int& out) {
  long long v;
  if (!TryStrToInt64(s, v)) return false;
  std::wstring t = Trim(s);
  // Re-scans the trimmed text to learn whether TryStrToInt64 parsed it as hex.
  bool hex = t.find(L'$') != std::wstring::npos || t.find(L'x') != std::wstring::npos ||
             t.find(L'X') != std::wstring::npos;
  if (hex) {
    // hexadecimal accepts the full 32-bit pattern, as the toolkit does
    if (v < -4294967295LL || v > 4294967295LL) return false;
    // Keeps the low 32 bits. For example, "$FFFFFFFF" is 4294967295, which becomes -1 as int.
    out = static_cast<int>(static_cast<unsigned>(v));
    return true;
  }
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

int StrToIntDef(std::wstring_view s, int def) {
  int v;
  return TryStrToInt(s, v) ? v : def;
}

std::wstring IncludeTrailingBackslash(std::wstring_view path) {
  std::wstring r(path);
  if (r.empty() || r.back() != L'\\') r.push_back(L'\\');
  return r;
}
std::wstring ExcludeTrailingBackslash(std::wstring_view path) {
  std::wstring r(path);
  if (!r.empty() && r.back() == L'\\') r.pop_back();
  return r;
}
std::wstring ExtractFilePath(std::wstring_view path) {
  // Splits after the last '\' or ':', so "C:file.txt" gives "C:" and a bare name gives an empty
  // string.
  size_t p = path.find_last_of(L"\\:");
  return p == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, p + 1));
}
std::wstring ExtractFileDir(std::wstring_view path) {
  std::wstring p = ExtractFilePath(path);
  // Keeps the backslash of a drive root. "C:\" stays as it is, while "C:\dir\x" gives "C:\dir".
  if (p.size() > 1 && p.back() == L'\\' && p[p.size() - 2] != L':') p.pop_back();
  return p;
}
std::wstring ExtractFileName(std::wstring_view path) {
  size_t p = path.find_last_of(L"\\:");
  return std::wstring(p == std::wstring_view::npos ? path : path.substr(p + 1));
}
std::wstring ExtractFileExt(std::wstring_view path) {
  // Searching for separators as well as '.' means a dot in a folder name is ignored. For example,
  // "C:\a.b\c" has no extension.
  size_t p = path.find_last_of(L".\\:");
  if (p == std::wstring_view::npos || path[p] != L'.') return {};
  return std::wstring(path.substr(p));
}
std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view ext) {
  size_t p = path.find_last_of(L".\\:");
  // With no extension, `ext` is simply appended. For example, "a.txt" with ".bak" gives "a.bak",
  // and "a" gives "a.bak".
  std::wstring base(p != std::wstring_view::npos && path[p] == L'.' ? path.substr(0, p) : path);
  return base + std::wstring(ext);
}
bool FileExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
bool DirectoryExists(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
std::wstring ModuleFileName(HMODULE module) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    // A return equal to the buffer size means the name was truncated, so the buffer doubles. A
    // failure returns 0 and yields an empty string.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}
std::wstring ModuleFolder(HMODULE module) { return ExtractFilePath(ModuleFileName(module)); }

std::vector<std::uint8_t> ReadFileBytes(const std::wstring& path) {
  unique_handle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw EInOutError::FromLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.get(), &size)) throw EInOutError::FromLastError();
  std::vector<std::uint8_t> data(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < data.size()) {
    // Reads in pieces of at most 16 MiB, because ReadFile takes a DWORD count.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24)), got = 0;
    if (!ReadFile(f.get(), data.data() + done, chunk, &got, nullptr)) throw EInOutError::FromLastError();
    // A zero-byte read ends the loop early if the file shrank after its size was taken. The resize
    // below then drops the unread tail.
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  return data;
}

void WriteFileBytes(const std::wstring& path, const void* data, size_t size) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others from opening it while
  // it is written.
  unique_handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) throw EInOutError::FromLastError();
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24)), put = 0;
    if (!WriteFile(f.get(), p, chunk, &put, nullptr)) throw EInOutError::FromLastError();
    p += put;
    size -= put;
  }
}

}  // namespace qrx
