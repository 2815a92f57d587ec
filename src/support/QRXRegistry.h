// Registry access: a registry object keeps a root key and one open key and
// reads/writes typed values of that key. Every typed read also has a variant
// with a default that never fails, so absent or mistyped settings simply give
// the default.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Exceptions.h"

namespace qrx {

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary, rdInt64 };

class TQRXRegistry {
 public:
  // Default access is KEY_ALL_ACCESS in the 32-bit registry view. A caller that
  // passes KEY_WOW64_64KEY in `access` sees the 64-bit view instead.
  TQRXRegistry();
  explicit TQRXRegistry(REGSAM access);
  ~TQRXRegistry();
  TQRXRegistry(const TQRXRegistry&) = delete;
  TQRXRegistry& operator=(const TQRXRegistry&) = delete;

  HKEY RootKey() const { return root_; }
  void SetRootKey(HKEY root);
  HKEY CurrentKey() const { return current_; }
  const std::wstring& CurrentPath() const { return currentPath_; }
  REGSAM Access() const { return access_; }

  // A path that begins with '\' is taken from the root key, any other from
  // the open key; an open key is closed first. False when it can't be opened.
  bool OpenKey(const std::wstring& key, bool canCreate);
  bool OpenKeyReadOnly(const std::wstring& key);
  void CloseKey();
  bool KeyExists(const std::wstring& key);
  bool CreateKey(const std::wstring& key);
  bool DeleteKey(const std::wstring& key);  // removes the key with all its subkeys
  bool DeleteValue(const std::wstring& name);
  bool ValueExists(const std::wstring& name) const;
  bool HasSubKeys() const;
  std::vector<std::wstring> GetKeyNames() const;
  std::vector<std::wstring> GetValueNames() const;
  TRegDataType GetDataType(const std::wstring& name) const;
  int GetDataSize(const std::wstring& name) const;  // -1 when absent

  // Writes raise ERegistryException "Failed to set data for '%s'".
  void WriteString(const std::wstring& name, const std::wstring& value);
  void WriteExpandString(const std::wstring& name, const std::wstring& value);
  void WriteInteger(const std::wstring& name, int value);
  void WriteBool(const std::wstring& name, bool value);
  void WriteFloat(const std::wstring& name, double value);
  void WriteDate(const std::wstring& name, double value) { WriteFloat(name, value); }
  void WriteDateTime(const std::wstring& name, double value) { WriteFloat(name, value); }
  void WriteTime(const std::wstring& name, double value) { WriteFloat(name, value); }
  void WriteCurrency(const std::wstring& name, std::int64_t scaled);  // amount * 10000
  void WriteBinaryData(const std::wstring& name, const void* data, size_t size);
  void WriteInt64(const std::wstring& name, std::int64_t value);

  // Reads without default: ReadString gives "" for an absent value; the
  // others raise ERegistryException "Invalid data type for '%s'" when the
  // value is absent or has another type or size.
  std::wstring ReadString(const std::wstring& name) const;
  int ReadInteger(const std::wstring& name) const;
  bool ReadBool(const std::wstring& name) const;
  double ReadFloat(const std::wstring& name) const;
  double ReadDateTime(const std::wstring& name) const { return ReadFloat(name); }
  std::int64_t ReadCurrency(const std::wstring& name) const;
  std::vector<std::uint8_t> ReadBinaryData(const std::wstring& name) const;

  // Reads with a default: never raise.
  std::wstring ReadString(const std::wstring& name, const std::wstring& def) const;
  std::wstring ReadString(const std::wstring& name, const wchar_t* def) const {
    return ReadString(name, std::wstring(def));
  }
  int ReadInteger(const std::wstring& name, int def) const;
  bool ReadBool(const std::wstring& name, bool def) const;
  std::int64_t ReadInt64(const std::wstring& name, std::int64_t def) const;
  double ReadFloat(const std::wstring& name, double def) const;
  double ReadDate(const std::wstring& name, double def) const { return ReadFloat(name, def); }
  double ReadDateTime(const std::wstring& name, double def) const { return ReadFloat(name, def); }
  double ReadTime(const std::wstring& name, double def) const { return ReadFloat(name, def); }
  std::int64_t ReadCurrency(const std::wstring& name, std::int64_t def) const;

 private:
  bool OpenWith(const std::wstring& key, bool canCreate, REGSAM access);
  HKEY BaseFor(const std::wstring& key, std::wstring& subkey, std::wstring& fullPath) const;
  void Write(const std::wstring& name, DWORD type, const void* data, DWORD size);
  bool Query(const std::wstring& name, DWORD& type, std::vector<std::uint8_t>& data) const;
  REGSAM ViewFlags() const { return access_ & (KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

  HKEY root_ = HKEY_CURRENT_USER;
  HKEY current_ = nullptr;
  std::wstring currentPath_;
  REGSAM access_;
};

// The named string value of a key under a predefined root, or "" when the
// key or value is missing or is not a string. Never raises.
std::wstring ReadRegistryString(HKEY root, const std::wstring& keyPath, const std::wstring& name);

}  // namespace qrx
