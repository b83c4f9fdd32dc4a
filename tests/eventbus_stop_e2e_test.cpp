// Stopping the event bus: stops during the start, a plug-in that never
// returns, and a second instance on the same system root.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;

// Runs the bus as a direct child process, signals it, and judges the end by its exit code, its
// output, the plug-in's calls and the reports it wrote. Tests that need a working bus let
// start_bus wait until it is ready; those that signal it during the start, or expect the start to
// fail, pass false and watch the process themselves. The lifecycle list leaves out event
// deliveries, so the order of Init, Start and Stop can be compared whatever was posted. Waits are
// bounded polls that report a timeout as false.
class BusStopEndToEnd : public testsupport::SysrootTest {
 protected:
  std::filesystem::path root() const { return sysroot.path(); }
  std::vector<std::string> lifecycle() {
    std::vector<std::string> calls;
    for (const auto& entry : e2e::plugin_log(root())) {
      if (entry["call"] != "MessageProc") calls.push_back(entry["call"]);
    }
    return calls;
  }
  bool wait_for_event(unsigned id, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto ids = e2e::bus_event_ids();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  e2e::WebhostProcess bus;
};

// Whether the process holds SIGTERM blocked (its main thread's mask).
bool blocks_sigterm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The mask is hexadecimal with signal n at bit n - 1. SIGTERM is 15, so a mask of 4000 shifted
    // right by 14 leaves 1. The number starts after the seven characters of the field name, and
    // stoull skips the tab before it.
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  // Reached when the process is already gone or its status has no such line; callers see it as not
  // blocked.
  return false;
}

enum class StopAt { DuringInit, AfterStartedBeforeReady, TwiceDuringInit };

std::string moment_name(StopAt moment) {
  switch (moment) {
    case StopAt::DuringInit:
      return "DuringInit";
    case StopAt::AfterStartedBeforeReady:
      return "AfterStartedBeforeReady";
    // The default stands for the last moment, so every path returns a name.
    default:
      return "TwiceDuringInit";
  }
}

void PrintTo(StopAt moment, std::ostream* out) { *out << moment_name(moment); }

class StopDuringStart : public BusStopEndToEnd, public ::testing::WithParamInterface<StopAt> {};

// The stop waits for the start: the plug-ins see Init, Start, then one Stop walk.
TEST_P(StopDuringStart, StopRunsOnceAfterTheStartHasCompleted) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  // The two delays stretch the start to at least 3 s, which leaves room to place a signal inside
  // it.
  e2e::configure_test_plugin(root(), "InitDelayMs=1500\nStartDelayMs=1500\n");
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error, {}, false)) << error;
  if (GetParam() == StopAt::AfterStartedBeforeReady) {
    // This entry is written before the bus says ready, so the signal falls between the two.
    ASSERT_TRUE(wait_for_event(105));
  } else {
    // A stop before the program holds its signals would just kill it.
    for (int i = 0; i < 3000 && !blocks_sigterm(bus.pid()); ++i) std::this_thread::sleep_for(10ms);
    // The signals are held by now; a further 300 ms places the stop well inside the 1500 ms that
    // Init takes.
    std::this_thread::sleep_for(300ms);
  }
  ::kill(bus.pid(), SIGTERM);
  // A second SIGTERM that arrives while the first is still pending merges with it, and one that
  // comes later must not start another stop walk either.
  if (GetParam() == StopAt::TwiceDuringInit) ::kill(bus.pid(), SIGTERM);
  EXPECT_EQ(bus.wait_exit(30s), 0) << bus.output();
  // The stop was asked for before the bus was ready, yet the start runs to its end and says so.
  EXPECT_NE(bus.output().find("ready\n"), std::string::npos);
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"Init", "Start", "Stop"}));
  auto ids = e2e::bus_event_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 108u), 1);
  EXPECT_EQ(ids.front(), 105u);
}

INSTANTIATE_TEST_SUITE_P(Moments, StopDuringStart,
                         ::testing::Values(StopAt::DuringInit, StopAt::AfterStartedBeforeReady,
                                           StopAt::TwiceDuringInit),
                         [](const auto& moment) { return moment_name(moment.param); });

TEST_F(BusStopEndToEnd, HungPluginHoldsOnlyItsWorkerAndTheStopStillEnds) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  e2e::configure_test_plugin(root(), "HangOn=hang\n");
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error)) << error;
  testsupport::BusClient hung;
  // Sent without waiting for a reply, since this delivery never returns.
  ASSERT_TRUE(hung.send_frame(testsupport::make_bus_record("VGRD-FLT-42", "hang")));
  // Twenty events on connections of their own must still be answered while one worker is held.
  for (int i = 0; i < 20; ++i) {
    testsupport::BusClient client;
    EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", "other " + std::to_string(i))), 0) << i;
  }
  auto started = std::chrono::steady_clock::now();
  ::kill(bus.pid(), SIGTERM);
  // The 10 s wait for the busy delivery, then the 5 s pause.
  EXPECT_EQ(bus.wait_exit(60s), 0) << bus.output();
  // Only the delivery wait is held to a lower bound here; with the pause the stop takes about 15
  // s, well within the 60 s allowed above.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  auto texts = e2e::bus_report_texts();
  auto has = [&](const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("still running when the service stopped, for subscriptions: T::P::All")) << bus.output();
  EXPECT_TRUE(has("RPC client communcations services may not have been shutdown properly."));
  // Stop is called although one MessageProc call has not returned.
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"Init", "Start", "Stop"}));
}

TEST_F(BusStopEndToEnd, SecondInstanceFailsItsStartAndTheFirstKeepsTheEndpoint) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error)) << error;
  e2e::WebhostProcess second;
  ASSERT_TRUE(e2e::start_bus(second, root(), error, {}, false)) << error;
  // Without the endpoint it could take no event: it ends, and never says ready.
  EXPECT_EQ(second.wait_exit(60s), 1066 & 0xff) << second.output();
  // Looks for ready as a whole line, at the very start or after a line break, so that a message
  // merely ending in those letters, such as one with "already", does not count.
  EXPECT_FALSE(second.output().starts_with("ready\n") ||
               second.output().find("\nready\n") != std::string::npos)
      << second.output();
  auto texts = e2e::bus_report_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "The system manager was unable to start RPC client communications services."),
            texts.end());
  // The second's end leaves the first's socket in place.
  testsupport::BusClient client;
  // A reply of 0 shows that the first instance still owns a working endpoint after the second has
  // gone.
  EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", "to the first")), 0);
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

TEST_F(BusStopEndToEnd, StaleSocketIsReplaced) {
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error)) << error;
  ::kill(bus.pid(), SIGKILL);  // leaves its socket file behind
  // The killed process must be gone before the next start, or its endpoint could still be in use.
  bus.wait_exit(10s);
  // Makes sure there is a leftover socket to replace; without it the next start would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(root() / "eventbus" / "isam"));
  e2e::WebhostProcess next;
  ASSERT_TRUE(e2e::start_bus(next, root(), error)) << error;
  testsupport::BusClient client;
  EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42")), 0);
  EXPECT_EQ(next.stop(SIGTERM), 0);
}

}  // namespace
