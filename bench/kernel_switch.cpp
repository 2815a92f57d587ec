// Benchmark builds only: the environment variable QRX_BENCH_KERNEL
// ("avx512", "avx2" or "portable") limits the direct zip reader to that
// kernel of the package cipher, so that one machine measures each of them.
//
// Linked into QRXBench.exe and into the benchmark build of the installer
// (build/<arch>/tools/QRXBench/installer/QRXInstaller.exe, which is the
// shipped program plus this file). The shipped QRXInstaller.exe does not
// carry it: there the reader always runs the widest kernel the processor and
// the system support.
#include <windows.h>

#include <string>

#include "archive/ZipDirect.h"

namespace {

using qrx::archive::direct::Kernel;

struct KernelSwitch {
  KernelSwitch() {
    wchar_t value[32] = {};
    const DWORD n = GetEnvironmentVariableW(L"QRX_BENCH_KERNEL", value, 32);
    if (n == 0 || n >= 32) return;
    const std::wstring v = value;
    if (v == L"avx512") qrx::archive::direct::LimitKernel(Kernel::Avx512);
    if (v == L"avx2") qrx::archive::direct::LimitKernel(Kernel::Avx2);
    if (v == L"portable") qrx::archive::direct::LimitKernel(Kernel::Portable);
  }
};
const KernelSwitch kSwitch;

}  // namespace
