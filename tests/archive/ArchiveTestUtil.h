// Helpers of the archive tests: scratch folders, hand-made zip files and a
// provisioning environment that lives in a scratch folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/QRXZip.h"

namespace qrx::test {

// A fresh folder under %TEMP% (trailing '\'), removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

 private:
  std::wstring path_;
};

std::wstring MakeFolder(const std::wstring& path);  // returns it with trailing '\'
void WriteText(const std::wstring& path, const std::string& text);
std::string ReadText(const std::wstring& path);
// Files below folder (relative paths, '\' separators), sorted.
std::vector<std::wstring> ListTree(const std::wstring& folder);

// A zip written byte by byte with stored (uncompressed) members, so that any
// stored name can be produced, also names our writer refuses.
std::vector<std::uint8_t> MakeStoredZip(const std::vector<std::pair<std::string, std::string>>& members);

// Points the provisioning at prog\ and sys\ below a scratch folder, collects
// the messages it shows and counts downloads (the download writes the
// embedded module unless DownloadBytes is set).
class ProvisioningSandbox {
 public:
  ProvisioningSandbox();
  ~ProvisioningSandbox();
  std::wstring Prog() const { return prog_; }
  std::wstring Sys() const { return sys_; }
  std::vector<std::wstring> Messages;
  std::vector<std::wstring> DownloadTargets;
  std::vector<std::uint8_t> DownloadBytes;  // empty: the embedded module
  int DownloadOutcome = 0;

 private:
  ScratchFolder root_;
  std::wstring prog_, sys_;
};

}  // namespace qrx::test
