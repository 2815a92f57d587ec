/*
 * Tests the TQRXRegistry wrapper against the live registry. The fixture creates a base key under
 * the current user and deletes its whole parent tree afterwards. Raw values are planted straight
 * through the Windows API to check how typed reads handle wrong types, sizes and absence. A
 * leading backslash opens a path from the root, and a path without one opens relative to the open
 * key. A final test writes under HKEY_LOCAL_MACHINE, so it needs rights to write there.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/QRXRegistry.h"

using namespace qrx;

namespace {
// The path has no leading backslash; it is prefixed with one to open from the root, and
// CurrentPath reports paths in this form.
const wchar_t* kBase = L"Software\\QuarixTests\\Registry";

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reg.OpenKey(std::wstring(L"\\") + kBase, true));
  }
  void TearDown() override {
    // The handle is closed before a separate instance deletes the tree from the root.
    reg.CloseKey();
    TQRXRegistry cleanup;
    cleanup.DeleteKey(L"\\Software\\QuarixTests");
  }
  // Writes through the open key's handle with size in bytes, bypassing the wrapper's typed writers
  // so wrong-typed data can be planted.
  void Raw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(reg.CurrentKey(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  TQRXRegistry reg;
};
}  // namespace

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  reg.WriteString(L"s", L"ação");
  reg.WriteInteger(L"i", -5);
  reg.WriteBool(L"b", true);
  reg.WriteFloat(L"f", 2.5);
  reg.WriteCurrency(L"c", 123456);
  reg.WriteInt64(L"q", -1234567890123LL);
  EXPECT_EQ(reg.ReadString(L"s"), L"ação");
  EXPECT_EQ(reg.ReadInteger(L"i"), -5);
  EXPECT_TRUE(reg.ReadBool(L"b"));
  // A boolean is stored so that it also reads back as the integer 1.
  EXPECT_EQ(reg.ReadInteger(L"b"), 1);
  EXPECT_DOUBLE_EQ(reg.ReadFloat(L"f", 0), 2.5);
  EXPECT_EQ(reg.ReadCurrency(L"c", 0), 123456);
  EXPECT_EQ(reg.ReadInt64(L"q", 0), -1234567890123LL);
  // Int64 values carry their own data type instead of plain binary.
  EXPECT_EQ(reg.GetDataType(L"q"), TRegDataType::rdInt64);
}

TEST_F(RegistryTest, ReadsWithDefaultNeverRaiseOnWrongTypeSizeOrAbsence) {
  DWORD dw = 0xFFFFFFFF;
  std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8}, four[4] = {1, 2, 3, 4};
  const wchar_t text[] = L"12";
  Raw(L"dword", REG_DWORD, &dw, 4);
  Raw(L"bin8", REG_BINARY, eight, 8);
  Raw(L"bin4", REG_BINARY, four, 4);
  Raw(L"sz", REG_SZ, text, sizeof(text));
  // The two bytes are only the terminating NUL, so this value is an empty string.
  Raw(L"empty", REG_SZ, L"", 2);

  // "12" stored as text is not converted to an integer; the default comes back.
  EXPECT_EQ(reg.ReadInteger(L"sz", 7), 7);
  EXPECT_EQ(reg.ReadString(L"dword", L"def"), L"def");
  EXPECT_EQ(reg.ReadString(L"empty", L"def"), L"def");
  EXPECT_EQ(reg.ReadString(L"missing", L"def"), L"def");
  // The four-byte DWORD is widened with sign extension, so all bits set reads as -1.
  EXPECT_EQ(reg.ReadInt64(L"dword", 0), -1);
  // Eight bytes of REG_BINARY are not taken as an Int64, so the default comes back.
  EXPECT_EQ(reg.ReadInt64(L"bin8", 99), 99);
  EXPECT_DOUBLE_EQ(reg.ReadFloat(L"bin4", 1.5), 1.5);
  EXPECT_EQ(reg.ReadCurrency(L"bin4", 3), 3);
  EXPECT_TRUE(reg.ReadBool(L"missing", true));

  // Without a default, a missing value reads as empty, but a value of the wrong type raises.
  EXPECT_EQ(reg.ReadString(L"missing"), L"");
  EXPECT_THROW(reg.ReadString(L"dword"), ERegistryException);
  try {
    reg.ReadInteger(L"sz");
    FAIL();
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), L"Invalid data type for 'sz'");
  }
}

TEST_F(RegistryTest, WriteWithoutOpenKeyRaisesTheSetDataText) {
  // This instance never opened a key, so every write fails with this text.
  TQRXRegistry closed;
  try {
    closed.WriteInt64(L"v", 1);
    FAIL();
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), L"Failed to set data for 'v'");
  }
}

TEST_F(RegistryTest, LeadingBackslashOpensFromRootRelativeFromOpenKey) {
  // No leading backslash, so Child is created under the open base key.
  ASSERT_TRUE(reg.OpenKey(L"Child", true));
  EXPECT_EQ(reg.CurrentPath(), std::wstring(kBase) + L"\\Child");
  reg.WriteString(L"where", L"child");
  ASSERT_TRUE(reg.OpenKey(std::wstring(L"\\") + kBase, false));
  EXPECT_EQ(reg.CurrentPath(), kBase);
  EXPECT_FALSE(reg.ValueExists(L"where"));
  EXPECT_TRUE(reg.KeyExists(L"Child"));
  // With create false, a missing key fails instead of being made.
  EXPECT_FALSE(reg.OpenKey(L"\\Software\\QuarixTests\\NoSuchKey", false));

  TQRXRegistry ro;
  ASSERT_TRUE(ro.OpenKeyReadOnly(std::wstring(L"\\") + kBase + L"\\Child"));
  EXPECT_EQ(ro.ReadString(L"where"), L"child");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, std::wstring(L"\\") + kBase + L"\\Child", L"where"),
            L"child");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, L"\\Software\\QuarixTests\\Nope", L"where"), L"");
}

TEST_F(RegistryTest, DeleteKeyRemovesSubkeysAndListsNames) {
  // Intermediate keys A and B are created along the way, but GetKeyNames lists only the direct
  // child A.
  ASSERT_TRUE(reg.OpenKey(L"A\\B\\C", true));
  reg.WriteInteger(L"x", 1);
  ASSERT_TRUE(reg.OpenKey(std::wstring(L"\\") + kBase, false));
  reg.WriteInteger(L"v1", 1);
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::wstring>{L"A"});
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::wstring>{L"v1"});
  // A is removed together with its subkeys B and C.
  EXPECT_TRUE(reg.DeleteKey(L"A"));
  EXPECT_FALSE(reg.KeyExists(L"A"));
  EXPECT_TRUE(reg.DeleteValue(L"v1"));
  // Deleting a value that is already gone returns false.
  EXPECT_FALSE(reg.DeleteValue(L"v1"));
}

TEST(RegistryViews, ThirtyTwoAndSixtyFourBitViewsAreSeparate) {
  // HKLM\Software is redirected for the 32-bit view; the views see different keys.
  const wchar_t* key = L"\\Software\\QuarixTestsView";
  {
    TQRXRegistry r64(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    r64.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(r64.OpenKey(key, true));
    r64.WriteString(L"view", L"64");
  }
  {
    TQRXRegistry r32;
    r32.SetRootKey(HKEY_LOCAL_MACHINE);
    // If the default view has no such key, there is nothing to compare; if it has one, it must not
    // show the 64-bit value.
    if (r32.OpenKeyReadOnly(key)) {
      EXPECT_NE(r32.ReadString(L"view", L""), L"64");
    }
  }
  // Cleanup goes through the 64-bit view, where the key was written.
  TQRXRegistry r64(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  r64.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(r64.DeleteKey(key));
}
