// A plug-in that stops returning, in the real bus: a test plug-in pair, one
// that hangs on every event and one that records. The hung one holds up only
// its own events, up to its bound of deliveries; the rest of its events are
// dropped and reported in a few lines however many come, the recorder keeps
// receiving, new frames keep being answered, and the reports name the stuck
// plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "eventbus/delivery_gate.h"
#include "eventbus/diagnostics.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto REPLY_WAIT = 60s;  // only a bound for a test that fails: replies come at once

class StuckPluginEndToEnd : public testsupport::SysrootTest {
 protected:
  std::filesystem::path root() const { return sysroot.path(); }

  // Waits until `count` entries of the second plug-in's log are hangs.
  bool wait_for_hangs(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + REPLY_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      if (hangs() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  size_t hangs() {
    auto log = e2e::plugin_log(root(), "second_plugin");
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const json& entry) {
      return entry.value("call", "") == "MessageProc" && entry.value("hanging", false);
    }));
  }
  // The service's reports holding `part`, waited for until there are `count`.
  std::vector<std::string> wait_for_reports(const std::string& part, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::vector<std::string> found;
      for (const std::string& text : e2e::bus_report_texts()) {
        if (text.find(part) != std::string::npos) found.push_back(text);
      }
      if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::vector<std::string> recorded_titles() {
    std::vector<std::string> titles;
    for (const auto& entry : e2e::calls_named(e2e::plugin_log(root()), "MessageProc"))
      titles.push_back(entry["title"]);
    return titles;
  }
  // The recorder's events, one connection each and then one connection for all.
  void post_recorder_events(const std::string& round, std::vector<std::string>& expected) {
    for (int i = 0; i < 10; ++i) {
      testsupport::BusClient client;
      std::string title = round + " single " + std::to_string(i);
      ASSERT_TRUE(client.send_frame(testsupport::make_bus_record("VGRD-FLT-42", title)));
      EXPECT_EQ(client.read_reply(REPLY_WAIT), 0) << title;
      expected.push_back(title);
    }
    testsupport::BusClient persistent;
    for (int i = 0; i < 10; ++i) {
      std::string title = round + " persistent " + std::to_string(i);
      ASSERT_TRUE(persistent.send_frame(testsupport::make_bus_record("VGRD-FLT-42", title)));
      EXPECT_EQ(persistent.read_reply(REPLY_WAIT), 0) << title;
      expected.push_back(title);
    }
  }

  e2e::WebhostProcess bus;
};

TEST_F(StuckPluginEndToEnd, HungPluginHoldsUpOnlyItsOwnEventsAndIsNamed) {
  e2e::subscribe_plugin(e2e::second_test_plugin_library(), "H", "Hang", "Stuck",
                        {{"Workgroup", "DEFAULT"}, {"Host", "LOCAL"}, {"Application", "HANG"}});
  e2e::subscribe_test_plugin("R", "Rec", "Vgrd",
                             {{"Workgroup", "DEFAULT"}, {"Host", "LOCAL"}, {"Application", "VGRD"}});
  e2e::configure_test_plugin(root(), "HangOn=*\n", "second_plugin");
  e2e::configure_test_plugin(root(), "Mode=titles\n");
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, root(), error)) << error;

  std::vector<std::string> expected;
  post_recorder_events("before", expected);

  // Each event to the hung plug-in holds a worker and its sender's reply, one
  // after another up to the plug-in's bound: more than the bus's first workers.
  const size_t bound = eventbus::DELIVERIES_PER_PLUGIN;
  std::vector<std::unique_ptr<testsupport::BusClient>> held;
  for (size_t i = 0; i < bound; ++i) {
    held.push_back(std::make_unique<testsupport::BusClient>());
    ASSERT_TRUE(
        held.back()->send_frame(testsupport::make_bus_record("HANG-X-1", "held " + std::to_string(i))));
    ASSERT_TRUE(wait_for_hangs(i + 1)) << i << bus.output();
    if (i == 8) post_recorder_events("past the first workers", expected);
  }
  post_recorder_events("at the bound", expected);

  // Beyond the bound its events are dropped and answered at once: a flood of
  // them on one connection, and a few on connections of their own.
  const size_t flood = 2000, single = 5;
  const auto floodStart = std::chrono::steady_clock::now();
  testsupport::BusClient flooding;
  for (size_t i = 0; i < flood; ++i) {
    ASSERT_TRUE(
        flooding.send_frame(testsupport::make_bus_record("HANG-X-1", "dropped " + std::to_string(i))));
    ASSERT_EQ(flooding.read_reply(REPLY_WAIT), 0) << i;
  }
  for (size_t i = 0; i < single; ++i) {
    testsupport::BusClient client;
    ASSERT_TRUE(
        client.send_frame(testsupport::make_bus_record("HANG-X-1", "single dropped " + std::to_string(i))));
    EXPECT_EQ(client.read_reply(REPLY_WAIT), 0) << i;
  }
  const size_t dropped = flood + single;
  EXPECT_EQ(hangs(), bound);
  // The first drop is reported at once with its event, and says the bound is reached.
  const std::string plugin = "H::Hang (" + e2e::second_test_plugin_library() + ")";
  auto named = wait_for_reports("was dropped", 1);
  ASSERT_EQ(named.size(), 1u) << bus.output();
  EXPECT_EQ(named[0], "The event HANG-X-1 for subscription H::Hang::Stuck was dropped: the plug-in " +
                          plugin + " already holds its " + std::to_string(bound) + " deliveries.");
  post_recorder_events("after drops", expected);

  // The diagnostics name the stuck plug-in, and only it, with what it held when
  // its first delivery passed the limit: the test may still have been filling it.
  auto stuck = wait_for_reports("is stuck", 1);
  ASSERT_EQ(stuck.size(), 1u) << bus.output();
  EXPECT_EQ(stuck[0].find("The plug-in " + plugin + " is stuck"), 0u) << stuck[0];
  unsigned holding = 0, of = 0;
  size_t holds = stuck[0].find("It holds ");
  ASSERT_NE(holds, std::string::npos) << stuck[0];
  ASSERT_EQ(std::sscanf(stuck[0].c_str() + holds, "It holds %u of its %u deliveries", &holding, &of), 2)
      << stuck[0];
  EXPECT_GE(holding, 1u) << stuck[0];
  EXPECT_LE(holding, bound) << stuck[0];
  EXPECT_EQ(of, bound) << stuck[0];
  EXPECT_EQ(recorded_titles(), expected);

  // Once it returns, every held sender gets its answer, the drops not yet
  // reported are counted, and the bus stops as usual.
  testsupport::write_text(root() / "eventbus" / "second_plugin.release", "");
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->read_reply(REPLY_WAIT), 0) << i;
  EXPECT_EQ(wait_for_reports("has returned from its stuck deliveries", 1).size(), 1u);
  post_recorder_events("after return", expected);
  EXPECT_EQ(recorded_titles(), expected);
  EXPECT_EQ(bus.stop(SIGTERM), 0) << bus.output();
  const auto intervals = (std::chrono::steady_clock::now() - floodStart) / eventbus::REPEAT_REPORT_INTERVAL;

  // Every drop is in one report, and the reports are a few lines, not one an event.
  const std::string counted = "Events for the plug-in " + plugin +
                              " dropped since the last report, each finding its " + std::to_string(bound) +
                              " deliveries held: ";
  auto counts = wait_for_reports(counted, 0);
  uint64_t told = wait_for_reports("was dropped", 0).size();
  for (const std::string& text : counts) told += std::stoull(text.substr(text.rfind(": ") + 2));
  EXPECT_EQ(told, dropped);
  // At most one an interval, and the last when the plug-in returned.
  EXPECT_GE(counts.size(), 1u);
  EXPECT_LE(counts.size(), static_cast<size_t>(intervals) + 1);
  // Each report is one line on stderr as well: the stuck report, the first
  // drop, the counts and the return.
  std::string output = bus.output();
  size_t lines = 0;
  for (size_t at = output.find(plugin); at != std::string::npos; at = output.find(plugin, at + 1)) ++lines;
  EXPECT_EQ(lines, counts.size() + 3) << output;
}

}  // namespace
