// qmv.ini: loading and writing round trips, the default policy, and the
// guards that keep a half-loaded policy from replacing the file.
#include "filemonitor/policy_file.h"

#include "filemonitor/tests/fmon_fixture.h"
#include "platform/registry.h"

namespace fmon {
namespace {

// Runs LoadPolicy and WritePolicy against a real file and compares texts, entry lists and log
// lines. The cases put a policy text on disk, load it into a fresh FmonState and then look at the
// lists, or write the state back and compare the file. Loading has to come before writing, because
// a state that lacks one of its lists is refused. When no file exists, loading itself creates the
// default policy from folder settings and the registry.
class PolicyFileTest : public testing::FmonTest {
 protected:
  // Leaves Dirs and Files unset, so a state counts as not loaded until LoadPolicy has filled both.
  // Calling it twice gives two independent states on the same file.
  FmonState state() {
    FmonState s;
    s.console = consoleObject;
    s.PolicyPath = policyPath().string();
    return s;
  }
};

// The counts cover enabled and disabled entries together: one line under [Dirs] and one under
// [Dirs-Disabled] make dirs 2.
struct RoundTrip {
  const char* name;
  std::string input;
  std::string written;
  int dirs;
  int files;
};

TEST_F(PolicyFileTest, LoadThenWriteGivesTheExpectedFile) {
  const std::string empty = "[Dirs]\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n";
  std::string manyKeys, manyLines;
  // Each key has 34 characters, so 60 of them make 2040, well past 1024. Starting at 100 keeps the
  // numbers three digits wide.
  for (int i = 0; i < 60; ++i) {
    std::string key = "/srv/a-rather-long-folder-name-" + std::to_string(100 + i);
    manyKeys += key + "=10111\r\n";
  }
  const RoundTrip cases[] = {
      {"one-character and empty values", "[Dirs]\r\n/a=1\r\n/b=\r\n",
       "[Dirs]\r\n/a=10000\r\n/b=00000\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n", 2, 0},
      {"file flags 1 and 2 are never read", "[Files]\r\n/a.txt=11000\r\n",
       "[Dirs]\r\n[Dirs-Disabled]\r\n[Files]\r\n/a.txt=00000\r\n[Files-Disabled]\r\n", 0, 1},
      {"disabled written after enabled", "[Dirs-Disabled]\r\n/x=01111\r\n[Dirs]\r\n/y=10000\r\n",
       "[Dirs]\r\n/y=10000\r\n[Dirs-Disabled]\r\n/x=01111\r\n[Files]\r\n[Files-Disabled]\r\n", 2, 0},
      {"empty lists keep their section lines", "", empty, 0, 0},
      {"a key list longer than 1024 characters is read whole", "[Dirs]\r\n" + manyKeys,
       "[Dirs]\r\n" + manyKeys + "[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n", 60, 0},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    write_policy(c.input);
    FmonState s = state();
    LoadPolicy(s);
    EXPECT_EQ(s.Dirs->Count(), c.dirs);
    EXPECT_EQ(s.Files->Count(), c.files);
    EXPECT_EQ(s.DirCount, c.dirs);
    WritePolicy(s);
    EXPECT_EQ(policy(), c.written);
    // A second load of the written file must render to the same text, which shows that writing has
    // reached a stable form and loses nothing.
    FmonState again = state();
    LoadPolicy(again);
    EXPECT_EQ(policy_text(again), c.written);
  }
}

TEST_F(PolicyFileTest, LoaderKeysAndCountLines) {
  write_policy("[Dirs]\r\n/a=1\r\n[Dirs-Disabled]\r\n/b=0\r\n/c=0\r\n[Files-Disabled]\r\n/f=00100\r\n");
  FmonState s = state();
  LoadPolicy(s);
  // Keys are texts counted from zero, with enabled folders ahead of disabled ones: /a is "0", /b
  // is "1" and /c is "2".
  EXPECT_EQ(s.Dirs->Item("2").path, "/c");
  EXPECT_FALSE(s.Dirs->Item("2").ItemEnabled);
  EXPECT_TRUE(s.Files->Item("0").CheckRemove);
  // The disabled folder line carries the size of the list after both sections: one enabled plus
  // two disabled gives 3.
  for (const char* line :
       {"Using policy file - ", "Directory count enabled - 1", "Directory count disabled - 3",
        "File count enabled - 0", "File count disabled - 1"}) {
    std::string expected = line;
    if (expected == "Using policy file - ") expected += policyPath().string();
    EXPECT_TRUE(logged(expected)) << expected;
  }
}

TEST_F(PolicyFileTest, NothingIsWrittenBeforeACompleteLoad) {
  write_policy("[Dirs]\r\n/keep=11111\r\n");
  FmonState s = state();
  s.Dirs = std::make_unique<CEventDataColl>();  // a load that broke off after the folders
  WritePolicy(s);
  EXPECT_EQ(policy(), "[Dirs]\r\n/keep=11111\r\n");
  EXPECT_TRUE(logged("Policy not written: not loaded."));
}

TEST_F(PolicyFileTest, AWriteThatFailsRaisesAndKeepsTheFile) {
  write_policy("[Dirs]\r\n/keep=11111\r\n");
  FmonState s = state();
  LoadPolicy(s);
  // The parent of this path is a regular file, so the write cannot create it, whatever rights the
  // test runs with. policy() still reads the original path.
  s.PolicyPath = (policyPath() / "under-a-file.ini").string();  // a file cannot hold one
  dispatch::DispatchError e = dispatch::attempt([&] { WritePolicy(s); });
  EXPECT_EQ(e.number, 75);
  EXPECT_EQ(policy(), "[Dirs]\r\n/keep=11111\r\n");
}

TEST_F(PolicyFileTest, DefaultPolicyWithVirtualRootsAndFolderSettings) {
  testsupport::write_text(sysroot.path() / "platform" / "folders.ini",
                          "[Folders]\nSystem=/opt/Bin\nWindows=/srv/etc\nProfiles=/Users\n");
  std::string longRoot = "/srv/" + std::string(300, 'w');
  ASSERT_TRUE(platform::write_registry_string(VIRTUAL_ROOTS_KEY, "/", "/srv/WWW,,201"));
  ASSERT_TRUE(platform::write_registry_string(VIRTUAL_ROOTS_KEY, "/long", longRoot));
  FmonState s = state();
  LoadPolicy(s);
  // The default holds disabled entries only, so nothing is watched until someone enables it.
  // Unlike the text from WritePolicy, it has no lines for the empty enabled sections.
  EXPECT_EQ(policy(), "[Dirs-Disabled]\r\n/=01111\r\n/opt/Bin=01111\r\n/Users=11111\r\n/srv/WWW=01111\r\n" +
                          longRoot +
                          "=01111\r\n[Files-Disabled]\r\n/opt/Bin/sh=00111\r\n/srv/etc/passwd=00111\r\n");
  EXPECT_EQ(s.Dirs->Count(), 5);
  EXPECT_EQ(s.Files->Count(), 2);
  auto lines = debug_lines();
  std::vector<std::string> counts;
  for (const auto& line : lines) {
    // Keeps just the count lines and the notice, so the comparison below checks their order
    // without depending on other log output.
    if (line.find("count") != std::string::npos || line.find("Policy not found") == 0) counts.push_back(line);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"Policy not found - creating default.",
                                              "Directory count enabled - 0", "Directory count disabled - 5",
                                              "File count enabled - 0", "File count disabled - 2"}));
}

TEST_F(PolicyFileTest, GetRegValueNameEndsWithEmptyText) {
  EXPECT_EQ(GetRegValueName(VIRTUAL_ROOTS_KEY, 0), "");
  // The long data must not disturb reading the name. Index 1 is then one past the last value,
  // which gives the empty text that ends an enumeration.
  ASSERT_TRUE(platform::write_registry_string(VIRTUAL_ROOTS_KEY, "/a", std::string(600, 'd')));
  EXPECT_EQ(GetRegValueName(VIRTUAL_ROOTS_KEY, 0), "/a");
  EXPECT_EQ(GetRegValueName(VIRTUAL_ROOTS_KEY, 1), "");
}

}  // namespace
}  // namespace fmon
