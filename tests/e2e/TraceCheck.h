// The check of a trace of the elevated roles (ElevatedTrace.cpp) that the
// whole-program tests share.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "support/UserProfile.h"

namespace qrx::test {

// The check of the trace of the elevated role (ElevatedTrace.cpp): what the
// runs may touch, and the lines outside it.
struct TraceCheck {
  // Further rules of one test: true allows the line.
  std::vector<std::function<bool(const std::wstring& op, const std::wstring& target)>> extra;
  std::vector<std::wstring> own;           // folders the copy made (package, temporary)
  std::vector<std::wstring> productPaths;  // the product's files and folders, the run's own files
  std::vector<std::wstring> handedOver;    // folders the launcher hands over (read: where they lead, what they hold)
  std::vector<std::wstring> readable;      // folders it may read (the test's package)
  std::vector<std::wstring> launcherTemps; // the launchers' folders (the copy sees that they exist)
  std::wstring dest, product, destVolume, windows, system;
  std::set<std::wstring> outside;
  std::map<std::wstring, size_t> kinds;

  static std::wstring Long(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD n = GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 2);
    return ExcludeTrailingBackslash(n > 0 && n < MAX_PATH * 2 ? std::wstring(buffer, n) : path);
  }
  static bool Within(const std::wstring& path, const std::wstring& folder) {
    const std::wstring f = ExcludeTrailingBackslash(folder);
    return SameText(path, f) || (path.size() > f.size() && StartsText(f + L"\\", path));
  }
  // The elevated copies' folders from the test record, the product's files
  // of the test package (MakePackage), the user's folders.
  void Places(const std::wstring& record, const std::wstring& destination, const std::wstring& productName) {
    auto bytes = ReadFileBytes(record);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    for (const std::wstring name : {L"elevated-package=", L"elevated-own-temp=", L"launcher-temp="}) {
      for (size_t at = text.find(name); at != std::wstring::npos; at = text.find(name, at + 1)) {
        if (at > 0 && text[at - 1] != L'\n') continue;
        const size_t from = at + name.size();
        const std::wstring folder = Long(text.substr(from, text.find(L'\n', from) - from));
        (name == L"launcher-temp=" ? launcherTemps : own).push_back(folder);
      }
    }
    // The all-users start menu, whose folders the wizard lists.
    readable.push_back(Long(GetSpecialFolder(sfCommonPrograms)));
    windows = Long(GetSpecialFolder(sfWindows));
    system = Long(GetSpecialFolder(sfSystem));
    dest = Long(destination);
    product = productName;
    for (const wchar_t* part : {L"", L"\\app.exe", L"\\manter.txt", L"\\DADOS", L"\\DADOS\\dados.txt"})
      productPaths.push_back(dest + part);
    productPaths.push_back(windows + L"\\QRXUninstall.exe");
    // The system's copy of the archive library, which the run provides when it
    // is missing or older (written under a temporary name, then put in place).
    productPaths.push_back(system + L"\\7z.dll");
    for (const auto& [name, value] : profile::PerUserFolders()) handedOver.push_back(Long(value));
    wchar_t mount[MAX_PATH] = {}, volume[MAX_PATH] = {};
    if (GetVolumePathNameW(dest.c_str(), mount, MAX_PATH) && GetVolumeNameForVolumeMountPointW(mount, volume, MAX_PATH))
      destVolume = ExcludeTrailingBackslash(volume);
  }

  bool ProductFile(std::wstring path) const {
    // A temporary or moved-aside name beside the file.
    const size_t mark = path.rfind(L".~qrx");
    if (mark != std::wstring::npos && path.find(L'\\', mark) == std::wstring::npos) path.resize(mark);
    for (const auto& p : productPaths)
      if (SameText(path, p)) return true;
    return false;
  }
  bool HandedOrAbove(const std::wstring& path) const {
    for (const auto& f : handedOver)
      if (Within(f, path) || Within(path, f)) return true;
    return false;
  }
  // The probe of the wizard's check that the destination can be written: a
  // new name in the destination itself, gone with its handle.
  bool WriteProbe(const std::wstring& path) const {
    const std::wstring name = ExtractFileName(path);
    if (!SameText(ExtractFileDir(path), dest) || name.size() != 12 || !EndsText(L".tmp", name)) return false;
    return name.find_first_not_of(L"0123456789ABCDEF") == 8;
  }

  bool Allowed(const std::wstring& op, const std::wstring& rawTarget) const {
    std::wstring target = rawTarget;
    while (target.size() > 3 && target.back() == L'\\') target.pop_back();
    for (const auto& rule : extra)
      if (rule(op, target)) return true;
    const std::wstring arp = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    if (StartsText(L"reg-", op)) {
      const std::wstring key = ReplaceAll(target, L"\\\\", L"\\");
      // The product's program-list keys.
      for (const auto& k : {arp + L"\\" + product,
                            L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + product})
        if (Within(key, k)) return true;
      if (op != L"reg-read") return false;
      // Machine keys it reads (only administrators can change them).
      for (const auto& k : {L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                            L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"})
        if (Within(key, k)) return true;
      for (const auto& k : {std::wstring(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"), arp,
                            std::wstring(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")})
        if (SameText(key, k)) return true;
      return false;
    }
    if (op == L"env-read") return StartsText(L"QRX_TEST_", target);  // the test build's own
    if (op == L"shell-folder") {
      // The system's own folders (CSIDL numbers, known-folder GUIDs).
      static const wchar_t* const kSystem[] = {
          L"20", L"22", L"23", L"24", L"25", L"35", L"36", L"37", L"38", L"41", L"42", L"43", L"44", L"45", L"46",
          L"{905E63B6-C1BF-494E-B29C-65B732D3D21A}", L"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}",
          L"{6D809377-6AF0-444B-8957-A3773F02200E}", L"{F7F1ED05-9F6D-47A2-AAAE-29D317C6F066}",
          L"{DE974D24-D9C6-4D3E-BF91-F4455120B917}", L"{6365D5A7-0F0D-45E5-87F6-0DA56B6A4F7D}",
          L"{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}", L"{DFDF76A2-C82A-4D63-906A-5644AC457385}",
          L"{0762D272-C50A-4BB0-A382-697DCD729B80}", L"{FD228CB7-AE11-4AE3-864C-16F3910AB8FE}"};
      for (const wchar_t* f : kSystem)
        if (SameText(target, f)) return true;
      return false;
    }
    if (op == L"library-load" && target.find(L'\\') == std::wstring::npos) return true;  // system folder only
    if (StartsText(L"\\\\.\\pipe\\QRXInst_", target)) return true;                     // the channel
    if (!destVolume.empty() && SameText(target, destVolume)) return true;                 // flushed
    for (const auto& o : own)
      if (Within(target, o)) return true;
    if (op == L"temp-folder") return false;
    if (ProductFile(target) || Within(target, windows + L"\\QRXJournal")) return true;
    // Programs of the system, named by their full path (the firewall's).
    if (op == L"process-start" && Within(target, system)) return true;
    if (op == L"file-read" || op == L"library-load") {
      if (Within(target, system) || HandedOrAbove(target) || WriteProbe(target)) return true;
      // The folders on the way to the destination (made when missing).
      if (Within(dest, target)) return true;
      // That the launcher's folder and the base of the copy's own folders exist.
      if (SameText(target, windows + L"\\Temp")) return true;
      for (const auto& l : launcherTemps)
        if (SameText(target, l)) return true;
      for (const auto& r : readable)
        if (Within(target, r)) return true;
    }
    return op == L"file-write" && WriteProbe(target);
  }

  void Run(const std::wstring& traceFile) {
    auto bytes = ReadFileBytes(traceFile);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(L'\n', at);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring line = text.substr(at, end - at);
      at = end + 1;
      const size_t tab = line.find(L'\t');
      if (tab == std::wstring::npos) continue;
      const std::wstring op = line.substr(0, tab);
      ++kinds[op];
      if (!Allowed(op, line.substr(tab + 1))) outside.insert(line);
    }
  }
  std::string Report() const {
    std::string report;
    for (const auto& l : outside) report += WideToUtf8(l) + "\n";
    return report;
  }
};


}  // namespace qrx::test
