/*
 * Turns the installer's command line into a role and a set of switches, and back into text for the
 * elevated copy. SplitCommandLine cuts the raw text into arguments. ParseInstallerCommand
 * separates the leading folder arguments from the switches and checks the folders with
 * IsInstallerTempFolder and IsFullFolderPath. ParseSwitch reads each switch. ElevatedParameters
 * and SwitchesText write quoted text that SplitCommandLine reads back unchanged.
 */
#include "support/CommandLine.h"

#include <cwctype>

#include "support/Strings.h"

namespace qrx {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0, n = line.size();
  // Codes 0 to 32 count as blanks, so tabs and other control characters separate arguments; a NUL
  // ends the whole line.
  auto blank = [](wchar_t c) { return c <= L' '; };
  for (;;) {
    // Skip blanks and empty quote pairs between arguments.
    for (;;) {
      while (i < n && line[i] != L'\0' && blank(line[i])) ++i;
      // An empty pair here yields no argument: `a "" b` gives a and b, never an empty middle
      // argument.
      if (i + 1 < n && line[i] == L'"' && line[i + 1] == L'"') {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= n || line[i] == L'\0') break;
    std::wstring arg;
    bool quoted = false;
    // Quotes only switch blank-keeping on and off, so they may sit mid-argument: `/DIR="C:\Program
    // Files\Q"` gives /DIR=C:\Program Files\Q.
    while (i < n && line[i] != L'\0' && (quoted || !blank(line[i]))) {
      if (line[i] == L'"') {
        quoted = !quoted;
      } else {
        arg.push_back(line[i]);
      }
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::wstring> CommandLineArguments(std::wstring_view commandLine) {
  std::vector<std::wstring> args = SplitCommandLine(commandLine);
  // An empty or all-blank line gives an empty list.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::wstring ElevatedParameters(const std::wstring& tempFolder, const std::wstring& previousFolder,
                                const std::wstring& switches) {
  // The quotes keep folders with blanks whole, and a backslash before the closing quote stays
  // ordinary for SplitCommandLine.
  std::wstring text = L"\"" + tempFolder + L"\" \"" + previousFolder + L"\"";
  if (!switches.empty()) text += L" " + switches;
  return text;
}

bool IsFullFolderPath(const std::wstring& path) {
  auto isSep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // A letter, a colon and a separator: "C:\" passes, but "C:" and "1:\" do not.
  if (path.size() >= 3 && path[1] == L':' && isSep(path[2]))
    return (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
  // \\server\share: a server name, a separator, a share name.
  if (path.size() < 5 || !isSep(path[0]) || !isSep(path[1]) || isSep(path[2])) return false;
  // For \\s\x the search from index 2 finds the separator at 3, and index 4 holds x, so a share
  // name follows.
  size_t shareStart = path.find_first_of(L"\\/", 2);
  return shareStart != std::wstring::npos && shareStart + 1 < path.size() && !isSep(path[shareStart + 1]);
}

bool IsInstallerTempFolder(const std::wstring& path) {
  static constexpr std::wstring_view kPrefix = L"QRXInst_";
  constexpr size_t kGuid = 36;
  if (!IsFullFolderPath(path) || path.back() != L'\\') return false;
  if (path.find(L'/') != std::wstring::npos || path.find(L"\\..\\") != std::wstring::npos) return false;
  const size_t nameLength = kPrefix.size() + kGuid;
  // The name is 44 characters (8 of prefix, 36 of GUID) between backslashes: for
  // C:\QRXInst_<guid>\, which is 48 long, the backslash before it is at 48 - 46 = 2.
  if (path.size() < nameLength + 2 || path[path.size() - nameLength - 2] != L'\\') return false;
  std::wstring_view name(path.data() + path.size() - nameLength - 1, nameLength);
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::wstring_view guid = name.substr(kPrefix.size());
  // Hyphens at 8, 13, 18 and 23 and hexadecimal digits of either case elsewhere; the prefix must
  // match case exactly.
  for (size_t i = 0; i < kGuid; ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? guid[i] != L'-' : !std::iswxdigit(guid[i])) return false;
  }
  return true;
}

TInstallerSwitches& RunSwitches() {
  // Built on the first call; every later call returns the same object, which callers change
  // through the reference.
  static TInstallerSwitches switches;
  return switches;
}

bool IsSwitchArgument(const std::wstring& arg) { return !arg.empty() && (arg[0] == L'/' || arg[0] == L'-'); }

namespace {

// A start-menu folder below the user's programs menu: relative, without a
// step up or a drive.
bool IsMenuFolderName(const std::wstring& group) {
  // An empty name passes, so /GROUP= with nothing after it is accepted.
  if (group.empty()) return true;
  if (group[0] == L'\\' || group[0] == L'/' || group.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  // Looping while start <= size also checks the part after a trailing separator; trimming means "
  // .. " still counts as a step up.
  while (start <= group.size()) {
    size_t end = group.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = group.size();
    std::wstring part = Trim(group.substr(start, end - start));
    if (part == L".." || part == L".") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ParseSwitch(const std::wstring& arg, TInstallerSwitches& s, std::wstring& error) {
  if (!IsSwitchArgument(arg)) {
    error = L"O argumento \"" + arg + L"\" não é uma opção válida.";
    return false;
  }
  // The name up to the first '=' is upper-cased and the value keeps its case, so -dir=C:\Q reads
  // as DIR with C:\Q.
  const std::wstring body = arg.substr(1);
  const size_t eq = body.find(L'=');
  const std::wstring name = UpperCase(body.substr(0, eq));
  const bool hasValue = eq != std::wstring::npos;
  const std::wstring value = hasValue ? body.substr(eq + 1) : std::wstring();
  // Any '=' part is refused, even an empty one as in /SILENT=; a repeated switch just sets the
  // flag again.
  auto flag = [&](bool& field) {
    if (hasValue) {
      error = L"A opção " + arg + L" não aceita valor.";
      return false;
    }
    field = true;
    return true;
  };
  if (name == L"SILENT") return flag(s.Silent);
  if (name == L"VERYSILENT") return flag(s.VerySilent);
  if (name == L"SUPPRESSMSGBOXES") return flag(s.SuppressMsgBoxes);
  if (name == L"NORESTART") return flag(s.NoRestart);
  if (name == L"?" || name == L"HELP") return flag(s.Help);
  if (name == L"LOG") {
    // /LOG alone leaves LogFile empty; /LOG= with only blanks is refused, and other values are
    // kept untrimmed.
    if (hasValue && Trim(value).empty()) {
      error = L"A opção /LOG= precisa do nome do arquivo de registro.";
      return false;
    }
    s.Log = true;
    s.LogFile = value;
    return true;
  }
  if (name == L"DIR") {
    if (!IsFullFolderPath(value)) {
      error = L"A pasta destino \"" + value + L"\" não é um caminho completo." + L"\r\n\r\n" +
              L"Informe a pasta com a letra da unidade (por exemplo /DIR=\"C:\\Quarix\\Sistema\") "
              L"ou com o caminho de rede (\\\\servidor\\compartilhamento\\pasta).";
      return false;
    }
    // Characters no folder name can hold (a ':' only after the drive letter).
    const size_t bad = value.find_first_of(L"<>\"|?*", 0);
    // Searching from index 2 skips the drive colon, so "C:\a:b" is refused at index 4.
    const size_t colon = value.find(L':', 2);
    bool control = false;
    for (wchar_t c : value) control |= c < 32;
    if (bad != std::wstring::npos || colon != std::wstring::npos || control) {
      error = L"A pasta destino \"" + value + L"\" não é um caminho válido: um nome de pasta não pode conter os "
              L"caracteres < > : \" | ? * nem caracteres de controle.";
      return false;
    }
    s.HasDir = true;
    s.Dir = value;
    return true;
  }
  if (name == L"GROUP") {
    if (!hasValue || !IsMenuFolderName(value)) {
      error = L"A pasta do menu iniciar \"" + value + L"\" não é válida: informe um nome de pasta do menu, "
              L"sem unidade e sem \"..\".";
      return false;
    }
    s.HasGroup = true;
    s.Group = value;
    return true;
  }
  error = L"A opção " + arg + L" não é conhecida.";
  return false;
}

std::wstring SwitchesText(const TInstallerSwitches& s) {
  std::wstring text;
  // Parts are joined by single blanks in a fixed order; Help is never written out.
  auto add = [&](const std::wstring& part) {
    if (!text.empty()) text += L" ";
    text += part;
  };
  if (s.Silent) add(L"/SILENT");
  if (s.VerySilent) add(L"/VERYSILENT");
  if (s.SuppressMsgBoxes) add(L"/SUPPRESSMSGBOXES");
  if (s.NoRestart) add(L"/NORESTART");
  if (s.HasDir) add(L"/DIR=\"" + s.Dir + L"\"");
  if (s.HasGroup) add(L"/GROUP=\"" + s.Group + L"\"");
  // A value in quotes such as /DIR="C:\Q\" is read back by SplitCommandLine with its trailing
  // backslash.
  if (s.Log) add(s.LogFile.empty() ? std::wstring(L"/LOG") : L"/LOG=\"" + s.LogFile + L"\"");
  return text;
}

TInstallerCommand ParseInstallerCommand(const std::vector<std::wstring>& args) {
  TInstallerCommand command;
  std::vector<std::wstring> plain;
  std::wstring firstError;
  // Every switch is read even after a failure, so Switches holds the whole line; the first switch
  // error wins over any position error.
  for (const auto& arg : args) {
    if (!IsSwitchArgument(arg)) {
      plain.push_back(arg);
      continue;
    }
    std::wstring error;
    if (!ParseSwitch(arg, command.Switches, error) && firstError.empty()) firstError = error;
  }
  // The two folders come first and only from the launcher: the private
  // temp folder, then an empty or full earlier folder.
  size_t folders = 0;
  while (folders < args.size() && folders < 2 && !IsSwitchArgument(args[folders])) ++folders;
  // A plain argument after the leading ones is stray: for /SILENT x it is x, for T P Q it is Q.
  // Otherwise the first leading argument must be the temp folder, and a second one a full path.
  if (plain.size() > folders) {
    const std::wstring& stray = plain[folders];
    if (firstError.empty()) firstError = L"O argumento \"" + stray + L"\" não é uma opção válida.";
  } else if (folders >= 1 && !IsInstallerTempFolder(args[0])) {
    if (firstError.empty()) firstError = L"O argumento \"" + args[0] + L"\" não é uma opção válida.";
  } else if (folders == 2 && !IsFullFolderPath(args[1])) {
    if (firstError.empty()) firstError = L"O argumento \"" + args[1] + L"\" não é uma opção válida.";
  }
  if (!firstError.empty()) {
    command.Role = TInstallerCommand::TRole::Invalid;
    command.Error = firstError;
    return command;
  }
  // With a single leading folder, PreviousFolder stays empty.
  if (folders == 0) {
    command.Role = TInstallerCommand::TRole::Launcher;
  } else {
    command.Role = TInstallerCommand::TRole::Elevated;
    command.TempFolder = args[0];
    command.PreviousFolder = folders > 1 ? args[1] : std::wstring();
  }
  return command;
}

std::wstring InstallerHelpText() {
  return L"Opções de linha de comando (com / ou -, maiúsculas ou minúsculas):\r\n"
         L"\r\n"
         L"/SILENT   só a janela de progresso aparece, sem perguntas\r\n"
         L"/VERYSILENT   nenhuma janela aparece\r\n"
         L"/SUPPRESSMSGBOXES   cada pergunta recebe a resposta padrão\r\n"
         L"/DIR=\"pasta\"   pasta de instalação (caminho completo)\r\n"
         L"/GROUP=\"pasta\"   pasta do menu iniciar\r\n"
         L"/NORESTART   não reinicia o computador (código 3010)\r\n"
         L"/LOG   registro em %TEMP%\\<produto> <data-hora>.log\r\n"
         L"/LOG=\"arquivo\"   registro no arquivo indicado\r\n"
         L"/? ou /HELP   esta janela\r\n"
         L"\r\n"
         L"Códigos de saída:\r\n"
         L"0   instalado\r\n"
         L"3010   instalado, reinício necessário\r\n"
         L"1602   cancelado pelo usuário\r\n"
         L"1603   falhou e foi desfeito\r\n"
         L"1618   outra instalação do mesmo produto está em andamento\r\n"
         L"1639   linha de comando inválida";
}

}  // namespace qrx
