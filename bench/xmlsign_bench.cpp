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
//   xmlsign_bench.exe large <megabytes> <QRXSign.exe> <folder>
//
// writes the NF-e to <folder>\large.xml (UTF-8) and runs QRXSign.exe sign
// and verify on it with each canonicalizer, as a user would. Prints per run:
//   large sign own mb=<size> seconds=<s> cpu=<s> peak_mb=<m> times=<peak / size>
// with the child's processor time and the peak of its memory (its working
// set, read every 10 ms while it runs; the largest reading), and
//   large idle peak_mb=<m>   (QRXSign.exe --version: what the program and
//                             the system's libraries take before any document)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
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

double Seconds(const FILETIME& f) {
  return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
}

struct ChildRun {
  DWORD exitCode = 1;
  double seconds = 0, cpu = 0;
  double peakMb = 0;
};

// Runs the command line, reading the child's memory while it runs.
ChildRun RunMeasured(const std::wstring& commandLine) {
  ChildRun run;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::wstring line = commandLine;
  const auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return run;
  SIZE_T peak = 0;
  auto sample = [&] {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof(counters)))
      peak = std::max({peak, counters.PeakWorkingSetSize, counters.WorkingSetSize});
  };
  while (WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) sample();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(pi.hProcess, &created, &exited, &kernel, &user)) run.cpu = Seconds(kernel) + Seconds(user);
  run.peakMb = static_cast<double>(peak) / 1e6;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}

int Large(double megabytes, const std::wstring& program, const std::wstring& folder) {
  const std::wstring input = folder + L"\\large.xml";
  {
    const std::string bytes = WideToUtf8(NFeOfSize(static_cast<size_t>(megabytes * 1000 * 1000)));
    HANDLE f = CreateFileW(input.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool ok = f != INVALID_HANDLE_VALUE && WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    if (!ok) {
      std::printf("could not write %ls\n", input.c_str());
      return 1;
    }
    megabytes = static_cast<double>(bytes.size()) / 1e6;
  }
  const std::wstring exe = L"\"" + program + L"\" ";
  const ChildRun idle = RunMeasured(exe + L"--version");
  std::printf("large idle peak_mb=%.0f\n", idle.peakMb);
  for (const wchar_t* canon : {L"own", L"libxml2"}) {
    const std::wstring output = folder + L"\\large-" + canon + L".xml";
    const ChildRun sign = RunMeasured(exe + L"sign \"" + input + L"\" infNFe \"" + output + L"\" --uri \"#" + kId +
                                      L"\" --sha1 --batch --serial " + Trim(test::TestCertSerial(L"cnpj")) + L" --canon " +
                                      canon);
    std::printf("large sign %ls mb=%.2f seconds=%.2f cpu=%.2f peak_mb=%.0f times=%.1f%s\n", canon, megabytes,
                sign.seconds, sign.cpu, sign.peakMb, sign.peakMb / megabytes, sign.exitCode ? " (FAILED)" : "");
    std::fflush(stdout);
    const ChildRun verify = RunMeasured(exe + L"verify \"" + output + L"\"");
    std::printf("large verify %ls mb=%.2f seconds=%.2f cpu=%.2f peak_mb=%.0f times=%.1f%s\n", canon, megabytes,
                verify.seconds, verify.cpu, verify.peakMb, verify.peakMb / megabytes,
                verify.exitCode ? " (does NOT verify)" : "");
    std::fflush(stdout);
    DeleteFileW(output.c_str());
  }
  DeleteFileW(input.c_str());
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
  const bool large = argc > 1 && std::wstring(argv[1]) == L"large";
  if (large && argc != 5) {
    std::printf("usage: xmlsign_bench.exe large <megabytes> <QRXSign.exe> <folder>\n");
    return 2;
  }
  const double megabytes = large ? _wtof(argv[2]) : argc > 1 ? _wtof(argv[1]) : 1.86;
  const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
  XmlLibraryEnvironment().Interactive = false;
  test::TestCertStore store({L"cnpj"});
  if (!store.ok()) {
    std::printf("test certificate not imported: %ls\n", store.error().c_str());
    return 1;
  }
  if (large) return Large(megabytes, argv[3], argv[4]);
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
