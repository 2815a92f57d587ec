// Paths of build outputs, handed in by CMake as host paths, seen from Wine.
#pragma once

#include <string>

#include "support/Strings.h"

namespace qrx::test {

// "/work/x/y.exe" -> "Z:\work\x\y.exe" (Wine maps the host root to Z:).
inline std::wstring BuildPath(const char* hostPath) {
  std::wstring p = Utf8ToWide(hostPath);
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  if (!p.empty() && p[0] == L'\\') p = L"Z:" + p;
  return p;
}

}  // namespace qrx::test
