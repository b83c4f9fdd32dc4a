// The Registry procedures: stored bytes, null versus empty text, whole INI
// values and key lists, failed writes, and the flavours' differences.
#include "common/registry_helpers.h"

#include <gtest/gtest.h>

#include "common/testing/fake_host.h"
#include "platform/dispatch/raise.h"
#include "platform/testsupport/temp_sysroot.h"

namespace common {
namespace {

using dispatch::Variant;

constexpr const char* KEY = "SOFTWARE\\Norvane\\Test";

class RegistryHelpersTest : public testsupport::SysrootTest {
 protected:
  // The key must exist first, since the write helpers open it and do not create it.
  void SetUp() override { ASSERT_EQ(reg.CreateRegKey(HKEY_LOCAL_MACHINE, KEY), ERROR_SUCCESS); }

  // The raw bytes and type of a stored value.
  std::string stored(const char* name, DWORD& type) {
    // Reads through the registry functions directly, so that an error in the helpers cannot hide
    // itself. The first query asks for the size alone, the second fetches that many bytes.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::string bytes(size, '\0');
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    return bytes;
  }
  void store_raw(const char* name, DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Stores exactly the bytes given; a closing NUL is there only if the caller put it in the
    // string.
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::string ini(const char* name) { return (sysroot.path() / name).string(); }

  // Declared before `reg`, which is given its address.
  testing::FakeHost host;
  Registry reg{&host};
};

TEST_F(RegistryHelpersTest, ReadsBackStoredValuesExactly) {
  // The length is spelled out because a string built from the literal alone would stop at the NUL.
  // "abc" and its NUL make 4 bytes.
  store_raw("three", REG_SZ, std::string("abc\0", 4));
  store_raw("empty", REG_SZ, std::string("\0", 1));
  store_raw("expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15));
  store_raw("binary", REG_BINARY, "\x01\x02");
  // The stored NUL stays part of the text, and the expandable value comes back with %SystemRoot%
  // unexpanded.
  EXPECT_EQ(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "three"), Variant(std::string("abc\0", 4)));
  EXPECT_EQ(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "empty"), Variant(std::string("\0", 1)));
  EXPECT_EQ(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "expand"),
            Variant(std::string("%SystemRoot%\\x\0", 15)));
  // A missing value and a missing key both give Empty rather than an error. An empty stored text
  // is different: it comes back as its single NUL.
  EXPECT_TRUE(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "missing").is_empty());
  EXPECT_TRUE(reg.ReadRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", "three").is_empty());

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, REGISTRY_HELPER_ACCESS, &key), ERROR_SUCCESS);
  // A marker that shows whether a failed read writes to its output; both failures below must leave
  // it alone.
  Variant untouched("keep");
  // A type the helper does not convert gives -1, while a missing value passes on the system's own
  // error code.
  EXPECT_EQ(reg.ReadRegValueEx(key, "binary", untouched), -1);
  EXPECT_EQ(untouched, Variant("keep"));
  EXPECT_EQ(reg.ReadRegValueEx(key, "missing", untouched), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(untouched, Variant("keep"));
  RegCloseKey(key);
}

TEST_F(RegistryHelpersTest, WritesTextWithoutNulAndNumbersAsDwords) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, REGISTRY_HELPER_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(reg.WriteRegValue(key, "text", REG_SZ, "abc"), ERROR_SUCCESS);
  EXPECT_EQ(reg.WriteRegValue(key, "number", REG_DWORD, "12"), ERROR_SUCCESS);
  // Returns 0 although nothing is stored, the same number as ERROR_SUCCESS, so the result alone
  // does not tell a caller that the value was written.
  EXPECT_EQ(reg.WriteRegValue(key, "binary", REG_BINARY, "abc"), 0);
  RegCloseKey(key);
  DWORD type = 0;
  EXPECT_EQ(stored("text", type), "abc");
  EXPECT_EQ(type, REG_SZ);
  std::string number = stored("number", type);
  ASSERT_EQ(number.size(), 4u);
  EXPECT_EQ(type, REG_DWORD);
  // The text "12" became a number. Its lowest byte comes first, so byte 0 holds the 12.
  EXPECT_EQ(number[0], 12);
  EXPECT_EQ(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "number"), Variant(12));
  EXPECT_TRUE(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "binary").is_empty());  // nothing written
}

TEST_F(RegistryHelpersTest, NonAsciiPathRoundTripsByteForByte) {
  // Given as UTF-8 bytes; a conversion through a code page would change them or their count.
  const std::string path = "/srv/Veyrgu\xc3\xa4rd/\xe6\x97\xa5\xe6\x9c\xac";
  reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, KEY, "Path", path, REG_SZ);
  DWORD type = 0;
  EXPECT_EQ(stored("Path", type), path);
  EXPECT_EQ(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "Path"), Variant(path));
}

TEST_F(RegistryHelpersTest, SetRegKeyValueCreatesNothing) {
  // The write fails on a missing key, and the open below proves that the key was not made along
  // the way.
  EXPECT_NE(reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Absent", "v", "x", REG_SZ),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Absent", 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryHelpersTest, IniValuesAndKeyListsComeBackWhole) {
  std::string file = ini("web1.ini");
  // 2000 characters plus "end" give 2003. The ending shows at once if a value was cut.
  std::string longValue(2000, 'v');
  longValue += "end";
  EXPECT_EQ(reg.WriteIniValue(file, "Big", "value", longValue), longValue);
  for (int i = 1; i <= 300; ++i) reg.WriteIniValue(file, "Keys", "key" + std::to_string(i), "x");
  EXPECT_EQ(reg.ReadIniValue(file, "Big", "value"), longValue);
  std::string list = reg.ReadIniValue(file, "Keys", std::nullopt);
  // Each name ends in one NUL and no extra one closes the list, so 300 NULs mean 300 keys.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\0'), 300);
  EXPECT_TRUE(list.ends_with(std::string("key300\0", 7)));
  EXPECT_EQ(reg.ReadIniValue(file, "Keys", "missing"), "");
  EXPECT_EQ(reg.ReadIniValue(file, "Keys", ""), "");  // empty key name is not the key list

  reg.WriteIniValue(file, "Two", "1", "a");
  reg.WriteIniValue(file, "Two", "2", "b");
  // The literal is in two pieces because "\02" in one piece would be read as a single octal
  // character.
  EXPECT_EQ(reg.ReadIniValue(file, "Two", std::nullopt), std::string("1\0"
                                                                     "2\0",
                                                                     4));
  // With neither section nor key the section names are listed, each with its NUL: 4 + 5 + 4 = 13
  // bytes.
  EXPECT_EQ(reg.ReadIniValue(file, std::nullopt, std::nullopt), std::string("Big\0Keys\0Two\0", 13));
  EXPECT_EQ(reg.ReadIniValue(file, "Absent", std::nullopt), "");
}

TEST_F(RegistryHelpersTest, NullValueDeletesKeyAndNullKeyDeletesSection) {
  std::string file = ini("web2.ini");
  reg.WriteIniValue(file, "S", "a", "1");
  reg.WriteIniValue(file, "S", "b", "");
  reg.WriteIniValue(file, "T", "c", "3");
  EXPECT_EQ(reg.ReadIniValue(file, "S", std::nullopt), std::string("a\0b\0", 4));  // empty value kept
  bool written = false;
  // A delete returns the same empty text as a failed write, so `written` is what tells them apart.
  // It starts false to show that the call sets it.
  EXPECT_EQ(reg.WriteIniValue(file, "S", "a", std::nullopt, &written), "");
  EXPECT_TRUE(written);
  EXPECT_EQ(reg.ReadIniValue(file, "S", std::nullopt), std::string("b\0", 2));
  // No key means the whole section goes, including the key "b" that was still in it.
  EXPECT_EQ(reg.WriteIniValue(file, "S", std::nullopt, std::nullopt, &written), "");
  EXPECT_TRUE(written);
  EXPECT_EQ(reg.ReadIniValue(file, std::nullopt, std::nullopt), std::string("T\0", 2));
  // Deleting is a normal write and must not leave an error line in the log.
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(RegistryHelpersTest, AFailedIniWriteGivesEmptyAndALogLine) {
  // A file stands where the folder would have to be, so no INI file can be created below it.
  testsupport::write_text(sysroot.path() / "plain", "not a folder");
  std::string file = (sysroot.path() / "plain" / "web1.ini").string();
  // Starts true, so the call has to clear it.
  bool written = true;
  EXPECT_EQ(reg.WriteIniValue(file, "Sec", "Key", "value", &written), "");
  EXPECT_FALSE(written);
  ASSERT_EQ(host.lines.size(), 1u);
  // The line names file, section and key but leaves out the value.
  EXPECT_EQ(host.lines[0], "WriteIniValue:err:" + file + ":[Sec]:Key");
}

// Per flavour: what a conversion error does, and whether ReadRegValue cuts at the NUL.
TEST_F(RegistryHelpersTest, FlavoursDifferOnlyWhereTheyShould) {
  store_raw("z", REG_SZ, std::string("ab\0", 3));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, REGISTRY_HELPER_ACCESS, &key), ERROR_SUCCESS);
  // An array has no text form, so every conversion to text fails.
  const Variant notText = Variant::array({});

  // The site policy manager and the importer ignore the error and write an empty text.
  EXPECT_EQ(reg.WriteRegValue(key, "conv", REG_SZ, notText), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(stored("conv", type), "");
  EXPECT_EQ(reg.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "z"), Variant(std::string("ab\0", 3)));
  ImporterRegistry importer(&host);
  EXPECT_EQ(importer.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "z"), Variant(std::string("ab\0", 3)));

  ScannerRegistry scanner(&host);
  // Here the conversion error reaches the caller: 13 for the wrong type, and 6 for 3e10, which
  // does not fit in 32 bits.
  EXPECT_EQ(dispatch::attempt([&] { scanner.WriteRegValue(key, "conv2", REG_SZ, notText); }).number, 13);
  EXPECT_EQ(dispatch::attempt([&] { scanner.WriteRegValue(key, "conv2", REG_DWORD, 3e10); }).number, 6);
  // Only this flavour cuts at the NUL: the stored 3 bytes come back as the 2 characters "ab".
  EXPECT_EQ(scanner.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "z"), Variant("ab"));
  EXPECT_EQ(scanner.WriteIniValue(ini("s.ini"), "S", "k", "v"), "v");

  FileMonitorRegistry monitor(&host);
  EXPECT_EQ(dispatch::attempt([&] { monitor.WriteRegValue(key, "conv3", REG_SZ, notText); }).number, 13);
  EXPECT_EQ(monitor.ReadRegValue(HKEY_LOCAL_MACHINE, KEY, "z"), Variant(std::string("ab\0", 3)));
  // Reads the file the scanner's flavour wrote above, so both use the same INI format.
  EXPECT_EQ(monitor.ReadIniValue(ini("s.ini"), "S", "k"), "v");
  RegCloseKey(key);
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, KEY_READ, &probe), ERROR_SUCCESS);
  // The raised error came before the write, so no half-written value is left under that name.
  EXPECT_NE(RegQueryValueExA(probe, "conv2", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(probe);
}

}  // namespace
}  // namespace common
