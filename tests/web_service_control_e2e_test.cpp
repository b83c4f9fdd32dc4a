// The web service under the service control manager: webhost runs as W3SVC,
// the filter is armed and disarmed in the metabase around a stop and a
// restart, and requests show whether it is loaded.
#include "tests/w3svc_fixture.h"

namespace {

using WebServiceControl = e2e::W3svcTest;

TEST_F(WebServiceControl, ArmAndDisarmAroundARestart) {
  EXPECT_EQ(e2e::http_get(port, "/?q=<script>").status, 200) << "no filter yet";
  ASSERT_EQ(common::StopWebServices(g), 0u) << log();
  ASSERT_TRUE(common::AddFilter(g)) << log();
  EXPECT_EQ(load_order(), "Veyrguard2");
  ASSERT_EQ(common::StartWebServices(g), 0u) << log();
  EXPECT_EQ(common::DetectFilter(g), 6) << log();
  EXPECT_EQ(status_of_attack(), 406);

  ASSERT_EQ(common::StopWebServices(g), 0u) << log();
  EXPECT_EQ(common::DetectFilter(g), 2) << "unloaded at stop";
  ASSERT_TRUE(common::RemoveFilter(g)) << log();
  ASSERT_EQ(common::StartWebServices(g), 0u) << log();
  EXPECT_EQ(common::DetectFilter(g), 0);
  EXPECT_EQ(load_order(), "") << "the order is back exactly";
  EXPECT_EQ(e2e::http_get(port, "/?q=<script>").status, 200);
}

TEST_F(WebServiceControl, FilterThatCannotLoadFailsTheStart) {
  ASSERT_EQ(common::StopWebServices(g), 0u) << log();
  g.gFilterDllPath = (sysroot.path() / "install" / "libVeyrguard.so").string();  // not there
  ASSERT_TRUE(common::AddFilter(g));
  EXPECT_EQ(common::StartWebServices(g), 999u) << log();
  EXPECT_TRUE(host.logged_prefix("SSBN: 006 - W3SVC")) << log();
  EXPECT_FALSE(common::IsServiceRunning(g, "W3SVC"));
}

}  // namespace
