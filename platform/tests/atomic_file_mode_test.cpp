// Whole-file writes that keep the mode of the file they replace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Checks the permission bits and owner of a file after write_file_atomically has replaced it,
// reading them back with stat. The old file is first given a state that a plain new file would not
// have, so that keeping and resetting can be told apart.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits, so a regular file's 0100600 compares as 0600.
  return info.st_mode & 07777;
}

class AtomicFileModeTest : public testsupport::SysrootTest {};

TEST_F(AtomicFileModeTest, KeepModeKeepsTheReplacedFilesModeAndOtherwiseItIsTheDefault) {
  std::filesystem::path file = sysroot.path() / "policy.ini";
  testsupport::write_text(file, "old");
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(platform::write_file_atomically(file, "new", platform::AtomicWriteOptions{.keepMode = true}));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(testsupport::read_text(file), "new");
  // The file is still 0600 here, so 0644 afterwards shows that the mode is reset without keepMode.
  ASSERT_TRUE(platform::write_file_atomically(file, "newer"));
  EXPECT_EQ(mode_of(file), 0644u);
  std::filesystem::path fresh = sysroot.path() / "fresh.ini";
  // With no file to copy a mode from, keepMode falls back to the default.
  ASSERT_TRUE(platform::write_file_atomically(fresh, "x", platform::AtomicWriteOptions{.keepMode = true}));
  EXPECT_EQ(mode_of(fresh), 0644u);
}

TEST_F(AtomicFileModeTest, RootKeepsTheReplacedFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  std::filesystem::path file = sysroot.path() / "policy.ini";
  testsupport::write_text(file, "old");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(platform::write_file_atomically(file, "new", platform::AtomicWriteOptions{.keepMode = true}));
  struct stat info {};
  ::stat(file.c_str(), &info);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

}  // namespace
