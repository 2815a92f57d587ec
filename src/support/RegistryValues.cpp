/*
 * Stores a key's values as text lines and writes them back through the registry API.
 * RegistryValuesOf reads each enumerated value with QueryRegistryValue. RegistryValueText turns a
 * value into escaped name, decimal type and hex data, and RegistryValueFromText checks and parses
 * those three fields. RestoreRegistryValues then makes the key hold exactly such a list.
 */
#include "support/RegistryValues.h"

#include <cwchar>

#include "support/Strings.h"

namespace qrx {

namespace {

// Gives the value of a hex digit in either case, or -1. UnescapeName and RegistryValueFromText
// reject on -1, while HexToBytes counts it as 0.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Writes '%', tab, CR and LF as '%' plus two upper-case hex digits, so '%' becomes "%25" and a tab
// "%09". The buffer holds those three characters and the terminator.
std::wstring EscapeName(const std::wstring& name) {
  std::wstring text;
  for (wchar_t c : name) {
    if (c == L'%' || c == L'\t' || c == L'\r' || c == L'\n') {
      wchar_t code[4];
      swprintf(code, 4, L"%%%02X", static_cast<unsigned>(c));
      text += code;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// Reverses EscapeName: "a%25b" gives "a%b", but "a%2" fails because the '%' at index 1 needs index
// 3. On failure, name keeps what was decoded up to that point.
bool UnescapeName(const std::wstring& text, std::wstring& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      name.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    name.push_back(static_cast<wchar_t>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace

std::wstring BytesToHex(const std::uint8_t* data, size_t size) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 15]);
  }
  return text;
}

std::vector<std::uint8_t> HexToBytes(const std::wstring& text) {
  // The halving drops an odd last character: "0aff1" gives 0x0a and 0xff.
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    bytes[i] = static_cast<std::uint8_t>((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low));
  }
  return bytes;
}

bool QueryRegistryValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<std::uint8_t>& data) {
  // Each attempt measures the value, then reads it. If the value grows between the two calls, the
  // read reports ERROR_MORE_DATA and the value is measured again. After four attempts the call
  // gives up.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    const LONG result =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    // Grown since it was measured: measured again.
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return false;
    data.resize(size);
    return true;
  }
  return false;
}

std::vector<TRegistryValue> RegistryValuesOf(HKEY key) {
  std::vector<TRegistryValue> values;
  for (DWORD i = 0;; ++i) {
    // Value names are at most 16383 characters long.
    wchar_t name[16384];
    DWORD length = 16384;
    const LONG result = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A name that can't be read is skipped and the index still advances. A value that vanishes
    // before its query is also left out.
    if (result != ERROR_SUCCESS) continue;
    TRegistryValue value;
    value.Name.assign(name, length);
    if (QueryRegistryValue(key, value.Name, value.Type, value.Data)) values.push_back(std::move(value));
  }
  return values;
}

LONG RestoreRegistryValues(HKEY key, const std::vector<TRegistryValue>& values) {
  LONG first = ERROR_SUCCESS;
  auto note = [&](LONG result) {
    if (first == ERROR_SUCCESS && result != ERROR_SUCCESS) first = result;
  };
  // Deletes every current value that SameText finds in no listed name, then writes every listed
  // value. Each step runs even after an earlier one fails.
  for (const auto& now : RegistryValuesOf(key)) {
    bool kept = false;
    for (const auto& value : values) kept = kept || SameText(value.Name, now.Name);
    if (!kept) note(RegDeleteValueW(key, now.Name.c_str()));
  }
  for (const auto& value : values) {
    note(RegSetValueExW(key, value.Name.c_str(), 0, value.Type, value.Data.empty() ? nullptr : value.Data.data(),
                        static_cast<DWORD>(value.Data.size())));
  }
  return first;
}

std::wstring RegistryValueText(const TRegistryValue& value) {
  return EscapeName(value.Name) + L"\t" + std::to_wstring(value.Type) + L"\t" +
         BytesToHex(value.Data.data(), value.Data.size());
}

bool RegistryValueFromText(const std::wstring& name, const std::wstring& type, const std::wstring& hex,
                           TRegistryValue& value) {
  // value.Name is decoded before the type and hex checks, so a false result can still leave it
  // changed.
  if (type.empty() || hex.size() % 2 != 0 || !UnescapeName(name, value.Name)) return false;
  for (wchar_t c : type)
    if (c < L'0' || c > L'9') return false;
  for (wchar_t c : hex)
    if (HexDigit(c) < 0) return false;
  value.Type = static_cast<DWORD>(std::wcstoul(type.c_str(), nullptr, 10));
  value.Data = HexToBytes(hex);
  return true;
}

}  // namespace qrx
