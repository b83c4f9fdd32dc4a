// The INI profile rules, the parse cache's freshness, and whole-file
// replacement seen from another process.
#include "platform/profile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/testsupport/temp_sysroot.h"

using testsupport::read_text;
using testsupport::write_text;

namespace {

// Drives the INI profile functions against real files under a temporary system root, checking what
// they return and the exact bytes they leave on disk. The table tests go through their rows one by
// one, deleting the test file before they put down a row's starting text. Reads may be served from
// a parse cache that outlives a single call, so several tests change a file behind the reader and
// check what it then sees. A snapshot reverses that expectation: while one is alive, outside
// changes must stay hidden. The last test forks a writer to show that replacement is whole for a
// second process.
class ProfileTest : public testsupport::SysrootTest {
 protected:
  // Only builds the path; the file exists once a test or a profile write has made it.
  std::string file() const { return (sysroot.path() / "Policies" / "test.ini").string(); }
  // A null key asks for the list of key names. The default "dflt" differs from the empty string,
  // so a key with an empty value can be told from an absent one.
  std::string read(const char* section, const char* key, const char* def = "dflt") {
    return GetPrivateProfileStringA(section, key, def, file().c_str());
  }
};

struct ReadCase {
  const char* name;
  const char* contents;  // nullptr: no file
  const char* section;
  const char* key;
  // A std::string and not a char pointer, because key and section lists hold zeros inside them and
  // the length must be compared too.
  std::string expected;
};

TEST_F(ProfileTest, ReadsFollowTheWindowsRules) {
  const ReadCase cases[] = {
      {"names ignore case", "[General]\r\nLogDir=x\r\n", "general", "LOGDIR", "x"},
      {"first key wins", "[a]\r\nk=1\r\nk=2\r\n", "a", "k", "1"},
      {"first section wins", "[a]\r\nk=1\r\n[A]\r\nk=2\r\nj=3\r\n", "a", "j", "dflt"},
      {"blanks trimmed", "  [ s ]  \r\n  k  =  v v  \r\n", "s", "k", "v v"},
      {"tabs trimmed", "[s]\n\tk\t=\tv\t\n", "s", "k", "v"},
      {"comment skipped", "[s]\r\n;k=1\r\nk=2\r\n", "s", "k", "2"},
      {"empty value is not the default", "[s]\r\nk=\r\n", "s", "k", ""},
      {"missing key", "[s]\r\nk=1\r\n", "s", "x", "dflt"},
      {"missing section", "[s]\r\nk=1\r\n", "t", "k", "dflt"},
      {"missing file", nullptr, "s", "k", "dflt"},
      {"value keeps '=' and commas", "[s]\r\nk=1,a=b,\r\n", "s", "k", "1,a=b,"},
      {"last line without end", "[s]\r\nk=last", "s", "k", "last"},
      {"key list in file order", "[s]\r\nb=1\r\na=2\r\nc=\r\nB=4\r\n", "s", nullptr,
       std::string("b\0a\0c\0\0", 7)},
      {"key list of missing section", "[s]\r\nb=1\r\n", "t", nullptr, std::string("\0", 1)},
      {"section list", "[x]\r\nk=1\r\n[y]\r\n[X]\r\n", nullptr, nullptr, std::string("x\0y\0\0", 5)},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file and clearing the cache keeps one row's text from answering the next row,
    // which matters most for the row that has no file.
    std::filesystem::remove(file());
    platform::profile_cache_clear();
    if (c.contents != nullptr) write_text(file(), c.contents);
    // Lists are names with a zero after each and one more zero at the end. Keys b, a, c, B give
    // "b\0a\0c\0\0", 7 bytes, since B repeats b; a missing section gives the single closing zero.
    EXPECT_EQ(read(c.section, c.key), c.expected);
  }
}

// What the key list leaves out: keys written again, in any case, under the same section.
TEST_F(ProfileTest, ShadowedKeysAreTheRepeatsInFileOrder) {
  write_text(file(), "[s]\r\nb=1\r\na=2\r\nB=4\r\nc=\r\nA=5\r\nb=6\r\n[t]\r\nk=1\r\n");
  using Keys = std::vector<std::string>;
  // b and a are first uses and c appears once, so B=4, A=5 and b=6 are the repeats. They come back
  // in their own spelling, and a key repeated twice is listed twice.
  EXPECT_EQ(platform::profile_shadowed_keys(file(), "S"), (Keys{"B", "A", "b"}));
  EXPECT_EQ(platform::profile_shadowed_keys(file(), "t"), Keys{});
  EXPECT_EQ(platform::profile_shadowed_keys(file(), "missing"), Keys{});
}

struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  // A null value deletes the key; a null key deletes the whole section, comments inside it
  // included.
  const char* value;
  const char* after;
};

TEST_F(ProfileTest, WritesReplaceAppendAndDelete) {
  const WriteCase cases[] = {
      {"replace in place", "[s]\r\na=1\r\nb=2\r\n", "s", "a", "9", "[s]\r\na=9\r\nb=2\r\n"},
      {"replace keeps the key's spelling", "[S]\r\nKey=1\r\n", "s", "KEY", "2", "[S]\r\nKey=2\r\n"},
      {"append to section", "[s]\r\na=1\r\n\r\n[t]\r\nx=1\r\n", "s", "b", "2",
       "[s]\r\na=1\r\nb=2\r\n\r\n[t]\r\nx=1\r\n"},
      {"append to empty section", "[s]\r\n[t]\r\n", "s", "b", "2", "[s]\r\nb=2\r\n[t]\r\n"},
      {"new section at end", "[s]\r\na=1", "t", "x", "1", "[s]\r\na=1\r\n[t]\r\nx=1\r\n"},
      {"new file", nullptr, "t", "x", "1", "[t]\r\nx=1\r\n"},
      {"LF lines kept", "[s]\na=1\nb=2\n", "s", "b", "3", "[s]\na=1\nb=3\n"},
      {"null value deletes key", "[s]\r\na=1\r\nb=2\r\n", "s", "A", nullptr, "[s]\r\nb=2\r\n"},
      {"null key deletes section", "[s]\r\na=1\r\n;c\r\n[t]\r\nx=1\r\n", "S", nullptr, nullptr,
       "[t]\r\nx=1\r\n"},
      {"deleting a missing key changes nothing", "[s]\r\na=1\r\n", "s", "z", nullptr, "[s]\r\na=1\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    if (c.before != nullptr) write_text(file(), c.before);
    // Success is expected in each row, also where the key to delete does not exist.
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file().c_str()));
    // Whole-file comparison makes line ends and blank lines part of the rule: a key appended to
    // [s] goes above the blank line before [t], and an unfinished last line gets its end before a
    // new section follows.
    EXPECT_EQ(read_text(file()), c.after);
  }
}

struct ReplaceCase {
  const char* name;
  const char* before;  // nullptr: no file
  // Written in this order as name=value lines. An empty list removes the section.
  std::vector<std::pair<std::string, std::string>> pairs;
  const char* after;
};

TEST_F(ProfileTest, ReplacedSectionKeepsItsPlace) {
  const ReplaceCase cases[] = {
      {"in place",
       "[a]\r\nx=1\r\n[webs]\r\n1=1\r\n3=1\r\n[b]\r\ny=2\r\n",
       {{"1", "1"}, {"2", "1"}},
       "[a]\r\nx=1\r\n[webs]\r\n1=1\r\n2=1\r\n[b]\r\ny=2\r\n"},
      {"name found without case", "[WEBS]\r\n9=1\r\n", {{"1", "1"}}, "[webs]\r\n1=1\r\n"},
      {"new section at end", "[a]\r\nx=1", {{"1", "1"}}, "[a]\r\nx=1\r\n[webs]\r\n1=1\r\n"},
      {"new file", nullptr, {{"1", "1"}}, "[webs]\r\n1=1\r\n"},
      {"no pairs removes it", "[webs]\r\n1=1\r\n[b]\r\ny=2\r\n", {}, "[b]\r\ny=2\r\n"},
      {"no pairs and no section", "[b]\r\ny=2\r\n", {}, "[b]\r\ny=2\r\n"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    if (c.before != nullptr) write_text(file(), c.before);
    // The old body is dropped, not merged: 3=1 disappears when the pairs are 1 and 2. The header
    // takes the caller's spelling, so [WEBS] becomes [webs], whereas writing a single key leaves
    // [S] as it was.
    EXPECT_TRUE(platform::profile_replace_section(file(), "webs", c.pairs));
    EXPECT_EQ(read_text(file()), c.after);
  }
}

TEST_F(ProfileTest, PolicyFilesFoundAndRemovedWhateverTheirCase) {
  write_text(sysroot.path() / "Policies" / "Web1.INI", "[url]\r\n");
  // Folder and file name both differ in case from what is on disk, so a plain lookup on a
  // case-sensitive file system would miss it.
  auto asked = sysroot.path() / "policies" / "web1.ini";
  EXPECT_TRUE(platform::exists_nocase(asked));
  // The answer carries the spelling found on disk, not the one asked for.
  EXPECT_EQ(platform::resolve_ignoring_case(asked), sysroot.path() / "Policies" / "Web1.INI");
  EXPECT_TRUE(platform::remove_nocase(asked));
  EXPECT_FALSE(platform::exists_nocase(asked));
  EXPECT_TRUE(platform::remove_nocase(asked));  // nothing there is success
}

TEST_F(ProfileTest, FileNamesIgnoreCase) {
  write_text(sysroot.path() / "policies" / "Option.ini", "[webs]\r\n1=1\r\n");
  std::string upper = (sysroot.path() / "Policies" / "option.INI").string();
  EXPECT_EQ(GetPrivateProfileStringA("webs", "1", "", upper.c_str()), "1");
  EXPECT_TRUE(WritePrivateProfileStringA("webs", "2", "1", upper.c_str()));
  // Reading back through the first spelling shows that the write changed the existing file and did
  // not create a second one beside it.
  EXPECT_EQ(read_text(sysroot.path() / "policies" / "Option.ini"), "[webs]\r\n1=1\r\n2=1\r\n");
}

// Rewrites of the same size in quick succession must never be served from a
// stale parse.
TEST_F(ProfileTest, ReadsSeeEveryRewrite) {
  for (int i = 0; i < 50; ++i) {
    // One digit, as is the "w" written below, so the file stays 10 bytes long and its size cannot
    // reveal a change.
    std::string value = std::to_string(i % 10);
    write_text(file(), "[s]\r\nk=" + value + "\r\n");
    ASSERT_EQ(read("s", "k"), value) << i;
    // Even rounds also rewrite through the profile function itself, so both an outside write and
    // an own write are followed at once by a read.
    if (i % 2 == 0) {
      ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "w", file().c_str()));
      ASSERT_EQ(read("s", "k"), "w");
    }
  }
}

// profile_each_value gives each name of the key list once, with the value a
// read of that name gives, whatever the file's shape.
TEST_F(ProfileTest, OnePassOverASectionGivesTheKeyListAndItsReads) {
  // Shapes that two separate parsers could easily treat differently: a section that appears twice,
  // keys before the first section, lines without '=' or without a name, a header without its
  // bracket, stray carriage returns and an empty file.
  const char* const texts[] = {
      "[s]\r\nb=1\r\na=2\r\nc=\r\nB=4\r\n[S]\r\nd=5\r\n",
      "k=before any section\r\n  [ s ]  \r\n  k  =  v v  \r\n;c=1\r\nnoequals\r\n=novalue\r\nK=2",
      "[s\r\nk=no closing bracket\n[s]x\nj=after text\r\r\n\tt\t=\tv\t\r\n",
      "[other]\nk=1\n[s]\r\nkey=a=b,c\r\nKEY=shadowed\r\nlast=no line end",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::filesystem::remove(file());
    platform::profile_cache_clear();
    write_text(file(), text);
    for (const char* section : {"s", "S", "other", "none"}) {
      std::vector<std::pair<std::string, std::string>> visited;
      // The callback receives views, so they are copied into strings here and nothing relies on
      // them after it returns.
      platform::profile_each_value(file(), section, [&](std::string_view key, std::string_view value) {
        visited.emplace_back(key, value);
      });
      std::vector<std::pair<std::string, std::string>> read;
      for (const std::string& key : platform::profile_keys(file(), section)) {
        read.emplace_back(key, platform::profile_read(file(), section, key, "dflt"));
      }
      // The two ways of reading are compared with each other, not with fixed text. Order counts as
      // well as content, and a "dflt" on the right would mean that a listed key could not be read.
      EXPECT_EQ(visited, read) << section;
    }
  }
}

// Under a snapshot, files are opened by their names in the last folder read;
// names in another case, other folders and missing files read as without.
TEST_F(ProfileTest, ASnapshotReadsFilesOfSeveralFoldersWhateverTheirCase) {
  const auto one = sysroot.path() / "Policies";
  const auto two = sysroot.path() / "Other";
  write_text(one / "a.ini", "[s]\r\nk=a\r\n");
  write_text(one / "Mixed.INI", "[s]\r\nk=mixed\r\n");
  write_text(two / "b.ini", "[s]\r\nk=b\r\n");
  // A folder with an .ini name must read like a missing file.
  std::filesystem::create_directories(one / "folder.ini");
  platform::ProfileSnapshot snapshot;
  auto value = [](const std::filesystem::path& path) {
    return GetPrivateProfileStringA("s", "k", "none", path.string().c_str());
  };
  EXPECT_EQ(value(one / "a.ini"), "a");
  EXPECT_EQ(value(one / "mixed.ini"), "mixed");
  EXPECT_EQ(value(two / "b.ini"), "b");
  // The read before this one was in the other folder, so this checks that coming back to the first
  // folder works, in a different case too.
  EXPECT_EQ(value(one / "A.INI"), "a");
  EXPECT_EQ(value(one / "missing.ini"), "none");
  EXPECT_EQ(value(one / "folder.ini"), "none");
  EXPECT_EQ(value(sysroot.path() / "nowhere" / "a.ini"), "none");
  EXPECT_EQ(value(two / "B.ini"), "b");
}

TEST_F(ProfileTest, ASnapshotReadsEachFileOnceAndSeesItsOwnWrites) {
  write_text(file(), "[s]\r\nk=1\r\n");
  {
    platform::ProfileSnapshot snapshot;
    EXPECT_EQ(read("s", "k"), "1");
    // Changed or removed behind the reader: the snapshot keeps the first copy.
    write_text(file(), "[s]\r\nk=2\r\n");
    EXPECT_EQ(read("s", "k"), "1");
    std::filesystem::remove(file());
    EXPECT_EQ(read("s", "k"), "1");
    // The file is already gone, so the key list must also come from the kept copy.
    EXPECT_EQ(read("s", nullptr), std::string("k\0\0", 3));
    // A missing file stays missing for the snapshot's life.
    const std::string other = (sysroot.path() / "Policies" / "other.ini").string();
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "none", other.c_str()), "none");
    write_text(other, "[s]\r\nk=3\r\n");
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "none", other.c_str()), "none");
    // A write on the snapshot's own thread is seen.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "4", file().c_str()));
    // The file was removed above and the kept copy said 1, so 4 can only come from the write just
    // made.
    EXPECT_EQ(read("s", "k"), "4");
    {
      // A nested snapshot starts without the outer one's copies, so it reads 6 from disk while the
      // outer one still holds 4.
      platform::ProfileSnapshot inner;
      write_text(file(), "[s]\r\nk=6\r\n");
      EXPECT_EQ(read("s", "k"), "6");
    }
    EXPECT_EQ(read("s", "k"), "4");  // the outer snapshot keeps its copy
  }
  // Without a snapshot every read checks the file again.
  write_text(file(), "[s]\r\nk=5\r\n");
  EXPECT_EQ(read("s", "k"), "5");
}

TEST_F(ProfileTest, ReaderNeverSeesHalfAWrite) {
  // Equal lengths and different letters: a mixture of the two values equals neither of them.
  const std::string a(200000, 'a');
  const std::string b(200000, 'b');
  // Written before the fork, so the reader finds a complete value from its first read.
  ASSERT_TRUE(WritePrivateProfileStringA("s", "k", a.c_str(), file().c_str()));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int i = 0; std::chrono::steady_clock::now() < stop; ++i) {
      // _exit leaves the child without running destructors or exit handlers, which belong to the
      // parent's test run. Code 1 reports a failed write.
      if (!WritePrivateProfileStringA("s", "k", (i % 2 ? a : b).c_str(), file().c_str())) _exit(1);
    }
    _exit(0);
  }
  int seen = 0;
  for (int i = 0; i < 300; ++i) {
    std::string value = read("s", "k", "missing");
    // The default "missing" matches neither value, so a moment without the file or the key fails
    // here as well.
    ASSERT_TRUE(value == a || value == b) << "read " << value.size() << " bytes";
    // Bit 1 stands for a and bit 2 for b. How many of the two turn up depends on timing, so the
    // final check asks only for a nonzero result.
    seen |= value == a ? 1 : 2;
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(seen, 0);
}

}  // namespace
