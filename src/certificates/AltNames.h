// A small DER reader for the subject alternative name extension: enough to
// find the other-name entries (where ICP-Brasil keeps a holder's CPF or
// CNPJ). Every read is checked against the bytes of the extension; nothing
// outside them is ever touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrx {

struct TOtherName {
  std::string Oid;                  // dotted text, "2.16.76.1.3.3"
  std::vector<std::uint8_t> Value;  // the explicit value with its own tag and length bytes
};

// The other-name entries of an encoded GeneralNames sequence, in order; none
// when the bytes are not a well-formed sequence of general names.
std::optional<std::vector<TOtherName>> ReadOtherNames(const std::uint8_t* data, std::size_t size);

// The holder's CNPJ or CPF digits as the entries carry them (not yet checked):
// the first entry "2.16.76.1.3.3" gives characters 3 to 16 of its value read
// as a zero-terminated text, else the first "2.16.76.1.3.1" gives characters
// 11 to 21. Empty when neither is present.
std::wstring CPFCNPJFromOtherNames(const std::vector<TOtherName>& names);

// Serial number bytes as stored (least significant first) in hexadecimal,
// most significant byte first, upper case.
std::wstring SerialBytesToText(const std::uint8_t* data, std::size_t size);

}  // namespace qrx
