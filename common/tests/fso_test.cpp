// The file-system object: creation errors, case-insensitive names, whole
// copies, drive names.
#include "common/fso.h"

#include <gtest/gtest.h>

#include "platform/dispatch/raise.h"
#include "platform/testsupport/temp_sysroot.h"

namespace common {
namespace {

class FsoTest : public testsupport::SysrootTest {
 protected:
  FileSystemObject fso;
  // Builds an absolute path inside the test's own root.
  std::string at(const char* relative) { return (sysroot.path() / relative).string(); }
};

TEST_F(FsoTest, CreateFolderRaises58WhenThereAnd76WithoutParent) {
  fso.CreateFolder(at("Policies"));
  // Created as "Policies" and found as "policies": lookups ignore case, which is also why
  // "POLICIES" raises 58 below.
  EXPECT_TRUE(fso.FolderExists(at("policies")));
  EXPECT_EQ(dispatch::attempt([&] { fso.CreateFolder(at("POLICIES")); }).number, 58);
  // Only the last folder of a path is created; a missing parent is not made on the way.
  EXPECT_EQ(dispatch::attempt([&] { fso.CreateFolder(at("missing/child")); }).number, 76);
  EXPECT_FALSE(fso.FileExists(at("Policies")));
}

TEST_F(FsoTest, CopyAndDeleteFiles) {
  testsupport::write_text(sysroot.path() / "Policies" / "Web1.ini", "[web]\n");
  fso.CopyFile(at("policies/web1.ini"), at("copy.ini"));
  EXPECT_EQ(testsupport::read_text(sysroot.path() / "copy.ini"), "[web]\n");
  // The last argument forbids overwriting, so an existing target raises 58.
  EXPECT_EQ(dispatch::attempt([&] { fso.CopyFile(at("policies/web1.ini"), at("copy.ini"), false); }).number,
            58);
  EXPECT_EQ(dispatch::attempt([&] { fso.CopyFile(at("none.ini"), at("x.ini")); }).number, 53);
  // A missing source raises 53, a missing target folder 76.
  EXPECT_EQ(dispatch::attempt([&] { fso.CopyFile(at("copy.ini"), at("no/such/x.ini")); }).number, 76);
  fso.DeleteFile(at("COPY.INI"));
  EXPECT_FALSE(fso.FileExists(at("copy.ini")));
  EXPECT_EQ(dispatch::attempt([&] { fso.DeleteFile(at("copy.ini")); }).number, 53);
}

TEST_F(FsoTest, DriveNameIsTheLongestMountPointPrefix) {
  EXPECT_EQ(fso.GetDriveName("/"), "/");
  // Both "/" and "/proc" are mount points above this path; the longer one wins.
  EXPECT_EQ(fso.GetDriveName("/proc/self/status"), "/proc");
  EXPECT_EQ(fso.GetDriveName("/procedures"), "/");  // a prefix of the name is not a mount point
  // A relative path lies under no mount point and gives an empty name.
  EXPECT_EQ(fso.GetDriveName("relative/path"), "");
}

}  // namespace
}  // namespace common
