// End to end: a folder added in the grid, the service installed over its
// published key and armed, a change reported by vg-fmon, then disarmed.
#include "filemonitor/monitor_service.h"
#include "filemonitor/tests/fmon_fixture.h"
#include "platform/registry.h"
#include "platform/scm/service_config.h"

namespace fmon {
namespace {

using FmonStandinTest = testing::FmonTest;

TEST_F(FmonStandinTest, ArmWatchReportDisarm) {
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane", "LogPath",
                                              (sysroot.path() / "reports" / "qmv.log").string()));
  std::string off = folder("off");
  write_policy("[Dirs-Disabled]\r\n" + off + "=01111\r\n");
  auto ctrl = started_control();
  EXPECT_EQ(ctrl->state().ReportLogFolder, (sysroot.path() / "reports").string());
  std::string web = folder("web");
  ui::Grid& grid = *ctrl->GridEX1;
  type_new_path(grid, web);
  for (int col : {1, 4, 5, 6, 7}) grid.user_toggle(col);
  grid.user_enter();
  ASSERT_EQ(ctrl->state().Dirs->Count(), 2);

  // The key the control published holds no program yet: creating completes it.
  create_monitor_service();

  ctrl->ProcessToolCommand("ID_QMV_Arm");
  ASSERT_TRUE(logged("QMV Armed."));
  ASSERT_TRUE(report_has("watching " + web + " 01111 (Add, Remove, Modify, Rename)"));
  EXPECT_FALSE(report_has("watching " + off + " 01111 (Add, Remove, Modify, Rename)", 1)) << "a disabled entry is not watched";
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
