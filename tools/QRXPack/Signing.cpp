/*
 * Signs a finished file with osslsigncode, using a PKCS#12 certificate whose path, password,
 * timestamp server and tool path come from environment variables. SignFile locates the tool,
 * writes the password to a file in a fresh temporary folder, and copies the input there. It then
 * runs the tool from that copy into a separate signed copy. Only on exit code zero with output
 * present is the result copied back over the original. The folder is removed when SignFile returns
 * or throws.
 */
#include "Signing.h"

#include <windows.h>

#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx::pack {

namespace {

std::wstring Env(const wchar_t* name) {
  // The first call returns the needed length including the terminator, or 0 when the variable is
  // unset. The second returns the length without it, so the resize drops the terminator.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// One argument quoted for CommandLineToArgvW-style splitting.
std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::wstring FindTool(const TSignSettings& s) {
  // The search order is QRX_SIGNTOOL, then beside this program, then the search path. A result
  // that does not fit the buffer counts as not found.
  if (!s.Tool.empty()) return s.Tool;
  std::wstring beside = ModuleFolder() + L"osslsigncode.exe";
  if (FileExists(beside)) return beside;
  wchar_t found[MAX_PATH * 2];
  DWORD n = SearchPathW(nullptr, L"osslsigncode.exe", nullptr, MAX_PATH * 2, found, nullptr);
  if (n == 0 || n >= MAX_PATH * 2)
    throw Exception(L"signing needs osslsigncode.exe beside QRXPack.exe, on the PATH or named by QRX_SIGNTOOL");
  return std::wstring(found, n);
}

}  // namespace

TSignSettings SignSettingsFromEnvironment() {
  return {Env(L"QRX_SIGN_PFX"), Env(L"QRX_SIGN_PASSWORD"), Env(L"QRX_SIGN_TIMESTAMP"), Env(L"QRX_SIGNTOOL")};
}

std::wstring SignCommandLine(const TSignSettings& s, const std::wstring& tool, const std::wstring& unsignedFile,
                             const std::wstring& output, const std::wstring& passwordFile,
                             const std::wstring& description) {
  // The password goes in through -readpass and a file, not as an argument, so it never appears in
  // the command line.
  std::wstring cmd = Quote(tool) + L" sign -pkcs12 " + Quote(s.Pfx) + L" -readpass " + Quote(passwordFile) +
                     L" -h sha256 -n " + Quote(description);
  if (!s.TimestampUrl.empty()) cmd += L" -ts " + Quote(s.TimestampUrl);
  return cmd + L" -in " + Quote(unsignedFile) + L" -out " + Quote(output);
}

void SignFile(const std::wstring& file, const TSignSettings& s, const std::wstring& description) {
  const std::wstring tool = FindTool(s);
  if (!FileExists(s.Pfx)) throw Exception(L"the certificate file " + s.Pfx + L" (QRX_SIGN_PFX) does not exist");
  // A folder of our own for the password and the unsigned copy.
  std::wstring folder = GetSpecialFolder(sfTemp) + L"qrxsign-" + NewGuidText() + L"\\";
  // The GUID gives each run its own folder, so concurrent runs cannot share a password file or a
  // copy.
  if (!CreateDirectoryW(folder.c_str(), nullptr))
    throw EInOutError(L"Cannot create " + folder + L": " + SysErrorMessage(GetLastError()), GetLastError());
  struct Cleanup {
    std::wstring folder;
    // Errors from the removal are swallowed so the destructor cannot throw while another exception
    // is unwinding.
    ~Cleanup() {
      try {
        DeleteFolderTree(folder);
      } catch (...) {
      }
    }
  } cleanup{folder};
  const std::wstring passwordFile = folder + L"pass";
  const std::wstring unsignedFile = folder + L"unsigned.exe";
  std::string password = WideToUtf8(s.Password);
  WriteFileBytes(passwordFile, password.data(), password.size());
  if (!CopyFileW(file.c_str(), unsignedFile.c_str(), FALSE))
    throw EInOutError(L"Cannot copy " + file + L": " + SysErrorMessage(GetLastError()), GetLastError());
  const std::wstring signedFile = folder + L"signed.exe";
  std::wstring cmd = SignCommandLine(s, tool, unsignedFile, signedFile, passwordFile, description);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(tool.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw EOSError(L"Cannot start " + tool + L": " + SysErrorMessage(GetLastError()), GetLastError());
  unique_handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  // Starts at 1, so a failed GetExitCodeProcess still counts as a failed signing.
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  // The password file is deleted as soon as the tool has exited, before any error is raised.
  DeleteFileW(passwordFile.c_str());
  if (code != 0 || !FileExists(signedFile)) throw Exception(Format(L"signing %s failed (exit code %lu)", file.c_str(), code));
  // The original is overwritten only after signing succeeded, so a failure leaves it unsigned but
  // intact.
  if (!CopyFileW(signedFile.c_str(), file.c_str(), FALSE))
    throw EInOutError(L"Cannot write " + file + L": " + SysErrorMessage(GetLastError()), GetLastError());
}

}  // namespace qrx::pack
