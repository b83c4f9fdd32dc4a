// A test system with webhost registered as the W3SVC service on a temporary
// root: a computer name, an install root with a small policy set, one site
// on a loopback port, and the service started. Shared by the tests that arm
// the filter through the management side's procedures.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/service_procedures.h"
#include "common/testing/fake_host.h"
#include "platform/metabase.h"
#include "platform/registry.h"
#include "platform/testsupport/scm_sysroot.h"
#include "tests/webhost_fixture.h"

namespace e2e {

class W3svcTest : public testsupport::ScmSysrootTest {
 protected:
  void SetUp() override {
    using testsupport::write_text;
    host.quietMode = true;
    g.gHost = &host;
    g.gMetabasePath = "IIS://WEBHOST01/W3Svc";
    g.gFilterDllPath = e2e::filter_library();
    ASSERT_TRUE(platform::write_registry_string(
        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
    install = sysroot.path() / "install";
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
  // The status of a request for `target` once it is 406, or the last one
  // after a bounded wait (the filter reads its policies on its own thread
  // after start).
  int status_when_blocked(const std::string& target) {
    int status = 0;
    for (int i = 0; i < 250 && status != 406; ++i) {
      status = e2e::http_get(port, target).status;
      if (status != 406) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
  }
  int status_of_attack() { return status_when_blocked("/?q=<script>"); }

  common::testing::FakeHost host;
  common::Globals g;
  std::filesystem::path install;
  uint16_t port = 0;
};

}  // namespace e2e
