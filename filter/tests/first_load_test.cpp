// Requests that come while the first policy load runs wait for it and are
// then inspected; past the bound they are answered 503, never passed unseen.
#include "filter/first_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/tests/demo_host_fixture.h"
#include "filter/thread_registry.h"
#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

class FirstLoadTest : public testpolicy::DemoHostTest {
 protected:
  void SetUp() override {
    DemoHostTest::SetUp();
    first_load_started();
  }
  void TearDown() override {
    first_load_finished();
    firstLoadWaitMs = FIRST_LOAD_WAIT_MS;
    DemoHostTest::TearDown();
  }
  webhost::DriverResult request(const std::string& raw) {
    return webhost::drive_request(site, {filter.get()}, raw);
  }
  static size_t refusals_logged() {
    size_t count = 0;
    for (const auto& e : platform::read_event_log()) count += e.id == EVENT_REQUESTS_REFUSED_WHILE_LOADING;
    return count;
  }
};

TEST_F(FirstLoadTest, ARequestDuringTheFirstLoadWaitsAndIsThenInspected) {
  const std::string evasion = "GET /?q=<script> HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string clean = "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  auto blocked = std::async(std::launch::async, [&] { return request(evasion); });
  auto passed = std::async(std::launch::async, [&] { return request(clean); });
  // Both are held: neither has an answer while no policy is loaded.
  for (int i = 0; i < 3000 && requests_waiting_for_first_load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(requests_waiting_for_first_load(), 2u);
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  LoadPolicies();
  first_load_finished();
  webhost::DriverResult result = blocked.get();
  EXPECT_EQ(result.status_code(), 406);
  EXPECT_TRUE(result.closed);
  EXPECT_EQ(passed.get().status_code(), 200);
  EXPECT_EQ(refusals_logged(), 0u);
}

TEST_F(FirstLoadTest, PastTheBoundTheAnswerIs503AndOnceTheLoadEndedNobodyWaits) {
  firstLoadWaitMs = 20;
  const struct {
    const char* label;
    std::string raw;
    bool body;
  } rows[] = {
      {"clean GET", "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"evasion", "GET /?q=<script> HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"HEAD", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", false},
  };
  for (const auto& row : rows) {
    webhost::DriverResult result = request(row.raw);
    EXPECT_EQ(result.status_code(), 503) << row.label;
    EXPECT_TRUE(result.closed) << row.label;
    EXPECT_NE(result.response.find("\r\nRetry-After: 5\r\n"), std::string::npos) << row.label;
    EXPECT_EQ(result.body().find("still loading") != std::string::npos, row.body) << row.label;
  }
  EXPECT_EQ(refusals_logged(), 1u);  // once, not per request

  // A first load that found no policy at all ends the wait too: nothing to hold requests for.
  first_load_finished();
  firstLoadWaitMs = 60000;
  EXPECT_EQ(request("GET /?q=<script> HTTP/1.1\r\nHost: x\r\n\r\n").status_code(), 200);
  LoadPolicies();
  EXPECT_EQ(request("GET /?q=<script> HTTP/1.1\r\nHost: x\r\n\r\n").status_code(), 406);
}

}  // namespace
