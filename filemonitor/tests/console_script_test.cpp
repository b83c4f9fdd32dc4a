// vg-console's script mode hosting PathsCtrl by its ProgID: a folder typed
// into the grid's add-new line and committed lands in qmv.ini; armed from the
// tool bar, the file-monitor service reports changes below it until disarmed.
#include <cstdlib>

#include "filemonitor/monitor_service.h"
#include "filemonitor/tests/fmon_fixture.h"
#include "platform/dispatch/create_object.h"
#include "platform/registry.h"
#include "platform/scm/service_config.h"
#include "platform/testsupport/foreign_bytes.h"

namespace fmon {
namespace {

class ConsoleScriptTest : public testing::FmonTest {
 protected:
  void SetUp() override {
    FmonTest::SetUp();
    std::filesystem::path link = libraryFolder() / "libFendral.so";
    std::filesystem::create_symlink(VG_FENDRAL_LIBRARY, link);
    ASSERT_TRUE(dispatch::register_class(PROG_ID, link.string(), "VG_CreatePathsCtrl"));
    std::filesystem::create_directories(sysroot.path() / "install");
  }
  // Runs the console (bounded) on these script lines; its exit status.
  int run_console(const std::string& lines) {
    std::filesystem::path script = sysroot.path() / "steps.script";
    testsupport::write_text(script, lines);
    // The root reaches the console by its option only, as in a shell.
    std::string command = std::string("env -u VEYRGUARD_SYSROOT timeout 120 '") + VG_CONSOLE_PROGRAM +
                          "' --sysroot '" + sysroot.path().string() + "' --control " + PROG_ID + " --root '" +
                          (sysroot.path() / "install").string() + "' --script '" + script.string() + "' > '" +
                          consoleOutput().string() + "' 2>&1";
    return std::system(command.c_str());
  }
  std::filesystem::path consoleOutput() const { return sysroot.path() / "console.out"; }
};

TEST_F(ConsoleScriptTest, GridEditChangesTheWatchList) {
  write_policy("");
  std::string data = folder("data");
  std::filesystem::path dump = sysroot.path() / "state.json";
  int status =
      run_console("row -1\ncol 2\ntype " + data + "\ntoggle 1\ncommit\ndump " + dump.string() + "\n");
  EXPECT_EQ(status, 0) << testsupport::read_text(consoleOutput());
  EXPECT_EQ(policy(), "[Dirs]\r\n" + data + "=00000\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n");
  std::string state = testsupport::read_text(dump);
  EXPECT_NE(state.find("\"GridEX1\""), std::string::npos);
}

// A watched folder whose name is not UTF-8 (vg-fmon watches it as named): `dump` shows it as
// windows-1252 with its mark, and a folder added beside it leaves its line in qmv.ini as it was.
TEST_F(ConsoleScriptTest, FolderNamedInBytesThatAreNotUtf8IsShownAndKept) {
  for (const auto& shape : testsupport::foreign_shapes()) {
    SCOPED_TRACE(shape.label);
    const std::string named = folder("d" + shape.bytes);
    const std::string line = named + "=00000\r\n";
    write_policy("[Dirs]\r\n" + line + "[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n");
    std::filesystem::path dump = sysroot.path() / "state.json";
    int status = run_console("dump " + dump.string() + "\nrow -1\ncol 2\ntype " + folder("added") +
                             "\ntoggle 1\ncommit\n");
    ASSERT_EQ(status, 0) << testsupport::read_text(consoleOutput());
    const nlohmann::json state = nlohmann::json::parse(testsupport::read_text(dump));
    EXPECT_EQ(testsupport::mark_of(state, folder("d") + shape.shown), shape.hex);
    EXPECT_NE(policy().find("\r\n" + line), std::string::npos);
    EXPECT_NE(policy().find(folder("added") + "="), std::string::npos);
  }
}

TEST_F(ConsoleScriptTest, ArmedFromTheToolBarTheServiceReportsUntilDisarmed) {
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane", "LogPath",
                                              (sysroot.path() / "reports" / "qmv.log").string()));
  write_policy("");
  create_monitor_service();
  std::string web = folder("web");
  int status = run_console("row -1\ncol 2\ntype " + web +
                           "\ntoggle 1\ntoggle 4\ntoggle 5\ntoggle 6\ntoggle 7\ncommit\ntool ID_QMV_Arm\n");
  ASSERT_EQ(status, 0) << testsupport::read_text(consoleOutput());
  EXPECT_TRUE(logged("QMV Armed."));
  ASSERT_TRUE(report_has("watching " + web + " 01111 (Add, Remove, Modify, Rename)"));
  testsupport::write_text(web + "/new.txt", "x");
  EXPECT_TRUE(report_has("added " + web + "/new.txt"));

  status = run_console("tool ID_QMV_DisArm\n");
  EXPECT_EQ(status, 0) << testsupport::read_text(consoleOutput());
  EXPECT_TRUE(logged("QMV Disarmed."));
  EXPECT_TRUE(report_has("stopped"));
  EXPECT_EQ(query(MONITOR_SERVICE).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  platform::scm::ServiceConfig config;
  ASSERT_EQ(platform::scm::read_service_config(MONITOR_SERVICE, config), 0u);
  EXPECT_EQ(config.startType, 3u);
}

}  // namespace
}  // namespace fmon
