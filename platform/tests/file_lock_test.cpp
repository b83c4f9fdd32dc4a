// The lock files that serialise the system's writes: who may open them, and
// how long a taker waits for one another process holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/testsupport/lock_holder.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LockHolder;

// Checks the permission bits of lock files that FileLock creates or finds, how long it waits for a
// lock held elsewhere, and how that wait is read from the environment. The tests take locks
// through the constructor and read the outcome from held(), busy() and error(). Modes are read
// with lstat, so a symbolic link reports its own bits and not its target's. The umask and the
// environment belong to the whole process, so the tests put back or unset what they change.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class FileLockTest : public testsupport::SysrootTest {};

TEST_F(FileLockTest, NewLockFilesAreOpenToOwnerAndGroupOnlyWhateverTheUmask) {
  // Left to the umask, a file asked for as 0660 would come out as 0640 under 022 and 0600 under
  // 077.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    mode_t before = ::umask(mask);
    // The mask is written in decimal, so 022 gives "umask-18.lock"; each mask gets a new file.
    std::filesystem::path path = sysroot.path() / "locks" / ("umask-" + std::to_string(mask) + ".lock");
    {
      platform::FileLock lock(path);
      EXPECT_TRUE(lock.held()) << lock.error();
    }
    ::umask(before);
    EXPECT_EQ(mode_of(path), 0660u) << "umask " << std::oct << mask;
  }
}

TEST_F(FileLockTest, FoundLockFilesAreNarrowedOrRefused) {
  struct Row {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool held;
    mode_t modeAfter;
  };
  // Bits for others are removed and none are added: 0644 becomes 0640, 0666 becomes 0660, and 0600
  // stays. Refused entries keep the mode they had.
  const Row rows[] = {
      {"left 0644 by an older version",
       [](const auto& p) { testsupport::write_text(p, ""), ::chmod(p.c_str(), 0644); }, true, 0640},
      {"0666", [](const auto& p) { testsupport::write_text(p, ""), ::chmod(p.c_str(), 0666); }, true, 0660},
      {"already 0600", [](const auto& p) { testsupport::write_text(p, ""), ::chmod(p.c_str(), 0600); }, true,
       0600},
      {"a symbolic link",
       [this](const auto& p) { std::filesystem::create_symlink(sysroot.path() / "elsewhere", p); }, false,
       0777},
      {"a FIFO (the open must not block)",
       [](const auto& p) { ::mkfifo(p.c_str(), 0666), ::chmod(p.c_str(), 0666); }, false, 0666},
  };
  int n = 0;
  for (const Row& row : rows) {
    std::filesystem::path path = sysroot.path() / ("found-" + std::to_string(n++) + ".lock");
    row.make(path);
    platform::FileLock lock(path);
    EXPECT_EQ(lock.held(), row.held) << row.what << ": " << lock.error();
    EXPECT_EQ(mode_of(path), row.modeAfter) << row.what;
    if (!row.held) {
      EXPECT_NE(lock.error().find(path.string()), std::string::npos) << lock.error();
    }
  }
  // The link's target was never made, so its presence would mean that the open had gone through
  // the link and created it.
  EXPECT_FALSE(std::filesystem::exists(sysroot.path() / "elsewhere")) << "a link is never followed";
}

TEST_F(FileLockTest, WaitForALockHeldElsewhereEndsWithAnErrorNamingIt) {
  std::filesystem::path path = sysroot.path() / "registry" / ".lock";
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
    platform::FileLock tried(path, platform::FileLock::Mode::Try);
    // A refused file also leaves held() false, so busy() is checked as well to show that the lock
    // was merely taken.
    EXPECT_FALSE(tried.held());
    EXPECT_TRUE(tried.busy());
    platform::FileLock waited(path, 150ms);
    EXPECT_FALSE(waited.held());
    EXPECT_TRUE(waited.busy());
    EXPECT_EQ(waited.error(), path.string() + ": held by another process; gave up after 150 ms");
    // The bound every lock user waits, from the environment.
    ::setenv("VEYRGUARD_LOCK_WAIT_MS", "100", 1);
    // 100 differs from both the 150 passed above and the default of 10000, so the message shows
    // which bound was used.
    platform::FileLock defaulted(path);
    ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
    EXPECT_FALSE(defaulted.held());
    EXPECT_NE(defaulted.error().find("gave up after 100 ms"), std::string::npos) << defaulted.error();
  }
  // With no time to wait, this succeeds only if the lock is already free.
  platform::FileLock afterwards(path, 0ms);
  EXPECT_TRUE(afterwards.held()) << "released by the holder's end: " << afterwards.error();
}

TEST_F(FileLockTest, LockWaitComesFromTheEnvironmentWithinReason) {
  struct Row {
    const char* value;
    long ms;
  };
  // Unset, empty, negative, partly numeric and too large values all fall back to 10000. Zero is a
  // valid choice and is kept, and "12x" is not read as 12.
  const Row rows[] = {{nullptr, 10000}, {"", 10000},    {"250", 250},          {"0", 0},
                      {"-5", 10000},    {"12x", 10000}, {"99999999999", 10000}};
  for (const Row& row : rows) {
    if (row.value == nullptr)
      ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
    else
      ::setenv("VEYRGUARD_LOCK_WAIT_MS", row.value, 1);
    // Streaming a null character pointer is not allowed, so the unset row prints a fixed text.
    EXPECT_EQ(platform::lock_wait().count(), row.ms) << (row.value ? row.value : "(unset)");
  }
  ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
}

}  // namespace
