// Gathered profile writes: the same files as the writes made one by one,
// visible to the thread's reads at once, written only at commit, and merged
// there with what another writer did meanwhile.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/testsupport/temp_sysroot.h"

using testsupport::read_text;
using testsupport::write_text;

namespace {

namespace fs = std::filesystem;

// Checks that profile writes gathered in a ProfileWriteBatch end up as the same files as writes
// made directly. A batch belongs to the thread that opened it: reads on that thread see the
// gathered values, while other threads and processes see the disk until commit or the end of the
// batch. The main test runs a table of steps once without and once with a batch and compares the
// results. The others cover changes made by a second process, the limit of open files, files that
// cannot be written, and nested batches.
class ProfileBatchTest : public testsupport::SysrootTest {
 protected:
  fs::path folder() const { return sysroot.path() / "Policies"; }
  fs::path file(const char* name) const { return folder() / name; }
  std::string text(const char* name) const {
    return fs::exists(file(name)) ? read_text(file(name)) : std::string("<none>");
  }
  // Another writer: a process of its own, with no batch open. True when its write succeeded.
  static bool write_from_another_process(const fs::path& path, const char* key, const char* value) {
    pid_t writer = ::fork();
    if (writer == 0) {
      // A thread of its own: the forked thread still has this thread's batch.
      bool written = false;
      std::thread other([&] { written = platform::profile_write(path, "s", key, value); });
      // The thread has to finish before _exit, which would otherwise end the process in the middle
      // of the write.
      other.join();
      _exit(written ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// Every value of the file as the profile calls read it.
std::string dump(const fs::path& f) {
  std::string out;
  for (const std::string& section : platform::profile_sections(f))
    for (const std::string& key : platform::profile_keys(f, section))
      out += section + "/" + key + "=" + platform::profile_read(f, section, key, "") + "\n";
  return out;
}

using Steps = std::function<bool(const fs::path& a, const fs::path& b)>;

struct Case {
  // The name is more than a label: the test skips its check of the untouched disk for names that
  // contain the word removed.
  const char* name;
  const char* startA;  // nullptr: no file
  // The steps are joined with &&, so the first call that fails ends the case and the test reports
  // it.
  Steps steps;
};

// A null value deletes the key, and a null key together with a null value deletes the whole
// section.
bool write(const fs::path& f, const char* section, const char* key, const char* value) {
  return platform::profile_write(f, section, key, value);
}

// Success does not mean that the file was made: a file that is already there is left as it is, and
// the result is still true.
bool create(const fs::path& f, const char* contents) { return platform::profile_create_file(f, contents); }

// No case states its expected text, because the run without a batch supplies it. A new case needs
// only a start and steps that give the same result each time.
const Case CASES[] = {
    {"new files, keys added to new and old sections", nullptr,
     [](const fs::path& a, const fs::path& b) {
       return write(a, "s", "k1", "v1") && write(a, "s", "k2", "v2") && write(b, "t", "x", "1") &&
              write(a, "u", "k", "w") && write(a, "s", "k3", "v3");
     }},
    {"replace, delete a key, delete a section", "[s]\r\nk1=old\r\nk2=x\r\n[gone]\r\na=1\r\n[keep]\r\nb=2\r\n",
     [](const fs::path& a, const fs::path&) {
       // S and K1 differ in case from the names in the file and must still replace k1 instead of
       // adding a second key.
       return write(a, "S", "K1", "new") && write(a, "s", "k2", nullptr) &&
              write(a, "gone", nullptr, nullptr) && write(a, "keep", "c", "3");
     }},
    {"a whole section replaced, then edited", "[list]\r\n1=a\r\n2=b\r\n[after]\r\nz=9",
     [](const fs::path& a, const fs::path&) {
       return platform::profile_replace_section(a, "list", {{"1", "x"}, {"2", "y"}, {"3", "z"}}) &&
              write(a, "list", "2", "Y") && platform::profile_replace_section(a, "after", {}) &&
              write(a, "new", "k", "v");
     }},
    {"removed and written again", "[s]\r\nold=1\r\n",
     [](const fs::path& a, const fs::path&) {
       // The removal also has to drop the value gathered just before it. Neither old nor k may
       // come back, which leaves k2 alone.
       return write(a, "s", "k", "1") && platform::remove_nocase(a) && write(a, "s", "k2", "2");
     }},
    {"one file by two spellings", nullptr,
     [](const fs::path& a, const fs::path&) {
       fs::path other = a.parent_path() / "A.INI";
       // All three writes belong to one file. The last one replaces the 1 of the first with 3, so
       // the batch has to ignore case in paths as well as in sections and keys.
       return write(a, "s", "k", "1") && write(other, "s", "k2", "2") && write(a, "S", "K", "3");
     }},
    {"created whole, then written", nullptr,
     [](const fs::path& a, const fs::path& b) {
       // The contents carry a blank line and a comment and lack a final line break, so adding y
       // has to keep the first two and supply the third.
       return create(a, "[s]\r\nk=1\r\n\r\n; note\r\n[t]\r\nx=2") && write(a, "t", "y", "3") &&
              create(b, "[only]\nz=9\n") && create(a.parent_path() / "C.ini", "");
     }},
    {"a file there is not replaced", "[s]\r\nold=1\r\n",
     [](const fs::path& a, const fs::path&) {
       // Neither create may take effect, the second one not even after a gathered write; old and k
       // remain.
       return create(a, "[new]\r\nk=1\r\n") && write(a, "s", "k", "2") && create(a, "[again]\r\n");
     }},
    {"a write that changed nothing makes no file to keep", nullptr,
     [](const fs::path& a, const fs::path&) {
       // Deleting a key from a missing file must not make the batch treat the file as present. The
       // first create therefore takes effect, and the second finds that file and leaves it.
       return write(a, "s", "k", nullptr) && create(a, "[s]\r\nk=1\r\n") && create(a, "[other]\r\n");
     }},
    {"removed and created again", "[s]\r\nold=1\r\n",
     [](const fs::path& a, const fs::path&) {
       // The first create meets the old file and does nothing. After the removal the name is free,
       // so the second one takes effect and only new=1 is left.
       return create(a, "[kept]\r\n") && platform::remove_nocase(a) && create(a, "[s]\r\nnew=1\r\n");
     }},
};

TEST_F(ProfileBatchTest, GatheredWritesMakeTheSameFilesAsWritesOneByOne) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    auto arrange = [&] {
      fs::remove_all(folder());
      fs::create_directories(folder());
      if (c.startA != nullptr) write_text(file("a.ini"), c.startA);
    };
    arrange();
    ASSERT_TRUE(c.steps(file("a.ini"), file("b.ini")));
    // These texts from the run without a batch are the reference for the second run.
    const std::string wantA = text("a.ini"), wantB = text("b.ini"), wantC = text("C.ini");

    arrange();
    const std::string before = text("a.ini");
    std::string seenA, seenB;
    {
      platform::ProfileWriteBatch batch;
      ASSERT_TRUE(c.steps(file("a.ini"), file("b.ini")));
      // The thread reads what it wrote; the disk does not have it yet
      // (except a removal, which is immediate).
      if (std::string(c.name).find("removed") == std::string::npos) {
        EXPECT_EQ(text("a.ini"), before);
      }
      // Both dumps have to be taken before the commit, while the new values exist only in the
      // batch. Afterwards they are compared with dumps of the finished files.
      seenA = dump(file("a.ini"));
      seenB = dump(file("b.ini"));
      ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(text("a.ini"), wantA);
    EXPECT_EQ(text("b.ini"), wantB);
    EXPECT_EQ(text("C.ini"), wantC);
    EXPECT_EQ(seenA, dump(file("a.ini")));
    EXPECT_EQ(seenB, dump(file("b.ini")));
  }
}

TEST_F(ProfileBatchTest, ReadsOnTheThreadSeeGatheredValuesOtherThreadsDoNot) {
  write_text(file("a.ini"), "[s]\r\nk=disk\r\n");
  platform::ProfileWriteBatch batch;
  ASSERT_TRUE(write(file("a.ini"), "s", "k", "gathered"));
  ASSERT_TRUE(write(file("a.ini"), "s", "n", "new"));
  EXPECT_EQ(platform::profile_read(file("a.ini"), "s", "k", ""), "gathered");
  EXPECT_EQ(platform::profile_keys(file("a.ini"), "S"), (std::vector<std::string>{"k", "n"}));
  std::string seenElsewhere;
  // The second thread reads while the batch is still open and must get the value from the disk,
  // because the batch is tied to the thread and not to the process.
  std::thread other([&] { seenElsewhere = platform::profile_read(file("a.ini"), "s", "k", ""); });
  other.join();
  EXPECT_EQ(seenElsewhere, "disk");
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(read_text(file("a.ini")), "[s]\r\nk=gathered\r\nn=new\r\n");
}

TEST_F(ProfileBatchTest, AnotherWritersChangeMadeBeforeTheCommitIsKept) {
  write_text(file("a.ini"), "[s]\r\nmine=0\r\ntheirs=0\r\n");
  platform::ProfileWriteBatch batch;
  ASSERT_TRUE(write(file("a.ini"), "s", "mine", "1"));
  // The other write falls between the gathered write and the commit. The commit must therefore
  // start from the file as it is then: mine becomes 1 from the batch and theirs stays 2, not the 0
  // that was there when the batch wrote.
  ASSERT_TRUE(write_from_another_process(file("a.ini"), "theirs", "2"));
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(read_text(file("a.ini")), "[s]\r\nmine=1\r\ntheirs=2\r\n");
}

TEST_F(ProfileBatchTest, AFileAnotherProcessCreatedBeforeTheCommitIsKept) {
  fs::create_directories(folder());
  platform::ProfileWriteBatch batch;
  ASSERT_TRUE(create(file("a.ini"), "[s]\r\nmine=1\r\n"));
  ASSERT_TRUE(create(file("b.ini"), "[s]\r\nmine=1\r\n"));
  EXPECT_EQ(platform::profile_read(file("a.ini"), "s", "mine", ""), "1");
  EXPECT_FALSE(fs::exists(file("a.ini")));
  // The other process uses a different spelling. At commit the gathered create of a.ini has to
  // recognise A.ini as the same file and give way whole, so mine does not appear in it, while
  // b.ini is still written.
  ASSERT_TRUE(write_from_another_process(file("A.ini"), "theirs", "2"));
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(read_text(file("A.ini")), "[s]\r\ntheirs=2\r\n");
  EXPECT_FALSE(fs::exists(file("a.ini")));
  EXPECT_EQ(read_text(file("b.ini")), "[s]\r\nmine=1\r\n");
}

// Each file of a commit takes a lock and a temporary file: all of them open at
// once would pass the usual limit of open files long before a thousand sites.
TEST_F(ProfileBatchTest, ACommitOfManyFilesStaysWithinTheLimitOfOpenFiles) {
  fs::create_directories(folder());
  constexpr int FILES = 600;
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit before = limit;
  // 600 files with two descriptors each would need 1200, well above 700. The minimum keeps a limit
  // that is already lower, since raising it could be refused.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 700);  // less than two per file
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  struct Restore {
    struct rlimit limit;
    // A failed ASSERT returns from the test early, so the old limit is put back by a destructor.
    // Later tests in the process then run with their usual limit.
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};
  platform::ProfileWriteBatch batch;
  for (int n = 0; n < FILES; ++n) {
    std::string name = "f" + std::to_string(n) + ".ini";
    ASSERT_TRUE(create(folder() / name, ("[n]\r\nv=" + std::to_string(n) + "\r\n").c_str()));
  }
  ASSERT_TRUE(batch.commit());
  for (int n = 0; n < FILES; ++n) {
    std::string name = "f" + std::to_string(n) + ".ini";
    // Each file holds its own number, so contents swapped between files would be noticed as well
    // as missing files.
    ASSERT_EQ(read_text(folder() / name), "[n]\r\nv=" + std::to_string(n) + "\r\n") << name;
  }
}

TEST_F(ProfileBatchTest, AFileThatCannotBeWrittenIsNamedAndTheOthersAreWritten) {
  fs::create_directories(folder());
  platform::ProfileWriteBatch batch;
  ASSERT_TRUE(write(file("a.ini"), "s", "k", "1"));
  ASSERT_TRUE(write(file("b.ini"), "s", "k", "2"));
  // The folder appears only after both writes were accepted, so the failure can come up no earlier
  // than the commit.
  fs::create_directories(file("a.ini") / "in-the-way");  // a folder where the file goes
  std::vector<fs::path> failed;
  // The result is false as soon as one file fails, yet the commit goes on with the rest. The
  // caller learns from the list which files were not written.
  EXPECT_FALSE(batch.commit(&failed));
  EXPECT_EQ(failed, std::vector<fs::path>{file("a.ini")});
  EXPECT_EQ(read_text(file("b.ini")), "[s]\r\nk=2\r\n");
  // A folder in the way of the first write is refused at once, as without a batch.
  EXPECT_FALSE(write(file("a.ini"), "s", "k", "1"));
}

TEST_F(ProfileBatchTest, UncommittedWritesAreWrittenWhenTheBatchEnds) {
  {
    platform::ProfileWriteBatch batch;
    ASSERT_TRUE(write(file("a.ini"), "s", "k", "1"));
    {
      platform::ProfileWriteBatch inner;  // joins the outer one
      ASSERT_TRUE(write(file("a.ini"), "s", "j", "2"));
    }
    ASSERT_TRUE(write(file("a.ini"), "s", "l", "3"));
    // The inner batch has ended here, and its value must still be readable through the outer one.
    EXPECT_EQ(platform::profile_read(file("a.ini"), "s", "j", ""), "2");
  }
  // The keys stand in the order they were written, k, j, l, across both batches. No commit was
  // called, so the end of the outer batch has written them.
  EXPECT_EQ(read_text(file("a.ini")), "[s]\r\nk=1\r\nj=2\r\nl=3\r\n");
}

}  // namespace
