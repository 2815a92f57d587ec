/*
 * Turns a system proxy list into the proxy dialog's server and port texts, and builds the download
 * window's percentage and progress label with a chosen decimal separator. Each function works on
 * its arguments alone; only UserDecimalSeparator asks the system.
 */
#include "internet/InternetLogic.h"

#include <windows.h>

#include <cstdio>

#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

ProxyImport ImportProxyList(const std::wstring& proxyList) {
  std::wstring http, https;
  bool haveHttp = false, haveHttps = false;
  size_t pos = 0;
  while (pos < proxyList.size()) {
    // Entries are split at spaces, tabs and semicolons; empty pieces and pieces without "=" are
    // skipped, and only the first "http" and the first "https" entries count, their names compared
    // by SameText.
    size_t end = proxyList.find_first_of(L" \t;", pos);
    std::wstring entry = proxyList.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
    pos = end == std::wstring::npos ? proxyList.size() : end + 1;
    size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring name = entry.substr(0, eq);
    if (!haveHttp && SameText(name, L"http")) {
      http = entry.substr(eq + 1);
      haveHttp = true;
    } else if (!haveHttps && SameText(name, L"https")) {
      https = entry.substr(eq + 1);
      haveHttps = true;
    }
  }
  ProxyImport r;
  // http wins over https even when its value is empty: "http= https=p:1" returns an empty Server.
  std::wstring value = haveHttp ? http : haveHttps ? https : std::wstring();
  if (value.empty()) return r;
  // Split at the first colon: "http=proxy:8080" gives Server "proxy", HasPort true and PortText
  // "8080".
  size_t colon = value.find(L':');
  if (colon == std::wstring::npos) {
    r.Server = value;
  } else {
    r.Server = value.substr(0, colon);
    r.HasPort = true;
    r.PortText = value.substr(colon + 1);
  }
  return r;
}

std::uint8_t ProgressPercent(std::int64_t atual, std::int64_t tamanho) {
  // A negative atual also gives 0. The percentage is truncated, then masked: 50 of 200 gives 25,
  // and 300 of 100 gives 300 & 0xFF = 44.
  if (tamanho <= 0 || atual < 0) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(static_cast<double>(atual) /
                                                             static_cast<double>(tamanho) * 100.0) &
                                   0xFF);
}

namespace {
std::wstring TwoDecimals(double v, const std::wstring& sep) {
  wchar_t buf[64];
  swprintf(buf, 64, L"%.2f", v);
  std::wstring s = buf;
  size_t dot = s.find(L'.');
  // Only the first "." is replaced: 1.5 with "," gives "1,50".
  if (dot != std::wstring::npos) s.replace(dot, 1, sep);
  return s;
}
}  // namespace

std::wstring ProgressLabelText(std::int64_t atual, std::int64_t tamanho, std::uint8_t progresso,
                               const std::wstring& sep) {
  double current = static_cast<double>(atual);
  std::wstring currentUnit = ScaleSize(current);
  if (tamanho < 0) return TwoDecimals(current, sep) + L" " + currentUnit;
  double total = static_cast<double>(tamanho);
  std::wstring totalUnit = ScaleSize(total);
  return TwoDecimals(current, sep) + L" " + currentUnit + L" de " + TwoDecimals(total, sep) + L" " +
         totalUnit + L"  (" + std::to_wstring(progresso) + L"%)";
}

std::wstring UserDecimalSeparator() {
  wchar_t buf[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) > 0 && buf[0] != 0) {
    return buf;
  }
  return L".";
}

}  // namespace qrx
