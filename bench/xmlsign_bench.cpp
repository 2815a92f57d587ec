// Signing an NF-e of a given size (made here: an indented infNFe with as many
// items as it takes) with each canonicalizer, timed inside the process, with
// the test certificate "cnpj" (imported into the prefix's store for the run
// and removed again), and the result checked.
//
//   xmlsign_bench.exe <megabytes> [runs]
//
// libxml2.dll is taken from the program's folder. Prints per run:
//   sign own mb=<size> seconds=<s> cpu=<s>
//   sign libxml2 mb=<size> seconds=<s> cpu=<s>
//   canon own mb=<size> seconds=<s> cpu=<s>      (canonicalization alone)
// cpu is the processor time of this process: on a shared machine it says
// what the work costs, whatever the others do.
//
//   xmlsign_bench.exe write <megabytes> <file>
//   xmlsign_bench.exe hold <flag>
//
// help bench/xmlsign.sh measure QRXSign.exe on a large NF-e as a user runs
// it: `write` writes the NF-e (UTF-8); `hold` keeps the test certificate in
// the store, prints its serial and writes <flag>.ready, until <flag>.done
// appears.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestCertStore.h"
#include "certificates/QRXAssinaXML.h"
#include "certificates/QRXCertConfig.h"
#include "certificates/QRXLibXML2.h"
#include "certificates/QRXVerificaXML.h"
#include "support/Exceptions.h"
#include "support/Strings.h"

using namespace qrx;

namespace {

const std::wstring kId = L"NFe35240111222333000181550010000001231000001238";

std::wstring NFeOfSize(size_t characters) {
  std::wstring doc = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\r\n"
                     L"\t<infNFe Id=\"" + kId + L"\" versao=\"4.00\">\r\n"
                     L"\t\t<emit><CNPJ>11222333000181</CNPJ><xNome>EMPRESA MODELO LTDA</xNome></emit>\r\n";
  for (int n = 1; doc.size() < characters; ++n) {
    doc += Format(L"\t\t<det nItem=\"%d\">\r\n\t\t\t<prod><cProd>%06d</cProd><cEAN>SEM GTIN</cEAN><xProd>Parafuso "
                  L"sextavado a&#231;o inox 3/8&quot; &amp; porca</xProd><NCM>73181500</NCM><CFOP>5102</CFOP>"
                  L"<uCom>UN</uCom><qCom>10.0000</qCom><vUnCom>0.2500000000</vUnCom><vProd>2.50</vProd></prod>\r\n"
                  L"\t\t\t<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><vBC>2.50</vBC><pICMS>18.00</pICMS>"
                  L"<vICMS>0.45</vICMS></ICMS00></ICMS></imposto>\r\n\t\t</det>\r\n",
                  n, n);
  }
  return doc + L"\t</infNFe>\r\n\t<Signature/>\r\n</NFe>\r\n";
}

int Write(double megabytes, const std::wstring& path) {
  const std::string bytes = WideToUtf8(NFeOfSize(static_cast<size_t>(megabytes * 1000 * 1000)));
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool ok = f != INVALID_HANDLE_VALUE &&
                  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  if (!ok) std::printf("could not write %ls\n", path.c_str());
  return ok ? 0 : 1;
}

int Hold(const std::wstring& flag) {
  std::printf("%ls\n", Trim(test::TestCertSerial(L"cnpj")).c_str());
  std::fflush(stdout);
  HANDLE ready = CreateFileW((flag + L".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  while (GetFileAttributesW((flag + L".done").c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(100);
  return 0;
}

double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& f) {
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
  };
  return value(kernel) + value(user);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"write" && argc == 4) return Write(_wtof(argv[2]), argv[3]);
  const double megabytes = argc > 1 ? _wtof(argv[1]) : 1.86;
  const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
  XmlLibraryEnvironment().Interactive = false;
  test::TestCertStore store({L"cnpj"});
  if (!store.ok()) {
    std::printf("test certificate not imported: %ls\n", store.error().c_str());
    return 1;
  }
  if (mode == L"hold" && argc == 3) return Hold(argv[2]);
  try {
    TCertificados certs(test::TestCertSerial(L"cnpj"));
    if (certs.Count() != 1) {
      std::printf("test certificate not found in the store\n");
      return 1;
    }
    TCertificado& cert = *certs.GetItem(0);
    const std::wstring doc = NFeOfSize(static_cast<size_t>(megabytes * 1000 * 1000));
    const double mb = static_cast<double>(WideToUtf8(doc).size()) / 1e6;
    for (int run = 0; run < runs; ++run) {
      for (TCanonLib canon : {cnQuarix, cnLibXML2}) {
        CertConfig().SetValues(cryCAPI, canon, false);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        const std::wstring out = AssinaXML(cert, sha1, doc, L"infNFe", L"#" + kId, L"", L"");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuStart;
        std::vector<std::wstring> report;
        const bool valid = run > 0 || VerificaXML(out, report);
        std::printf("sign %s mb=%.2f seconds=%.3f cpu=%.3f%s\n", canon == cnQuarix ? "own" : "libxml2", mb, seconds,
                    cpu, valid ? "" : " (signature does NOT verify)");
        const auto canonStart = std::chrono::steady_clock::now();
        const double canonCpu = CpuSeconds();
        Canonicaliza(doc, L"infNFe");
        std::printf("canon %s mb=%.2f seconds=%.3f cpu=%.3f\n", canon == cnQuarix ? "own" : "libxml2", mb,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - canonStart).count(),
                    CpuSeconds() - canonCpu);
        std::fflush(stdout);
      }
    }
  } catch (const Exception& e) {
    std::printf("failed: %ls\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
