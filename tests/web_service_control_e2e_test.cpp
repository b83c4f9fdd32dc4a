// The web service under the service control manager: webhost runs as W3SVC,
// the filter is armed and disarmed in the metabase around a stop and a
// restart, and requests show whether it is loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/service_procedures.h"
#include "common/testing/fake_host.h"
#include "platform/metabase.h"
#include "platform/registry.h"
#include "platform/testsupport/scm_sysroot.h"
#include "tests/webhost_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::write_text;

class WebServiceControl : public testsupport::ScmSysrootTest {
 protected:
  void SetUp() override {
    host.quietMode = true;
    g.gHost = &host;
    g.gMetabasePath = "IIS://WEBHOST01/W3Svc";
    g.gFilterDllPath = e2e::filter_library();
    ASSERT_TRUE(platform::write_registry_string(
        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
    std::filesystem::path install = sysroot.path() / "install";
    ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install.string()));
    write_text(install / "Policies" / "web0.ini", "[Methods]\r\n1=1,GET\r\n[Keywords]\r\n1=1,3,<SCRIPT\r\n");
    write_text(install / "Policies" / "option.ini", "[webs]\r\n1=1\r\n");
    write_text(install / "Policies" / "web1.ini", "[url]\r\n1=web1-0,0,/\r\n");
    write_text(install / "Policies" / "web1-0.ini", "");
    e2e::SiteSpec site;
    site.root = sysroot.path() / "wwwroot";
    write_text(site.root / "index.htm", "<html>home</html>\n");
    port = e2e::free_loopback_port();
    site.bindings = "127.0.0.1:" + std::to_string(port) + ":";
    e2e::write_metabase(sysroot.path(), {site}, {}, true);
    std::string image = "\"" + e2e::webhost_binary() + "\" --sysroot \"" + sysroot.path().string() + "\"";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceA(manager, "W3SVC", "World Wide Web Publishing", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    ASSERT_EQ(common::StartWebServices(g), 0u) << log();
  }

  std::string log() const {
    std::string text;
    for (const std::string& line : host.lines) text += line + "\n";
    return text + testsupport::read_text(sysroot.path() / "scm" / "logs" / "w3svc.log");
  }
  std::string load_order() {
    platform::Metabase metabase;
    std::string error;
    EXPECT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    return metabase.find("LM/W3SVC/Filters").get("FilterLoadOrder", "(none)");
  }
  // The filter reads its policies on its own thread after start.
  int status_of_attack() {
    int status = 0;
    for (int i = 0; i < 250 && status != 406; ++i) {
      status = e2e::http_get(port, "/?q=<script>").status;
      if (status != 406) std::this_thread::sleep_for(20ms);
    }
    return status;
  }

  common::testing::FakeHost host;
  common::Globals g;
  uint16_t port = 0;
};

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
