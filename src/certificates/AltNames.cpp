#include "certificates/AltNames.h"

namespace qrx {

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kOtherName = 0xA0;  // [0] constructed: the other-name choice
constexpr std::uint8_t kExplicit0 = 0xA0;  // [0] EXPLICIT around the other-name value

// One tag-length-value element inside [pos, end).
struct Tlv {
  std::uint8_t tag = 0;
  std::size_t start = 0;    // first byte of the element
  std::size_t content = 0;  // first byte of its content
  std::size_t end = 0;      // one past its last byte
};

// Reads the element at pos; false when its header or its length runs past end.
// Only the short tag form and definite lengths of up to four bytes are DER for
// what this reader meets.
bool ReadTlv(const std::uint8_t* data, std::size_t pos, std::size_t end, Tlv& out) {
  if (pos >= end || end - pos < 2) return false;
  std::uint8_t tag = data[pos];
  if ((tag & 0x1F) == 0x1F) return false;
  std::size_t p = pos + 1;
  std::size_t length = data[p++];
  if (length & 0x80) {
    std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || end - p < count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[p++];
  }
  if (end - p < length) return false;
  out = Tlv{tag, pos, p, p + length};
  return true;
}

// Dotted text of an object identifier's content bytes; empty when malformed.
std::string OidText(const std::uint8_t* data, std::size_t begin, std::size_t end) {
  std::string text;
  std::uint64_t arc = 0;
  bool first = true;
  bool pending = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (arc > (UINT64_MAX >> 7)) return {};
    arc = (arc << 7) | (data[i] & 0x7F);
    pending = true;
    if (data[i] & 0x80) continue;
    if (first) {
      std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text.append(std::to_string(top)).append(1, '.').append(std::to_string(arc - top * 40));
      first = false;
    } else {
      text.append(1, '.').append(std::to_string(arc));
    }
    arc = 0;
    pending = false;
  }
  if (pending) return {};  // the last arc never ended
  return text;
}

// Characters [from, from + count) (0-based) of the value read as a
// zero-terminated text.
std::wstring ValueChars(const std::vector<std::uint8_t>& value, std::size_t from, std::size_t count) {
  std::wstring text;
  for (std::uint8_t b : value) {
    if (b == 0) break;
    text += static_cast<wchar_t>(b);
  }
  if (text.size() <= 1 || from >= text.size()) return {};
  return text.substr(from, count);
}

}  // namespace

std::optional<std::vector<TOtherName>> ReadOtherNames(const std::uint8_t* data, std::size_t size) {
  Tlv outer;
  if (data == nullptr || !ReadTlv(data, 0, size, outer) || outer.tag != kSequence || outer.end != size)
    return std::nullopt;
  std::vector<TOtherName> names;
  std::size_t pos = outer.content;
  while (pos < outer.end) {
    Tlv name;
    if (!ReadTlv(data, pos, outer.end, name)) return std::nullopt;
    pos = name.end;
    if (name.tag != kOtherName) continue;  // other choices are skipped whole
    Tlv oid, value;
    if (!ReadTlv(data, name.content, name.end, oid) || oid.tag != kOid || oid.content == oid.end)
      return std::nullopt;
    if (!ReadTlv(data, oid.end, name.end, value) || value.tag != kExplicit0 || value.end != name.end)
      return std::nullopt;
    Tlv inner;
    if (!ReadTlv(data, value.content, value.end, inner) || inner.end != value.end) return std::nullopt;
    TOtherName entry;
    entry.Oid = OidText(data, oid.content, oid.end);
    if (entry.Oid.empty()) return std::nullopt;
    entry.Value.assign(data + inner.start, data + inner.end);
    names.push_back(std::move(entry));
  }
  return names;
}

std::wstring CPFCNPJFromOtherNames(const std::vector<TOtherName>& names) {
  for (const auto& n : names) {
    if (n.Oid == "2.16.76.1.3.3") {
      std::wstring cnpj = ValueChars(n.Value, 2, 14);
      if (!cnpj.empty()) return cnpj;
      break;
    }
  }
  for (const auto& n : names) {
    if (n.Oid == "2.16.76.1.3.1") return ValueChars(n.Value, 10, 11);
  }
  return {};
}

std::wstring SerialBytesToText(const std::uint8_t* data, std::size_t size) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  text.reserve(size * 2);
  for (std::size_t i = size; i-- > 0;) {
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 0x0F];
  }
  return text;
}

}  // namespace qrx
