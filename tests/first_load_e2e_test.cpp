// The real webhost and filter while the filter's first policy load is still
// running: a request that comes then waits for the policy and is inspected,
// never passed unseen; and what the load could not take in is in the event log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "filter/tests/demo_policy.h"
#include "platform/event_log.h"
#include "platform/profile.h"
#include "platform/testsupport/open_hold.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/webhost_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::write_text;

class FirstLoadEndToEnd : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    demo = testpolicy::lay_demo(sysroot.path());
    ASSERT_FALSE(demo.install.empty());
    const std::filesystem::path policies = demo.install / "Policies";
    // The load stops at a URL policy file whose opening waits for the test
    // (a lease on it): a first load as long as the test wants.
    const std::string web1 = (policies / "web1.ini").string();
    ASSERT_TRUE(WritePrivateProfileStringA("url", "3", "web1-9,1,/slow/", web1.c_str()));
    gate = std::make_unique<testsupport::OpenHold>(policies / "web1-9.ini", "");
    ASSERT_TRUE(gate->held()) << "this file system takes no lease";
    // Site 2 is listed without a policy file; site 3's root names itself as its parent.
    write_text(policies / "option.ini", "[webs]\r\n1=1\r\n2=1\r\n3=1\r\n");
    write_text(policies / "web3.ini", "[url]\r\n1=web3-0,1,/\r\n2=web3-1,1,/scripts/\r\n");
    e2e::SiteSpec site;
    site.serverComment = "Demo web site";
    site.root = demo.site;
    e2e::write_metabase(sysroot.path(), {site}, {e2e::FilterSpec{}});
  }
  void TearDown() override {
    if (gate) gate->release();
  }

  // Lets the load past the file (an empty policy) once the load is waiting
  // at it; false when it never came there.
  bool open_gate(std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gate->waited_on()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    gate->release();
    return true;
  }

  testpolicy::DemoInstall demo;
  std::unique_ptr<testsupport::OpenHold> gate;
  e2e::WebhostProcess webhost;
};

TEST_F(FirstLoadEndToEnd, RequestsDuringTheFirstLoadWaitAndAreInspected) {
  std::string error;
  ASSERT_TRUE(webhost.start(sysroot.path(), error)) << error;
  const uint16_t port = webhost.port();

  e2e::HttpClient evasion(port);
  ASSERT_TRUE(evasion.send("GET /?q=<script> HTTP/1.1\r\nHost: x\r\n\r\n"));
  e2e::HttpClient clean(port);
  ASSERT_TRUE(clean.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
  // While the load runs, no answer comes, above all not a 200 for the evasion.
  e2e::HttpResponse early = evasion.read_response(false, 300ms);
  EXPECT_EQ(early.status, 0) << early.head;

  ASSERT_TRUE(open_gate());
  e2e::HttpResponse blocked = evasion.read_response(false, 60s);
  EXPECT_EQ(blocked.status, 406);
  EXPECT_TRUE(evasion.wait_closed());
  EXPECT_EQ(clean.read_response(false, 60s).status, 200);
  EXPECT_EQ(e2e::http_get(port, "/scripts/search.htm?q=<%25").status, 302);

  // What the load could not take in is named in the event log.
  bool missingSite = false, cycle = false, unprotectedRoot = false;
  for (const auto& entry : platform::read_event_log()) {
    missingSite |= entry.data.find("Site 2 (") != std::string::npos &&
                   entry.data.find("policy file is missing") != std::string::npos;
    cycle |= entry.data.find("web3.ini: [url] 1: its parent keys lead back to it") != std::string::npos;
    unprotectedRoot |= entry.data.find("Site 3 (") != std::string::npos &&
                       entry.data.find("no URL policy for /") != std::string::npos;
  }
  EXPECT_TRUE(missingSite);
  EXPECT_TRUE(cycle);
  EXPECT_TRUE(unprotectedRoot);
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

}  // namespace
