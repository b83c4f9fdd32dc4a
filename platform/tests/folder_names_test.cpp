// Names found without regard to case through a folder's kept listing: every
// change of the folder (an entry added, removed or renamed, also with the
// folder's times put back) shows at the next look-up; and a profile section
// replaced by the same lines leaves its file alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

namespace fs = std::filesystem;

class FolderNamesTest : public testsupport::SysrootTest {
 protected:
  fs::path folder() const { return sysroot.path() / "Policies"; }
  // Sets the folder's times back a minute, so that its listing is kept.
  void age_folder() {
    struct stat info;
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    times[0].tv_sec -= 60;
    times[1].tv_sec -= 60;
    ASSERT_EQ(::utimensat(AT_FDCWD, folder().c_str(), times, 0), 0);
  }
  std::string resolved(const char* name) const {
    return platform::resolve_ignoring_case(folder() / name).filename().string();
  }
};

struct Change {
  const char* name;
  std::function<void(const fs::path& folder)> make;
  const char* lookedFor;
  const char* found;  // the spelling resolved to
};

TEST_F(FolderNamesTest, EveryChangeOfTheFolderIsSeenByTheNextLookUp) {
  const Change changes[] = {
      {"an entry added", [](const fs::path& f) { testsupport::write_text(f / "WEB2.ini", ""); }, "web2.ini",
       "WEB2.ini"},
      {"an entry removed", [](const fs::path& f) { fs::remove(f / "Web1.ini"); }, "web1.ini", "web1.ini"},
      {"an entry renamed to another spelling",
       [](const fs::path& f) { fs::rename(f / "Web1.ini", f / "wEB1.ini"); }, "WEB1.INI", "wEB1.ini"},
      {"an entry renamed, the folder's times put back",
       [](const fs::path& f) {
         struct stat info;
         ::stat(f.c_str(), &info);
         fs::rename(f / "Web1.ini", f / "web1.INI");
         struct timespec times[2] = {info.st_atim, info.st_mtim};
         ::utimensat(AT_FDCWD, f.c_str(), times, 0);
       },
       "WEB1.ini", "web1.INI"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    fs::remove_all(folder());
    testsupport::write_text(folder() / "Web1.ini", "");
    age_folder();
    ASSERT_EQ(resolved("web1.ini"), "Web1.ini");
    ASSERT_EQ(resolved("WEB1.INI"), "Web1.ini");  // from the kept listing
    change.make(folder());
    EXPECT_EQ(resolved(change.lookedFor), change.found);
  }
}

TEST_F(FolderNamesTest, AFileCreatedRightAfterALookUpIsFound) {
  testsupport::write_text(folder() / "a.ini", "");
  for (int i = 0; i < 50; ++i) {
    std::string name = "New" + std::to_string(i) + ".ini";
    ASSERT_EQ(resolved(("new" + std::to_string(i) + ".ini").c_str()), "new" + std::to_string(i) + ".ini");
    testsupport::write_text(folder() / name, "");
    ASSERT_EQ(resolved(("NEW" + std::to_string(i) + ".INI").c_str()), name);
  }
}

TEST_F(FolderNamesTest, ASectionReplacedByTheSameLinesLeavesTheFileAlone) {
  const fs::path file = folder() / "option.ini";
  testsupport::write_text(file, "[General]\r\nRefresh=60\r\n[webs]\r\n1=1\r\n2=1\r\n");
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(platform::profile_replace_section(file, "webs", {{"1", "1"}, {"2", "1"}}));
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_TRUE(platform::profile_replace_section(file, "webs", {{"1", "1"}}));
  EXPECT_EQ(testsupport::read_text(file), "[General]\r\nRefresh=60\r\n[webs]\r\n1=1\r\n");
}

}  // namespace
