// InstallConsts: the install definition (Install.ini) and its object model,
// the path macros that resolve folders of the target computer, and the
// uninstall log shared by the installer, the launcher and the uninstaller.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Exceptions.h"

namespace qrx {

// ---------------------------------------------------------------------------
// Enumerations (one byte each; the number is the value written in the file)

enum TFileType : std::uint8_t {
  ftUnknown = 0,
  ftProgram = 1,
  ftWindows = 2,
  ftSystem = 3,
  ftTemp = 4,
  ftDesktop = 5,
  ftProgramFiles = 6,
  ftProgramMenu = 7,
  ftFont = 8,
  ftFree = 9,
};
enum TLinkType : std::uint8_t { atLink = 0, atUninstallLink = 1 };
enum TCheckAction : std::uint8_t {
  ctAppRuning = 0,
  ctAppNotRunning = 1,
  ctDllLoaded = 2,
  ctDllNotLoaded = 3,
  ctMacro = 4,
};
enum TActionType : std::uint8_t { atRunFile = 0, atInfoMessage = 1 };
enum TRegType : std::uint8_t { rtString = 0, rtNumeric = 1, rtBoolean = 2, rtBinary = 3 };

// Raised by LoadDetails for a shortcut line with fewer than four fields and
// for a registry root that is negative or needs more than 32 bits.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception(L"Range check error") {}
};

// ---------------------------------------------------------------------------
// Path macros

// The nine macro names, indexed like TFileType (index 0 is the empty name).
extern const wchar_t* const MacroNames[9];

// The two folders the wizard chooses reach the macros through these
// providers. An empty provider gives the empty string.
using TPathProvider = std::function<std::wstring()>;
void SetInstallPathProvider(TPathProvider provider);
void SetProgramMenuPathProvider(TPathProvider provider);

// Folder for a TFileType value (Kind 9: Text with its [MACRO]s expanded).
// Ends with '\' unless empty; an existing folder comes in its short (8.3) form.
std::wstring GetFileTypePath(std::uint8_t Kind, const std::wstring& Text);
// Folder one macro stands for ('-' prefixes climb one level each); no trailing '\'.
std::wstring GetMacroValue(const std::wstring& Name);
// Folder of the database server: the one the provider names (the server
// that runs or was just installed; see SetDatabaseServerFolderProvider) when
// it exists, else the registered one (Firebird, then Interbase, then program
// files + "Firebird"); of two registered servers (32-bit and 64-bit views),
// the one with the newer server program.
std::wstring GetDatabaseServerFolder();
// The database step names the folder of the server that runs or that this
// run has just installed through this provider; empty: none known.
void SetDatabaseServerFolderProvider(TPathProvider provider);
// Every existing registered server folder: Firebird's default instance, then
// Interbase's root, each in the 32-bit and then the 64-bit view.
std::vector<std::wstring> RegisteredDatabaseServerFolders();
// The four numbers of the file version of a server folder's server program
// (firebird.exe at the root, or fbserver.exe, fb_inet_server.exe or
// ibserver.exe in bin); empty when none is found.
std::vector<unsigned> DatabaseServerProgramVersion(const std::wstring& folder);

// Plain parts of the expansion, exposed for tests.
std::wstring AsciiUpperCase(std::wstring_view s);
// Expands the [MACRO]s of an already upper-cased text with the given resolver.
std::wstring ExpandMacroText(std::wstring text,
                             const std::function<std::wstring(const std::wstring&)>& resolve);
// Cuts a resolved value Levels folders up (see GetMacroValue steps 4 to 6).
std::wstring ClimbFolderLevels(std::wstring value, int levels);
// Replaces the %n% macros of a registry value text with folder(n).
std::wstring ExpandRegistryValueText(
    const std::wstring& text, const std::function<std::wstring(std::uint8_t)>& folder);

// ---------------------------------------------------------------------------
// Detail records

struct TRecArquivo {
  std::wstring Nome;
  TFileType Tipo = ftUnknown;
  std::wstring Texto;
  bool Sobrescrever = true;
  bool ApagarDesinst = true;
  std::wstring Path;
  std::wstring FullName;
  bool AlreadyExists = false;
  bool Descompactar = true;
};

struct TRecAction {
  std::wstring Nome;
  TCheckAction Check = ctAppRuning;
  std::wstring Application;
  TActionType Acao = atRunFile;
  std::wstring Livre;
};

struct TRecRegistry {
  std::uint32_t Root = 0x80000001u;  // the 32-bit root key number (HKEY_CURRENT_USER)
  std::wstring Chave;
  std::wstring Nome;
  TRegType Tipo = rtString;
  std::wstring Valor;  // the value text after %n% expansion
  // The root as a key handle for the registry calls (sign-extended as Windows defines it).
  HKEY RootKey() const {
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(Root)));
  }
};

class TAtalho {
 public:
  TAtalho() = default;
  std::int32_t Arquivo = 0;  // index into the file list; 999 for the uninstall shortcut
  std::wstring Descricao;
  std::wstring LinkName;
  TLinkType Tipo = atLink;
  // Folder of the shortcut, always with a trailing '\'.
  std::wstring Path() const;
  void SetPath(std::wstring path) { FPath = std::move(path); }
  std::wstring FullLink() const;

 private:
  std::wstring FPath;
};

using TInstallFiles = std::vector<TRecArquivo>;
using TInstallActions = std::vector<TRecAction>;
using TInstallRegs = std::vector<TRecRegistry>;

class TAtalhos {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TAtalho& Items(int index) { return *FItems.at(static_cast<size_t>(index)); }
  const TAtalho& Items(int index) const { return *FItems.at(static_cast<size_t>(index)); }
  void SetItems(int index, std::unique_ptr<TAtalho> item) {
    FItems.at(static_cast<size_t>(index)) = std::move(item);
  }
  TAtalho& Add(std::unique_ptr<TAtalho> item) {
    FItems.push_back(std::move(item));
    return *FItems.back();
  }
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::unique_ptr<TAtalho>> FItems;
};

// Line splitting of the detail sections (plain functions for tests).
// Cuts the text before the first `delimiter` off the front of `text`; with no
// delimiter left the field is empty and `text` stays as it is.
std::wstring CutField(std::wstring& text, wchar_t delimiter);
// Parses "Nome=Tipo;Texto;Sobrescrever;ApagarDesinst;Descompactar" (no folders resolved).
TRecArquivo ParseArquivoLine(const std::wstring& line);
// Parses "Nome=Check;Application;Acao;Livre".
TRecAction ParseActionLine(const std::wstring& line);
// Parses "key=Root;Chave;Nome;Tipo;Valor" without the %n% expansion (Valor is the raw text).
// Raises ERangeError for a Root that is negative or needs more than 32 bits.
TRecRegistry ParseRegistryLine(const std::wstring& line);
// Splits the value of "key=Descricao;Folder;LinkName;Arquivo" at every ';'.
// Raises ERangeError with fewer than four fields.
struct TAtalhoFields {
  std::wstring Descricao;
  std::uint8_t Folder = 0;
  std::wstring LinkName;
  std::int32_t Arquivo = 0;
};
TAtalhoFields ParseAtalhoLine(const std::wstring& line);

// ---------------------------------------------------------------------------
// The install definition

// Names of the detail sections, as LoadDetails reads them.
inline constexpr const wchar_t* SecArquivos = L"Arquivos";
inline constexpr const wchar_t* SecAtalhos = L"Atalhos";
inline constexpr const wchar_t* SecAcoes = L"Ações";
inline constexpr const wchar_t* SecRegistros = L"Registros";

// Watches LoadDetails line by line: the package builder uses it to name the
// section and line of every entry it checks, and to go on past a line that
// the installer would stop at.
class TDetailObserver {
 public:
  virtual ~TDetailObserver() = default;
  // The "key=value" line of the section became the last entry of its list.
  virtual void LineRead(const std::wstring& section, const std::wstring& line) {}
  // The line could not be read; true skips it and goes on, false lets the
  // error leave LoadDetails as it does without an observer.
  virtual bool LineFailed(const std::wstring& section, const std::wstring& line, const Exception& error) {
    return false;
  }
};

class TInstallIni {
 public:
  // Reads the header. A missing file shows "Arquivo de definições de
  // instalação não encontrado." through MsgError and asks the application to
  // terminate; the object is still made, with the defaults of every key.
  explicit TInstallIni(std::wstring AFileName);
  TInstallIni(const TInstallIni&) = delete;
  TInstallIni& operator=(const TInstallIni&) = delete;

  void LoadHeader();
  void LoadDetails(TDetailObserver* observer = nullptr);

  const std::wstring& FileName() const { return FFileName; }
  const std::wstring& Aplicativo() const { return FAplicativo; }
  const std::wstring& Nome() const { return FNome; }
  const std::wstring& Pasta() const { return FPasta; }
  const std::wstring& Menu() const { return FMenu; }
  const std::wstring& ReadMeFile() const { return FReadMe; }
  bool Executar() const { return FExecutar; }
  bool Reiniciar() const { return FReiniciar; }
  TInstallActions& Processos() { return FProcessos; }
  TInstallFiles& Arquivos() { return FArquivos; }
  TAtalhos& Atalhos() { return FAtalhos; }
  TInstallRegs& Registros() { return FRegistros; }
  const TInstallActions& Processos() const { return FProcessos; }
  const TInstallFiles& Arquivos() const { return FArquivos; }
  const TAtalhos& Atalhos() const { return FAtalhos; }
  const TInstallRegs& Registros() const { return FRegistros; }

 private:
  std::wstring FFileName;
  std::wstring FAplicativo;
  std::wstring FNome;
  std::wstring FPasta;
  std::wstring FMenu;
  std::wstring FReadMe;
  bool FExecutar = true;
  bool FReiniciar = false;
  TInstallActions FProcessos;
  TInstallFiles FArquivos;
  TAtalhos FAtalhos;
  TInstallRegs FRegistros;
};

// ---------------------------------------------------------------------------
// Profile (ini) file helpers

// Value of a key (at most 2047 characters, blanks and enclosing quotes removed).
std::wstring ReadIniString(const std::wstring& file, const std::wstring& section,
                           const std::wstring& key, const std::wstring& def = L"");
// Whole number (decimal, $hex or 0xhex) or the default.
int ReadIniInteger(const std::wstring& file, const std::wstring& section,
                   const std::wstring& key, int def);
// Key names of a section in file order (empty when the file or section is missing).
std::vector<std::wstring> ReadIniSection(const std::wstring& file, const std::wstring& section);
// "key=value" for each key of a section: the key list, then a lookup per key.
std::vector<std::wstring> ReadIniSectionValues(const std::wstring& file,
                                               const std::wstring& section);
// Every "key=value" line of a section in file order, read in one call, with
// the treatment of a single-key read (blanks trimmed, enclosing quotes
// removed, values cut at 2047 characters).
std::vector<std::pair<std::wstring, std::wstring>> ReadIniSectionPairs(const std::wstring& file,
                                                                      const std::wstring& section);
// Creates an empty UTF-16 LE file with its byte-order mark when no file of
// that name exists yet, so that the profile API keeps every character.
void EnsureUnicodeIniFile(const std::wstring& file);

// ---------------------------------------------------------------------------
// The uninstall log

class TUnInstallLog {
 public:
  TUnInstallLog(std::wstring Name, std::wstring Exe);

  // Adds a path; one equal to a logged path without regard to case is dropped.
  void AddLog(const std::wstring& Nome);
  int Count() const { return static_cast<int>(FLog.size()); }
  // The paths in their sorted (case-insensitive) order.
  const std::vector<std::wstring>& Logs() const { return FLog; }
  const std::wstring& Registry() const { return FRegistry; }
  const std::wstring& Exe() const { return FExe; }
  // Folders the installation made (each once, any case): the uninstaller
  // removes a folder only when it is one of them (MadeFolders.h).
  void AddFolder(const std::wstring& folder);
  const std::vector<std::wstring>& Folders() const { return FFolders; }

  // HKEY_CURRENT_USER\Software\Quarix\Uninstall\<name>: default value = Exe,
  // one empty REG_SZ per path; the made folders as the values of its subkey
  // "Pastas", written anew. A key that can't be opened ends it silently.
  void SaveLog();
  // Section "Uninstall": Exe and the numbered paths; section
  // "UninstallPastas": the numbered made folders.
  void SaveToIni(const std::wstring& Arquivo) const;
  void LoadFromIni(const std::wstring& Arquivo);

  static constexpr const wchar_t* KeyPrefix = L"Software\\Quarix\\Uninstall\\";
  static constexpr const wchar_t* FoldersSubKey = L"Pastas";

 private:
  std::wstring FRegistry;
  std::wstring FExe;
  std::vector<std::wstring> FLog;
  std::vector<std::wstring> FFolders;
};

}  // namespace qrx
