// Damaged and hostile zip packages by the thousand through the package
// reader (our 7-Zip client) and the extraction worker: central directories,
// local headers, member data and end records damaged from a seed, and stored
// names that try to leave the destination. Nothing may crash or hang, and
// nothing may be written outside the destination folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "Hostile.h"
#include "archive/QRXZip.h"
#include "archive/SevenZip.h"
#include "support/Exceptions.h"
#include "support/QRXUtil.h"
#include "support/Strings.h"
#include "ui/Controls.h"
#include "ui/Forms.h"

namespace qrx {
namespace {

using hostile::TRandom;
using test::ScratchFolder;

const wchar_t* kPassword = L"Hx7#q2";

// Names that would leave the destination, or name a device, a stream or
// nothing at all, or are longer or deeper than a path may be. `mark` is a
// name of this run's own, so that anything written beside the destination
// or in a drive's root can be looked for.
std::vector<std::string> HostileNames(const std::string& mark) {
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "pasta" + std::to_string(i) + "/";
  return {"../" + mark,
          "..\\" + mark,
          "../../" + mark,
          "sub/../../" + mark,
          "a/b/../../../" + mark,
          "ok/.../" + mark,
          "ok/.. /" + mark,
          "C:/" + mark,
          "c:" + mark,
          "C:\\" + mark,
          "\\\\srv\\share\\" + mark,
          "//srv/share/" + mark,
          "/" + mark,
          "\\" + mark,
          "CON",
          "aux.txt",
          "sub/NUL",
          "COM1.txt",
          "LPT1",
          "x.txt:fluxo",
          "x.txt::$DATA",
          "....",
          ".",
          "",
          "/",
          "a//b.txt",
          "x.",
          "x ",
          "ctl\x01\x1f.txt",
          "wild*?.txt",
          "pipe|<>\".txt",
          std::string(300, 'n') + ".txt",
          deep + "fundo.txt",
          "dup.txt",
          "dup.txt",
          "DUP.TXT"};
}

// Where the local headers, the central directory and the end record of a
// zip begin (by their signatures).
struct TLayout {
  std::vector<size_t> Local, Central;
  size_t End = std::string::npos;
};

TLayout LayoutOf(const std::vector<std::uint8_t>& z) {
  TLayout l;
  for (size_t i = 0; i + 4 <= z.size(); ++i) {
    if (z[i] != 'P' || z[i + 1] != 'K') continue;
    if (z[i + 2] == 3 && z[i + 3] == 4) l.Local.push_back(i);
    if (z[i + 2] == 1 && z[i + 3] == 2) l.Central.push_back(i);
    if (z[i + 2] == 5 && z[i + 3] == 6) l.End = i;
  }
  return l;
}

void Put32(std::vector<std::uint8_t>& z, size_t at, std::uint32_t v) {
  for (int k = 0; k < 4 && at + k < z.size(); ++k) z[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void Put16(std::vector<std::uint8_t>& z, size_t at, std::uint16_t v) {
  for (int k = 0; k < 2 && at + k < z.size(); ++k) z[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Values that break a size, an offset, a count or a name length.
std::uint32_t OddValue(TRandom& r, size_t fileSize) {
  const std::uint32_t values[] = {0u, 1u, 0xFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<std::uint32_t>(fileSize),
                                  static_cast<std::uint32_t>(fileSize + 1), static_cast<std::uint32_t>(r.Below(1u << 30))};
  return values[r.Below(8)];
}

// Damages one structure of the zip (a field of it set to an odd value, or
// bytes in it flipped), or cuts the file.
std::string Damage(TRandom& r, std::vector<std::uint8_t>& z) {
  const TLayout l = LayoutOf(z);
  auto flip = [&](size_t from, size_t to) {
    if (from >= to || to > z.size()) return;
    size_t n = 1 + r.Below(6);
    for (size_t i = 0; i < n; ++i) z[from + r.Below(to - from)] ^= static_cast<std::uint8_t>(1 + r.Below(255));
  };
  switch (r.Below(9)) {
    case 0:  // central directory: one field of one entry
      if (!l.Central.empty()) {
        size_t e = r.Pick(l.Central);
        const size_t fields[] = {10, 16, 20, 24, 28, 30, 32, 34, 42};  // method, crc, sizes, name/extra/comment lengths, disk, offset
        size_t f = fields[r.Below(9)];
        if (f >= 28 && f <= 34) Put16(z, e + f, static_cast<std::uint16_t>(OddValue(r, z.size())));
        else Put32(z, e + f, OddValue(r, z.size()));
        return "central field " + std::to_string(f);
      }
      return "none";
    case 1:  // central directory: bytes
      if (!l.Central.empty()) flip(l.Central.front(), l.End == std::string::npos ? z.size() : l.End);
      return "central bytes";
    case 2:  // local header: one field
      if (!l.Local.empty()) {
        size_t e = r.Pick(l.Local);
        const size_t fields[] = {6, 8, 14, 18, 22, 26, 28};  // flags, method, crc, sizes, name and extra lengths
        size_t f = fields[r.Below(7)];
        if (f == 6 || f == 8 || f >= 26) Put16(z, e + f, static_cast<std::uint16_t>(OddValue(r, z.size())));
        else Put32(z, e + f, OddValue(r, z.size()));
        return "local field " + std::to_string(f);
      }
      return "none";
    case 3:
    case 4:  // member data
      if (l.Local.size() >= 1) {
        size_t from = l.Local[r.Below(l.Local.size())] + 30;
        size_t to = l.Central.empty() ? z.size() : l.Central.front();
        flip(from, to);
      }
      return "data";
    case 5:  // end record: counts, sizes, offset, comment length
      if (l.End != std::string::npos) {
        const size_t fields[] = {4, 6, 8, 10, 12, 16, 20};
        size_t f = fields[r.Below(7)];
        if (f == 12 || f == 16) Put32(z, l.End + f, OddValue(r, z.size()));
        else Put16(z, l.End + f, static_cast<std::uint16_t>(OddValue(r, z.size())));
        return "end field " + std::to_string(f);
      }
      return "none";
    case 6:  // cut
      z.resize(r.Below(z.size() + 1));
      return "cut";
    case 7:  // a second end record, or one without its directory
      if (l.End != std::string::npos) {
        std::vector<std::uint8_t> tail(z.begin() + static_cast<std::ptrdiff_t>(l.End), z.end());
        if (r.OneIn(2)) z.insert(z.end(), tail.begin(), tail.end());
        else z.erase(z.begin() + static_cast<std::ptrdiff_t>(l.Central.empty() ? l.End : l.Central.front()),
                     z.begin() + static_cast<std::ptrdiff_t>(l.End));
      }
      return "end record";
    default:  // anywhere
      flip(0, z.size());
      return "anywhere";
  }
}

class HostilePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = EmbeddedArchiveLibrary();
    WriteFileBytes(box_.Prog() + L"7z.dll", bytes.data(), bytes.size());
    EnsureArchiveLibrary();
    mark_ = "qrx_hostile_" + WideToUtf8(NewGuidText()).substr(0, 8) + ".txt";
    // A package as the packer makes it: deflated and encrypted members.
    std::wstring src = test::MakeFolder(dir_ / L"src");
    test::MakeFolder(src + L"sub");
    test::WriteText(src + L"Install.ini", "[Instala\xE7\xE3o]\r\nNome=Hostil\r\n");
    std::string noise;
    for (unsigned i = 0; i < 40000; ++i) noise += static_cast<char>((i * 7919u) % 251u);
    test::WriteText(src + L"sub\\a.bin", noise);
    test::WriteText(src + L"b.txt", std::string(5000, 'b'));
    std::wstring zip = dir_ / L"pacote.zip";
    archive::CreateZip(*archive::CurrentLibrary(), zip,
                       {{src + L"Install.ini", L"Install.ini"}, {src + L"sub\\a.bin", L"sub\\a.bin"},
                        {src + L"b.txt", L"b.txt"}},
                       kPassword);
    package_ = ReadFileBytes(zip);
  }

  // The places outside the destination where an escaping name would land.
  std::vector<std::wstring> Marks(const ScratchFolder& box) const {
    std::wstring m = Utf8ToWide(mark_);
    return {box / m, GetSpecialFolder(sfTemp) + m, L"C:\\" + m, dir_ / m};
  }

  test::ProvisioningSandbox box_;
  ScratchFolder dir_;
  std::string mark_;
  std::vector<std::uint8_t> package_;
  ui::TForm form_;
  ui::TLabel status_{&form_};
};

// Seeds that once found a fault, kept as fixed cases.
const std::vector<std::uint64_t> kFixedPackageSeeds = {};

TEST_F(HostilePackage, DamagedOrHostileZipsNeverCrashHangOrWriteOutsideTheDestination) {
  const std::vector<std::string> names = HostileNames(mark_);
  hostile::TWatchdog dog(120);
  size_t extracted = 0, refused = 0;
  for (std::uint64_t seed : hostile::Seeds(kFixedPackageSeeds, 1, 140)) {
    TRandom r(seed);
    std::vector<std::uint8_t> zip;
    std::wstring password;
    std::string note;
    switch (r.Below(3)) {
      case 0:  // the real kind of package, damaged
        zip = package_;
        password = kPassword;
        note = "package;";
        break;
      case 1: {  // stored members under hostile names
        std::vector<std::pair<std::string, std::string>> members = {{"first.txt", "fine"}};
        size_t n = 1 + r.Below(3);
        for (size_t i = 0; i < n; ++i) members.push_back({r.Pick(names), "pwned"});
        zip = test::MakeStoredZip(members);
        note = "names:" + members[1].first.substr(0, 40) + ";";
        break;
      }
      default:  // stored members, damaged
        zip = test::MakeStoredZip({{"a.txt", "alfa"}, {"sub/b.txt", std::string(3000, 'b')}, {"c/", ""}});
        note = "stored;";
        break;
    }
    const size_t damages = note.rfind("names", 0) == 0 && r.OneIn(2) ? 0 : 1 + r.Below(3);
    for (size_t i = 0; i < damages; ++i) note += Damage(r, zip) + ";";
    std::string label = "package seed " + std::to_string(seed) + " (" + note + ")";
    SCOPED_TRACE(label);
    hostile::TCase watch(dog, label);

    ScratchFolder box;
    std::wstring file = box / L"p.zip";
    WriteFileBytes(file, zip.data(), zip.size());
    std::wstring dest = test::MakeFolder(box / L"dest");
    // The reader alone, then the whole extraction.
    try {
      archive::ZipReader reader(archive::CurrentLibrary(), file);
      reader.SetPassword(password);
      reader.ListItems();
    } catch (const Exception&) {
    }
    bool ok = false;
    try {
      ok = ExtractArchive(file, dest, password, {}, {}, {}, &status_, nullptr, nullptr, false);
    } catch (const Exception&) {
    }
    (ok ? extracted : refused) += 1;
    DeleteFileW(file.c_str());
    for (const auto& f : test::ListTree(box.Path()))
      EXPECT_TRUE(StartsText(L"dest\\", f)) << "written outside the destination: " << WideToUtf8(f);
    for (const auto& m : Marks(box)) EXPECT_FALSE(FileExists(m)) << WideToUtf8(m);
    if (HasFailure()) break;
  }
  std::printf("packages: %zu extracted, %zu refused\n", extracted, refused);
}

}  // namespace
}  // namespace qrx
