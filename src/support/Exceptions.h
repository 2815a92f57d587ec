// Exception types shared by every subsystem. Each carries a UTF-16 message
// that the forms show through MsgError or the application's default error box.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace qrx {

class Exception : public std::exception {
 public:
  explicit Exception(std::wstring message) : message_(std::move(message)) {}
  const std::wstring& Message() const noexcept { return message_; }
  // Narrow form for std::exception users (gtest prints it); UTF-8.
  const char* what() const noexcept override;

 private:
  std::wstring message_;
  mutable std::string narrow_;
};

// A failed Windows call; the message is the system's text for the code.
class EOSError : public Exception {
 public:
  EOSError(std::wstring message, DWORD code) : Exception(std::move(message)), code_(code) {}
  DWORD ErrorCode() const noexcept { return code_; }
  // Builds the error from GetLastError() (or the given code) with the system's text.
  static EOSError FromLastError();
  static EOSError FromCode(DWORD code);

 private:
  DWORD code_;
};

// Input/output failure (files and folders); carries the Windows error code.
class EInOutError : public Exception {
 public:
  EInOutError(std::wstring message, DWORD code) : Exception(std::move(message)), code_(code) {}
  DWORD ErrorCode() const noexcept { return code_; }
  static EInOutError FromLastError();

 private:
  DWORD code_;
};

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// Silent abort: unwinds without any message box (the user already saw one).
class EAbort : public Exception {
 public:
  EAbort() : Exception(L"Operation aborted") {}
};

// The system's text for a Windows error code (no trailing line break).
std::wstring SysErrorMessage(DWORD code);

}  // namespace qrx
