// Malformed definitions by the thousand: a valid Install.ini is mutated from
// a seed (flipped bytes, cut files, odd lengths, other encodings, huge lines
// and numbers, tens of thousands of entries, path tricks, unterminated
// macros, repeated keys and sections) and given to the package builder's
// check and to the installer's own reader. Neither may crash or hang; the
// check always reaches a verdict whose findings name their section and key;
// the reader either reads the file or stops with its range error, and the
// check reports an error for every file that stops the reader; nothing is
// written anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ArchiveTestUtil.h"
#include "Hostile.h"
#include "PackBuilder.h"
#include "PackCheck.h"
#include "PackRun.h"
#include "archive/SevenZip.h"
#include "definition/InstallConsts.h"
#include "support/Handles.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"

namespace qrx {
namespace {

using hostile::TRandom;
using pack::TFinding;
using test::ScratchFolder;

// The valid product the mutations start from (Windows-1252).
const char* const kValidIni =
    "[Instala\xE7\xE3o]\r\n"
    "Nome=Produto Hostil\r\n"
    "Aplicativo=App.exe\r\n"
    "Pasta=Quarix\\Hostil\r\n"
    "Menu=Produto Hostil\r\n"
    "Readme=LeiaMe.txt\r\n"
    "[Op\xE7\xF5" "es]\r\n"
    "Executar=1\r\n"
    "Reiniciar=0\r\n"
    "[Arquivos]\r\n"
    "App.exe=1;;1;1;0\r\n"
    "LeiaMe.txt=1;;1;1;0\r\n"
    "Dados.zip=9;[INSTALLPATH]\\Dados;1;1;1\r\n"
    "[Atalhos]\r\n"
    "1=Produto Hostil;7;Produto Hostil.lnk;0\r\n"
    "2=Desinstalar;7;Desinstalar.lnk;999\r\n"
    "[A\xE7\xF5" "es]\r\n"
    "Aviso=1;App.exe;1;Bem-vindo; boa sorte\r\n"
    "[Registros]\r\n"
    "1=$80000001;Software\\Quarix\\Hostil;Pasta;0;%1%\r\n"
    "2=$80000001;Software\\Quarix\\Hostil;Marca;3;0A0B\r\n";

const std::vector<std::string> kSections = {"[Instala\xE7\xE3o]", "[Op\xE7\xF5" "es]", "[Arquivos]", "[Atalhos]",
                                            "[A\xE7\xF5" "es]", "[Registros]"};

// Lines that try the readers' edges: paths out of the folder, absolute, UNC
// and device names, macros without an end, numbers beyond every range, lines
// without '=' or fields.
const std::vector<std::string> kHostileLines = {
    "..\\..\\Windows\\evil.dll=1;;1;1;0",
    "C:\\Windows\\System32\\evil.dll=3;;1;1;0",
    "\\\\servidor\\partilha\\x.dll=1;;1;1;0",
    "/etc/passwd=1;;1;1;0",
    "CON=1;;1;1;0",
    "NUL.txt=1;;1;1;0",
    "COM1=3;;1;1;0",
    "LPT1.dll=1;;1;1;0",
    "App.exe:fluxo=1;;1;1;0",
    "x.dll=9;[INSTALLPATH;1;1;0",
    "x.dll=9;[;1;1;0",
    "x.dll=9;]][[;1;1;0",
    "x.dll=9;[------------------INSTALLPATH]\\..\\..;1;1;0",
    "x.dll=9;\\\\srv\\share\\[TEMP];1;1;0",
    "x.dll=9;[PATH][PATH][PATH][PATH];1;1;0",
    "x.dll=9;[HOSTIL_NAO_DEFINIDA];1;1;0",
    "x.dll=99999999999999999999999999;;1;1;0",
    "x.dll=-1;;1;1;0",
    "x.dll=$;;;;",
    "x.dll=0x;;;;",
    "x.dll=",
    "1=Atalho;7;..\\..\\fora.lnk;0",
    "2=;;;",
    "3=a;99999999999999999999;b;-1",
    "4=a;7;CON.lnk;999",
    "5=;;;;;;;;;;;;;;;;;;;;",
    "6=a;7;b;2147483648",
    "7=a;7;b;$FFFFFFFF",
    "8=sem campos",
    "Acao=4;ISIBINSTALLED;0;..\\..\\x.exe",
    "Acao=0;;0;\"",
    "Acao=0;;0;\"C:\\Program Files\\x.exe",
    "Acao=99999999999;x;-5;y",
    "Acao=4;;1;",
    "1=HKLM;Software;x;0;%1%",
    "1=HKCU;Software;x;0;%1%",
    "1=$FFFFFFFFFFFFFFFFFFFF;a;b;0;c",
    "1=-1;a;b;0;c",
    "1=99999999999999999999999999999;a;b;0;c",
    "1=0x80000002;a;b;3;0",
    "1=2147483650;;;1;99999999999999999999",
    "1=$80000001;a;b;2;%%%%%",
    "1=$80000001;a;b;0;%1",
    "1=$80000001;a;b;0;%999%",
    "1=$80000001;a;b;0;%-1%",
    "1=$80000001;a;b;3;GGGG",
    "1=$80000001;a;b;3;ABC",
    "=valor sem chave",
    "chave sem valor",
    "[",
    "[]",
    "[Instala\xE7\xE3o",
    ";coment\xE1rio=1;;1;1;0",
    "Nome=\"\"",
    "Nome='x",
    "Nome=\"aspas\" no meio\"",
    "Executar=$FFFFFFFFFFFFFFFFFFFF",
    "Reiniciar=-0x10",
    "Readme=..\\..\\..\\Windows\\win.ini",
    "Readme=C:\\Windows\\win.ini",
    "Aplicativo=\\\\srv\\x.exe",
    "Pasta=..\\..\\..",
    "Menu=C:\\",
};

// Product files beside Install.ini: the program (this test program, which
// has a version resource), the read-me and an archive to unpack.
void MakeProduct(const ScratchFolder& dir) {
  CopyFileW(ModuleFileName().c_str(), (dir / L"App.exe").c_str(), FALSE);
  test::WriteText(dir / L"LeiaMe.txt", "Leia-me\r\n");
  auto zip = test::MakeStoredZip({{"modelos/recibo.txt", "recibo"}});
  WriteFileBytes(dir / L"Dados.zip", zip.data(), zip.size());
}

// Byte offset just after the header line of a section (or the end).
size_t AfterSection(const std::string& text, const std::string& header) {
  size_t p = text.find(header);
  if (p == std::string::npos) return text.size();
  size_t eol = text.find('\n', p);
  return eol == std::string::npos ? text.size() : eol + 1;
}

// Lines of a section of the valid definition, to repeat or to multiply.
std::string ManyEntries(TRandom& r, size_t count) {
  std::string out;
  out.reserve(count * 48);
  const size_t kind = r.Below(4);
  for (size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    switch (kind) {
      case 0: out += "arquivo" + n + ".dat=1;;1;1;0\r\n"; break;
      case 1: out += n + "=Atalho " + n + ";7;Atalho " + n + ".lnk;0\r\n"; break;
      case 2: out += "Acao " + n + "=1;App.exe;1;Mensagem " + n + "\r\n"; break;
      default: out += n + "=$80000001;Software\\Quarix\\Hostil;V" + n + ";0;%1%\\" + n + "\r\n"; break;
    }
  }
  return kSections[2 + kind] + "\r\n" + out;
}

std::string HugeNumber(TRandom& r) {
  static const std::vector<std::string> numbers = {
      "99999999999999999999999999999999", "-99999999999999999999", "$FFFFFFFFFFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFFF",
      "-9223372036854775808", "9223372036854775807", "18446744073709551616", "4294967295", "4294967296", "-1", "$",
      "0x", "+", "--1", "1e9", "0.5", " 1 "};
  return r.Pick(numbers);
}

// One mutated definition, made from the seed alone. Returns the bytes of
// the file; `note` says what was done (for the failure message).
std::string MutatedDefinition(std::uint64_t seed, std::string& note) {
  TRandom r(seed);
  std::string text = kValidIni;
  const size_t rounds = 1 + r.Below(4);
  for (size_t round = 0; round < rounds; ++round) {
    switch (r.Below(12)) {
      case 0: {  // flipped bytes
        size_t n = 1 + r.Below(8);
        for (size_t i = 0; i < n && !text.empty(); ++i) text[r.Below(text.size())] ^= static_cast<char>(1 + r.Below(255));
        note += "flip;";
        break;
      }
      case 1:  // cut file
        text.resize(r.Below(text.size() + 1));
        note += "cut;";
        break;
      case 2: {  // odd length: a few stray bytes at the end
        size_t n = 1 + r.Below(7);
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(r.Byte()));
        note += "odd;";
        break;
      }
      case 3:
      case 4: {  // a hostile line in some section
        std::string line = r.Pick(kHostileLines) + "\r\n";
        text.insert(AfterSection(text, r.Pick(kSections)), line);
        note += "line;";
        break;
      }
      case 5: {  // huge line
        std::string value(1000 + r.Below(100000), static_cast<char>('a' + r.Below(26)));
        if (r.OneIn(2))
          for (size_t i = 0; i < value.size(); i += 1 + r.Below(40)) value[i] = ";[]%\\"[r.Below(5)];
        text.insert(AfterSection(text, r.Pick(kSections)), "Longa" + std::to_string(r.Below(3)) + "=" + value + "\r\n");
        note += "huge-line;";
        break;
      }
      case 6: {  // a number of any field made huge or odd
        size_t p = text.find_first_of("0123456789$", r.Below(text.size() + 1));
        if (p != std::string::npos) {
          size_t q = text.find_first_of(";\r\n", p);
          text.replace(p, (q == std::string::npos ? text.size() : q) - p, HugeNumber(r));
        }
        note += "number;";
        break;
      }
      case 7:  // tens of thousands of entries (rare: they are slow to write)
        if (r.OneIn(6)) {
          text += ManyEntries(r, 10000 + r.Below(25000));
          note += "many;";
        }
        break;
      case 8: {  // a repeated key, with its own value or the same
        size_t start = AfterSection(text, r.Pick(kSections));
        size_t eol = text.find('\n', start);
        if (eol != std::string::npos) {
          std::string line = text.substr(start, eol + 1 - start);
          if (r.OneIn(2) && line.find('=') != std::string::npos) line.insert(line.find('=') + 1, "9;");
          text.insert(eol + 1, line);
        }
        note += "repeat-key;";
        break;
      }
      case 9: {  // a repeated section
        std::string header = r.Pick(kSections);
        text += header + "\r\n" + r.Pick(kHostileLines) + "\r\n";
        note += "repeat-section;";
        break;
      }
      case 10: {  // separators and line ends changed
        char from = "=;\r\n["[r.Below(5)];
        char to = ",=;\n\r\0"[r.Below(6)];
        for (char& c : text)
          if (c == from && r.OneIn(3)) c = to;
        note += "separators;";
        break;
      }
      default:  // a zero byte somewhere
        if (!text.empty()) text.insert(r.Below(text.size()), 1, '\0');
        note += "zero;";
        break;
    }
  }
  // Another encoding now and then.
  switch (r.Below(10)) {
    case 0:
      note += "utf8;";
      return WideToUtf8(AnsiToWide(text));
    case 1:
      note += "utf8-bom;";
      return "\xEF\xBB\xBF" + WideToUtf8(AnsiToWide(text));
    case 2:
    case 3: {
      note += "utf16;";
      std::wstring w = (r.OneIn(4) ? L"" : L"\xFEFF") + AnsiToWide(text);
      return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
    }
    case 4: {
      note += "utf16be;";
      std::wstring w = L"\xFEFF" + AnsiToWide(text);
      std::string b(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
      for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
      if (r.OneIn(2)) b.pop_back();  // and an odd length
      return b;
    }
    default:
      return text;
  }
}

// What the installer's reader makes of the file: true when it reads it,
// false when it stops with its range error; any other end is a fault.
bool InstallerReads(const std::wstring& ini, const std::wstring& destination, std::string& fault) {
  SetInstallPathProvider([destination] { return destination; });
  SetProgramMenuPathProvider([destination] { return destination + L"Menu"; });
  bool read = false;
  try {
    TInstallIni def(ini);
    def.LoadDetails();
    read = true;
  } catch (const ERangeError&) {
  } catch (const Exception& e) {
    fault = "the reader raised " + WideToUtf8(e.Message());
  } catch (const std::exception& e) {
    fault = std::string("the reader raised ") + e.what();
  }
  SetInstallPathProvider(nullptr);
  SetProgramMenuPathProvider(nullptr);
  return read;
}

std::string Describe(const std::vector<TFinding>& findings) {
  std::wstring all;
  for (size_t i = 0; i < findings.size() && i < 20; ++i) all += pack::FormatFinding(L"Install.ini", findings[i]) + L"\n";
  return WideToUtf8(all);
}

class HostileDefinition : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!archive::CurrentLibrary()) pack::LoadEmbeddedArchiveLibrary();
  }
};

// Seeds that once found a fault, kept as fixed cases.
const std::vector<std::uint64_t> kFixedDefinitionSeeds = {};

TEST_F(HostileDefinition, CheckAndReaderGiveAVerdictForEveryMutation) {
  ScratchFolder dir;
  MakeProduct(dir);
  ScratchFolder destination;  // stands for the folder the user chooses: must stay empty
  const std::wstring ini = dir / L"Install.ini";
  test::WriteText(ini, kValidIni);
  const std::vector<std::wstring> productFiles = test::ListTree(dir.Path());
  hostile::TWatchdog dog(120);
  size_t refused = 0, clean = 0;
  for (std::uint64_t seed : hostile::Seeds(kFixedDefinitionSeeds, 1, 220)) {
    std::string note;
    std::string bytes = MutatedDefinition(seed, note);
    std::string label = "definition seed " + std::to_string(seed) + " (" + note + ")";
    SCOPED_TRACE(label);
    hostile::TCase watch(dog, label);
    WriteFileBytes(ini, bytes.data(), bytes.size());

    std::vector<TFinding> findings;
    try {
      findings = pack::CheckProduct(dir.Path());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the check raised instead of reporting: " << e.what();
      continue;
    }
    for (const auto& f : findings) {
      EXPECT_FALSE(f.Reason.empty()) << Describe(findings);
      // A finding about a line names its section; one about a key names it too.
      if (!f.Key.empty()) {
        EXPECT_FALSE(f.Section.empty()) << Describe(findings);
      }
    }
    std::string fault;
    bool read = InstallerReads(ini, ExcludeTrailingBackslash(destination / L"Produto"), fault);
    EXPECT_TRUE(fault.empty()) << fault;
    // A file the installer stops at is never passed by the check.
    if (!read && fault.empty()) {
      EXPECT_TRUE(pack::HasErrors(findings)) << Describe(findings);
    }
    refused += pack::HasErrors(findings) ? 1 : 0;
    clean += findings.empty() ? 1 : 0;
    // Reading writes nothing.
    EXPECT_EQ(test::ListTree(dir.Path()), productFiles);
    EXPECT_TRUE(test::ListTree(destination.Path()).empty());
    if (HasFailure()) break;  // one seed's report is enough to work from
  }
  std::printf("definitions: %zu refused, %zu without a finding\n", refused, clean);
}


const std::vector<std::uint64_t> kFixedPackSeeds = {};

// The kit's QRXPack.exe as a maker starts it: whatever the file holds, it
// ends with 0 or 1, prints at most 100 findings (one line each, naming the
// file, the severity and, for a line, its section and key) and then its
// count lines.
TEST_F(HostileDefinition, PackerProgramEndsWithAVerdictAndAtMostAHundredFindings) {
  ScratchFolder dir, logs;
  MakeProduct(dir);
  const std::wstring ini = dir / L"Install.ini";
  hostile::TWatchdog dog(120);
  std::vector<std::uint64_t> seeds = hostile::Seeds(kFixedPackSeeds, 5001, 10);
  if (!std::getenv("QRX_HOSTILE_SEED")) seeds.push_back(0);  // 0: thirty thousand broken lines
  for (std::uint64_t seed : seeds) {
    std::string note;
    std::string bytes;
    if (seed == 0) {
      std::string missing;
      for (int i = 0; i < 30000; ++i) missing += "falta" + std::to_string(i) + ".dll=1;;1;1;0\r\n";
      bytes = kValidIni;
      bytes.insert(AfterSection(bytes, "[Arquivos]"), missing);
      note = "30000 missing files";
    } else {
      bytes = MutatedDefinition(seed, note);
    }
    std::string label = "QRXPack --check, seed " + std::to_string(seed) + " (" + note + ")";
    SCOPED_TRACE(label);
    hostile::TCase watch(dog, label);
    WriteFileBytes(ini, bytes.data(), bytes.size());
    // No limit of its own: the watchdog ends a hang, naming the seed.
    test::TRun run = test::RunPack(L"--check \"" + ExcludeTrailingBackslash(dir.Path()) + L"\"", logs.Path(), INFINITE);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.output.substr(0, 4000);
    size_t findings = 0, counts = 0;
    size_t start = 0;
    while (start < run.output.size()) {
      size_t end = run.output.find('\n', start);
      if (end == std::string::npos) end = run.output.size();
      std::string line = run.output.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line.find("Install.ini: error: ") != std::string::npos ||
          line.find("Install.ini: warning: ") != std::string::npos) {
        ++findings;
        EXPECT_EQ(counts, 0u) << "a finding after the count lines: " << line;
      } else {
        ++counts;
        EXPECT_TRUE(line.rfind("QRXPack: ", 0) == 0 &&
                    (line.find(" error(s), ") != std::string::npos || line.find(" more finding(s) not shown") != std::string::npos))
            << line;
      }
    }
    EXPECT_LE(findings, 100u);
    EXPECT_GE(counts, 1u) << run.output.substr(0, 4000);
    if (seed == 0) {
      EXPECT_EQ(findings, 100u);
      EXPECT_THAT(run.output, ::testing::HasSubstr("QRXPack: 29900 more finding(s) not shown"));
      EXPECT_THAT(run.output, ::testing::HasSubstr("QRXPack: 30000 error(s), 0 warning(s)"));
    }
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace qrx
