/*
 * Keeps an undo journal of the launcher's registration in a per-user file. Begin creates the file
 * with a BOM and the run id. Each Before call then appends the state about to change, flushed to
 * disk. Confirm deletes the file. Undo and UndoFile replay the lines from last to first. Settle
 * handles a record left by an earlier launcher, choosing between keeping and undoing by that run's
 * journal outcome.
 */
#include "wizard/RegistrationRecord.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "definition/MadeFolders.h"
#include "support/Exceptions.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/RegistryValues.h"
#include "support/RunRecord.h"
#include "support/Strings.h"

namespace qrx {

namespace {

// The registry as the registration writes it: the 32-bit view.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Drops leading backslashes: \Software\App gives Software\App, the form RegOpenKeyExW takes below
// a root.
std::wstring SubKey(const std::wstring& key) {
  size_t start = 0;
  while (start < key.size() && key[start] == L'\\') ++start;
  return key.substr(start);
}

std::wstring RootText(HKEY root) {
  wchar_t text[16];
  // Keeps only the low 32 bits: HKEY_LOCAL_MACHINE gives 80000002.
  swprintf(text, 16, L"%08lX", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(root) & 0xFFFFFFFFu));
  return text;
}

HKEY RootOf(const std::wstring& text) {
  unsigned long value = std::wcstoul(text.c_str(), nullptr, 16);
  // The cast through LONG sign-extends, so 80000002 gives the same handle value as
  // HKEY_LOCAL_MACHINE on 64-bit builds too.
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(value)));
}

// Empty fields are kept: a line ending in a tab gives an empty last field, such as the data of a V
// line for a missing key.
std::vector<std::wstring> Split(const std::wstring& line) {
  std::vector<std::wstring> parts;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find(L'\t', from);
    parts.push_back(line.substr(from, tab == std::wstring::npos ? std::wstring::npos : tab - from));
    if (tab == std::wstring::npos) break;
    from = tab + 1;
  }
  return parts;
}

std::vector<std::wstring> RecordLines(const std::wstring& file, bool& readable) {
  readable = false;
  try {
    std::vector<std::wstring> lines = ReadCompleteLines(file);
    readable = true;
    return lines;
  } catch (...) {
    return {};
  }
}

}  // namespace

std::wstring TRegistrationRecord::FileFor(const std::wstring& productName) {
  std::wstring name = productName;
  for (auto& c : name) {
    // Control characters and characters reserved in Windows file names become '_': A/B gives A_B.
    if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) c = L'_';
  }
  return GetSpecialFolder(sfAppData) + L"Quarix\\Registro\\" + name + L".qrxreg";
}

void TRegistrationRecord::Begin(const std::wstring& productName, const std::wstring& runId) {
  path_ = FileFor(productName);
  const std::wstring folder = ExtractFileDir(path_);
  // Both levels are made one at a time; their failures, such as a folder already there, are
  // ignored and surface only as a CreateFileW error.
  CreateDirectoryW(ExtractFileDir(folder).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  // CREATE_ALWAYS replaces any earlier record, write-through sends each line to the disk, and a
  // reparse point at the path is opened itself, not followed.
  file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file_) {
    const DWORD error = GetLastError();
    throw EInOutError(L"Cannot create " + path_ + L": " + SysErrorMessage(error), error);
  }
  const wchar_t bom = 0xFEFF;
  DWORD put = 0;
  WriteFile(file_.get(), &bom, sizeof(bom), &put, nullptr);
  Line(L"I\t" + runId);
}

void TRegistrationRecord::Line(const std::wstring& line) {
  if (!file_) return;
  const std::wstring text = line + L"\r\n";
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD put = 0;
  // On the disk before the step is taken: a step that can't be recorded is
  // not taken.
  if (!WriteFile(file_.get(), text.data(), bytes, &put, nullptr) || put != bytes || !FlushFileBuffers(file_.get())) {
    // A short write also counts as failure; the raise stops the caller before its step.
    const DWORD error = GetLastError();
    throw EInOutError(L"Cannot write " + path_ + L": " + SysErrorMessage(error), error);
  }
}

void TRegistrationRecord::BeforeValue(HKEY root, const std::wstring& key, const std::wstring& name) {
  if (!file_) return;
  HKEY open = nullptr;
  // A key that can't be opened is recorded as absent: a K line so undo can remove it if left
  // empty, and a V line with existed 0, type 0 and no data.
  if (RegOpenKeyExW(root, SubKey(key).c_str(), 0, KEY_QUERY_VALUE | kView, &open) != ERROR_SUCCESS) {
    Line(L"K\t" + RootText(root) + L"\t" + key);
    Line(L"V\t" + RootText(root) + L"\t" + key + L"\t" + name + L"\t0\t0\t");
    return;
  }
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  const bool existed = QueryRegistryValue(open, name, type, data);
  RegCloseKey(open);
  // On undo, existed 1 restores this type and these bytes, and existed 0 deletes the value.
  Line(L"V\t" + RootText(root) + L"\t" + key + L"\t" + name + L"\t" + (existed ? L"1\t" : L"0\t") +
       IntToStr(static_cast<long long>(type)) + L"\t" + BytesToHex(data.data(), data.size()));
}

void TRegistrationRecord::BeforeKey(HKEY root, const std::wstring& key) {
  if (!file_) return;
  HKEY open = nullptr;
  if (RegOpenKeyExW(root, SubKey(key).c_str(), 0, KEY_QUERY_VALUE | kView, &open) != ERROR_SUCCESS) {
    // Without the key, only its absence is kept; undo then deletes whatever key the run left
    // there.
    Line(L"W\t" + RootText(root) + L"\t" + key + L"\t0");
    return;
  }
  std::wstring lines = L"W\t" + RootText(root) + L"\t" + key + L"\t1";
  for (const auto& value : RegistryValuesOf(open)) {
    lines += L"\r\nw\t" + value.Name + L"\t" + IntToStr(static_cast<long long>(value.Type)) + L"\t" +
             BytesToHex(value.Data.data(), value.Data.size());
  }
  RegCloseKey(open);
  // One write: the key and all its values, or nothing of it.
  Line(lines);
}

void TRegistrationRecord::BeforeFolders(const std::wstring& folder) {
  if (!file_) return;
  // One D line per missing folder; undo removes them in reverse of this order.
  for (const auto& missing : MissingFolders(folder)) Line(L"D\t" + ExcludeTrailingBackslash(missing));
}

void TRegistrationRecord::BeforeShortcut(const std::wstring& link) { Line(L"S\t" + link); }

void TRegistrationRecord::Confirm() {
  // After Confirm or Undo the path is empty, so a repeated call does nothing.
  if (path_.empty()) return;
  file_.reset();
  DeleteFileW(path_.c_str());
  path_.clear();
}

bool TRegistrationRecord::Undo() {
  if (path_.empty()) return true;
  // The handle is closed first so the file can be read and then deleted.
  file_.reset();
  const bool done = UndoFile(path_);
  path_.clear();
  return done;
}

bool TRegistrationRecord::UndoFile(const std::wstring& file) {
  bool readable = false;
  std::vector<std::wstring> lines = RecordLines(file, readable);
  // An unreadable record counts as undone only when it no longer exists.
  if (!readable) return !FileExists(file);
  // The whole-key snapshots: a 'W' line with the 'w' lines after it.
  for (size_t i = lines.size(); i-- > 0;) {
    // Lines are replayed last to first, so a value recorded twice ends at its first snapshot, the
    // state before the run touched it.
    std::vector<std::wstring> f = Split(lines[i]);
    if (f.empty() || f[0].size() != 1) continue;
    // w lines reach the default case and are skipped here; their W line, met later in this
    // backward pass, reads them forward.
    switch (f[0][0]) {
      case L'V': {
        if (f.size() < 7) break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(RootOf(f[1]), SubKey(f[2]).c_str(), 0, KEY_SET_VALUE | kView, &key) != ERROR_SUCCESS) break;
        if (f[4] == L"1") {
          std::vector<std::uint8_t> data = HexToBytes(f[6]);
          // The type is parsed as decimal; empty data is set with a null pointer and size 0.
          RegSetValueExW(key, f[3].c_str(), 0, std::wcstoul(f[5].c_str(), nullptr, 10),
                         data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
        } else {
          // A V line follows its K line in the file, so the value is deleted first and the emptied
          // key can go when K is reached.
          RegDeleteValueW(key, f[3].c_str());
        }
        RegCloseKey(key);
        break;
      }
      case L'K':
        // Only when nothing else is in it (fails otherwise).
        if (f.size() >= 3) {
          HKEY root = RootOf(f[1]);
          HKEY open = nullptr;
          if (RegOpenKeyExW(root, SubKey(f[2]).c_str(), 0, KEY_QUERY_VALUE | kView, &open) == ERROR_SUCCESS) {
            DWORD subkeys = 0, values = 0;
            RegQueryInfoKeyW(open, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
            RegCloseKey(open);
            if (subkeys == 0 && values == 0) RegDeleteKeyExW(root, SubKey(f[2]).c_str(), kView, 0);
          }
        }
        break;
      case L'W': {
        if (f.size() < 4) break;
        HKEY root = RootOf(f[1]);
        const std::wstring sub = SubKey(f[2]);
        // The whole tree below the key is deleted, then the key, so nothing the run added
        // survives.
        RegDeleteTreeW(root, sub.c_str());
        HKEY open = nullptr;
        if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_QUERY_VALUE | kView, &open) == ERROR_SUCCESS) {
          RegCloseKey(open);
          RegDeleteKeyExW(root, sub.c_str(), kView, 0);
        }
        if (f[3] != L"1") break;
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
          break;
        // Values are read until the first line that isn't a complete w line.
        for (size_t j = i + 1; j < lines.size(); ++j) {
          std::vector<std::wstring> v = Split(lines[j]);
          if (v.size() < 4 || v[0] != L"w") break;
          std::vector<std::uint8_t> data = HexToBytes(v[3]);
          RegSetValueExW(key, v[1].c_str(), 0, std::wcstoul(v[2].c_str(), nullptr, 10),
                         data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
        }
        RegCloseKey(key);
        break;
      }
      case L'S':
        if (f.size() >= 2) DeleteFileW(f[1].c_str());
        break;
      case L'D':
        // Only when empty.
        if (f.size() >= 2) RemoveDirectoryW(f[1].c_str());
        break;
      default:
        break;
    }
  }
  // The record is deleted and true is returned even when single steps failed.
  DeleteFileW(file.c_str());
  return true;
}

std::wstring TRegistrationRecord::Settle(const std::wstring& productName, const std::wstring& journalFile) {
  try {
    const std::wstring file = FileFor(productName);
    if (!FileExists(file)) return {};
    bool readable = false;
    std::vector<std::wstring> lines = RecordLines(file, readable);
    std::wstring runId;
    if (!lines.empty() && StartsText(L"I\t", lines.front())) runId = lines.front().substr(2);
    switch (TRunRecord::RunOutcome(journalFile, runId)) {
      case L'C':
        DeleteFileW(file.c_str());
        return L"Registro do produto da instalação anterior mantido: ela foi concluída.";
      case L'R':
      case L'I':
        UndoFile(file);
        return L"Registro do produto da instalação anterior desfeito: ela não foi concluída.";
      default:
        // Nothing says how that run ended (its end was not kept): what
        // was registered stays.
        DeleteFileW(file.c_str());
        return L"Registro do produto da instalação anterior mantido: o fim daquela instalação não é conhecido.";
    }
  } catch (...) {
    return {};
  }
}

}  // namespace qrx
