#include "support/CommandLine.h"

namespace qrx {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0, n = line.size();
  auto blank = [](wchar_t c) { return c <= L' '; };
  for (;;) {
    // Skip blanks and empty quote pairs between arguments.
    for (;;) {
      while (i < n && line[i] != L'\0' && blank(line[i])) ++i;
      if (i + 1 < n && line[i] == L'"' && line[i + 1] == L'"') {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= n || line[i] == L'\0') break;
    std::wstring arg;
    bool quoted = false;
    while (i < n && line[i] != L'\0' && (quoted || !blank(line[i]))) {
      if (line[i] == L'"') {
        quoted = !quoted;
      } else {
        arg.push_back(line[i]);
      }
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::wstring> CommandLineArguments(std::wstring_view commandLine) {
  std::vector<std::wstring> args = SplitCommandLine(commandLine);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::wstring ElevatedParameters(const std::wstring& tempFolder,
                                const std::wstring& previousFolder) {
  return L"\"" + tempFolder + L"\" \"" + previousFolder + L"\"";
}

}  // namespace qrx
