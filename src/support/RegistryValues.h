// The values of a registry key as they are, kept as text and put back
// exactly: what a run notes before it writes a key, so that undoing the run
// leaves the key as it was.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qrx {

struct TRegistryValue {
  std::wstring Name;  // empty: the key's default value
  DWORD Type = REG_NONE;
  std::vector<std::uint8_t> Data;
  bool operator==(const TRegistryValue&) const = default;
};

// Lower-case hexadecimal digits of the bytes, and back (a text with other
// characters gives what its pairs of digits give).
std::wstring BytesToHex(const std::uint8_t* data, size_t size);
std::vector<std::uint8_t> HexToBytes(const std::wstring& text);

// The value's type and data; false when it is not there.
bool QueryRegistryValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<std::uint8_t>& data);
// Every value of the open key (opened with KEY_QUERY_VALUE).
std::vector<TRegistryValue> RegistryValuesOf(HKEY key);
// Makes the key's values exactly `values`: the ones not among them are
// deleted, the others written with their type and data. Subkeys are left
// alone. ERROR_SUCCESS, or the first error met (the rest is still done).
LONG RestoreRegistryValues(HKEY key, const std::vector<TRegistryValue>& values);

// One value as a line field list "name<TAB>type<TAB>hex", with the name's
// tabs, line breaks and '%' written as %XX so that any name fits on one
// line; and back (false when the text is no such list).
std::wstring RegistryValueText(const TRegistryValue& value);
bool RegistryValueFromText(const std::wstring& name, const std::wstring& type, const std::wstring& hex,
                           TRegistryValue& value);

}  // namespace qrx
