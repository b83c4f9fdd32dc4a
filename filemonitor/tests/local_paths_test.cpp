// Path containment, parent folders and drive kinds as the rules read them.
#include "filemonitor/local_paths.h"

#include "filemonitor/tests/fmon_fixture.h"

namespace fmon {
namespace {

class LocalPathsTest : public testing::FmonTest {};

TEST_F(LocalPathsTest, ContainmentAndParents) {
  struct Case {
    const char* folder;
    const char* item;
    bool held;
  } cases[] = {
      {"/data", "/data", true},        {"/data", "/DATA/x", true},  {"/data", "/database", false},
      {"/data", "/srv/data/x", false}, {"/data/", "/data/x", true}, {"/", "/anything", true},
      {"", "/anything", false},        {"/data/x", "/data", false},
  };
  for (const Case& c : cases) EXPECT_EQ(holds_path(c.folder, c.item), c.held) << c.folder << " " << c.item;
  EXPECT_EQ(parent_folder("/a/b.txt"), "/a");
  EXPECT_EQ(parent_folder("/b.txt"), "/");
  EXPECT_EQ(parent_folder("b.txt"), "");
}

TEST_F(LocalPathsTest, DriveKinds) {
  std::string root = sysroot.path().string();
  testsupport::write_text(sysroot.path() / "platform" / "drives.ini",
                          "[Drives]\n" + root + "=2\n" + root + "/cd=4\n" + root + "/cdrom=5\n");
  EXPECT_EQ(drive_type(root + "/data/x"), 2);
  EXPECT_EQ(drive_type(root + "/cd/x"), 4);  // the longest folder that holds the path
  EXPECT_EQ(drive_type(root + "/cdrom"), 5);
  EXPECT_EQ(drive_type("relative/path"), 0);
  EXPECT_EQ(drive_type("//server/share"), 0);
  EXPECT_EQ(drive_type("/proc/self"), 0);  // from the mount table: proc is no drive
}

}  // namespace
}  // namespace fmon
