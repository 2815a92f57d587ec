// The demo product: a tiny program that tells where it is installed and
// what its data folder holds.
#include <windows.h>

#include <string>

#include "support/LateBinding.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  qrx::RestrictLibrarySearch();
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path, n);
  std::wstring folder = exe.substr(0, exe.find_last_of(L'\\') + 1);
  std::wstring data = folder + L"Dados\\clientes.csv";
  bool hasData = GetFileAttributesW(data.c_str()) != INVALID_FILE_ATTRIBUTES;
  std::wstring text = L"Quarix Demo 1.0 está instalado em\n" + folder + L"\n\n" +
                      (hasData ? L"Os dados de exemplo estão na pasta Dados." : L"A pasta Dados não foi encontrada.");
  MessageBoxW(nullptr, text.c_str(), L"Quarix Demo", MB_OK | MB_ICONINFORMATION);
  return 0;
}
