// Plain logic of the proxy settings and the download window: the import of a
// system proxy list and the progress texts.
#pragma once

#include <cstdint>
#include <string>

namespace qrx {

// What the proxy dialog takes from the system's proxy list ("http=h:p https=h2:p2"
// or a single "h:p" for every protocol).
struct ProxyImport {
  std::wstring Server;    // empty when the list names no "http" or "https" entry
  bool HasPort = false;   // the port edit is changed only when true
  std::wstring PortText;
};
ProxyImport ImportProxyList(const std::wstring& proxyList);

// Whole percentage of atual in tamanho, kept to its low 8 bits; 0 when the size
// is unknown (-1) or 0.
std::uint8_t ProgressPercent(std::int64_t atual, std::int64_t tamanho);

// Text of the download window's progress label: "1,50 mb de 3,00 mb  (50%)"
// with two decimals and the given decimal separator. With an unknown size
// (tamanho < 0) only the bytes received: "1,50 mb".
std::wstring ProgressLabelText(std::int64_t atual, std::int64_t tamanho, std::uint8_t progresso,
                               const std::wstring& decimalSeparator);
// The user's decimal separator (LOCALE_SDECIMAL), "," or "." and so on.
std::wstring UserDecimalSeparator();

}  // namespace qrx
