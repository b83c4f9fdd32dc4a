// End to end: a folder added in the grid, the service installed over its
// published key and armed, a change reported by vg-fmon, then disarmed.
#include "filemonitor/monitor_service.h"
#include "filemonitor/tests/fmon_fixture.h"
#include "platform/registry.h"
#include "platform/scm/service_config.h"

namespace fmon {
namespace {

class FmonStandinTest : public testing::FmonTest {
 protected:
  // Waits (bounded) until the report holds `line`.
  bool report_has(const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(sysroot.path() / "reports" / "fmon-report.log");
      for (std::string l; std::getline(in, l);)
        if (l == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(FmonStandinTest, ArmWatchReportDisarm) {
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane", "LogPath",
                                              (sysroot.path() / "reports" / "qmv.log").string()));
  write_policy("");
  auto ctrl = started_control();
  EXPECT_EQ(ctrl->state().ReportLogFolder, (sysroot.path() / "reports").string());
  std::string web = folder("web");
  ui::Grid& grid = *ctrl->GridEX1;
  type_new_path(grid, web);
  for (int col : {1, 4, 5, 6, 7}) grid.user_toggle(col);
  grid.user_enter();
  ASSERT_EQ(ctrl->state().Dirs->Count(), 1);

  // The key the control published holds no program yet: creating completes it.
  create_monitor_service();

  ctrl->ProcessToolCommand("ID_QMV_Arm");
  ASSERT_TRUE(logged("QMV Armed."));
  ASSERT_TRUE(report_has("watching " + web + " 01111"));
  testsupport::write_text(web + "/new.txt", "x");
  EXPECT_TRUE(report_has("added " + web + "/new.txt"));
  ctrl->ProcessToolCommand("ID_QMV_DisArm");
  EXPECT_TRUE(logged("QMV Disarmed."));
  EXPECT_TRUE(report_has("stopped"));
  platform::scm::ServiceConfig config;
  ASSERT_EQ(platform::scm::read_service_config(MONITOR_SERVICE, config), 0u);
  EXPECT_EQ(config.startType, 3u);
}

}  // namespace
}  // namespace fmon
