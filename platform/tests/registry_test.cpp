// The registry stand-in: name rules, value types and sizes, status codes,
// and whole values seen from another process while they are rewritten.
#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/testsupport/temp_sysroot.h"

namespace {

// Exercises the registry functions through the calls a Windows program would make, on keys kept
// under a temporary system root. Values are mostly written through one handle and read back with a
// size query followed by the real read, so type, length and bytes can be compared exactly. Handles
// carry the access they were opened with and are closed by the test that asked for them. The last
// test rewrites a value from a forked process to show that a reader gets one whole value or the
// other.
constexpr const char* KEY = "SOFTWARE\\Norvane\\Veyrguard2";

class RegistryTest : public testsupport::SysrootTest {
 protected:
  // Opens the key or creates it with its missing parents; the caller closes the handle. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value, so after a failure
  // the handle may be null.
  HKEY create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
  }
  // Stores exactly the bytes given. No zero is added, so a caller that wants a terminated string
  // includes it in the length.
  void set(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // Reads a value through the size query, as callers do.
  LONG query(HKEY key, const char* name, DWORD& type, std::string& bytes) {
    // The first call passes no buffer and only learns the size; the second fills a buffer of that
    // size. A missing value returns after the first call.
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    bytes.assign(size, '\0');
    status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    bytes.resize(size);
    return status;
  }
};

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  HKEY key = create(KEY);
  set(key, "Path", REG_SZ, std::string("/opt/vg\0", 8));
  RegCloseKey(key);

  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\NORVANE\\veyrguard2", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &again, &disposition),
            ERROR_SUCCESS);
  // "Opened" and not "created" shows that the other spelling reached the same key instead of
  // making a second one.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(query(again, "PATH", type, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("/opt/vg\0", 8));
  set(again, "pATH", REG_SZ, "x");  // replaces, keeps the first spelling

  char name[64];
  // Goes in as the buffer's capacity and comes back as the name's length without its zero, so it
  // has to be reset before the next call.
  DWORD nameSize = sizeof name;
  EXPECT_EQ(RegEnumValueA(again, 0, name, &nameSize, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Path");
  nameSize = sizeof name;
  // Nothing at index 1 means that writing "pATH" replaced "Path" and did not add a second value.
  EXPECT_EQ(RegEnumValueA(again, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(again);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\norvane", 0, KEY_READ, &parent), ERROR_SUCCESS);
  nameSize = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Veyrguard2");
  EXPECT_EQ(nameSize, 10u);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, TypesAndBytesAreKeptExactly) {
  HKEY key = create("SOFTWARE\\T");
  // Rows with zeros inside give their length explicitly; a plain literal would end at the first
  // zero.
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
  } values[] = {
      {"sz", REG_SZ, "no terminator"},
      {"expand", REG_EXPAND_SZ, std::string("%ROOT%\\x\0", 9)},
      {"dword", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"binary", REG_BINARY, std::string("\0\n\xff\n\0", 5)},
      {"", REG_SZ, "default value"},
      {"empty", REG_BINARY, ""},
  };
  // The whole set is written before the first read, so the values must also live side by side in
  // one key, among them the one with the empty name.
  for (const auto& v : values) set(key, v.name, v.type, v.bytes);
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(query(key, v.name, type, bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(bytes, v.bytes);
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, SizeRulesAndStatusCodes) {
  HKEY key = create("SOFTWARE\\T");
  set(key, "v", REG_SZ, std::string("hello\0", 6));

  BYTE buffer[16] = {};
  // Three bytes are too few for "hello" and its zero: the call fails and puts the needed 6 into
  // size.
  DWORD size = 3;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  size = 6;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "hello");

  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  // The right to write belongs to the handle, not the key: the first handle, opened with full
  // access, can still change it.
  EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_SZ, buffer, 1), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);

  char name[4];
  DWORD nameSize = 1;  // no room for "v" and its zero
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  EXPECT_EQ(RegDeleteValueA(key, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  RegCloseKey(create("SOFTWARE\\T\\Child"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\t\\CHILD"), ERROR_SUCCESS);
  // Succeeds only now that the child is gone; the same call was refused two lines earlier.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumeratesSubkeysInNameOrder) {
  // Created out of order, with names containing characters that have a meaning in file paths, such
  // as a slash and a leading dot.
  for (const char* name : {"SOFTWARE\\E\\beta", "SOFTWARE\\E\\Alpha", "SOFTWARE\\E\\a/b#c", "SOFTWARE\\E\\.dot"}) {
    RegCloseKey(create(name));
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\E", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[64];
  // The index grows until the call reports no more items; another status fails the test and so
  // cannot keep the loop running.
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = sizeof name;
    LONG status = RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    names.emplace_back(name);
  }
  RegCloseKey(key);
  // Order ignores case: 'a' and 'A' tie, then '/' sorts before 'l', which puts a/b#c ahead of
  // Alpha. Plain byte order would put Alpha first.
  EXPECT_EQ(names, (std::vector<std::string>{".dot", "a/b#c", "Alpha", "beta"}));
}

TEST_F(RegistryTest, StringHelperTerminatesUnterminatedText) {
  HKEY key = create(KEY);
  set(key, "Path", REG_SZ, "/srv/veyrguard");  // written without a zero, as the management side does
  set(key, "Count", REG_DWORD, std::string("\1\0\0\0", 4));
  RegCloseKey(key);
  std::string out;
  ASSERT_TRUE(platform::read_registry_string(KEY, "path", out));
  EXPECT_EQ(out, "/srv/veyrguard");
  // The value exists, but a DWORD is not text, so the helper reports failure just as it does for a
  // missing value or key.
  EXPECT_FALSE(platform::read_registry_string(KEY, "Count", out));
  EXPECT_FALSE(platform::read_registry_string(KEY, "Missing", out));
  EXPECT_FALSE(platform::read_registry_string("SOFTWARE\\Missing", "Path", out));

  // Neither New nor Key exists yet; the helper creates the path on the way.
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\New\\Key", "Path", "/x"));
  ASSERT_TRUE(platform::read_registry_string("software\\new\\key", "Path", out));
  EXPECT_EQ(out, "/x");
}

TEST_F(RegistryTest, ReaderInAnotherProcessSeesWholeValues) {
  // The values differ in letter and in length, so a cut or mixed read equals neither.
  const std::string a(100000, 'a');
  const std::string b(50000, 'b');
  ASSERT_TRUE(platform::write_registry_string(KEY, "Path", a));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int i = 0; std::chrono::steady_clock::now() < stop; ++i) {
      // Even rounds write b, so the child's first write already changes the a stored before the
      // fork.
      if (!platform::write_registry_string(KEY, "Path", i % 2 ? a : b)) _exit(1);
    }
    _exit(0);
  }
  for (int i = 0; i < 300; ++i) {
    std::string out;
    // The read itself must succeed too, even if the value shrinks from 100000 to 50000 characters
    // while it is being fetched.
    ASSERT_TRUE(platform::read_registry_string(KEY, "Path", out));
    ASSERT_TRUE(out == a || out == b) << out.size();
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
