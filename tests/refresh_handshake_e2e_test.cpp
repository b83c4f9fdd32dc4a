// The refresh handshake against the running filter: webhost as W3SVC armed
// by the management side's procedures, probed through the filter's events,
// told to reload after a policy change, and disarmed again.
#include "common/global_events.h"
#include "common/registry_helpers.h"
#include "tests/w3svc_fixture.h"

namespace {

using RefreshHandshake = e2e::W3svcTest;

TEST_F(RefreshHandshake, ArmProbeReloadAndDisarm) {
  // A policy under which a plain request for the site's folder passes.
  std::string web0 = "[Buffers]\r\n";
  for (const char* buffer :
       {"URL", "Query", "PostQuery", "QueryVariable", "QueryData", "Header", "Accept", "Referer",
        "Accept-Language", "Accept-Encoding", "User-Agent", "Host", "Connection", "Cookie",
        "If-Modified-Since", "If-None-Match", "Authorization", "TransferCoding"})
    web0 += std::string(buffer) + "=1,4096\r\n";
  web0 +=
      "[Methods]\r\n1=1,GET\r\n[Keywords]\r\n1=1,3,<SCRIPT\r\n[Errors]\r\n406file=1,1,\r\n404file=1,1,\r\n";
  testsupport::write_text(install / "Policies" / "web0.ini", web0);
  testsupport::write_text(
      install / "Policies" / "web1.ini",
      "[url]\r\n1=web1-0,0,/\r\n[Folders]\r\n0=1," + (sysroot.path() / "wwwroot").string() + "\r\n");
  common::SEN(g);
  ASSERT_EQ(common::StopWebServices(g), 0u) << log();
  ASSERT_TRUE(common::AddFilter(g)) << log();
  ASSERT_EQ(common::StartWebServices(g), 0u) << log();

  EXPECT_EQ(common::DetectFilter(g), 6) << log();
  int16_t retry = 15, pause = 1000;
  EXPECT_TRUE(common::OpenGlobalEvents(g, retry, pause)) << log();
  EXPECT_EQ(g.gUpdateEvent, nullptr);
  EXPECT_EQ(g.gRefreshEvent, nullptr);
  EXPECT_TRUE(common::IsServiceRunning(g, "w3svc"));
  EXPECT_EQ(status_of_attack(), 406);

  EXPECT_EQ(e2e::http_get(port, "/?q=plugh").status, 200);
  common::Registry reg(&host);
  bool written = false;
  reg.WriteIniValue((install / "Policies" / "web0.ini").string(), "Keywords", "2", "1,3,PLUGH", &written);
  ASSERT_TRUE(written);
  ASSERT_TRUE(common::OUE(g)) << log();
  ASSERT_TRUE(common::ORE(g)) << log();
  EXPECT_TRUE(common::WFUE(g)) << log();
  common::CGE(g);
  // Answered: the new keyword is in force with no wait.
  EXPECT_EQ(e2e::http_get(port, "/?q=plugh").status, 406);

  ASSERT_EQ(common::StopWebServices(g), 0u) << log();
  ASSERT_TRUE(common::RemoveFilter(g)) << log();
  ASSERT_EQ(common::StartWebServices(g), 0u) << log();
  EXPECT_EQ(e2e::http_get(port, "/?q=<script>").status, 200);
  host.lines.clear();
  EXPECT_FALSE(common::OUE(g));
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "OUE:enter"), 1);
  EXPECT_TRUE(host.logged("OUE:UE0:err:2 - Global\\VEYRGUARD_UPDATE")) << log();
}

}  // namespace
