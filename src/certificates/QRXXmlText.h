// XML documents as bytes: read in the encoding their byte order mark and
// declaration name, written back in the same encoding, so that the bytes and
// the declaration of a signed document agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrx {

enum class TXmlEncoding { Utf8, Utf8Bom, Latin1, Windows1252, Utf16LE, Utf16BE };

struct TXmlText {
  std::wstring Text;  // without byte order mark
  TXmlEncoding Encoding = TXmlEncoding::Utf8;
};

// UTF-16 by its byte order mark (or by "<?" in either order), UTF-8 by its
// mark, otherwise the encoding of the declaration: UTF-8, ISO-8859-1 (Latin-1)
// or Windows-1252 (US-ASCII is read as UTF-8). Without a declared encoding
// the text is UTF-8; bytes that are not UTF-8 are then read as Windows-1252
// and the document is written back as UTF-8. Raises Exception for another
// declared encoding or bytes that do not fit the declared one.
TXmlText DecodeXml(const std::vector<std::uint8_t>& bytes);

// The text in the encoding (UTF-16 and UTF-8 with a byte order mark where
// the encoding says so). Raises Exception when a character has no place in
// a single-byte encoding.
std::string EncodeXml(const std::wstring& text, TXmlEncoding encoding);

}  // namespace qrx
