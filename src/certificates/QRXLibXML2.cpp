/*
 * Finds, checks and loads libxml2 from the program's folder, and installs it from the download
 * server when it is missing. EnvStorage holds the folder, the accepted digest, the server and the
 * interactive flag, which TryLoad and InstallLibXML2 both read. g_library holds the single loaded
 * module, its path and its bound entry points. LoadLibXML2 calls TryLoad first. When that fails
 * and the environment is interactive, it runs InstallLibXML2 and then tries once more.
 */
#include "certificates/QRXLibXML2.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "QRXSettings.h"
#include "archive/QRXZip.h"
#include "dialogs/QRXError.h"
#include "internet/DownloadServer.h"
#include "internet/QRXInternet.h"
#include "support/LateBinding.h"
#include "support/QRXSha256.h"
#include "support/Exceptions.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"

namespace qrx {

namespace {

constexpr const wchar_t* kLibraryName = L"libxml2.dll";
// Files of the archive that an installation replaces.
constexpr const wchar_t* kReplacedFiles[] = {L"libxml2.dll", L"iconv.dll", L"zlib1.dll"};

// Interactive starts as true, so by default a missing library leads to a download and to dialogs.
TXmlLibraryEnvironment DefaultEnvironment() {
  return TXmlLibraryEnvironment{ModuleFolder(), settings::XmlLibrarySha256, DownloadServer(), true};
}

// Initialised on first use. ResetXmlLibraryEnvironment assigns to this object instead of replacing
// it, so references already handed out by XmlLibraryEnvironment stay valid.
TXmlLibraryEnvironment& EnvStorage() {
  static TXmlLibraryEnvironment env = DefaultEnvironment();
  return env;
}

// A null module means nothing is loaded. TryLoad sets all three members together and UnloadLibXML2
// clears all of them.
struct LoadedLibrary {
  HMODULE module = nullptr;
  std::wstring path;
  libxml2::Functions fn{};
};
LoadedLibrary g_library;

// SHA-256 of the file behind an open handle (upper-case hex).
std::wstring DigestOfHandle(HANDLE h) {
  LARGE_INTEGER size{};
  // Files over 64 MiB, and short reads, yield an empty digest, which never equals a non-empty
  // expected digest, so such a file is rejected. An empty file skips the read and is hashed as
  // zero bytes.
  if (!GetFileSizeEx(h, &size) || size.QuadPart > 64ll * 1024 * 1024) return {};
  std::vector<unsigned char> bytes(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() && (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    return {};
  return UpperCase(Sha256Bytes(bytes.data(), bytes.size()));
}

// With no expected digest every file is refused. Otherwise the expected value is trimmed and
// compared without regard to case.
bool HasExpectedDigest(HANDLE h) {
  const std::wstring& expected = EnvStorage().Sha256;
  return !expected.empty() && SameText(DigestOfHandle(h), Trim(expected));
}

// Only read sharing is granted, so while the handle is open no other process can write, delete or
// rename the file.
unique_handle OpenDenyingWriters(const std::wstring& path) {
  return unique_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A missing export throws with the function's name. The cast through void* gives the exact pointer
// type.
template <typename F>
void Bind(HMODULE module, F& target, const char* name) {
  FARPROC p = GetProcAddress(module, name);
  if (!p) {
    throw Exception(L"Erro ao carregar fun\u00e7\u00e3o \"" + Utf8ToWide(name) +
                    L"\" da biblioteca LibXML2.");
  }
  target = reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// Loads the program folder's copy when it is the accepted build. The file is
// held open without write or delete sharing from the digest check until it is
// mapped, so the file checked is the file loaded.
bool TryLoad() {
  if (g_library.module) return true;
  const std::wstring path = EnvStorage().ProgramFolder + kLibraryName;
  // Suppresses system error boxes while the file is opened and loaded. The old mode is restored
  // before any return.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  unique_handle file = OpenDenyingWriters(path);
  bool accepted = file && HasExpectedDigest(file.get());
  // The handle opened above is still held here, so the file cannot be swapped between the digest
  // check and the load.
  HMODULE module = accepted ? LoadLibraryByPath(path) : nullptr;
  SetErrorMode(oldMode);
  // A missing file, a wrong digest or a failed load all return false, which LoadLibXML2 treats as
  // a reason to install.
  if (!module) return false;
  libxml2::Functions fn{};
  try {
    Bind(module, fn.xmlXPathNewContext, "xmlXPathNewContext");
    Bind(module, fn.xmlXPathEvalExpression, "xmlXPathEvalExpression");
    Bind(module, fn.xmlXPathFreeContext, "xmlXPathFreeContext");
    Bind(module, fn.xmlReadMemory, "xmlReadMemory");
    Bind(module, fn.xmlGetCharEncodingName, "xmlGetCharEncodingName");
    Bind(module, fn.xmlC14NDocDumpMemory, "xmlC14NDocDumpMemory");
    Bind(module, fn.xmlXPathFreeNodeSet, "xmlXPathFreeNodeSet");
    Bind(module, fn.xmlFreeDoc, "xmlFreeDoc");
    Bind(module, fn.xmlC14NExecute, "xmlC14NExecute");
    Bind(module, fn.xmlOutputBufferCreateIO, "xmlOutputBufferCreateIO");
    Bind(module, fn.xmlOutputBufferClose, "xmlOutputBufferClose");
    Bind(module, fn.xmlGetLastError, "xmlGetLastError");
  } catch (...) {
    FreeLibrary(module);
    throw;
  }
  // These two exports are optional, and a missing one is left as null. xmlFree is bound to the
  // address of the library's xmlFree variable, which holds a function pointer.
  fn.xmlXPathFreeObject =
      reinterpret_cast<void (*)(libxml2::xmlXPathObject*)>(reinterpret_cast<void*>(GetProcAddress(module, "xmlXPathFreeObject")));
  fn.xmlFree = reinterpret_cast<void (**)(void*)>(reinterpret_cast<void*>(GetProcAddress(module, "xmlFree")));
  // g_library is written only after every required function has been bound.
  g_library.module = module;
  g_library.path = path;
  g_library.fn = fn;
  return true;
}

std::wstring UnpackError(const std::wstring& why) {
  return Format(L"Erro ao descompactar e instalar bibliotecas LibXML2 na pasta do sistema. Erro: %ls", why.c_str());
}

// Top-level files of a folder.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd{};
  // The folder must end with a backslash, because "*" is appended directly to it.
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

// Called from a destructor, so any error is swallowed.
void RemoveQuietly(const std::wstring& folder) {
  try {
    DeleteFolderTree(folder);
  } catch (...) {
  }
}

}  // namespace

TXmlLibraryEnvironment& XmlLibraryEnvironment() { return EnvStorage(); }
void ResetXmlLibraryEnvironment() { EnvStorage() = DefaultEnvironment(); }

const libxml2::Functions& LibXML2() { return g_library.fn; }
std::wstring LoadedLibXML2Path() { return g_library.path; }

void UnloadLibXML2() {
  if (g_library.module) FreeLibrary(g_library.module);
  g_library = LoadedLibrary{};
}

bool InstallLibXML2() {
  const std::wstring folder = IncludeTrailingBackslash(EnvStorage().ProgramFolder);
  // Old copies are deleted before downloading, and a failed delete throws before any network
  // access.
  for (const wchar_t* name : kReplacedFiles) {
    const std::wstring path = folder + name;
    if (FileExists(path) && !DeleteFileW(path.c_str()))
      throw Exception(Format(L"Erro ao apagar biblioteca %ls para atualiza\u00e7\u00e3o/instala\u00e7\u00e3o.", name));
  }

  const std::wstring archive = NewTempFileName(L"libxml", L".zip");
  // DownloadOk leaves the loop and DownloadFailed gives up without asking. Any other outcome asks
  // the user, and only an answer of 1 retries.
  for (;;) {
    const std::wstring& server = EnvStorage().Server;
    int outcome = DownloadFile(DownloadURL(kLibXML2UrlPath, server), archive, true, 10000, server);
    if (outcome == DownloadOk) break;
    if (outcome == DownloadFailed) return false;
    if (MsgConfirmation(L"Deseja tentar novamente?") != 1) return false;
  }

  // Unpacked into a private folder beside the destination first: only a
  // complete archive whose library is the accepted build reaches the
  // program's folder, each file by a rename.
  const std::wstring staging = folder + L"~libxml2." + NewGuidText() + L"\\";
  // Runs on every exit from here on, including throws. It removes the archive and whatever is left
  // in staging.
  struct Cleanup {
    std::wstring archive, staging;
    ~Cleanup() {
      DeleteFileW(archive.c_str());
      RemoveQuietly(staging);
    }
  } cleanup{archive, staging};

  if (!CreateDirectoryW(staging.c_str(), nullptr)) throw Exception(UnpackError(LastErrorTextWithCode()));
  bool unpacked = false;
  std::wstring why;
  try {
    unpacked = ExtractArchive(archive, staging, L"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    if (!unpacked) why = LastExtractArchiveError();
  } catch (const Exception& e) {
    why = e.Message();
  }
  // Errors reported as false and errors raised as exceptions end up in the same message. When no
  // text is available, the system's last error is used.
  if (!unpacked) throw Exception(UnpackError(why.empty() ? LastErrorTextWithCode() : why));

  {
    // Scoped so the handle, which denies delete sharing, is closed before the move below.
    // Otherwise renaming libxml2.dll would fail.
    unique_handle file = OpenDenyingWriters(staging + kLibraryName);
    if (!file) throw Exception(UnpackError(L"the archive holds no libxml2.dll"));
    if (!HasExpectedDigest(file.get()))
      throw Exception(UnpackError(L"the libxml2.dll of the archive is not the expected build (SHA-256 differs)"));
  }
  std::vector<std::wstring> names = FilesIn(staging);
  // The library goes last, so that it appears only with its companions.
  std::stable_partition(names.begin(), names.end(), [](const std::wstring& n) { return !SameText(n, kLibraryName); });
  for (const std::wstring& name : names) {
    // Staging lies inside the destination folder, so each move is a rename on one volume. Files
    // moved before a failure stay where they are.
    if (!MoveFileExW((staging + name).c_str(), (folder + name).c_str(), MOVEFILE_REPLACE_EXISTING))
      throw Exception(UnpackError(LastErrorTextWithCode()));
  }
  return true;
}

bool LoadLibXML2() {
  if (TryLoad()) return true;
  // When not interactive, it returns false without downloading.
  if (!EnvStorage().Interactive) return false;
  for (;;) {
    // Exceptions from InstallLibXML2 leave the loop and are not retried. Only a false answer leads
    // to the retry dialog, where button 2 ends it.
    if (InstallLibXML2()) return TryLoad();
    std::wstring text = L"Erro ao instalar biblioteca LibXML2 para canonicaliza\u00e7\u00e3o de XMLs.\r\n\r\n" +
                        LastErrorTextWithCode() + L"\r\n\r\nDeseja tentar novamente?";
    if (DlgError(text, {mbOK, mbCancel}) == 2) return false;
  }
}

}  // namespace qrx
