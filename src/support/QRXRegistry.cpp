/*
 * Wraps one open registry key at a time, with relative paths resolved against it. BaseFor decides
 * whether a path starts from the root or from the open key. OpenWith replaces the current key only
 * after a successful open and records its path, which later relative paths extend. Every access
 * mask gets the 32-bit view unless it names a view already. Value reads go through Query. The
 * typed readers throw ERegistryException on a wrong type or size, and the overloads that take a
 * default turn any throw into that default.
 */
#include "support/QRXRegistry.h"

#include <cstring>

#include "support/Strings.h"

namespace qrx {

namespace {
REGSAM WithView(REGSAM access) {
  // KEY_READ becomes KEY_READ | KEY_WOW64_32KEY, while a mask that already names KEY_WOW64_64KEY
  // is left as it is.
  if (access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY)) return access;
  return access | KEY_WOW64_32KEY;
}
[[noreturn]] void InvalidType(const std::wstring& name) {
  throw ERegistryException(Format(L"Invalid data type for '%s'", name.c_str()));
}
}  // namespace

TQRXRegistry::TQRXRegistry() : access_(WithView(KEY_ALL_ACCESS)) {}
TQRXRegistry::TQRXRegistry(REGSAM access) : access_(WithView(access)) {}
TQRXRegistry::~TQRXRegistry() { CloseKey(); }

void TQRXRegistry::SetRootKey(HKEY root) {
  // The open key is closed, so later relative paths resolve from the new root.
  CloseKey();
  root_ = root;
}

void TQRXRegistry::CloseKey() {
  if (current_ != nullptr) {
    RegCloseKey(current_);
    current_ = nullptr;
  }
  currentPath_.clear();
}

HKEY TQRXRegistry::BaseFor(const std::wstring& key, std::wstring& subkey,
                           std::wstring& fullPath) const {
  // A leading backslash makes the path absolute, and with no key open a relative path also
  // resolves from the root. With "Software\A" open, "B" gives "Software\A\B", while "\B" gives "B"
  // from the root.
  bool absolute = !key.empty() && key[0] == L'\\';
  subkey = absolute ? key.substr(1) : key;
  if (absolute || current_ == nullptr) {
    fullPath = subkey;
    return root_;
  }
  fullPath = currentPath_.empty() ? subkey : currentPath_ + L"\\" + subkey;
  return current_;
}

bool TQRXRegistry::OpenWith(const std::wstring& key, bool canCreate, REGSAM access) {
  std::wstring subkey, fullPath;
  HKEY base = BaseFor(key, subkey, fullPath);
  HKEY opened = nullptr;
  LONG rc;
  if (canCreate) {
    rc = RegCreateKeyExW(base, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                         nullptr, &opened, nullptr);
  } else {
    rc = RegOpenKeyExW(base, subkey.c_str(), 0, access, &opened);
  }
  if (rc != ERROR_SUCCESS) return false;
  // The old key is closed only after the new one opened, so a failed open leaves the current key
  // and its path as they were.
  CloseKey();
  current_ = opened;
  while (!fullPath.empty() && fullPath.back() == L'\\') fullPath.pop_back();
  currentPath_ = fullPath;
  return true;
}

bool TQRXRegistry::OpenKey(const std::wstring& key, bool canCreate) {
  return OpenWith(key, canCreate, access_);
}

bool TQRXRegistry::OpenKeyReadOnly(const std::wstring& key) {
  // Never creates the key, and uses KEY_READ with ViewFlags() instead of the rights in access_.
  return OpenWith(key, false, KEY_READ | ViewFlags());
}

bool TQRXRegistry::KeyExists(const std::wstring& key) {
  std::wstring subkey, fullPath;
  HKEY base = BaseFor(key, subkey, fullPath);
  HKEY k = nullptr;
  // Opening with KEY_QUERY_VALUE is enough to tell that the key exists; that handle is closed at
  // once, and the current key is not changed.
  if (RegOpenKeyExW(base, subkey.c_str(), 0, KEY_QUERY_VALUE | ViewFlags(), &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

bool TQRXRegistry::CreateKey(const std::wstring& key) {
  std::wstring subkey, fullPath;
  HKEY base = BaseFor(key, subkey, fullPath);
  HKEY k = nullptr;
  // Creates the key or opens an existing one, then closes it; the current key stays as it was.
  if (RegCreateKeyExW(base, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr,
                      &k, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

bool TQRXRegistry::DeleteKey(const std::wstring& key) {
  std::wstring subkey, fullPath;
  HKEY base = BaseFor(key, subkey, fullPath);
  while (!subkey.empty() && subkey.back() == L'\\') subkey.pop_back();
  if (subkey.empty()) return false;
  HKEY k = nullptr;
  if (RegOpenKeyExW(base, subkey.c_str(), 0, KEY_ALL_ACCESS | ViewFlags(), &k) == ERROR_SUCCESS) {
    // subkeys first, through the same registry view
    for (;;) {
      wchar_t name[256];
      DWORD len = 256;
      // Index 0 is read every time, because each deletion moves the next subkey to index 0.
      if (RegEnumKeyExW(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      if (RegDeleteKeyExW(k, name, ViewFlags(), 0) != ERROR_SUCCESS) {
        // A subkey that has children of its own cannot be deleted directly, so a temporary wrapper
        // borrows k as its current key and recurses.
        TQRXRegistry child(access_);
        child.current_ = k;
        bool ok = child.DeleteKey(name);
        // The borrowed handle is detached before child is destroyed, so its destructor does not
        // close k; a failed recursion ends the loop instead of retrying the same name.
        child.current_ = nullptr;
        if (!ok) break;
      }
    }
    RegCloseKey(k);
  }
  // The key itself is deleted last, and this fails when subkeys remain.
  return RegDeleteKeyExW(base, subkey.c_str(), ViewFlags(), 0) == ERROR_SUCCESS;
}

bool TQRXRegistry::DeleteValue(const std::wstring& name) {
  // Acts only on the open key; with none open it returns false.
  return current_ != nullptr && RegDeleteValueW(current_, name.c_str()) == ERROR_SUCCESS;
}

bool TQRXRegistry::ValueExists(const std::wstring& name) const {
  return current_ != nullptr &&
         RegQueryValueExW(current_, name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS;
}

bool TQRXRegistry::HasSubKeys() const {
  DWORD n = 0;
  return current_ != nullptr &&
         RegQueryInfoKeyW(current_, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         n > 0;
}

std::vector<std::wstring> TQRXRegistry::GetKeyNames() const {
  std::vector<std::wstring> names;
  if (current_ == nullptr) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(current_, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, len);
  }
  return names;
}

std::vector<std::wstring> TQRXRegistry::GetValueNames() const {
  std::vector<std::wstring> names;
  if (current_ == nullptr) return names;
  // The buffer holds a value name of up to 16383 characters plus a null, the registry's limit.
  std::wstring name(16384, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(name.size());
    if (RegEnumValueW(current_, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), len);
  }
  return names;
}

TRegDataType TQRXRegistry::GetDataType(const std::wstring& name) const {
  DWORD type = 0;
  if (current_ == nullptr ||
      RegQueryValueExW(current_, name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    return TRegDataType::rdUnknown;
  switch (type) {
    case REG_SZ: return TRegDataType::rdString;
    case REG_EXPAND_SZ: return TRegDataType::rdExpandString;
    case REG_DWORD: return TRegDataType::rdInteger;
    case REG_BINARY: return TRegDataType::rdBinary;
    case REG_QWORD: return TRegDataType::rdInt64;
    default: return TRegDataType::rdUnknown;
  }
}

int TQRXRegistry::GetDataSize(const std::wstring& name) const {
  DWORD size = 0;
  if (current_ == nullptr ||
      RegQueryValueExW(current_, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return -1;
  return static_cast<int>(size);
}

void TQRXRegistry::Write(const std::wstring& name, DWORD type, const void* data, DWORD size) {
  // Throws when no key is open, as well as when the write fails.
  if (current_ == nullptr ||
      RegSetValueExW(current_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) !=
          ERROR_SUCCESS)
    throw ERegistryException(Format(L"Failed to set data for '%s'", name.c_str()));
}

void TQRXRegistry::WriteString(const std::wstring& name, const std::wstring& value) {
  // The size counts the terminating null, so "ab" is written as 6 bytes.
  Write(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}
void TQRXRegistry::WriteExpandString(const std::wstring& name, const std::wstring& value) {
  Write(name, REG_EXPAND_SZ, value.c_str(),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}
void TQRXRegistry::WriteInteger(const std::wstring& name, int value) {
  Write(name, REG_DWORD, &value, sizeof(value));
}
void TQRXRegistry::WriteBool(const std::wstring& name, bool value) {
  WriteInteger(name, value ? 1 : 0);
}
void TQRXRegistry::WriteFloat(const std::wstring& name, double value) {
  // Floats and currency values are stored as 8 raw bytes of REG_BINARY, and their readers demand
  // exactly 8 bytes back.
  Write(name, REG_BINARY, &value, sizeof(value));
}
void TQRXRegistry::WriteCurrency(const std::wstring& name, std::int64_t scaled) {
  Write(name, REG_BINARY, &scaled, sizeof(scaled));
}
void TQRXRegistry::WriteBinaryData(const std::wstring& name, const void* data, size_t size) {
  Write(name, REG_BINARY, data, static_cast<DWORD>(size));
}
void TQRXRegistry::WriteInt64(const std::wstring& name, std::int64_t value) {
  Write(name, REG_QWORD, &value, sizeof(value));
}

bool TQRXRegistry::Query(const std::wstring& name, DWORD& type,
                         std::vector<std::uint8_t>& data) const {
  if (current_ == nullptr) return false;
  DWORD size = 0;
  if (RegQueryValueExW(current_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  // The value can grow between calls; ERROR_MORE_DATA updates size and the loop retries, while any
  // other error, or four misses, gives false.
  for (int attempt = 0; attempt < 4; ++attempt) {
    data.resize(size);
    LONG rc = RegQueryValueExW(current_, name.c_str(), nullptr, &type,
                               data.empty() ? nullptr : data.data(), &size);
    if (rc == ERROR_SUCCESS) {
      data.resize(size);
      return true;
    }
    if (rc != ERROR_MORE_DATA) return false;
  }
  return false;
}

std::wstring TQRXRegistry::ReadString(const std::wstring& name) const {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  // A missing value reads as an empty string, but a value of another type throws.
  if (!Query(name, type, data)) return std::wstring();
  if (type != REG_SZ && type != REG_EXPAND_SZ) InvalidType(name);
  std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  // The string is cut at the first null, so a stored terminator, or anything after an embedded
  // null, is dropped.
  size_t nul = s.find(L'\0');
  if (nul != std::wstring::npos) s.resize(nul);
  return s;
}

int TQRXRegistry::ReadInteger(const std::wstring& name) const {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  // Unlike ReadString, a missing value throws here.
  if (!Query(name, type, data) || type != REG_DWORD || data.size() != 4) InvalidType(name);
  int v;
  std::memcpy(&v, data.data(), 4);
  return v;
}

bool TQRXRegistry::ReadBool(const std::wstring& name) const { return ReadInteger(name) != 0; }

double TQRXRegistry::ReadFloat(const std::wstring& name) const {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  if (!Query(name, type, data) || type != REG_BINARY || data.size() != 8) InvalidType(name);
  double v;
  std::memcpy(&v, data.data(), 8);
  return v;
}

std::int64_t TQRXRegistry::ReadCurrency(const std::wstring& name) const {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  if (!Query(name, type, data) || type != REG_BINARY || data.size() != 8) InvalidType(name);
  std::int64_t v;
  std::memcpy(&v, data.data(), 8);
  return v;
}

std::vector<std::uint8_t> TQRXRegistry::ReadBinaryData(const std::wstring& name) const {
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  if (!Query(name, type, data) || type != REG_BINARY) InvalidType(name);
  return data;
}

std::wstring TQRXRegistry::ReadString(const std::wstring& name, const std::wstring& def) const {
  try {
    std::wstring s = ReadString(name);
    // A stored empty string also gives def.
    return s.empty() ? def : s;
  } catch (...) {
    return def;
  }
}

int TQRXRegistry::ReadInteger(const std::wstring& name, int def) const {
  try {
    return ReadInteger(name);
  } catch (...) {
    return def;
  }
}

bool TQRXRegistry::ReadBool(const std::wstring& name, bool def) const {
  try {
    return ReadBool(name);
  } catch (...) {
    return def;
  }
}

// Never throws. REG_DWORD values are sign-extended and REG_QWORD values are taken as they are;
// anything larger than 8 bytes fails the query and gives def.
std::int64_t TQRXRegistry::ReadInt64(const std::wstring& name, std::int64_t def) const {
  if (current_ == nullptr) return def;
  std::uint8_t buf[8] = {};
  DWORD type = 0, size = sizeof(buf);
  if (RegQueryValueExW(current_, name.c_str(), nullptr, &type, buf, &size) != ERROR_SUCCESS)
    return def;
  if (type == REG_DWORD && size == 4) {
    std::int32_t v;
    std::memcpy(&v, buf, 4);
    return v;
  }
  if (type == REG_QWORD && size == 8) {
    std::int64_t v;
    std::memcpy(&v, buf, 8);
    return v;
  }
  return def;
}

double TQRXRegistry::ReadFloat(const std::wstring& name, double def) const {
  try {
    return ReadFloat(name);
  } catch (...) {
    return def;
  }
}

std::int64_t TQRXRegistry::ReadCurrency(const std::wstring& name, std::int64_t def) const {
  try {
    return ReadCurrency(name);
  } catch (...) {
    return def;
  }
}

std::wstring ReadRegistryString(HKEY root, const std::wstring& keyPath, const std::wstring& name) {
  try {
    // A fresh wrapper is used, so no other instance's open key is affected, and any failure gives
    // an empty string.
    TQRXRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(keyPath)) return std::wstring();
    return reg.ReadString(name, L"");
  } catch (...) {
    return std::wstring();
  }
}

}  // namespace qrx
