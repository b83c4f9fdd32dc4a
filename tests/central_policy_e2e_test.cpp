// The central policy monitor in the running event bus, in real time: a
// policy served on loopback is written to its file and the console stand-in
// is started with "/ufn Veyrguard", once per content.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "eventbus/tests/policy_server.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;

std::vector<nlohmann::json> starts(const std::filesystem::path& log) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<nlohmann::json> wait_for_starts(const std::filesystem::path& log, size_t count,
                                            std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (starts(log).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  return starts(log);
}

class CentralPolicyEndToEnd : public testsupport::SysrootTest {};

TEST_F(CentralPolicyEndToEnd, ServedPolicyIsWrittenAndTheConsoleStartedOncePerContent) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  bustest::PolicyServer server;
  server.set_policy("[Keywords]\r\n1=1,3,<SCRIPT\r\n");
  std::filesystem::path policy = sysroot.path() / "install" / "VGRD_Policy.ini";
  std::filesystem::path log = sysroot.path() / "console-starts.log";
  ::setenv("VG_ARGV_LOG", log.c_str(), 1);
  ::setenv("VG_WATCHED_FILE", policy.c_str(), 1);
  const char* key = "SOFTWARE\\Norvane\\CentralPolicy\\Veyrguard";
  ASSERT_TRUE(platform::write_registry_string(key, "Enabled", "1"));
  ASSERT_TRUE(platform::write_registry_string(key, "PolicyURI", server.url("/policy.ini")));
  ASSERT_TRUE(platform::write_registry_string(key, "PolicyFullFileName", policy.string()));
  ASSERT_TRUE(platform::write_registry_string(key, "ConsoleFullFileName", VG_ARGV_RECORDER));
  ASSERT_TRUE(platform::write_registry_string(key, "ProductName", "Veyrguard"));
  e2e::WebhostProcess bus;
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, sysroot.path(), error)) << error;

  auto first = wait_for_starts(log, 1, 25s);
  ASSERT_EQ(first.size(), 1u) << bus.output();
  EXPECT_EQ(first[0]["argv"], nlohmann::json::array({"/ufn", "Veyrguard"}));
  EXPECT_EQ(first[0]["policy"], "[Keywords]\r\n1=1,3,<SCRIPT\r\n");
  EXPECT_EQ(first[0]["inherited"], 0);  // not the bus socket, nor anything else

  server.set_policy("[Keywords]\r\n1=1,3,<IFRAME\r\n");
  auto second = wait_for_starts(log, 2, 25s);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1]["policy"], "[Keywords]\r\n1=1,3,<IFRAME\r\n");
  // An unchanged policy starts nothing more: the monitor fetches one at a time, so once a second
  // fetch after the start is answered, the first one has been acted on.
  const unsigned fetched = server.fetches();
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       server.fetches() < fetched + 2 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(server.fetches(), fetched + 2) << "the monitor stopped fetching: " << bus.output();
  EXPECT_EQ(starts(log).size(), 2u);
  EXPECT_EQ(bus.stop(SIGTERM), 0);
  ::unsetenv("VG_ARGV_LOG");
  ::unsetenv("VG_WATCHED_FILE");
}

}  // namespace
