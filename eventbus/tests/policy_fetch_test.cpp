// Real fetches of central policies: a loopback HTTP server and local files.
#include "eventbus/policy_fetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "eventbus/tests/policy_server.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class PolicyFetchTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    ASSERT_EQ(session.GetState(), eventbus::PolicySession::State::Ready);
  }
  bool fetch(const std::string& uri, std::string& text) { return session.Fetch(uri, text, limits, stop); }

  bustest::PolicyServer server;
  eventbus::PolicySession session;
  eventbus::FetchLimits limits;
  std::atomic<bool> stop{false};
};

TEST_F(PolicyFetchTest, BodyIsKeptByteForByteAndA404Fails) {
  server.set_policy("[Keywords]\r\n1=1,3,<SCRIPT\r\n\xff\n");
  std::string text;
  ASSERT_TRUE(fetch(server.url("/policy.ini"), text));
  EXPECT_EQ(text, "[Keywords]\r\n1=1,3,<SCRIPT\r\n\xff\n");
  EXPECT_FALSE(fetch(server.url("/missing"), text));
  EXPECT_TRUE(text.empty());
  ASSERT_TRUE(fetch(server.url("/to-policy"), text));  // a redirect to http is followed
}

TEST_F(PolicyFetchTest, BodyOverTheLimitFailsWithoutHoldingIt) {
  long before = peak_rss_kb();
  std::string text;
  EXPECT_FALSE(fetch(server.url("/large"), text));
  EXPECT_TRUE(text.empty());
  EXPECT_LT(peak_rss_kb() - before, 64 * 1024);
}

TEST_F(PolicyFetchTest, StalledTransferFailsAfterTheStallLimit) {
  limits.stallTime = 1s;
  std::string text;
  EXPECT_FALSE(fetch(server.url("/stall"), text));
}

TEST_F(PolicyFetchTest, StopEndsAStalledTransfer) {
  limits.stallTime = 300s;
  std::atomic<bool> done{false};
  bool result = true;
  std::thread fetcher([&] {
    std::string text;
    result = fetch(server.url("/stall"), text);
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  stop = true;
  // A stop that works ends the transfer at once; the bound only turns a hang into a failure.
  for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done.load()) << "the transfer did not end within 60 s of the stop";
  fetcher.join();
  EXPECT_FALSE(result);
}

TEST_F(PolicyFetchTest, RedirectToAFileIsRefused) {
  std::string text;
  EXPECT_FALSE(fetch(server.url("/to-file"), text));
  EXPECT_TRUE(text.empty());
}

TEST_F(PolicyFetchTest, FilePrefixInAnyCaseReadsTheLocalFile) {
  std::filesystem::path file = sysroot.path() / "central.ini";
  testsupport::write_text(file, "local\r\npolicy");
  for (std::string prefix : {"FILE://", "file://", "File://"}) {
    std::string text;
    EXPECT_TRUE(fetch(prefix + file.string(), text)) << prefix;
    EXPECT_EQ(text, "local\r\npolicy") << prefix;
  }
  std::string text;
  EXPECT_FALSE(fetch("file://" + (sysroot.path() / "none.ini").string(), text));
  EXPECT_FALSE(fetch("ftp-less://nowhere", text));  // an unknown scheme
}

TEST_F(PolicyFetchTest, LocalFileOverTheLimitFails) {
  limits.maxBytes = 1000;
  std::filesystem::path file = sysroot.path() / "central.ini";
  testsupport::write_text(file, std::string(1001, 'x'));
  std::string text;
  EXPECT_FALSE(fetch("FILE://" + file.string(), text));
  testsupport::write_text(file, std::string(1000, 'x'));
  EXPECT_TRUE(fetch("FILE://" + file.string(), text));
}

}  // namespace
