// vg-console's script mode hosting PathsCtrl by its ProgID: a folder typed
// into the grid's add-new line and committed lands in qmv.ini.
#include <cstdlib>

#include "filemonitor/tests/fmon_fixture.h"
#include "platform/dispatch/create_object.h"

namespace fmon {
namespace {

class ConsoleScriptTest : public testing::FmonTest {};

TEST_F(ConsoleScriptTest, GridEditChangesTheWatchList) {
  std::filesystem::path link = libraryFolder() / "libFendral.so";
  std::filesystem::create_symlink(VG_FENDRAL_LIBRARY, link);
  ASSERT_TRUE(dispatch::register_class(PROG_ID, link.string(), "VG_CreatePathsCtrl"));
  write_policy("");
  std::string data = folder("data");
  std::filesystem::path script = sysroot.path() / "edit.script";
  std::filesystem::path dump = sysroot.path() / "state.json";
  testsupport::write_text(script,
                          "row -1\ncol 2\ntype " + data + "\ntoggle 1\ncommit\ndump " + dump.string() + "\n");
  std::filesystem::create_directories(sysroot.path() / "install");
  std::string command = std::string("timeout 120 '") + VG_CONSOLE_PROGRAM + "' --sysroot '" +
                        sysroot.path().string() + "' --control " + PROG_ID + " --root '" +
                        (sysroot.path() / "install").string() + "' --script '" + script.string() + "' > '" +
                        (sysroot.path() / "console.out").string() + "' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << testsupport::read_text(sysroot.path() / "console.out");
  EXPECT_EQ(policy(), "[Dirs]\r\n" + data + "=00000\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n");
  std::string state = testsupport::read_text(dump);
  EXPECT_NE(state.find("\"GridEX1\""), std::string::npos);
}

}  // namespace
}  // namespace fmon
