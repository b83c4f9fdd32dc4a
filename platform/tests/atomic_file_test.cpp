// All-or-nothing file writes under a writer killed at any point: the file is
// always one whole version, and no temporary file outlives the next write.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/testsupport/temp_sysroot.h"

namespace {

// Tests atomic writes by killing child processes in the middle of them and judging the files from
// the parent. A round forks a writer that loops over lettered versions, kills it after a short
// random delay, reaps it and reads what is on disk; a last write by the parent must then clear
// away what the killed writers left. The other tests cover a batch with one target that cannot be
// written, and the choice between temporaries of dead and live writers by the process id in their
// names.
class AtomicFileTest : public testsupport::SysrootTest {
 protected:
  std::filesystem::path file() const { return sysroot.path() / "data" / "policy.ini"; }
  // A version whose every byte is its letter, so a mixed or cut file shows.
  static std::string version(char letter) { return std::string(144 * 1024, letter); }
  size_t leftovers() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
      // Both dots are part of the match, so a name ending in ".tmpx" is not counted.
      count += entry.path().filename().string().find(".tmp.") != std::string::npos ? 1 : 0;
    }
    return count;
  }
};

TEST_F(AtomicFileTest, AWriterKilledAnywhereLeavesAWholeFileAndNoTemporaryAfterTheNextWrite) {
  // A whole file must exist before the first round, because a writer may be killed before it
  // finishes even one write.
  ASSERT_TRUE(platform::write_file_atomically(file(), version('a')));
  // The fixed seed repeats the same delays on each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(12345);
  // On a slow machine the time limit ends the test with fewer rounds instead of letting it run on.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 150 && std::chrono::steady_clock::now() < until; ++round) {
    pid_t writer = ::fork();
    if (writer == 0) {
      // The child never leaves this loop, so it cannot run the parent's assertions or the
      // fixture's clean-up.
      for (int i = 0;; ++i) platform::write_file_atomically(file(), version(static_cast<char>('a' + i % 26)));
    }
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // The writer has been reaped by now, so nothing changes the file during the read.
    std::string contents;
    ASSERT_TRUE(platform::read_whole_file(file(), contents));
    ASSERT_EQ(contents.size(), version('a').size()) << "round " << round;
    // Whichever version survived is accepted, but its first byte fixes the letter that all 147456
    // bytes must have.
    ASSERT_EQ(contents, version(contents[0])) << "round " << round;
  }
  ASSERT_TRUE(platform::write_file_atomically(file(), version('z')));
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(AtomicFileTest, ABatchWriterKilledAnywhereLeavesEveryFileWhole) {
  const std::vector<std::filesystem::path> paths = {file(), file().parent_path() / "b.ini",
                                                    file().parent_path() / "sub" / "c.ini"};
  auto batch_of = [&](char letter) {
    std::vector<platform::FileWrite> files;
    // The sizes are 40960, 81920 and 122880 bytes, so contents that landed in the wrong file would
    // show.
    for (size_t i = 0; i < paths.size(); ++i)
      files.push_back({paths[i], std::string((i + 1) * 40 * 1024, letter), false});
    return files;
  };
  auto first = batch_of('a');
  ASSERT_TRUE(platform::write_files_atomically(first));
  std::mt19937 random(777);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 100 && std::chrono::steady_clock::now() < until; ++round) {
    pid_t writer = ::fork();
    if (writer == 0) {
      for (int i = 0;; ++i) {
        auto files = batch_of(static_cast<char>('a' + i % 26));
        platform::write_files_atomically(files);
      }
    }
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Each file is compared only with itself: a kill between two replacements may leave them with
    // different letters, and that is allowed.
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string contents;
      ASSERT_TRUE(platform::read_whole_file(paths[i], contents));
      ASSERT_EQ(contents.size(), (i + 1) * 40 * 1024) << "round " << round << " file " << i;
      ASSERT_EQ(contents, std::string(contents.size(), contents[0])) << "round " << round << " file " << i;
    }
  }
  auto last = batch_of('z');
  ASSERT_TRUE(platform::write_files_atomically(last));
  for (const auto& f : last) EXPECT_TRUE(f.written);
  EXPECT_EQ(leftovers(), 0u);
  // leftovers() looks only in the folder of file(), without descending, so the subfolder is
  // counted separately.
  size_t inSub = 0;
  for (const auto& entry : std::filesystem::directory_iterator(paths[2].parent_path()))
    inSub += entry.path().filename().string().find(".tmp.") != std::string::npos ? 1 : 0;
  EXPECT_EQ(inSub, 0u);
}

TEST_F(AtomicFileTest, ABatchWritesTheFilesItCanAndTellsWhichItCouldNot) {
  // A folder already has this name, and a file cannot be renamed over a folder, so the second
  // write must fail.
  std::filesystem::create_directories(file().parent_path() / "in-the-way.ini");
  std::vector<platform::FileWrite> files = {{file(), "one", false},
                                            {file().parent_path() / "in-the-way.ini", "two", false},
                                            {file().parent_path() / "three.ini", "three", false}};
  // One failure makes the whole result false, yet the file after the failed one is still written;
  // the written flags tell them apart.
  EXPECT_FALSE(platform::write_files_atomically(files));
  EXPECT_TRUE(files[0].written);
  EXPECT_FALSE(files[1].written);
  EXPECT_TRUE(files[2].written);
  EXPECT_EQ(testsupport::read_text(file()), "one");
  EXPECT_EQ(testsupport::read_text(file().parent_path() / "three.ini"), "three");
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(AtomicFileTest, TemporariesOfDeadWritersGoAndThoseOfLiveOnesStay) {
  ASSERT_TRUE(platform::write_file_atomically(file(), "old"));
  pid_t dead = ::fork();
  // _exit ends the child without running the test program's exit handlers. Once reaped, its
  // process id stands for a writer that is gone.
  if (dead == 0) _exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::filesystem::path deadTemp = file().string() + ".tmp." + std::to_string(dead) + ".7";
  // The test's own process id is certain to be alive during the write.
  const std::filesystem::path liveTemp = file().string() + ".tmp." + std::to_string(::getpid()) + ".900";
  const std::filesystem::path otherFile = file().string() + ".tmpx";
  for (const auto& path : {deadTemp, liveTemp, otherFile}) testsupport::write_text(path, "partial");
  ASSERT_TRUE(platform::write_file_atomically(file(), "new"));
  EXPECT_FALSE(std::filesystem::exists(deadTemp));
  EXPECT_TRUE(std::filesystem::exists(liveTemp));  // a writer still at work
  EXPECT_TRUE(std::filesystem::exists(otherFile));
  std::string contents;
  ASSERT_TRUE(platform::read_whole_file(file(), contents));
  EXPECT_EQ(contents, "new");
}

}  // namespace
