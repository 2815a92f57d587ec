// Stands in for osslsigncode.exe in the tests of QRXPack's signing (the real
// tool is a Linux program here, and Wine does not wait for those). It takes
// the same command line, records it and the password it read into the file
// named by QRX_FAKE_SIGNER_RECORD, and "signs" by copying -in to -out with the
// bytes SIGNED appended. A password other than senha-de-teste fails (exit 1).
#include <windows.h>

#include <string>
#include <vector>

#include "support/Strings.h"

int wmain(int argc, wchar_t** argv) {
  std::wstring in, out, passFile;
  for (int i = 1; i + 1 < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"-in") in = argv[i + 1];
    if (a == L"-out") out = argv[i + 1];
    if (a == L"-readpass") passFile = argv[i + 1];
  }
  auto passBytes = qrx::ReadFileBytes(passFile);
  std::string password(passBytes.begin(), passBytes.end());
  wchar_t record[MAX_PATH * 2];
  if (GetEnvironmentVariableW(L"QRX_FAKE_SIGNER_RECORD", record, MAX_PATH * 2)) {
    std::string text = qrx::WideToUtf8(GetCommandLineW()) + "\npassword=" + password + "\n";
    qrx::WriteFileBytes(record, text.data(), text.size());
  }
  if (argc < 2 || std::wstring(argv[1]) != L"sign" || password != "senha-de-teste") return 1;
  auto bytes = qrx::ReadFileBytes(in);
  const char mark[] = "SIGNED";
  bytes.insert(bytes.end(), mark, mark + 6);
  qrx::WriteFileBytes(out, bytes.data(), bytes.size());
  return 0;
}
