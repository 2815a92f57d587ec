#include "definition/InstallConsts.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "support/Handles.h"
#include "dialogs/QRXError.h"
#include "support/QRXRegistry.h"
#include "support/QRXSystem.h"
#include "support/QRXUtil.h"
#include "support/UserProfile.h"
#include "support/CommandLine.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "ui/Application.h"

namespace qrx {

namespace {

constexpr const wchar_t* kSecInstalacao = L"Instalação";
constexpr const wchar_t* kSecOpcoes = L"Opções";
constexpr const wchar_t* kSecUninstall = L"Uninstall";
constexpr const wchar_t* kSecUninstallFolders = L"UninstallPastas";

// The profile API looks for a bare file name in the Windows folder; hand it
// the full path of whatever name the caller gave.
std::wstring ProfilePath(const std::wstring& file) {
  if (file.empty()) return file;
  DWORD n = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
  if (n == 0) return file;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(file.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return file;
  full.resize(n);
  return full;
}

// Whole number in the notation of the definition file: decimal, $hex or 0xhex.
bool LooksLikeWholeNumber(std::wstring_view s) {
  std::wstring t = Trim(s);
  size_t i = 0;
  if (i < t.size() && (t[i] == L'-' || t[i] == L'+')) ++i;
  bool hex = false;
  if (i < t.size() && t[i] == L'$') {
    hex = true;
    ++i;
  } else if (i + 1 < t.size() && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X')) {
    hex = true;
    i += 2;
  }
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i) {
    wchar_t c = t[i];
    bool digit = (c >= L'0' && c <= L'9') ||
                 (hex && ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')));
    if (!digit) return false;
  }
  return true;
}

// The form under which the profile functions compare key names (without
// regard to case).
std::wstring ProfileKeyOf(const std::wstring& key) {
  std::wstring k = key;
  if (!k.empty()) CharUpperBuffW(k.data(), static_cast<DWORD>(k.size()));
  return k;
}

std::uint8_t ByteOf(const std::wstring& text) {
  return static_cast<std::uint8_t>(StrToIntDef(text, 0));
}

std::wstring ShortPathOf(const std::wstring& path) {
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetShortPathNameW(path.c_str(), out.data(), n);
  if (n == 0 || n >= out.size()) return path;
  out.resize(n);
  return out;
}

TPathProvider& InstallPathProvider() {
  static TPathProvider p;
  return p;
}
TPathProvider& ProgramMenuPathProvider() {
  static TPathProvider p;
  return p;
}
TPathProvider& DatabaseServerFolderProvider() {
  static TPathProvider p;
  return p;
}

std::wstring CallProvider(const TPathProvider& p) { return p ? p() : std::wstring(); }

// A macro value may hold further macros, and the search for the next macro
// starts again at the beginning of the text. A value that leads back to its
// own macro (an environment variable FOO holding "[FOO]", say) would expand
// forever, so one text gets at most this many substitutions; after that the
// rest of the text is left as it stands. Real definitions use a handful.
constexpr int kMaxMacroExpansions = 64;

}  // namespace

const wchar_t* const MacroNames[9] = {L"",        L"INSTALLPATH",  L"WINDOWS",
                                      L"SYSTEM",  L"TEMP",         L"DESKTOP",
                                      L"PROGRAMFILES", L"PROGRAMMENU", L"FONT"};

// ---------------------------------------------------------------------------
// Profile helpers

std::wstring ReadIniString(const std::wstring& file, const std::wstring& section,
                           const std::wstring& key, const std::wstring& def) {
  wchar_t buf[2048];
  DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buf, 2048,
                                     ProfilePath(file).c_str());
  return std::wstring(buf, n);
}

int ReadIniInteger(const std::wstring& file, const std::wstring& section,
                   const std::wstring& key, int def) {
  std::wstring text = ReadIniString(file, section, key, L"");
  if (text.empty()) return def;
  return StrToIntDef(text, def);
}

std::vector<std::wstring> ReadIniSection(const std::wstring& file, const std::wstring& section) {
  std::wstring path = ProfilePath(file);
  std::vector<std::wstring> keys;
  std::vector<wchar_t> buf(4096);
  for (;;) {
    DWORD n = GetPrivateProfileStringW(section.c_str(), nullptr, L"", buf.data(),
                                       static_cast<DWORD>(buf.size()), path.c_str());
    if (n + 2 >= buf.size() && buf.size() < (64u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    const wchar_t* p = buf.data();
    const wchar_t* end = buf.data() + n;
    while (p < end && *p) {
      std::wstring k(p);
      p += k.size() + 1;
      keys.push_back(std::move(k));
    }
    return keys;
  }
}

namespace {
// Every line of a section read in one call, with the treatment of a
// single-key read; a line without '=' gives its text as the key and an empty
// value when keepBare is set, and nothing otherwise.
std::vector<std::pair<std::wstring, std::wstring>> SectionLines(const std::wstring& file, const std::wstring& section,
                                                                bool keepBare) {
  std::wstring path = ProfilePath(file);
  std::vector<wchar_t> buf(1u << 16);
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSectionW(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()),
                                  path.c_str());
    if (n + 2 < buf.size() || buf.size() >= (256u << 20)) break;
    buf.resize(buf.size() * 4);
  }
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  const wchar_t* p = buf.data();
  const wchar_t* end = buf.data() + n;
  while (p < end && *p) {
    std::wstring line(p);
    p += line.size() + 1;
    size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) {
      if (keepBare) pairs.emplace_back(Trim(line), std::wstring());
      continue;
    }
    std::wstring key = Trim(line.substr(0, eq));
    std::wstring value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.size() > 2047) value.resize(2047);
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}
}  // namespace

std::vector<std::wstring> ReadIniSectionValues(const std::wstring& file,
                                               const std::wstring& section) {
  // One lookup per key would scan the section from its start each time, so a
  // definition of n lines took n * n / 2 key comparisons (a minute for 20,000
  // lines). The section is read in two calls instead: the key list, which
  // decides which lines count as keys, and every line with its value. Each
  // key takes the value of the first line of its name, as a lookup does.
  std::vector<std::wstring> keys = ReadIniSection(file, section);
  std::unordered_map<std::wstring, std::wstring> first;
  first.reserve(keys.size());
  for (auto& [key, value] : SectionLines(file, section, true)) first.try_emplace(ProfileKeyOf(key), std::move(value));
  std::vector<std::wstring> lines;
  lines.reserve(keys.size());
  for (const std::wstring& key : keys) {
    auto it = first.find(ProfileKeyOf(key));
    lines.push_back(key + L"=" + (it != first.end() ? it->second : ReadIniString(file, section, key, L"")));
  }
  return lines;
}


std::vector<std::pair<std::wstring, std::wstring>> ReadIniSectionPairs(const std::wstring& file,
                                                                      const std::wstring& section) {
  return SectionLines(file, section, false);
}

void EnsureUnicodeIniFile(const std::wstring& file) {
  std::wstring path = ProfilePath(file);
  unique_handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return;  // already there (or not creatable: the write that follows reports it)
  static const std::uint8_t bom[2] = {0xFF, 0xFE};
  DWORD written = 0;
  WriteFile(h.get(), bom, 2, &written, nullptr);
}

// ---------------------------------------------------------------------------
// Path macros

void SetInstallPathProvider(TPathProvider provider) {
  InstallPathProvider() = std::move(provider);
}
void SetProgramMenuPathProvider(TPathProvider provider) {
  ProgramMenuPathProvider() = std::move(provider);
}
void SetDatabaseServerFolderProvider(TPathProvider provider) {
  DatabaseServerFolderProvider() = std::move(provider);
}

std::wstring AsciiUpperCase(std::wstring_view s) {
  std::wstring r(s);
  for (wchar_t& c : r)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return r;
}

std::wstring ExpandMacroText(std::wstring text,
                             const std::function<std::wstring(const std::wstring&)>& resolve) {
  size_t p = text.find(L'[');
  for (int done = 0; p != std::wstring::npos && done < kMaxMacroExpansions; ++done) {
    size_t q = text.find(L']', p + 1);
    std::wstring name = q == std::wstring::npos ? text.substr(p + 1) : text.substr(p + 1, q - p - 1);
    std::wstring value = resolve(name);
    text.erase(p, q == std::wstring::npos ? std::wstring::npos : q - p + 1);
    text.insert(p, value);
    p = text.find(L'[');
  }
  return text;
}

std::wstring ClimbFolderLevels(std::wstring value, int levels) {
  if (!value.empty() && value.back() == L'\\') value.pop_back();
  if (levels > 0 && !value.empty()) {
    for (int i = 0; i < levels; ++i) {
      size_t p = value.rfind(L'\\');
      value = p == std::wstring::npos ? std::wstring() : value.substr(0, p);
    }
  }
  if (!value.empty() && value.back() == L'\\') value.pop_back();
  return value;
}

// The four numbers of the file version of the server program in a server
// folder (firebird.exe at the root from Firebird 3 on, fbserver.exe or
// fb_inet_server.exe in bin before); none when no program or version is
// found.
std::vector<unsigned> DatabaseServerProgramVersion(const std::wstring& folder) {
  const std::wstring root = IncludeTrailingBackslash(folder);
  for (const wchar_t* program : {L"firebird.exe", L"bin\\firebird.exe", L"bin\\fbserver.exe",
                                 L"bin\\fb_inet_server.exe", L"bin\\ibserver.exe"}) {
    if (!FileExists(root + program)) continue;
    std::wstring text;
    try {
      text = GetFileVersionText(root + program);
    } catch (const std::exception&) {
      continue;
    }
    std::vector<unsigned> numbers;
    size_t start = 0;
    while (start <= text.size()) {
      size_t dot = text.find(L'.', start);
      if (dot == std::wstring::npos) dot = text.size();
      numbers.push_back(static_cast<unsigned>(wcstoul(text.substr(start, dot - start).c_str(), nullptr, 10)));
      start = dot + 1;
    }
    return numbers;
  }
  return {};
}

namespace {

constexpr wchar_t kFirebirdInstancesKey[] = L"\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances";
constexpr wchar_t kInterbaseKey[] = L"\\SOFTWARE\\Borland\\Interbase\\CurrentVersion";

// The existing folders registered under key\value, 32-bit view first.
std::vector<std::wstring> RegisteredFolders(const wchar_t* key, const wchar_t* value) {
  std::vector<std::wstring> folders;
  for (REGSAM view : RegistryViews()) {
    TQRXRegistry reg(KEY_READ | view);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKeyReadOnly(key)) continue;
    std::wstring folder = reg.ReadString(value, L"");
    if (!folder.empty() && DirectoryExists(folder)) folders.push_back(std::move(folder));
  }
  return folders;
}

// Of several server folders, the one whose server program is newer; on a
// tie (or no version) the first.
std::wstring NewestServerFolder(const std::vector<std::wstring>& folders) {
  std::wstring best;
  std::vector<unsigned> bestVersion;
  for (const auto& folder : folders) {
    std::vector<unsigned> version = DatabaseServerProgramVersion(folder);
    if (best.empty() || version > bestVersion) {
      best = folder;
      bestVersion = std::move(version);
    }
  }
  return best;
}

}  // namespace

std::vector<std::wstring> RegisteredDatabaseServerFolders() {
  std::vector<std::wstring> folders = RegisteredFolders(kFirebirdInstancesKey, L"DefaultInstance");
  for (auto& folder : RegisteredFolders(kInterbaseKey, L"RootDirectory")) folders.push_back(std::move(folder));
  return folders;
}

std::wstring GetDatabaseServerFolder() {
  // The server that runs, or the one this run has just installed, is the
  // one meant, whatever else is registered.
  std::wstring folder = CallProvider(DatabaseServerFolderProvider());
  if (!folder.empty() && DirectoryExists(folder)) return folder;
  // A 32-bit server registers itself in the 32-bit view, a 64-bit one in the
  // 64-bit view: both are read, so that the 32-bit and the 64-bit installer
  // find the same folder on the same machine. When both views name a
  // server, the one whose server program is newer is taken; on a tie (or no
  // version) the 32-bit view's.
  folder = NewestServerFolder(RegisteredFolders(kFirebirdInstancesKey, L"DefaultInstance"));
  if (folder.empty()) folder = NewestServerFolder(RegisteredFolders(kInterbaseKey, L"RootDirectory"));
  if (folder.empty()) folder = GetSpecialFolder(sfProgramFiles) + L"Firebird";
  return folder;
}

std::wstring GetMacroValue(const std::wstring& Name) {
  size_t levels = 0;
  while (levels < Name.size() && Name[levels] == L'-') ++levels;
  std::wstring name = Name.substr(levels);
  std::wstring value;
  for (int i = 0; i < 9; ++i) {
    if (name == MacroNames[i]) {
      value = GetFileTypePath(static_cast<std::uint8_t>(i), L"");
      break;
    }
  }
  if (value.empty()) {
    if (name == L"IBINSTALLPATH") {
      value = GetDatabaseServerFolder();
    } else if (bool found = false; profile::HandedOverEnvironment(name, value, found)) {
      // The elevated copy: the system's variables from the system, the
      // user's from its launcher, none from its own environment.
      if (!found) value.clear();
    } else {
      std::wstring var = L"%" + name + L"%";
      std::wstring out = ExpandEnvVars(var);
      value = out == var ? std::wstring() : out;
    }
  }
  return ClimbFolderLevels(std::move(value), static_cast<int>(levels));
}

std::wstring GetFileTypePath(std::uint8_t Kind, const std::wstring& Text) {
  std::wstring r;
  switch (Kind) {
    case ftProgram: r = CallProvider(InstallPathProvider()); break;
    case ftWindows: r = GetSpecialFolder(sfWindows); break;
    case ftSystem: r = GetSpecialFolder(sfSystem); break;
    case ftTemp: r = GetSpecialFolder(sfTemp); break;
    case ftDesktop: r = GetSpecialFolder(sfDesktop); break;
    case ftProgramFiles: r = GetSpecialFolder(sfProgramFiles); break;
    case ftProgramMenu: r = CallProvider(ProgramMenuPathProvider()); break;
    case ftFont: r = GetSpecialFolder(sfFonts); break;
    case ftFree: r = ExpandMacroText(AsciiUpperCase(Text), GetMacroValue); break;
    default: break;
  }
  if (!r.empty()) {
    // A bare drive ("C:", what climbing above a top-level folder leaves) means
    // that drive's root, not the current folder of that drive.
    if (r.size() == 2 && r[1] == L':') r.push_back(L'\\');
    // Only a full path names a folder to look for (a text whose macro gave
    // nothing would otherwise be looked for on the current drive).
    if (IsFullFolderPath(r) && DirectoryExists(r)) r = ShortPathOf(r);
    r = IncludeTrailingBackslash(r);
  }
  return r;
}

std::wstring ExpandRegistryValueText(const std::wstring& text,
                                     const std::function<std::wstring(std::uint8_t)>& folder) {
  std::wstring s = text;
  size_t from = 0;
  for (;;) {
    size_t p = s.find(L'%', from);
    if (p == std::wstring::npos) break;
    size_t q = s.find(L'%', p + 1);
    if (q == std::wstring::npos) {
      s.erase(p, 1);
      break;
    }
    std::uint8_t n = ByteOf(s.substr(p + 1, q - p - 1));
    std::wstring value = n == 0 ? std::wstring() : folder(n);
    s.replace(p, q - p + 1, value);
    from = p + value.size();
  }
  return s;
}

// ---------------------------------------------------------------------------
// Detail lines

std::wstring CutField(std::wstring& text, wchar_t delimiter) {
  size_t p = text.find(delimiter);
  if (p == std::wstring::npos) return std::wstring();
  std::wstring field = text.substr(0, p);
  text.erase(0, p + 1);
  return field;
}

TRecArquivo ParseArquivoLine(const std::wstring& line) {
  std::wstring rest = line;
  TRecArquivo r;
  r.Nome = CutField(rest, L'=');
  r.Tipo = static_cast<TFileType>(ByteOf(CutField(rest, L';')));
  r.Texto = CutField(rest, L';');
  r.Sobrescrever = CutField(rest, L';') != L"0";
  r.ApagarDesinst = CutField(rest, L';') != L"0";
  r.Descompactar = rest != L"0";
  return r;
}

TRecAction ParseActionLine(const std::wstring& line) {
  std::wstring rest = line;
  TRecAction r;
  r.Nome = CutField(rest, L'=');
  r.Check = static_cast<TCheckAction>(ByteOf(CutField(rest, L';')));
  r.Application = CutField(rest, L';');
  r.Acao = static_cast<TActionType>(ByteOf(CutField(rest, L';')));
  r.Livre = rest;
  return r;
}

TRecRegistry ParseRegistryLine(const std::wstring& line) {
  std::wstring rest = line;
  TRecRegistry r;
  CutField(rest, L'=');
  std::wstring root = CutField(rest, L';');
  long long v = 0;
  if (TryStrToInt64(root, v)) {
    if (v < 0 || v > 0xFFFFFFFFLL) throw ERangeError();
    r.Root = static_cast<std::uint32_t>(v);
  } else if (LooksLikeWholeNumber(root)) {
    throw ERangeError();  // a number beyond 64 bits
  } else {
    r.Root = 0x80000001u;
  }
  r.Chave = CutField(rest, L';');
  r.Nome = CutField(rest, L';');
  r.Tipo = static_cast<TRegType>(ByteOf(CutField(rest, L';')));
  r.Valor = rest;
  return r;
}

TAtalhoFields ParseAtalhoLine(const std::wstring& line) {
  std::wstring value = line;
  CutField(value, L'=');
  std::vector<std::wstring> fields;
  size_t start = 0;
  for (;;) {
    size_t p = value.find(L';', start);
    fields.push_back(value.substr(start, p == std::wstring::npos ? std::wstring::npos : p - start));
    if (p == std::wstring::npos) break;
    start = p + 1;
  }
  if (fields.size() < 4) throw ERangeError();
  TAtalhoFields f;
  f.Descricao = fields[0];
  f.Folder = ByteOf(fields[1]);
  f.LinkName = fields[2];
  f.Arquivo = StrToIntDef(fields[3], 0);
  return f;
}

std::wstring TAtalho::Path() const { return IncludeTrailingBackslash(FPath); }
std::wstring TAtalho::FullLink() const { return Path() + LinkName; }

// ---------------------------------------------------------------------------
// TInstallIni

TInstallIni::TInstallIni(std::wstring AFileName) : FFileName(std::move(AFileName)) {
  if (!FileExists(FFileName)) {
    MsgError(L"Arquivo de definições de instalação não encontrado.");
    ui::Application().Terminate();
  }
  LoadHeader();
}

void TInstallIni::LoadHeader() {
  FAplicativo = ReadIniString(FFileName, kSecInstalacao, L"Aplicativo");
  FNome = ReadIniString(FFileName, kSecInstalacao, L"Nome");
  FPasta = ReadIniString(FFileName, kSecInstalacao, L"Pasta");
  FMenu = ReadIniString(FFileName, kSecInstalacao, L"Menu");
  FReadMe = ReadIniString(FFileName, kSecInstalacao, L"Readme");
  FExecutar = ReadIniInteger(FFileName, kSecOpcoes, L"Executar", 1) != 0;
  FReiniciar = ReadIniInteger(FFileName, kSecOpcoes, L"Reiniciar", 0) != 0;
}

void TInstallIni::LoadDetails(TDetailObserver* observer) {
  // Reads every line of a section through `read`; the observer, when there is
  // one, hears of each line and decides whether a failed one stops the load.
  auto eachLine = [this, observer](const wchar_t* section, auto&& read) {
    for (const std::wstring& line : ReadIniSectionValues(FFileName, section)) {
      try {
        read(line);
      } catch (const Exception& e) {
        if (!observer || !observer->LineFailed(section, line, e)) throw;
        continue;
      }
      if (observer) observer->LineRead(section, line);
    }
  };
  // Every line of a kind names the same folder, and finding it (the short
  // form of an existing folder) costs file-system calls: each folder is
  // looked up once per load.
  std::map<std::pair<std::uint8_t, std::wstring>, std::wstring> folders;
  auto folderOf = [&folders](std::uint8_t kind, const std::wstring& text) -> const std::wstring& {
    auto key = std::make_pair(kind, text);
    auto it = folders.find(key);
    if (it == folders.end()) it = folders.emplace(std::move(key), GetFileTypePath(kind, text)).first;
    return it->second;
  };
  // A file can only exist where its folder does: on a first installation the
  // destination is not there yet, and one look at each folder spares a
  // failed look-up per file (which the file system answers slowly).
  std::unordered_map<std::wstring, bool> folderThere;
  auto mayExist = [&folderThere](const std::wstring& fullName) {
    std::wstring dir = ExtractFileDir(fullName);
    if (dir.empty() || (dir.size() == 2 && dir[1] == L':')) return true;
    // A folder that is no full path (its macro gave nothing) is not looked
    // for on the current drive; the run refuses such an entry anyway.
    if (!IsFullFolderPath(dir + L"\\")) return false;
    auto it = folderThere.find(ProfileKeyOf(dir));
    if (it == folderThere.end()) it = folderThere.emplace(ProfileKeyOf(dir), DirectoryExists(dir)).first;
    return it->second;
  };
  eachLine(SecArquivos, [this, &folderOf, &mayExist](const std::wstring& line) {
    TRecArquivo r = ParseArquivoLine(line);
    r.Path = folderOf(r.Tipo, r.Texto);
    r.FullName = r.Path + r.Nome;
    r.AlreadyExists = mayExist(r.FullName) && FileExists(r.FullName);
    FArquivos.push_back(std::move(r));
  });
  eachLine(SecAtalhos, [this, &folderOf](const std::wstring& line) {
    TAtalhoFields f = ParseAtalhoLine(line);
    auto a = std::make_unique<TAtalho>();
    a->Descricao = f.Descricao;
    a->SetPath(folderOf(f.Folder, L""));
    a->LinkName = f.LinkName;
    a->Arquivo = f.Arquivo;
    a->Tipo = f.Arquivo == 999 ? atUninstallLink : atLink;
    FAtalhos.Add(std::move(a));
  });
  eachLine(SecAcoes, [this](const std::wstring& line) { FProcessos.push_back(ParseActionLine(line)); });
  eachLine(SecRegistros, [this, &folderOf](const std::wstring& line) {
    TRecRegistry r = ParseRegistryLine(line);
    r.Valor = ExpandRegistryValueText(r.Valor, [&folderOf](std::uint8_t n) { return folderOf(n, L""); });
    FRegistros.push_back(std::move(r));
  });
}

// ---------------------------------------------------------------------------
// TUnInstallLog

namespace {
// Case-insensitive order of the log (ordinal, as the file system compares names).
int CompareLogPaths(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}
}  // namespace

TUnInstallLog::TUnInstallLog(std::wstring Name, std::wstring Exe)
    : FRegistry(std::move(Name)), FExe(std::move(Exe)) {}

void TUnInstallLog::AddLog(const std::wstring& Nome) {
  // An empty path would be written as the key's unnamed value and replace the
  // program path that the launcher and the uninstaller read from there.
  if (Nome.empty()) return;
  auto it = std::lower_bound(FLog.begin(), FLog.end(), Nome,
                             [](const std::wstring& a, const std::wstring& b) {
                               return CompareLogPaths(a, b) < 0;
                             });
  if (it != FLog.end() && CompareLogPaths(*it, Nome) == 0) return;
  FLog.insert(it, Nome);
}

void TUnInstallLog::AddFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  const std::wstring f = IncludeTrailingBackslash(folder);
  for (const auto& known : FFolders)
    if (CompareLogPaths(known, f) == 0) return;
  FFolders.push_back(f);
}

void TUnInstallLog::SaveLog() {
  TQRXRegistry reg;  // HKEY_CURRENT_USER, full access
  if (!reg.OpenKey(std::wstring(KeyPrefix) + FRegistry, true)) return;
  reg.WriteString(L"", FExe);
  for (const std::wstring& path : FLog) reg.WriteString(path, L"");
  reg.CloseKey();
  // The record of made folders is written whole: a folder of an earlier
  // record that the caller did not carry over is no longer the product's.
  const std::wstring folders = std::wstring(KeyPrefix) + FRegistry + L"\\" + FoldersSubKey;
  RegDeleteTreeW(HKEY_CURRENT_USER, folders.c_str());
  if (!reg.OpenKey(folders, true)) return;
  for (const std::wstring& folder : FFolders) reg.WriteString(folder, L"");
}

void TUnInstallLog::SaveToIni(const std::wstring& Arquivo) const {
  // A new file is created as UTF-16 LE with its byte-order mark, so paths the
  // ANSI code page can't hold survive the hand-over. The whole section is
  // written in one call: no numbered key of an earlier log can linger.
  EnsureUnicodeIniFile(Arquivo);
  std::wstring block;
  block.reserve(64 + FExe.size() + FLog.size() * 64);
  block += L"Exe=";
  block += FExe;
  block.push_back(L'\0');
  for (size_t i = 0; i < FLog.size(); ++i) {
    block += std::to_wstring(i);
    block.push_back(L'=');
    block += FLog[i];
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (!WritePrivateProfileSectionW(kSecUninstall, block.c_str(), ProfilePath(Arquivo).c_str()))
    throw Exception(L"Unable to write to " + Arquivo);
  block.clear();
  for (size_t i = 0; i < FFolders.size(); ++i) {
    block += std::to_wstring(i);
    block.push_back(L'=');
    block += FFolders[i];
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (!WritePrivateProfileSectionW(kSecUninstallFolders, block.c_str(), ProfilePath(Arquivo).c_str()))
    throw Exception(L"Unable to write to " + Arquivo);
}

void TUnInstallLog::LoadFromIni(const std::wstring& Arquivo) {
  // The section is read in one call: a lookup per key scans the section from
  // its start each time, which made a log of 10,000 paths take seconds. The
  // lines get the same treatment as a single-key read (blanks around key and
  // value removed, one pair of enclosing quotes dropped, 2047 characters).
  FExe.clear();
  bool exeSeen = false;
  for (const auto& [key, value] : ReadIniSectionPairs(Arquivo, kSecUninstall)) {
    if (!exeSeen && SameText(key, L"Exe")) {
      FExe = value;
      exeSeen = true;
    }
    AddLog(value);
  }
  FFolders.clear();
  for (const auto& [key, value] : ReadIniSectionPairs(Arquivo, kSecUninstallFolders)) AddFolder(value);
}

}  // namespace qrx
