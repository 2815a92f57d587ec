// Plain functions behind the certificate fields: CPF/CNPJ check digits, the
// serial number text and the reader of the alternative-name extension.
#include <gtest/gtest.h>

#include <vector>

#include "certificates/AltNames.h"
#include "certificates/QRXBrasil.h"
#include "certificates/QRXCertificados.h"

namespace qrx {
namespace {

// Each row gives the input text, whether a CNPJ and a CPF are allowed, the expected result and the
// expected text after the call. The valid numbers follow the usual check digits. For 529982247 the
// weights 10 down to 2 sum to 295, and 295 mod 11 = 9 gives 11 - 9 = 2. With that 2 appended, the
// weights 11 down to 2 sum to 347, and 347 mod 11 = 6 gives 5, hence "-25".
TEST(FormatCPFCNPJ, ChecksDigitsAndFormats) {
  // cnpj and cpf say which kinds of number the call may accept; a number of the other kind is
  // refused even when its digits are right.
  struct Case {
    const wchar_t* in;
    bool cnpj, cpf;
    bool valid;
    const wchar_t* out;  // text afterwards
  } cases[] = {
      {L"52998224725", true, true, true, L"529.982.247-25"},
      {L"529.982.247-25", false, true, true, L"529.982.247-25"},
      {L" 529 982 247 / 25 ", true, true, true, L"529.982.247-25"},
      {L"52998224724", true, true, false, L"52998224724"},   // wrong second digit
      {L"52998224735", true, true, false, L"52998224735"},   // wrong first digit
      {L"5299822472a5", true, true, false, L"5299822472a5"}, // a letter anywhere
      {L"52998224725", true, false, false, L"52998224725"},  // CPF not allowed
      {L"11222333000181", true, true, true, L"11.222.333/0001-81"},
      {L"11.222.333/0001-81", true, false, true, L"11.222.333/0001-81"},
      {L"11222333000182", true, true, false, L"11222333000182"},
      {L"11222333000191", true, true, false, L"11222333000191"},
      {L"11222333000181", false, true, false, L"11222333000181"},  // 14 digits are never a CPF
      {L"11144477735", true, true, true, L"111.444.777-35"},
      {L"00000000000", true, true, true, L"000.000.000-00"},       // remainder 0 gives digit 0
      {L"1122233300018", true, true, false, L"1122233300018"},     // 13 digits
      {L"", true, true, false, L""},
      {L"X", true, true, false, L"X"},
  };
  // Every failing row expects the text untouched, so the function rewrites the string only after
  // the digits check out.
  for (const auto& c : cases) {
    std::wstring text = c.in;
    // The text is passed by reference, so the same variable is checked afterwards. Spaces, dots,
    // dashes and slashes in the input are dropped before the digit count is taken, as the
    // spaced-out row shows.
    EXPECT_EQ(FormatCPFCNPJ(text, c.cnpj, c.cpf), c.valid) << c.in;
    // For the CNPJ 11222333000181, the weights 5,4,3,2,9,8,7,6,5,4,3,2 sum to 102, and 102 mod 11
    // = 3 gives 8. The next weights sum to 120, and 120 mod 11 = 10 gives 1, hence "-81".
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Serial bytes are read least significant first and printed reversed.
TEST(SerialNumber, MostSignificantByteFirst) {
  const std::uint8_t twoBytes[] = {0x01, 0xAB};
  // {0x01, 0xAB} turns into "AB" then "01". Each byte takes exactly two uppercase hex digits.
  EXPECT_EQ(SerialBytesToText(twoBytes, 2), L"AB01");
  const std::uint8_t withZero[] = {0x0f, 0x00, 0x7a};
  // A zero byte stays as "00", and 0x0f keeps its leading zero as "0F", so the text length is
  // always twice the byte count.
  EXPECT_EQ(SerialBytesToText(withZero, 3), L"7A000F");
  EXPECT_EQ(SerialBytesToText(nullptr, 0), L"");
  // A missing certificate context gives the empty text rather than an error.
  EXPECT_EQ(TCertificados::GetSerialNumber(nullptr), L"");
}

// DER helpers for building extensions.
std::vector<std::uint8_t> Tlv(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
  // The tag byte comes first, then the length, then the content.
  std::vector<std::uint8_t> out{tag};
  // Lengths below 128 fit the single-byte short form.
  if (content.size() < 128) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    // 0x82 announces two big-endian length bytes, so 200 bytes of content are written as 82 00 C8.
    // Content of 65536 bytes or more would not fit this helper.
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(content.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(content.size()));
  }
  // The content is appended as given, so nested Tlv calls build nested DER.
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
// Plain concatenation of already-encoded elements, used to put several entries inside one
// sequence.
std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The bytes of s without a terminator. A string built with an explicit length keeps embedded zero
// bytes.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// 2.16.76.1.3.x
std::vector<std::uint8_t> IcpOid(std::uint8_t x) { return Tlv(0x06, {0x60, 0x4C, 0x01, 0x03, x}); }
// The OID comes first, then an explicit [0] wrapper holding an octet string with the value. This
// is the layout the reader must accept; the malformed cases below remove or unwrap each part.
std::vector<std::uint8_t> OtherName(std::uint8_t x, const std::string& value) {
  return Tlv(0xA0, Cat({IcpOid(x), Tlv(0xA0, Tlv(0x04, Bytes(value)))}));
}
// Context tag 1, primitive, as an e-mail entry of an alternative name. The reader must step over
// it.
std::vector<std::uint8_t> Email(const std::string& s) { return Tlv(0x81, Bytes(s)); }

// A parse failure maps to a marker that no real number can equal, so "malformed" and "nothing
// found" stay distinguishable in the expectations.
std::wstring NumberOf(const std::vector<std::uint8_t>& ext) {
  auto names = ReadOtherNames(ext.data(), ext.size());
  if (!names) return L"<malformed>";
  return CPFCNPJFromOtherNames(*names);
}

// The rows fix the choice rules. A CNPJ beats a CPF wherever it appears, and only the first CNPJ
// counts. A CNPJ value too short to use lets a CPF take over. A zero byte ends the value. Entries
// of other OIDs are ignored.
TEST(AltNames, FindsTheHoldersNumber) {
  // The CPF entry carries eight characters before the number and eleven after. The reader takes
  // the eleven characters that follow the first eight, as the "ends before the CPF" row shows.
  const std::string person = "01011980" "52998224725" "00000000000";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> ext;
    const wchar_t* number;
  } cases[] = {
      {"CNPJ", Tlv(0x30, OtherName(3, "11222333000181")), L"11222333000181"},
      {"CPF after an e-mail", Tlv(0x30, Cat({Email("a@b.c"), OtherName(1, person)})), L"52998224725"},
      {"CNPJ wins over an earlier CPF", Tlv(0x30, Cat({OtherName(1, person), OtherName(3, "11222333000181")})),
       L"11222333000181"},
      {"first CNPJ entry only", Tlv(0x30, Cat({OtherName(3, "11222333000181"), OtherName(3, "99999999999999")})),
       L"11222333000181"},
      {"a one-character CNPJ gives way to the CPF", Tlv(0x30, Cat({OtherName(3, ""), OtherName(1, person)})),
       L"52998224725"},
      {"value stops at a zero byte", Tlv(0x30, OtherName(3, std::string("1122\0" "2333000181", 15))), L"1122"},
      {"CPF data that ends before the CPF", Tlv(0x30, OtherName(1, "01011980")), L""},
      {"other oids only", Tlv(0x30, Cat({OtherName(2, "RESPONSAVEL"), Email("x@y.z")})), L""},
      {"empty sequence", Tlv(0x30, {}), L""},
      {"long-form lengths", Tlv(0x30, Cat({Tlv(0x82, Bytes(std::string(200, 'h'))), OtherName(3, "11222333000181")})),
       L"11222333000181"},
  };
  // The row label is streamed into the failure message so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(NumberOf(c.ext), c.number) << c.what;
}

// The last entry is a CPF value exactly eight plus eleven characters long, so the good extension
// also checks the boundary with nothing after the number.
TEST(AltNames, RefusesMalformedBytesWithoutReadingPastThem) {
  const auto good = Tlv(0x30, Cat({Email("a@b.c"), OtherName(3, "11222333000181"), OtherName(1, "0101198052998224725")}));
  // Every truncation of a good extension is refused: the reader never looks
  // past the size it was given (the bytes beyond are still in the vector).
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(ReadOtherNames(good.data(), n).has_value()) << "truncated to " << n;
  // Only the full size is accepted, which shows every earlier refusal came from the length checks
  // and not from the bytes themselves.
  EXPECT_TRUE(ReadOtherNames(good.data(), good.size()).has_value());

  // Each bad row breaks one rule: the outer tag, trailing data, nested lengths, the length forms
  // DER forbids or that overflow, the structure of the entry, the OID encoding, or a multi-byte
  // tag number.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> ext;
  } bad[] = {
      {"not a sequence", Tlv(0x31, OtherName(3, "11222333000181"))},
      {"trailing bytes", Cat({Tlv(0x30, OtherName(3, "11222333000181")), {0x00}})},
      {"inner length beyond the outer one", {0x30, 0x04, 0xA0, 0x7F, 0x06, 0x01}},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
      {"length of five bytes", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"huge length", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"other name without oid", Tlv(0x30, Tlv(0xA0, Tlv(0xA0, Tlv(0x04, Bytes("1")))))},
      {"other name without value", Tlv(0x30, Tlv(0xA0, IcpOid(3)))},
      {"value not explicit", Tlv(0x30, Tlv(0xA0, Cat({IcpOid(3), Tlv(0x04, Bytes("11222333000181"))})))},
      {"oid with an unfinished arc", Tlv(0x30, Tlv(0xA0, Cat({Tlv(0x06, {0x60, 0x84}), Tlv(0xA0, Tlv(0x04, {}))})))},
      {"empty oid", Tlv(0x30, Tlv(0xA0, Cat({Tlv(0x06, {}), Tlv(0xA0, Tlv(0x04, {}))})))},
      {"high tag number", {0x30, 0x03, 0x1F, 0x01, 0x00}},
  };
  // A refusal is reported as an empty optional rather than an exception.
  for (const auto& c : bad) EXPECT_FALSE(ReadOtherNames(c.ext.data(), c.ext.size()).has_value()) << c.what;
  // A null pointer with size zero is refused like any other input too short to hold a sequence.
  EXPECT_FALSE(ReadOtherNames(nullptr, 0).has_value());
}

// The library choice depends on a Windows version code passed as a small number.
TEST(CertFuncs, LibraryChoiceByWindowsVersion) {
  // Codes: 7 Windows XP, 8 Server 2003, 9 Vista, 13 Windows 10.
  EXPECT_EQ(TCertFuncs::DefCryptoFor(8), cryCAPI);
  // Codes 8 and below get CryptoAPI, 9 and above get CNG, and the unknown code 0 falls back to
  // CryptoAPI.
  EXPECT_EQ(TCertFuncs::DefCryptoFor(9), cryCNG);
  EXPECT_EQ(TCertFuncs::DefCryptoFor(0), cryCAPI);
  // compat says whether a requested library may run on that version.
  struct Case {
    TCryptoLib lib;
    unsigned char version;
    bool compat;
  } cases[] = {{cryAuto, 7, true},  {cryCAPI, 7, true},  {cryCNG, 7, false}, {cryCNG, 8, false},
               {cryCNG, 9, true},   {cryCAPI, 13, true}, {cryAuto, 13, true}, {static_cast<TCryptoLib>(3), 13, false}};
  // CNG is refused on codes 7 and 8 and allowed from 9. CryptoAPI and automatic choice are allowed
  // everywhere checked. An out-of-range library value 3 is refused.
  for (const auto& c : cases)
    EXPECT_EQ(TCertFuncs::IsCryptoCompatFor(c.lib, c.version), c.compat) << c.lib << " on " << int(c.version);
  // The unknown kind prints as "?".
  EXPECT_STREQ(CertTypeText(ctDesconhecido), L"?");
  EXPECT_STREQ(CertTypeText(ctA1), L"A1");
  EXPECT_STREQ(CertTypeText(ctA3), L"A3");
}

}  // namespace
}  // namespace qrx
