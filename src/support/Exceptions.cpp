/*
 * Supplies the narrow message of the base exception and the system text for Windows error codes.
 */
#include "support/Exceptions.h"

#include "support/Strings.h"

namespace qrx {

// Converts again into the mutable member on each call, so the pointer lasts until the next call.
const char* Exception::what() const noexcept {
  try {
    narrow_ = WideToUtf8(message_);
  } catch (...) {
    return "qrx::Exception";
  }
  return narrow_.c_str();
}

std::wstring SysErrorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (len != 0 && buffer != nullptr) {
    text.assign(buffer, len);
    LocalFree(buffer);
  }
  // Trailing breaks and blanks are removed, but a final period stays: "text.\r\n" becomes "text.".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    if (text.back() == L'.') {
      break;
    }
    text.pop_back();
  }
  return text;
}

EOSError EOSError::FromLastError() { return FromCode(GetLastError()); }

EOSError EOSError::FromCode(DWORD code) { return EOSError(SysErrorMessage(code), code); }

EInOutError EInOutError::FromLastError() {
  // The code is read before FormatMessageW runs, since that call can change it.
  DWORD code = GetLastError();
  return EInOutError(SysErrorMessage(code), code);
}

}  // namespace qrx
