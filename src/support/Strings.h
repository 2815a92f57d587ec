// String and path helpers used across the subsystems (plain functions, no state).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrx {

std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);
// Conversions through the ANSI code page (CP_ACP): only where a Part asks for ANSI text.
std::wstring AnsiToWide(std::string_view s);
std::string WideToAnsi(std::wstring_view s);

// printf-style formatting into a wide string: %s takes const wchar_t*, %d int,
// %lld long long, %.2f double (Microsoft conventions for wide formats).
std::wstring Format(const wchar_t* fmt, ...);

std::wstring UpperCase(std::wstring_view s);  // locale-aware (CharUpperBuffW)
std::wstring LowerCase(std::wstring_view s);
bool SameText(std::wstring_view a, std::wstring_view b);  // case-insensitive equality
int CompareText(std::wstring_view a, std::wstring_view b);  // case-insensitive order (<0, 0, >0)
std::wstring Trim(std::wstring_view s);  // removes characters <= ' ' at both ends
std::wstring TrimLeft(std::wstring_view s);
std::wstring TrimRight(std::wstring_view s);
bool StartsText(std::wstring_view prefix, std::wstring_view s);  // case-insensitive
bool EndsText(std::wstring_view suffix, std::wstring_view s);
std::wstring ReplaceAll(std::wstring s, std::wstring_view from, std::wstring_view to);
std::wstring ReplaceAllText(std::wstring_view s, std::wstring_view from, std::wstring_view to);  // case-insensitive

std::wstring IntToStr(long long v);
// Decimal, "$hex" or "0xhex" (as the toolkit's StrToInt); false when not a number or out of range.
bool TryStrToInt(std::wstring_view s, int& out);
bool TryStrToInt64(std::wstring_view s, long long& out);
int StrToIntDef(std::wstring_view s, int def);

// Paths
std::wstring IncludeTrailingBackslash(std::wstring_view path);
std::wstring ExcludeTrailingBackslash(std::wstring_view path);
std::wstring ExtractFilePath(std::wstring_view path);  // up to and including the last '\' or ':'
std::wstring ExtractFileDir(std::wstring_view path);   // ExtractFilePath without the trailing '\'
std::wstring ExtractFileName(std::wstring_view path);
std::wstring ExtractFileExt(std::wstring_view path);  // with the dot
std::wstring ChangeFileExt(std::wstring_view path, std::wstring_view ext);
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// Full path of the running program and its folder (with trailing '\').
std::wstring ModuleFileName(HMODULE module = nullptr);
std::wstring ModuleFolder(HMODULE module = nullptr);

// Whole-file helpers (raise EInOutError with the system's text on failure).
std::vector<std::uint8_t> ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const void* data, size_t size);

}  // namespace qrx
