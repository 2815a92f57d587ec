// QRXSign list
// QRXSign config
// QRXSign sign <in.xml> <element> <out.xml> [--uri #Id] [--id ID] [--sha1]
//              [--serial SERIAL] [--pin-stdin]
//
// list prints the certificates of the user's store "My"; config shows the
// certificate configuration dialog; sign writes <out.xml>, the input with an
// enveloped signature of <element> (SHA-256 unless --sha1) in place of its
// empty <Signature/> placeholder, made with the certificate of that serial
// number or the one chosen in the selection dialog. The PIN of a card or
// token is asked by its provider, or read from the first line of the input
// stream with --pin-stdin (never from the command line, where every user
// could read it). Exit code 0 on success, 1 on failure (the reason on the
// error stream), 2 for a wrong command line.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <memory>

#include "certificates/QRXAssinaXML.h"
#include "certificates/QRXCertConfig.h"
#include "certificates/QRXCertificados.h"
#include "support/Exceptions.h"
#include "support/LateBinding.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace {

using namespace qrx;

void Print(DWORD which, const std::wstring& text) {
  HANDLE h = GetStdHandle(which);
  std::wstring line = text + L"\r\n";
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(h, &mode)) {
    WriteConsoleW(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    std::string bytes = WideToUtf8(text) + "\n";
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}
void Out(const std::wstring& text) { Print(STD_OUTPUT_HANDLE, text); }
void Err(const std::wstring& text) { Print(STD_ERROR_HANDLE, text); }

int Usage() {
  Err(L"usage: QRXSign list\n"
      L"       QRXSign config\n"
      L"       QRXSign sign <in.xml> <element> <out.xml> [--uri #Id] [--id ID] [--sha1] [--serial SERIAL] "
      L"[--pin-stdin]");
  return 2;
}

std::wstring DateTimeText(double value) {
  SYSTEMTIME t{};
  if (value == 0 || !VariantTimeToSystemTime(value, &t)) return L"-";
  return Format(L"%02u/%02u/%04u %02u:%02u:%02u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

int List() {
  TCertificados certs(false, false, false);
  certs.Localiza(false, false, false, L"");
  Out(L"Tipo\tCNPJ/CPF\tEmitido para\tValidade\tEmitido por\tSerial");
  for (int i = 0; i < certs.Count(); ++i) {
    TCertificado* c = certs[i];
    Out(std::wstring(CertTypeText(c->Tipo())) + L"\t" + c->CPFCNPJ + L"\t" + c->Descricao + L"\t" +
        DateTimeText(c->ValidoFim) + L"\t" + c->Emissor + L"\t" + c->Serial);
  }
  return 0;
}

// The document's text: UTF-8 (with or without its mark), UTF-16 with its
// mark, or else the system's ANSI code page.
std::wstring DecodeDocument(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  }
  size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()) + skip, bytes.size() - skip);
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n > 0 || text.empty()) return Utf8ToWide(text);
  return AnsiToWide(text);
}

std::wstring ReadPinLine() {
  std::string line;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Utf8ToWide(line);
}

// The certificate chosen in the selection dialog, when this build has it.
template <typename List>
TCertificado* ChooseInDialog(List& certs) {
  if constexpr (requires { certs.Seleciona(); })
    return certs.Seleciona();
  else
    return nullptr;
}

int Sign(int argc, wchar_t** argv) {
  if (argc < 5) return Usage();
  const std::wstring input = argv[2], element = argv[3], output = argv[4];
  std::wstring uri, id, serial, pin;
  TQRXSignHash hash = sha256;
  for (int i = 5; i < argc; ++i) {
    std::wstring a = argv[i];
    auto value = [&](std::wstring& to) {
      if (i + 1 >= argc) return false;
      to = argv[++i];
      return true;
    };
    if (a == L"--sha1") {
      hash = sha1;
    } else if (a == L"--pin-stdin") {
      pin = ReadPinLine();
    } else if (!((a == L"--uri" && value(uri)) || (a == L"--id" && value(id)) ||
                 (a == L"--serial" && value(serial)))) {
      return Usage();
    }
  }

  const std::wstring xml = DecodeDocument(ReadFileBytes(input));
  std::unique_ptr<TCertificados> certs;
  TCertificado* chosen = nullptr;
  if (!serial.empty()) {
    serial = UpperCase(Trim(serial));
    certs = std::make_unique<TCertificados>(serial);
    chosen = certs->Encontra(serial);
    if (!chosen) {
      Err(L"QRXSign: no certificate with the serial number " + serial + L" in the store");
      return 1;
    }
  } else {
    certs = std::make_unique<TCertificados>();
    chosen = ChooseInDialog(*certs);
    if (!chosen) {
      Err(L"QRXSign: no certificate chosen");
      return 1;
    }
  }

  const std::string signedXml = WideToUtf8(AssinaXML(*chosen, hash, xml, element, uri, id, pin));
  // Written beside the destination and renamed, so a failure never leaves a
  // half-written document under the output name.
  const std::wstring part = output + L".part";
  try {
    WriteFileBytes(part, signedXml.data(), signedXml.size());
    if (!MoveFileExW(part.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw EOSError(L"Cannot write " + output + L": " + SysErrorMessage(GetLastError()), GetLastError());
  } catch (...) {
    DeleteFileW(part.c_str());
    throw;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qrx::RestrictLibrarySearch();
  ui::Application();
  if (argc < 2) return Usage();
  const std::wstring command = argv[1];
  try {
    if (command == L"list" && argc == 2) return List();
    if (command == L"config" && argc == 2) return CertConfig().Configura() ? 0 : 1;
    if (command == L"sign") return Sign(argc, argv);
    return Usage();
  } catch (const Exception& e) {
    Err(L"QRXSign: " + e.Message());
  } catch (const std::exception& e) {
    Err(L"QRXSign: " + Utf8ToWide(e.what()));
  }
  return 1;
}
