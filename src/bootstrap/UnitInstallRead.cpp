#include "bootstrap/UnitInstallRead.h"

#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "support/Exceptions.h"
#include "support/Strings.h"

namespace qrx {

std::uint64_t PackageSize = 0;

namespace {

constexpr WORD kResourceLanguage = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);  // 1046
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

// Writes RCDATA "ZIPDATA" to path; raises with the reason.
void WritePackage(HMODULE module, const std::wstring& path) {
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceExW(module, RT_RCDATA, L"ZIPDATA", kResourceLanguage);
  if (!res) throw EOSError::FromLastError();
  HGLOBAL h = LoadResource(module, res);
  const void* data = h ? LockResource(h) : nullptr;
  if (!data) throw EOSError::FromLastError();
  WriteFileBytes(path, data, SizeofResource(module, res));
}

std::wstring MessageOf(const std::exception& e) {
  if (const auto* q = dynamic_cast<const Exception*>(&e)) return q->Message();
  return Utf8ToWide(e.what());
}

}  // namespace

int UnpackPackage(IInstallReadView& view, const std::wstring& tempFolder, HMODULE resourceModule) {
  view.ProcessMessages();
  view.SetMessage(L"Extraindo dados de instalação...");
  view.ProcessMessages();
  const std::wstring dataZip = IncludeTrailingBackslash(tempFolder) + L"Data.zip";
  try {
    WritePackage(resourceModule, dataZip);
  } catch (const std::exception& e) {
    DeleteFileW(dataZip.c_str());
    view.ShowError(L"Erro ao iniciar programa de instalação.\r\rErro: " + MessageOf(e) + L"\r\r" +
                   L"Operação encerrada!");
    return kResultCancel;
  }
  if (!FileExists(dataZip)) return kResultCancel;

  view.SetMessage(L"Descompactando dados do arquivo...");
  view.ProcessMessages();
  struct RemoveDataZip {
    const std::wstring& path;
    ~RemoveDataZip() { DeleteFileW(path.c_str()); }
  } removeDataZip{dataZip};

  view.SetProgress(0);
  PackageSize = 0;
  bool ok = false;
  try {
    ok = ExtractArchive(
        dataZip, IncludeTrailingBackslash(tempFolder), settings::PackagePassword,
        [](TCompressProgress& worker) {
          for (size_t i = 0; i < worker.Arquivo().ItemCount(); ++i) PackageSize += worker.Arquivo().Item(i).Size;
        },
        [&view](TZipArchive&, int percent) {
          view.SetProgress(percent);
          view.ProcessMessages();
        },
        [&view] { return view.CancelRequested(); }, view.MessageLabel(), nullptr, nullptr, false);
  } catch (const std::exception&) {
    // the user's cancel, a library that can't be provided, an archive that
    // can't be opened: the form just ends
    return kResultCancel;
  }
  if (!ok) {
    view.ShowError(L"Erro ao extrair dados da instalação.\r\n\r\nOperação encerrada!");
    return kResultCancel;
  }
  DeleteFileW(dataZip.c_str());
  view.SetMessage(L"Verificando arquivos...");
  view.ProcessMessages();
  return kResultOk;
}

}  // namespace qrx
