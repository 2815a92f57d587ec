/*
 * Turns the bytes of an XML document into UTF-16 text and back, remembering which of six encodings
 * was read so that EncodeXml writes the same one. DecodeXml checks in a fixed order: UTF-16 byte
 * order marks, UTF-16 recognised by "<?" alone, the UTF-8 mark, then the encoding named in the
 * declaration. DeclaredEncoding reads that name from the bytes left after any mark. The code page
 * helpers and the Latin-1 and UTF-16 loops do the conversions, and every fault surfaces as
 * Exception.
 */
#include "certificates/QRXXmlText.h"

#include <windows.h>

#include <string_view>
#include <utility>

#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {

namespace {

constexpr UINT kWindows1252 = 1252;

// The encoding named in the XML declaration at the start of ASCII-compatible
// bytes, in upper case; empty without one.
std::string DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 5) != "<?xml") return {};
  // Only a declaration at the first byte counts, and only its text up to the first "?>" is
  // searched. The value is closed by the same quote that opened it, so encoding='utf-8' gives
  // "UTF-8".
  std::string_view decl = bytes.substr(0, bytes.find("?>"));
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  size_t end = decl.find(decl[at], at + 1);
  if (end == std::string_view::npos) return {};
  std::string name(decl.substr(at + 1, end - at - 1));
  // Only ASCII a-z are raised, which is all the names compared in DecodeXml need.
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return name;
}

std::wstring FromCodePage(std::string_view bytes, UINT codePage, DWORD flags) {
  if (bytes.empty()) return {};
  // The first call only measures and the second fills. A count of zero, which the call returns on
  // failure, gives empty text, so callers must check the input to tell a failure from empty bytes.
  int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::wstring FromUtf16(std::string_view bytes, bool bigEndian) {
  // An odd trailing byte is dropped. Each pair becomes one UTF-16 unit, surrogates included, so
  // "<\0" read little-endian gives L'<'.
  std::wstring out(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = static_cast<wchar_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  return out;
}

[[noreturn]] void NotInEncoding(const wchar_t* encoding) {
  throw Exception(Format(L"O conte\u00fado do XML n\u00e3o est\u00e1 na codifica\u00e7\u00e3o %ls.", encoding));
}

}  // namespace

TXmlText DecodeXml(const std::vector<std::uint8_t>& data) {
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  using std::string_view_literals::operator""sv;
  if (starts("\xFF\xFE"sv)) return {FromUtf16(bytes.substr(2), false), TXmlEncoding::Utf16LE};
  if (starts("\xFE\xFF"sv)) return {FromUtf16(bytes.substr(2), true), TXmlEncoding::Utf16BE};
  // Without a mark, "<?" written in UTF-16 still shows the byte order; these bytes are kept
  // because they are text.
  if (starts("<\0?\0"sv)) return {FromUtf16(bytes, false), TXmlEncoding::Utf16LE};
  if (starts("\0<\0?"sv)) return {FromUtf16(bytes, true), TXmlEncoding::Utf16BE};
  const bool bom = starts("\xEF\xBB\xBF");
  if (bom) bytes.remove_prefix(3);

  const std::string declared = DeclaredEncoding(bytes);
  if (declared == "ISO-8859-1" || declared == "ISO8859-1" || declared == "ISO_8859-1" || declared == "LATIN1" ||
      declared == "LATIN-1") {
    std::wstring text(bytes.size(), L'\0');
    // Latin-1 maps each byte to the code point of the same number, so this conversion cannot fail.
    for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    return {std::move(text), TXmlEncoding::Latin1};
  }
  if (declared == "WINDOWS-1252" || declared == "CP1252")
    return {FromCodePage(bytes, kWindows1252, 0), TXmlEncoding::Windows1252};
  if (!declared.empty() && declared != "UTF-8" && declared != "UTF8" && declared != "US-ASCII" &&
      declared != "ASCII")
    throw Exception(L"Codifica\u00e7\u00e3o do XML n\u00e3o suportada: " + Utf8ToWide(declared) + L".");

  // MB_ERR_INVALID_CHARS makes any malformed sequence fail the whole conversion, which then yields
  // empty text.
  std::wstring text = FromCodePage(bytes, CP_UTF8, MB_ERR_INVALID_CHARS);
  // Moved, not copied: a large document is held once.
  if (!text.empty() || bytes.empty()) return {std::move(text), bom ? TXmlEncoding::Utf8Bom : TXmlEncoding::Utf8};
  // Bytes that are not UTF-8 are refused when UTF-8 was claimed by a declaration or a mark; only
  // an undeclared document falls back.
  if (!declared.empty() || bom) NotInEncoding(L"UTF-8");
  // No declared encoding and not UTF-8: text of the usual Windows code page,
  // written back as UTF-8.
  return {FromCodePage(bytes, kWindows1252, 0), TXmlEncoding::Utf8};
}

std::string EncodeXml(const std::wstring& text, TXmlEncoding encoding) {
  switch (encoding) {
    case TXmlEncoding::Utf8:
      return WideToUtf8(text);
    case TXmlEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + WideToUtf8(text);
    case TXmlEncoding::Latin1: {
      std::string out(text.size(), '\0');
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] > 0xFF) NotInEncoding(L"ISO-8859-1");
        out[i] = static_cast<char>(text[i]);
      }
      return out;
    }
    case TXmlEncoding::Windows1252: {
      if (text.empty()) return {};
      BOOL lost = FALSE;
      // WC_NO_BEST_FIT_CHARS together with the lost flag makes a character that has no exact
      // Windows-1252 byte raise an exception, instead of becoming a look-alike or a default
      // character.
      int n = WideCharToMultiByte(kWindows1252, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0, nullptr, &lost);
      std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
      if (n > 0)
        WideCharToMultiByte(kWindows1252, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                            out.data(), n, nullptr, &lost);
      if (lost || n <= 0) NotInEncoding(L"Windows-1252");
      return out;
    }
    case TXmlEncoding::Utf16LE:
    case TXmlEncoding::Utf16BE: {
      const bool big = encoding == TXmlEncoding::Utf16BE;
      // A byte order mark is always written, even when the text was recognised by "<?" without
      // one.
      std::string out = big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
      for (wchar_t c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
      }
      return out;
    }
  }
  // Reached only for a value outside the enumerators.
  return {};
}

}  // namespace qrx
