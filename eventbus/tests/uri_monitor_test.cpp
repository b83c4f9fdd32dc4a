// The central-policy monitor cycle, step by step, with its sleeps, fetches,
// writes and program starts taken over by the test.
#include "eventbus/uri_monitor.h"

#include <gtest/gtest.h>

#include <deque>

#include "eventbus/registry_key.h"
#include "eventbus/tests/bus_test_support.h"
#include "platform/atomic_file.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;

// Checks when UriMonitor fetches, writes, starts the console or holds back, and which Enabled
// texts count as on. The settings are stored in the registry and read back through CRegistryKey,
// anew in each cycle, so a value changed between two cycles counts at the next one. The monitor
// keeps its own copy of the steps: a test replaces a step before building the monitor, and
// afterwards steers it through the fixture members the lambdas reach. A new URI costs one cycle
// without a fetch, so a script's first answer is used in the second cycle at the earliest.
const std::string KEY = std::string(eventbus::CENTRAL_POLICY_KEY) + "\\Veyrguard";

struct EnabledCase {
  const char* what;
  // Stored for string rows only; a REG_DWORD row stores the number 1 instead.
  std::string value;
  DWORD type;
  bool on;
};

void PrintTo(const EnabledCase& c, std::ostream* out) { *out << c.what; }

class EnabledTest : public testsupport::SysrootTest, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(EnabledTest, LeadingNumberDecides) {
  const EnabledCase& row = GetParam();
  if (row.type == REG_DWORD) {
    DWORD one = 1;
    bustest::set_value(KEY, "Enabled", REG_DWORD, &one, sizeof one);
  } else {
    bustest::set_string(KEY, "Enabled", row.value);
  }
  CRegistryKey key(KEY);
  EXPECT_EQ(eventbus::monitoring_enabled(key.GetValue("Enabled")), row.on);
}

// Test names may hold only letters, digits and underscores, so rows are named by index and PrintTo
// shows the description. "12abc" is on because its leading digits include one that is not 0; "abc"
// and the byte 1 have no leading digit and are off.
INSTANTIATE_TEST_SUITE_P(Values, EnabledTest,
                         ::testing::Values(EnabledCase{"one", "1", REG_SZ, true},
                                           EnabledCase{"zero", "0", REG_SZ, false},
                                           EnabledCase{"empty", "", REG_SZ, false},
                                           EnabledCase{"letters", "abc", REG_SZ, false},
                                           EnabledCase{"number then letters", "12abc", REG_SZ, true},
                                           EnabledCase{"DWORD 1 reads as a byte 1", "", REG_DWORD, false}),
                         [](const auto& row) { return std::to_string(row.index); });

// A monitor whose world is a script: each fetch answers the next scripted
// result; writes and starts are recorded, and may be made to fail.
class MonitorCycleTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    bustest::set_string(KEY, "Enabled", "1");
    bustest::set_string(KEY, "PolicyURI", "http://central/policy.ini");
    bustest::set_string(KEY, "PolicyFullFileName", (sysroot.path() / "policy.ini").string());
    bustest::set_string(KEY, "ConsoleFullFileName", "/opt/console");
    bustest::set_string(KEY, "ProductName", "Veyrguard");
    steps.sleep = [this](std::chrono::milliseconds time) {
      sleeps.push_back(time);
      return true;
    };
    steps.fetch = [this](const std::string& uri, std::string& text) {
      fetched.push_back(uri);
      // A script that has run out answers as a failed fetch; front() on an empty deque would be
      // undefined.
      if (answers.empty()) return false;
      auto [ok, body] = answers.front();
      answers.pop_front();
      // Filled in even when the fetch fails, to show that the monitor ignores that text.
      text = body;
      return ok;
    };
    steps.write = [this](const std::string& path, const std::string& text) {
      if (!writesWork) return false;
      written.push_back(text);
      return platform::write_file_atomically(path, text);
    };
    steps.start = [this](const std::vector<std::string>& argv) {
      if (!startsWork) return false;
      started.push_back(argv);
      return true;
    };
  }

  std::deque<std::pair<bool, std::string>> answers;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> fetched, written;
  std::vector<std::vector<std::string>> started;
  bool writesWork = true;
  bool startsWork = true;
  eventbus::MonitorSteps steps;
};

TEST_F(MonitorCycleTest, NewUriWaitsOneCycleThenWritesAndStartsOnceAndUnchangedDoesNothing) {
  answers = {{true, "A"}, {true, "A"}, {true, "B"}};
  eventbus::UriMonitor monitor(KEY, steps);
  monitor.Cycle();  // a new URI: only remembered
  EXPECT_TRUE(fetched.empty());
  monitor.Cycle();
  EXPECT_EQ(written, std::vector<std::string>{"A"});
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"/opt/console", "/ufn", "Veyrguard"}}));
  monitor.Cycle();  // unchanged
  EXPECT_EQ(written.size(), 1u);
  monitor.Cycle();  // changed
  EXPECT_EQ(written, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(4, 10000ms));
}

// The failed fetch leaves previous_ at "A" but sets force_, so the next "A" is written although it
// is unchanged. "half" must never reach the file.
TEST_F(MonitorCycleTest, FailedFetchThenTheSameTextWritesAgain) {
  answers = {{true, "A"}, {false, "half"}, {true, "A"}};
  eventbus::UriMonitor monitor(KEY, steps);
  for (int i = 0; i < 4; ++i) monitor.Cycle();
  EXPECT_EQ(written, (std::vector<std::string>{"A", "A"}));
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(sysroot.path() / "policy.ini", text));
  EXPECT_EQ(text, "A");  // exactly the successful fetch
}

// Each setting gets two cycles, as the first would fetch nothing even with a good URI. While
// Enabled is off no URI is remembered, so the empty one equals lastUri_ and only the check for an
// empty URI stops the fetch.
TEST_F(MonitorCycleTest, DisabledOrEmptyUriFetchesNothing) {
  answers = {{true, "A"}, {true, "A"}};
  eventbus::UriMonitor monitor(KEY, steps);
  bustest::set_string(KEY, "Enabled", "0");
  monitor.Cycle();
  monitor.Cycle();
  bustest::set_string(KEY, "Enabled", "1");
  bustest::set_string(KEY, "PolicyURI", "");
  monitor.Cycle();
  monitor.Cycle();
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(sleeps.size(), 4u);
}

TEST_F(MonitorCycleTest, UnwritablePolicyIsRetriedAndTheConsoleStartsOnlyAfterItIsWritten) {
  // Its folder is a regular file: ENOTDIR, for root too.
  testsupport::write_text(sysroot.path() / "plain", "x");
  bustest::set_string(KEY, "PolicyFullFileName", (sysroot.path() / "plain" / "policy.ini").string());
  steps.write = [this](const std::string& path, const std::string& text) {
    bool ok = platform::write_file_atomically(path, text);
    if (ok) written.push_back(text);
    return ok;
  };
  answers = {{true, "A"}, {true, "A"}, {true, "A"}};
  eventbus::UriMonitor monitor(KEY, steps);
  monitor.Cycle();
  monitor.Cycle();
  monitor.Cycle();
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(started.empty());
  // With the blocking file gone, force_ gets the same "A" written although previous_ already holds
  // it; the write has to make the missing folder itself.
  std::filesystem::remove(sysroot.path() / "plain");
  monitor.Cycle();
  EXPECT_EQ(written, std::vector<std::string>{"A"});
  EXPECT_EQ(started.size(), 1u);
}

// Cycles two and three write but cannot start, cycle four writes and starts, and cycle five finds
// the same text with force_ cleared: three writes, one start.
TEST_F(MonitorCycleTest, ConsoleThatCannotStartIsStartedAgainEachCycleUntilItDoes) {
  answers = {{true, "A"}, {true, "A"}, {true, "A"}, {true, "A"}};
  startsWork = false;
  eventbus::UriMonitor monitor(KEY, steps);
  monitor.Cycle();
  monitor.Cycle();
  monitor.Cycle();
  EXPECT_EQ(written.size(), 2u);  // written again with each try
  startsWork = true;
  monitor.Cycle();
  monitor.Cycle();
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(written.size(), 3u);
}

// An empty name counts as handled, so no retry is forced: "A" is written without a start, and "B"
// is fetched but not written.
TEST_F(MonitorCycleTest, EmptyFileOrConsoleNameSkipsTheRest) {
  answers = {{true, "A"}, {true, "B"}};
  bustest::set_string(KEY, "ConsoleFullFileName", "");
  eventbus::UriMonitor monitor(KEY, steps);
  monitor.Cycle();
  monitor.Cycle();
  EXPECT_EQ(written, std::vector<std::string>{"A"});
  EXPECT_TRUE(started.empty());
  bustest::set_string(KEY, "PolicyFullFileName", "");
  monitor.Cycle();
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(started.empty());
}

// Even the first cycle ends in a sleep, so one call is enough; its false result is what ends the
// loop in Run.
TEST_F(MonitorCycleTest, SleepInterruptedEndsTheMonitor) {
  steps.sleep = [](std::chrono::milliseconds) { return false; };
  eventbus::UriMonitor monitor(KEY, steps);
  EXPECT_FALSE(monitor.Cycle());
}

}  // namespace
