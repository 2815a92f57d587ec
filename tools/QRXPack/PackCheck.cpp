/*
 * Checks a product folder's Install.ini before packing and returns findings, each an error or a
 * warning with a section, key and reason. CheckProduct runs one TChecker. The checker stops early
 * when Install.ini is missing or saved in an encoding the installer cannot read. Otherwise it
 * checks section and key names through the profile functions, then loads the definition with
 * TInstallIni while acting as its detail observer; in that role it records every raw line per
 * section and turns rejected lines into errors. The per-section checks then read each parsed
 * record beside the raw line at the same index and test names against one cached listing of the
 * product folder.
 */
#include "PackCheck.h"

#include <windows.h>

#include <map>
#include <unordered_set>

#include "PackBuilder.h"
#include "archive/SevenZip.h"
#include "definition/InstallConsts.h"
#include "support/CommandLine.h"
#include "support/QRXUtil.h"
#include "support/QRXUtilFiles.h"
#include "support/Strings.h"
#include "wizard/InstallEngine.h"

namespace qrx::pack {

namespace {

using TSeverity = TFinding::TSeverity;

constexpr const wchar_t* kSecInstalacao = L"Instalação";
constexpr const wchar_t* kSecOpcoes = L"Opções";

// The predefined root keys by their 32-bit numbers.
const wchar_t* RootKeyName(long long root) {
  // The predefined HKEY handles, read as unsigned 32-bit numbers; 0x80000004 is not in the list,
  // so it counts as no root key.
  switch (root) {
    case 0x80000000LL: return L"HKEY_CLASSES_ROOT";
    case 0x80000001LL: return L"HKEY_CURRENT_USER";
    case 0x80000002LL: return L"HKEY_LOCAL_MACHINE";
    case 0x80000003LL: return L"HKEY_USERS";
    case 0x80000005LL: return L"HKEY_CURRENT_CONFIG";
    default: return nullptr;
  }
}

// A whole number as the definition writes it (decimal, $hex, 0xhex) within
// [low, high]; false for any other text.
bool WholeNumberIn(const std::wstring& text, long long low, long long high, long long& value) {
  // Example: with low 0 and high 9, '$A' parses as 10 and fails the range, while '7' passes.
  return TryStrToInt64(text, value) && value >= low && value <= high;
}

// A key or section name as the profile functions compare it (without regard to case).
std::wstring ProfileName(const std::wstring& name) {
  std::wstring n = name;
  // CharUpperBuffW also maps letters beyond ASCII, so 'opções' and 'OPÇÕES' give the same key.
  if (!n.empty()) CharUpperBuffW(n.data(), static_cast<DWORD>(n.size()));
  return n;
}

// Names that Windows gives to devices in every folder: a file of that name,
// with or without an extension, cannot be created.
bool IsDeviceName(const std::wstring& fileName) {
  // Only the part before the first dot counts, and trailing spaces are dropped, so 'con.txt', 'Con
  // .log' and 'NUL' are all device names.
  std::wstring base = ProfileName(fileName.substr(0, fileName.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* d : devices)
    if (base == d) return true;
  // COM or LPT followed by a single digit; 'COM10' has five characters and does not match.
  return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'0' && base[3] <= L'9';
}

// The meaning of a yes/no word a maker may write where a number is expected:
// 1 yes, 0 no, -1 not such a word.
int YesNoWord(const std::wstring& text) {
  static const wchar_t* const yes[] = {L"TRUE", L"SIM", L"S", L"YES", L"Y", L"VERDADEIRO", L"V", L"ON"};
  static const wchar_t* const no[] = {L"FALSE", L"NÃO", L"NAO", L"N", L"NO", L"FALSO", L"F", L"OFF"};
  // Compares after trimming and uppercasing, so ' sim ' gives 1 and 'Não' gives 0.
  std::wstring t = ProfileName(Trim(text));
  for (const wchar_t* w : yes)
    if (t == w) return 1;
  for (const wchar_t* w : no)
    if (t == w) return 0;
  return -1;
}

// Text before the first '=', or the whole line when there is none; ValueOf gives empty text in
// that case.
std::wstring KeyOf(const std::wstring& line) { return line.substr(0, line.find(L'=')); }
std::wstring ValueOf(const std::wstring& line) {
  size_t eq = line.find(L'=');
  return eq == std::wstring::npos ? std::wstring() : line.substr(eq + 1);
}

// UTF-8 text (with or without its byte-order mark) is read in the ANSI code
// page by the profile functions, so "Instalação" would not be found.
bool LooksLikeUtf8(const std::vector<std::uint8_t>& b) {
  // Accepts only well-formed lead and continuation byte sequences. Any byte of 0x80 or above
  // outside that pattern points to another code page. Pure ASCII returns false because it reads
  // the same in the ANSI code page. Example: 'Instalação' in UTF-8 holds two 2-byte sequences, C3
  // A7 and C3 A3, and returns true.
  bool multiByte = false;
  for (size_t i = 0; i < b.size();) {
    std::uint8_t c = b[i];
    size_t extra = 0;
    if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3;
    else if (c >= 0x80) return false;  // not a lead byte: some single-byte code page
    // A lead byte whose continuation bytes would run past the end of the buffer.
    if (i + extra >= b.size() && extra > 0) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    multiByte |= extra > 0;
    i += extra + 1;
  }
  return multiByte;
}

// Holds all the state of one check run. The order of Run's steps matters: lines_ is filled only
// during LoadDetails, destination_ must be set before then, and Delivers uses archiveItems_, which
// only CheckFiles fills.
class TChecker : public TDetailObserver {
 public:
  explicit TChecker(std::wstring folder) : base_(IncludeTrailingBackslash(folder)), ini_(base_ + L"Install.ini") {}

  std::vector<TFinding> Run();

  // TDetailObserver
  void LineRead(const std::wstring& section, const std::wstring& line) override { lines_[section].push_back(line); }
  // Called for a line the reader could not turn into a record, and makes it an error under that
  // line's key. For [Atalhos] and [Registros] the reason explains the failure in the installer's
  // terms; other sections pass on the reader's message.
  bool LineFailed(const std::wstring& section, const std::wstring& line, const Exception& error) override {
    std::wstring value = ValueOf(line);
    if (section == SecAtalhos)
      Error(section, KeyOf(line), L"'" + value + L"' has " + IntToStr(SplitText(value, L';').size()) +
                                      L" field(s); a shortcut needs four, Descricao;Folder;LinkName;Arquivo "
                                      L"(the installer stops with a range error)");
    else if (section == SecRegistros)
      Error(section, KeyOf(line), L"Root '" + CutFirst(value) +
                                      L"' is not a 32-bit root key number (the installer stops with a range error)");
    else
      Error(section, KeyOf(line), error.Message());
    return true;
  }

 private:
  void Add(TSeverity s, const std::wstring& section, const std::wstring& key, const std::wstring& reason) {
    findings_.push_back({s, section, key, reason});
  }
  void Error(const std::wstring& section, const std::wstring& key, const std::wstring& reason) {
    Add(TSeverity::Error, section, key, reason);
  }
  void Warning(const std::wstring& section, const std::wstring& key, const std::wstring& reason) {
    Add(TSeverity::Warning, section, key, reason);
  }
  // The first ';'-separated field of a value, cut as the reader cuts it.
  static std::wstring CutFirst(std::wstring value) { return CutField(value, L';'); }

  bool CheckEncoding();
  void CheckSections();
  void CheckHeader(const TInstallIni& ini);
  void CheckFiles(const TInstallIni& ini);
  void CheckShortcuts(const TInstallIni& ini);
  void CheckActions(const TInstallIni& ini);
  void CheckRegistry(const TInstallIni& ini);
  void CheckFreeFolderText(const std::wstring& key, const std::wstring& text, const std::wstring& path);
  void CheckRegistryMacros(const std::wstring& key, const std::wstring& text);
  void CheckPackageName(const std::wstring& section, const std::wstring& key, const std::wstring& name,
                        const wchar_t* what);
  bool Delivers(const TInstallIni& ini, const std::wstring& fullName) const;
  // Whether a file of that name (relative) is in the product folder. The
  // folder is listed once: a look-up per entry of a large definition costs
  // more than the whole listing.
  bool InProduct(const std::wstring& name) {
    if (!listed_) {
      for (const auto& f : PackageFiles(base_)) productFiles_.insert(ProfileName(f));
      listed_ = true;
    }
    std::wstring key = ProfileName(name);
    // Names in the definition may use '/', while the listing uses '\'.
    for (wchar_t& c : key)
      if (c == L'/') c = L'\\';
    // Names the cached set does not match are also tested on disk.
    return productFiles_.count(key) > 0 || FileExists(base_ + name);
  }
  // The line behind entry `index` of a section's list.
  std::wstring Line(const wchar_t* section, size_t index) { return lines_[section].at(index); }
  // Its key, its first `count` fields cut as the reader cuts them, and the rest.
  struct TRawLine {
    std::wstring Key;
    std::vector<std::wstring> Fields;
    std::wstring Rest;
  };
  // Example: for the line 'A1=9;[INSTALLPATH];0;1;1' with count 4, Key is 'A1', Fields are '9',
  // '[INSTALLPATH]', '0' and '1', and Rest is '1'. Line uses at(), so an index past the recorded
  // lines throws std::out_of_range.
  TRawLine RawLine(const wchar_t* section, size_t index, int count) {
    TRawLine raw{KeyOf(Line(section, index)), {}, ValueOf(Line(section, index))};
    for (int k = 0; k < count; ++k) raw.Fields.push_back(CutField(raw.Rest, L';'));
    return raw;
  }

  std::wstring base_;
  std::wstring ini_;
  // Set by CheckSections; CheckHeader reports an empty Nome or Pasta only when the section exists,
  // because a missing section is already an error.
  bool haveHeader_ = false;
  std::wstring destination_;  // stands for the folder the user will choose, with '\'
  std::vector<TFinding> findings_;
  // The raw lines of each section in the order the reader delivered them, filled during
  // LoadDetails.
  std::map<std::wstring, std::vector<std::wstring>> lines_;
  // Items of the archive entries, by the entry's index in the file list.
  std::map<size_t, std::vector<archive::ArchiveItem>> archiveItems_;
  bool listed_ = false;
  std::unordered_set<std::wstring> productFiles_;  // relative names, as ProfileName gives them
};

// Tests the byte-order marks first, then zero bytes, then UTF-8 without a mark. Any failure adds
// one error and returns false, and Run then stops. A file with the UTF-16 LE mark passes without
// further tests.
bool TChecker::CheckEncoding() {
  std::vector<std::uint8_t> bytes = ReadFileBytes(ini_);
  const wchar_t* kinds = L"; the installer reads Install.ini in the ANSI code page (Windows-1252) or as UTF-16 LE "
                         L"with a byte-order mark, and would not find [Instalação], [Opções] or [Ações]";
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return true;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    Error(L"", L"", std::wstring(L"the file is saved as UTF-8 with a byte-order mark") + kinds);
    return false;
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    Error(L"", L"", std::wstring(L"the file is saved as UTF-16 big-endian") + kinds);
    return false;
  }
  // A zero byte in a file with no mark is treated as a sign of UTF-16 without its mark.
  for (std::uint8_t b : bytes) {
    if (b == 0) {
      Error(L"", L"", std::wstring(L"the file holds zero bytes (UTF-16 without its byte-order mark?)") + kinds);
      return false;
    }
  }
  if (LooksLikeUtf8(bytes)) {
    Error(L"", L"", std::wstring(L"the file is saved as UTF-8") + kinds);
    return false;
  }
  return true;
}

void TChecker::CheckSections() {
  static const wchar_t* const known[] = {kSecInstalacao, kSecOpcoes, SecArquivos, SecAtalhos, SecAcoes, SecRegistros};
  // 64K characters hold the list of names, each ended by a null. n counts the characters copied,
  // and the loop also stops at an empty name.
  std::vector<wchar_t> buf(1 << 16);
  DWORD n = GetPrivateProfileSectionNamesW(buf.data(), static_cast<DWORD>(buf.size()), ini_.c_str());
  for (const wchar_t* p = buf.data(); p < buf.data() + n && *p; p += wcslen(p) + 1) {
    std::wstring name = p;
    bool isKnown = false;
    for (const wchar_t* k : known) isKnown |= SameText(name, k);
    haveHeader_ |= SameText(name, kSecInstalacao);
    if (!isKnown) Warning(name, L"", L"unknown section; the installer ignores it");
  }
  if (!haveHeader_) Error(kSecInstalacao, L"", L"the section is missing; the product has no name");
  // A repeated section: the profile functions read the first one only.
  std::map<std::wstring, int> sectionCount;
  // Counting by the uppercased name makes '[Opções]' and '[OPÇÕES]' the same section; the error is
  // raised once, at the second occurrence.
  for (const wchar_t* p = buf.data(); p < buf.data() + n && *p; p += wcslen(p) + 1)
    if (++sectionCount[ProfileName(p)] == 2)
      Error(p, L"", L"the section appears more than once; the installer reads the lines of the first one only");
  // Repeated keys: the profile functions give every occurrence the value of the first.
  for (const wchar_t* section : known) {
    struct TSeen {
      std::wstring Key, Value;
      size_t Count = 0;
      bool Differs = false;
    };
    std::map<std::wstring, TSeen> seen;
    std::vector<std::wstring> order;
    for (const auto& [key, value] : ReadIniSectionPairs(ini_, section)) {
      TSeen& s = seen[ProfileName(key)];
      // The first occurrence fixes the spelling and value shown in the report; order keeps the
      // findings in file order rather than map order.
      if (s.Count++ == 0) {
        s.Key = key;
        s.Value = value;
        order.push_back(ProfileName(key));
      } else {
        s.Differs |= value != s.Value;
      }
    }
    for (const auto& name : order) {
      const TSeen& s = seen[name];
      if (s.Count < 2) continue;
      std::wstring times = L"the key appears " + IntToStr(static_cast<long long>(s.Count)) + L" times";
      // Repeats with different values are errors because every line would get the first value;
      // identical repeats are only warnings.
      if (s.Differs)
        Error(section, s.Key, times + L" with different values; the installer reads the first line's value ('" +
                                  s.Value + L"') for every one of them (give each line a key of its own)");
      else
        Warning(section, s.Key, times + L" with the same value; the installer reads each of them");
    }
  }
}

// Reports at most one problem per name, checked in order: unsafe path, device name, missing from
// the folder. InProduct is reached only for a safe path.
void TChecker::CheckPackageName(const std::wstring& section, const std::wstring& key, const std::wstring& name,
                                const wchar_t* what) {
  if (!archive::IsSafeStoredPath(name))
    Error(section, key, std::wstring(what) + L" '" + name +
                            L"' must be a path inside the product folder (no drive, no leading '\\', no '..')");
  else if (IsDeviceName(ExtractFileName(name)))
    Error(section, key, std::wstring(what) + L" '" + name + L"' is a device name of Windows, not a file");
  else if (!InProduct(name))
    Error(section, key, std::wstring(what) + L" '" + name + L"' is not in the product folder");
}

void TChecker::CheckHeader(const TInstallIni& ini) {
  if (haveHeader_ && ini.Nome().empty())
    Error(kSecInstalacao, L"Nome", L"missing or empty; the product needs a name (window titles, the uninstall "
                                   L"entry and the uninstaller use it)");
  if (haveHeader_ && ini.Pasta().empty())
    Warning(kSecInstalacao, L"Pasta", L"empty: the product is installed straight into the program files folder "
                                      L"and the user cannot choose another folder");
  if (!ini.ReadMeFile().empty()) CheckPackageName(kSecInstalacao, L"Readme", ini.ReadMeFile(), L"the read-me");
  // Any other key in [Instalação] is only a warning.
  static const wchar_t* const headerKeys[] = {L"Nome", L"Aplicativo", L"Pasta", L"Menu", L"Readme"};
  for (const auto& key : ReadIniSection(ini_, kSecInstalacao)) {
    bool known = false;
    for (const wchar_t* k : headerKeys) known |= SameText(key, k);
    if (!known) Warning(kSecInstalacao, key, L"unknown key; the installer ignores it");
  }
  for (const auto& key : ReadIniSection(ini_, kSecOpcoes)) {
    if (!SameText(key, L"Executar") && !SameText(key, L"Reiniciar")) {
      Warning(kSecOpcoes, key, L"unknown key; the installer ignores it");
      continue;
    }
    std::wstring text = ReadIniString(ini_, kSecOpcoes, key);
    int value = 0;
    // Empty text and any whole number are accepted as they are.
    if (text.empty() || TryStrToInt(text, value)) continue;
    // Not a number: the installer takes the default, which is what the maker
    // meant only when the text says the same.
    const int byDefault = SameText(key, L"Executar") ? 1 : 0;
    const std::wstring reading = L"'" + text + L"' is not a whole number; the installer takes the default (" +
                                 IntToStr(byDefault) + (byDefault ? L", on)" : L", off)");
    if (YesNoWord(text) == byDefault)
      Warning(kSecOpcoes, key, reading + L", which is what it says; write " + IntToStr(byDefault));
    else
      Error(kSecOpcoes, key, reading + L"; write 1 for on or 0 for off");
  }
}

// text is the raw folder field and path is what the reader made of it. Each bracketed macro is
// checked first, then the resulting path.
void TChecker::CheckFreeFolderText(const std::wstring& key, const std::wstring& text, const std::wstring& path) {
  std::wstring upper = AsciiUpperCase(text);
  for (size_t p = upper.find(L'['); p != std::wstring::npos; p = upper.find(L'[', p + 1)) {
    size_t q = upper.find(L']', p + 1);
    if (q == std::wstring::npos) {
      Error(SecArquivos, key, L"'[' without ']' in '" + text + L"': the installer takes the rest of the text as a "
                                                              L"macro name and puts that folder (mostly none) in its place");
      return;
    }
    std::wstring name = upper.substr(p + 1, q - p - 1);
    // Leading '-' characters are skipped before the name is compared, so '[--INSTALLPATH]' is
    // checked as INSTALLPATH.
    size_t levels = name.find_first_not_of(L'-');
    name = levels == std::wstring::npos ? std::wstring() : name.substr(levels);
    bool known = name == L"IBINSTALLPATH";
    // Entries 1 to 8 of MacroNames and IBINSTALLPATH are the known folder macros; any other name
    // must be an environment variable.
    for (int i = 1; i < 9; ++i) known |= name == MacroNames[i];
    // With no buffer, GetEnvironmentVariableW returns 0 when the variable is not set. The check
    // stops at the first bad macro.
    if (!known && (name.empty() || GetEnvironmentVariableW(name.c_str(), nullptr, 0) == 0)) {
      Error(SecArquivos, key, L"[" + name + L"] is not a folder macro nor an environment variable set on this "
                                            L"machine; the installer would put an empty text in its place");
      return;
    }
  }
  // What is left must name a drive or a share: the installer refuses any
  // other destination.
  if (!IsFullFolderPath(path))
    Error(SecArquivos, key, L"the folder text '" + text + L"' gives '" + path +
                                L"', which is not a full path (drive or network share); the installer refuses it");
}

// Each pair of '%' encloses a folder number, and scanning resumes after the closing '%'. Example:
// 'a%3%b%9%' checks '3', which passes, and '9', which is out of range; 'x%y' reports the single
// '%'.
void TChecker::CheckRegistryMacros(const std::wstring& key, const std::wstring& text) {
  for (size_t p = text.find(L'%'); p != std::wstring::npos;) {
    size_t q = text.find(L'%', p + 1);
    if (q == std::wstring::npos) {
      Error(SecRegistros, key, L"a single '%' in '" + text + L"' is removed by the installer; %n% (n 1 to 8) "
                                                          L"stands for a folder, and a '%' of its own cannot be written");
      return;
    }
    std::wstring n = text.substr(p + 1, q - p - 1);
    long long kind = 0;
    if (!WholeNumberIn(n, 1, 8, kind))
      Error(SecRegistros, key, L"%" + n + L"% is not a folder number (1 to 8); the installer puts an empty text "
                                          L"in its place");
    p = text.find(L'%', q + 1);
  }
}

// True when a delivered file, or any item of an unpacked archive, ends up at fullName. Archive
// items are known only for archives CheckFiles managed to list, so this must run after CheckFiles.
bool TChecker::Delivers(const TInstallIni& ini, const std::wstring& fullName) const {
  const auto& files = ini.Arquivos();
  for (size_t i = 0; i < files.size(); ++i) {
    const TRecArquivo& f = files[i];
    if (f.Tipo == ftUnknown) continue;
    if (!f.Descompactar && SameText(f.FullName, fullName)) return true;
    auto items = archiveItems_.find(i);
    if (f.Descompactar && items != archiveItems_.end())
      for (const auto& item : items->second)
        if (SameText(f.Path + item.Path, fullName)) return true;
  }
  return false;
}

void TChecker::CheckFiles(const TInstallIni& ini) {
  const auto& files = ini.Arquivos();
  for (size_t i = 0; i < files.size(); ++i) {
    const TRecArquivo& f = files[i];
    // The fields are Tipo, the folder text and two flags; Rest holds everything after the fourth
    // field and serves as the third flag.
    const TRawLine raw = RawLine(SecArquivos, i, 4);
    const std::wstring& key = raw.Key;
    const std::wstring& tipoText = raw.Fields[0];
    const std::wstring& texto = raw.Fields[1];
    const std::wstring flags[3] = {raw.Fields[2], raw.Fields[3], raw.Rest};
    static const wchar_t* const flagNames[3] = {L"Sobrescrever", L"ApagarDesinst", L"Descompactar"};

    CheckPackageName(SecArquivos, key, f.Nome, L"the file");
    long long tipo = 0;
    // A bad Tipo skips the rest of the entry's checks.
    if (!WholeNumberIn(tipoText, 0, 9, tipo)) {
      Error(SecArquivos, key, L"Tipo '" + tipoText + L"' is not a destination kind (0 to 9)");
      continue;
    }
    if (tipo == ftFree && Trim(texto).empty())
      Error(SecArquivos, key, L"Tipo 9 needs a folder text in the second field, such as [INSTALLPATH]\\Dados");
    else if (tipo == ftFree)
      CheckFreeFolderText(key, texto, f.Path);
    else if (!texto.empty())
      Warning(SecArquivos, key, L"the folder text '" + texto + L"' is used only with Tipo 9; it is ignored");
    for (int k = 0; k < 3; ++k) {
      // Example: '2' or 'sim' counts as true, as written, and is only a warning. ' 0' or 'não'
      // looks like false but counts as true, so it is an error.
      if (flags[k].empty() || flags[k] == L"0" || flags[k] == L"1") continue;
      const std::wstring reading = std::wstring(flagNames[k]) + L" '" + flags[k] + L"' counts as true; only 0 means false";
      if (Trim(flags[k]) == L"0" || YesNoWord(flags[k]) == 0)
        Error(SecArquivos, key, reading);
      else
        Warning(SecArquivos, key, reading);
    }

    // Only a delivered archive with a safe name that exists in the folder is opened.
    if (tipo == ftUnknown || !f.Descompactar || !archive::IsSafeStoredPath(f.Nome) || !InProduct(f.Nome))
      continue;
    auto lib = archive::CurrentLibrary();
    if (!lib) {
      Warning(SecArquivos, key, L"the archive could not be opened here: no archive library is loaded");
      continue;
    }
    // flags[2] is empty when the line has no fifth field or an empty one.
    std::wstring reason = flags[2].empty() ? L"Descompactar is on (an empty field counts as on)" : L"Descompactar is on";
    try {
      archive::ZipReader reader(lib, base_ + f.Nome);
      reader.ListItems();
      bool unsafe = false;
      for (const auto& item : reader.Items()) {
        if (archive::IsSafeStoredPath(item.Path)) continue;
        unsafe = true;
        Error(SecArquivos, key, L"the archive holds '" + item.Path +
                                    L"', which would be unpacked outside its folder; the installer refuses it");
      }
      // Items are stored before the unsafe check, so Delivers can use them either way.
      archiveItems_[i] = reader.Items();
      if (unsafe) continue;
      // Every item is read as the installer's unpacking reads it (without a
      // password): an encrypted or damaged archive fails here, not on the
      // customer's machine after ten tries.
      std::wstring damage;
      // A structural fault is raised as an Exception, so the catch below reports it the same way
      // as a failed test.
      if (reader.StructureDamaged(&damage)) throw Exception(damage);
      reader.TestAll(nullptr);
    } catch (const Exception& e) {
      const std::wstring why = e.Message();
      const std::wstring lower = LowerCase(why);
      // The wording depends on the library's message: one that mentions a password or encryption
      // gets the password explanation.
      if (lower.find(L"password") != std::wstring::npos || lower.find(L"encrypt") != std::wstring::npos)
        Error(SecArquivos, key, reason + L", but the archive is protected by a password; the installer unpacks "
                                         L"archives without one (" + why + L")");
      else
        Error(SecArquivos, key, reason + L", but the file is not a zip archive the installer can unpack (" + why +
                                    L")");
    }
  }
}

void TChecker::CheckShortcuts(const TInstallIni& ini) {
  const auto& files = ini.Arquivos();
  const auto& links = ini.Atalhos();
  bool usesMenu = false;
  for (int i = 0; i < links.Count(); ++i) {
    const TAtalho& a = links.Items(i);
    const std::wstring key = KeyOf(Line(SecAtalhos, static_cast<size_t>(i)));
    std::vector<std::wstring> fields = SplitText(ValueOf(Line(SecAtalhos, static_cast<size_t>(i))), L';');
    if (fields.size() > 4) Warning(SecAtalhos, key, L"fields after the fourth are ignored");
    long long folder = 0;
    // fields[1] is the Folder kind and fields[3] the Arquivo index into [Arquivos].
    if (!TryStrToInt64(fields[1], folder))
      Error(SecAtalhos, key, L"Folder '" + fields[1] + L"' is not a folder kind (1 to 8)");
    else if (folder < 1 || folder > 8)
      Error(SecAtalhos, key, L"Folder " + fields[1] + L" gives no folder for a shortcut (use 1 to 8)");
    // Shortcuts into the program menu need [Instalação] Menu, which is checked after the loop.
    usesMenu |= folder == ftProgramMenu;
    if (a.LinkName.empty())
      Error(SecAtalhos, key, L"LinkName is empty; the shortcut needs a file name");
    else if (a.LinkName.find_first_of(L"\\/:") != std::wstring::npos)
      Error(SecAtalhos, key, L"LinkName '" + a.LinkName + L"' must be a plain file name, without a folder");
    else if (IsDeviceName(a.LinkName) || a.LinkName.find_first_of(L"<>\"|?*") != std::wstring::npos)
      Error(SecAtalhos, key, L"LinkName '" + a.LinkName + L"' cannot be a file name on Windows");
    else if (!EndsText(L".lnk", a.LinkName))
      Warning(SecAtalhos, key, L"LinkName '" + a.LinkName + L"' does not end with .lnk; Windows shows such a file "
                                                            L"as a plain file, not as a shortcut");
    long long index = 0;
    if (!TryStrToInt64(fields[3], index)) {
      Error(SecAtalhos, key, L"Arquivo '" + fields[3] + L"' is not a file index (0 to " +
                                 IntToStr(static_cast<long long>(files.size()) - 1) + L", or 999 to uninstall)");
      continue;
    }
    // 999 stands for the uninstaller, which no [Arquivos] line delivers, so there is nothing more
    // to check.
    if (index == 999) continue;
    // Example: with three files, indexes 0 to 2 are valid and 3 is an error.
    if (index < 0 || index >= static_cast<long long>(files.size())) {
      Error(SecAtalhos, key, L"Arquivo " + IntToStr(index) + L" is outside [Arquivos], which lists " +
                                 IntToStr(static_cast<long long>(files.size())) + L" file(s), 0 to " +
                                 IntToStr(static_cast<long long>(files.size()) - 1) + L" (999 is the uninstaller)");
      continue;
    }
    const TRecArquivo& target = files[static_cast<size_t>(index)];
    // destination_ is the program folder as the reader resolves it, so a target passes only when
    // its Path matches that folder, ignoring case.
    if (target.Tipo == ftUnknown || target.Descompactar || !SameText(target.Path, destination_))
      Warning(SecAtalhos, key, L"Arquivo " + IntToStr(index) + L" ('" + target.Nome +
                                   L"') is not installed as a file in the destination folder, where the shortcut points");
  }
  if (usesMenu && ini.Menu().empty())
    Warning(kSecInstalacao, L"Menu", L"empty: the shortcuts of folder 7 go straight into the start menu's programs folder");
}

void TChecker::CheckActions(const TInstallIni& ini) {
  const auto& actions = ini.Processos();
  for (size_t i = 0; i < actions.size(); ++i) {
    const TRecAction& a = actions[i];
    const TRawLine raw = RawLine(SecAcoes, i, 3);
    const std::wstring& key = raw.Key;
    const std::wstring& checkText = raw.Fields[0];
    const std::wstring& acaoText = raw.Fields[2];
    long long check = 0, acao = 0;
    // Check and Acao are tested separately, so a bad Check still lets Acao be tested.
    if (!WholeNumberIn(checkText, 0, 4, check))
      Error(SecAcoes, key, L"Check '" + checkText + L"' is not a condition (0 to 4); the action would never run");
    else if (check == ctMacro && AsciiUpperCase(a.Application) != L"ISIBINSTALLED")
      Error(SecAcoes, key, L"the macro '" + a.Application + L"' is unknown (only ISIBINSTALLED is); the installer never "
                                                         L"runs the action");
    else if (check != ctMacro && a.Application.empty())
      Warning(SecAcoes, key, L"the condition names no program or library");
    if (!WholeNumberIn(acaoText, 0, 1, acao)) {
      Error(SecAcoes, key, L"Acao '" + acaoText + L"' is not an action type (0 runs a program, 1 shows a message)");
      continue;
    }
    if (acao == atInfoMessage) {
      if (a.Livre.empty()) Warning(SecAcoes, key, L"the message to show is empty");
      continue;
    }
    std::wstring command = Trim(a.Livre);
    if (command.empty()) {
      Error(SecAcoes, key, L"there is no command line to run");
      continue;
    }
    std::wstring program;
    // A quoted command runs to the closing quote, an unquoted one to the first space. Example:
    // '"Setup Tools\run.exe" /q' gives 'Setup Tools\run.exe', and 'regsvr32 /s x.dll' gives
    // 'regsvr32'.
    if (command.front() == L'"') {
      size_t q = command.find(L'"', 1);
      program = command.substr(1, q == std::wstring::npos ? std::wstring::npos : q - 1);
    } else {
      program = command.substr(0, command.find(L' '));
    }
    // A drive colon or a leading backslash means a full path, which is not looked for in the
    // product folder.
    bool absolute = program.find(L':') != std::wstring::npos || StartsText(L"\\", program);
    if (absolute || InProduct(program) || InProduct(program + L".exe")) continue;
    // A bare name may still be found in Windows' own folders, so it is only a warning; a name with
    // a folder part or an unsafe path is an error.
    if (program.find_first_of(L"\\/") != std::wstring::npos || !archive::IsSafeStoredPath(program))
      Error(SecAcoes, key, L"the program '" + program + L"' is not in the product folder");
    else
      Warning(SecAcoes, key, L"the program '" + program + L"' is not in the product folder; Windows looks for it "
                                                          L"in its own folders");
  }
}

void TChecker::CheckRegistry(const TInstallIni& ini) {
  const auto& regs = ini.Registros();
  for (size_t i = 0; i < regs.size(); ++i) {
    const TRecRegistry& r = regs[i];
    const TRawLine raw = RawLine(SecRegistros, i, 4);
    const std::wstring& key = raw.Key;
    const std::wstring& rootText = raw.Fields[0];
    const std::wstring& tipoText = raw.Fields[3];
    long long root = 0, tipo = 0;
    if (!TryStrToInt64(rootText, root)) {
      // Text that is no number is read as HKEY_CURRENT_USER: right when the
      // text names that key, a different key than written otherwise.
      std::wstring name = ProfileName(Trim(rootText));
      if (name != L"HKCU" && name != L"HKEY_CURRENT_USER")
        Error(SecRegistros, key, L"Root '" + rootText + L"' is not a root key number; the installer writes the value "
                                                        L"under HKEY_CURRENT_USER instead. Write $80000002 for "
                                                        L"HKEY_LOCAL_MACHINE, $80000001 for HKEY_CURRENT_USER");
      else
        Warning(SecRegistros, key, L"Root '" + rootText + L"' is not a number; the installer reads any such text as "
                                                          L"HKEY_CURRENT_USER, which is the key it names");
    } else if (!RootKeyName(root)) {
      Error(SecRegistros, key, L"Root " + rootText + L" is not a registry root key ($80000000 to $80000003, $80000005)");
    } else if (root != 0x80000001LL) {
      Warning(SecRegistros, key, std::wstring(L"values are written with the rights of the user who started the "
                                              L"installer; without administrator rights nothing is written under ") +
                                     RootKeyName(root));
    }
    if (r.Chave.empty()) Warning(SecRegistros, key, L"Chave is empty; the value goes straight under the root key");
    if (!WholeNumberIn(tipoText, 0, 3, tipo)) {
      Error(SecRegistros, key, L"Tipo '" + tipoText + L"' is not a value type (0 text, 1 number, 2 true/false, "
                                                      L"3 binary); the installer would write nothing");
      continue;
    }
    // Only the text after the fourth field is scanned for %n% macros.
    CheckRegistryMacros(key, raw.Rest);
    try {
      // Valor goes through the converter for its type, and any Exception becomes an error with its
      // message; text values (Tipo 0) need no conversion.
      switch (tipo) {
        case rtNumeric: RegistryNumericValue(r.Valor); break;
        case rtBoolean: RegistryBooleanValue(r.Valor); break;
        case rtBinary: HexTextToBytes(r.Valor, r.Nome); break;
        default: break;
      }
    } catch (const Exception& e) {
      Error(SecRegistros, key, e.Message());
    }
  }
}

std::vector<TFinding> TChecker::Run() {
  if (!FileExists(ini_)) {
    Error(L"", L"", L"Install.ini is not at the top of the product folder");
    return findings_;
  }
  if (!CheckEncoding()) return findings_;
  CheckSections();
  TInstallIni ini(ini_);
  // The folders the user will choose: a destination below the program files
  // folder and a start-menu folder, so that macros resolve as on a target.
  std::wstring pasta = ini.Pasta().empty() ? ini.Nome() : ini.Pasta();
  destination_ = IncludeTrailingBackslash(GetSpecialFolder(sfProgramFiles) + pasta);
  std::wstring menu = GetSpecialFolder(sfPrograms) + ini.Menu();
  // The providers make the reader's macros resolve to these folders while LoadDetails runs, and
  // they are cleared right afterwards.
  SetInstallPathProvider([dest = ExcludeTrailingBackslash(destination_)] { return dest; });
  SetProgramMenuPathProvider([menu] { return menu; });
  // Replaces destination_ with the program folder as the reader resolves it, which is the form
  // compared with each record's Path.
  destination_ = GetFileTypePath(ftProgram, L"");
  ini.LoadDetails(this);
  SetInstallPathProvider(nullptr);
  SetProgramMenuPathProvider(nullptr);

  CheckHeader(ini);
  CheckFiles(ini);
  CheckShortcuts(ini);
  CheckActions(ini);
  CheckRegistry(ini);

  if (!ini.Aplicativo().empty()) {
    const std::wstring program = destination_ + ini.Aplicativo();
    if (!Delivers(ini, program)) {
      Warning(kSecInstalacao, L"Aplicativo", L"'" + ini.Aplicativo() + L"' is not installed into the destination "
                                             L"folder by any line of [Arquivos]");
    } else {
      for (const auto& f : ini.Arquivos()) {
        // Only a plain file that exists in the product folder can be read for its version;
        // unpacked items are skipped.
        if (f.Descompactar || !SameText(f.FullName, program) || !InProduct(f.Nome)) continue;
        try {
          // The result is not used; the only question is whether the call throws.
          GetFileVersionText(base_ + f.Nome);
        } catch (const Exception&) {
          Error(kSecInstalacao, L"Aplicativo", L"'" + ini.Aplicativo() + L"' has no version resource; the install "
                                               L"run fails when it registers the product in the program list");
        }
      }
    }
  }
  return findings_;
}

}  // namespace

// A new TChecker for each call, so no state carries over between folders.
std::vector<TFinding> CheckProduct(const std::wstring& productFolder) { return TChecker(productFolder).Run(); }

// Example: a warning for key Executar reads '<iniPath>: warning: [Opções] Executar: <reason>'; an
// empty section or key leaves out its part.
std::wstring FormatFinding(const std::wstring& iniPath, const TFinding& f) {
  std::wstring text = iniPath + (f.Severity == TSeverity::Error ? L": error: " : L": warning: ");
  if (!f.Section.empty()) text += L"[" + f.Section + L"] ";
  if (!f.Key.empty()) text += f.Key + L": ";
  return text + f.Reason;
}

bool HasErrors(const std::vector<TFinding>& findings) {
  for (const auto& f : findings)
    if (f.Severity == TSeverity::Error) return true;
  return false;
}

}  // namespace qrx::pack
