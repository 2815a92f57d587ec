// A small installed product for the uninstaller tests: files in a destination
// folder and a subfolder, a shortcut in its own start-menu folder, the
// uninstall log key and the program-list keys. Everything is removed again
// when the object goes.
#pragma once

#include <windows.h>

#include <bitset>
#include <string>
#include <vector>

#include "definition/InstallConsts.h"
#include "Sandbox.h"
#include "support/Strings.h"

namespace qrx::test {

inline void WriteText(const std::wstring& path, const std::string& text) {
  WriteFileBytes(path, text.data(), text.size());
}

struct Product {
  std::wstring name, root, dest, menu, exe;
  std::vector<std::wstring> logged;  // in the log's order

  explicit Product(const std::wstring& tag) {
    std::wstring pid = std::to_wstring(GetCurrentProcessId());
    name = L"QRXTeste " + tag + L" " + pid;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    root = std::wstring(tmp) + L"qrxun_" + tag + L"_" + pid + L"\\";
    dest = root + L"Produto\\";
    menu = root + L"Menu\\";
    exe = dest + L"app.exe";
  }
  ~Product() {
    RemoveFolderQuietly(root);
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(TUnInstallLog::KeyPrefix) + name).c_str());
    DeleteKey32(ListKey());
    DeleteKey32(CacheKey());
  }

  std::wstring ListKey() const { return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name; }
  std::wstring CacheKey() const {
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\" + name;
  }

  // Lays out the files and writes the keys, as an installation leaves them.
  void Install(std::vector<std::wstring> extraFiles = {}) {
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(dest.c_str(), nullptr);
    CreateDirectoryW((dest + L"sub").c_str(), nullptr);
    CreateDirectoryW(menu.c_str(), nullptr);
    WriteText(root + L"sentinela.txt", "fica");
    std::vector<std::wstring> files = {exe, dest + L"a.dll", dest + L"sub\\b.txt",
                                       dest + L"sub\\c.txt", menu + L"App.lnk"};
    files.insert(files.end(), extraFiles.begin(), extraFiles.end());
    TUnInstallLog log(name, exe);
    for (const std::wstring& f : files) {
      WriteText(f, "conteudo");
      log.AddLog(f);
    }
    // The folders the installation made (root was there before).
    for (const std::wstring& folder : {dest, dest + L"sub\\", menu}) log.AddFolder(folder);
    log.SaveLog();
    logged = log.Logs();
    SetKey32(ListKey(), L"UninstallString", OurUninstallString(name));
    SetKey32(CacheKey(), L"SlowInfoCache", L"x");
  }

  // The program list's command as the installer writes it: the short form of
  // the uninstaller in the Windows folder and the name in quotes.
  static std::wstring OurUninstallString(const std::wstring& name) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring path = std::wstring(windows) + L"\\QRXUninstall.exe";
    wchar_t shortForm[MAX_PATH] = {};
    DWORD n = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH);
    if (n > 0 && n < MAX_PATH) path = shortForm;
    return path + L" \"" + name + L"\"";
  }
  void SetUninstallString(const std::wstring& value) const { SetKey32(ListKey(), L"UninstallString", value); }

  // Uninstall log, program list, program-list cache.
  std::bitset<3> KeysExist() const {
    std::bitset<3> r;
    r[0] = Exists(HKEY_CURRENT_USER, std::wstring(TUnInstallLog::KeyPrefix) + name, 0);
    r[1] = Exists(HKEY_LOCAL_MACHINE, ListKey(), KEY_WOW64_32KEY);
    r[2] = Exists(HKEY_LOCAL_MACHINE, CacheKey(), KEY_WOW64_32KEY);
    return r;
  }

  static bool Exists(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY h;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  }
  static void SetKey32(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                        nullptr, &h, nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(h);
  }
  static void DeleteKey32(const std::wstring& key) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &h) == ERROR_SUCCESS) {
      RegDeleteTreeW(h, nullptr);
      RegCloseKey(h);
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    }
  }
};

}  // namespace qrx::test
