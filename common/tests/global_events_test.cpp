// The management side of the refresh handshake: names by platform, the
// probe's attempts and sleeps, no handle left behind, and a filter that
// does not answer in time.
#include "common/global_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "common/testing/fake_host.h"
#include "filter/refresh_listener.h"
#include "filter/thread_registry.h"
#include "platform/named_event.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/version.h"

namespace {

// Records each sleep; `at_sleep` runs at every sleep with its 1-based number.
struct CountingClock : common::ServiceClock {
  // Time stands still and `sleep` returns at once, so the tests see the pauses without waiting for
  // them.
  uint32_t tick() override { return 0; }
  void sleep(uint32_t ms) override {
    // Recorded before the hook runs, so the size is the number of the current sleep.
    sleeps.push_back(ms);
    if (at_sleep) at_sleep(static_cast<int>(sleeps.size()));
  }
  std::vector<uint32_t> sleeps;
  std::function<void(int)> at_sleep;
};

class GlobalEventsTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    g.gHost = &host;
    // Fills in the event names that `create` and `gone` work with; it logs through the host, which
    // is therefore set first.
    common::SEN(g);
  }
  void TearDown() override {
    close_created();
    common::CGE(g);
  }
  // The filter's part: creates the events as a running filter holds them.
  void create(bool update, bool refresh) {
    // Auto-reset and not signalled at first. The handle is kept because a named event lives only
    // as long as some handle to it is open.
    if (update) createdUpdate = CreateEventA(nullptr, FALSE, FALSE, g.gUpdateEventName.c_str());
    if (refresh) createdRefresh = CreateEventA(nullptr, FALSE, FALSE, g.gRefreshEventName.c_str());
  }
  void close_created() {
    if (createdUpdate) CloseHandle(createdUpdate);
    if (createdRefresh) CloseHandle(createdRefresh);
    // Cleared so that a second call does nothing; tests close the events themselves and TearDown
    // does it again.
    createdUpdate = createdRefresh = nullptr;
  }
  // True when no process holds the event any more.
  bool gone(const std::string& name) {
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (h != nullptr) {
      // This handle would itself keep the event alive, so it is closed at once.
      CloseHandle(h);
      return false;
    }
    // Any other error does not prove that the event has gone.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(host.lines.begin(), host.lines.end(), line));
  }

  common::testing::FakeHost host;
  common::Globals g;
  CountingClock clock;
  HANDLE createdUpdate = nullptr;
  HANDLE createdRefresh = nullptr;
};

TEST_F(GlobalEventsTest, NamesFollowThePlatform) {
  struct Case {
    DWORD platform, major;
    const char* update;
    const char* refresh;
  } cases[] = {
      {VER_PLATFORM_WIN32_NT, 5, "Global\\VEYRGUARD_UPDATE", "Global\\VEYRGUARD_REFRESH"},
      {VER_PLATFORM_WIN32_NT, 4, "VEYRGUARD_UPDATE", "VEYRGUARD_REFRESH"},
      {VER_PLATFORM_WIN32_WINDOWS, 5, "VEYRGUARD_UPDATE", "VEYRGUARD_REFRESH"},
  };
  for (const Case& c : cases) {
    // Only the NT platform with major version 5 gets the "Global\" prefix here; NT 4 and the other
    // platform, even with major 5, get the bare name.
    ASSERT_TRUE(platform::configure_version(c.platform, c.major, 0));
    host.lines.clear();
    common::SEN(g);
    EXPECT_EQ(g.gUpdateEventName, c.update) << c.major;
    EXPECT_EQ(g.gRefreshEventName, c.refresh) << c.major;
    EXPECT_EQ(host.lines, (std::vector<std::string>{"SEN:enter", "SEN:exit:ok"}));
  }
}

TEST_F(GlobalEventsTest, TheFilterAndTheManagerAgreeOnTheNames) {
  // Each side works out the names for itself. If they differed, the manager would look for events
  // the filter never creates.
  EXPECT_EQ(g.gUpdateEventName, update_event_name());
  EXPECT_EQ(g.gRefreshEventName, refresh_event_name());
}

TEST_F(GlobalEventsTest, MissingEventIsLoggedWithItsErrorAndName) {
  EXPECT_FALSE(common::OUE(g));
  EXPECT_FALSE(common::ORE(g));
  // The first two lines come from SetUp. The 2 is ERROR_FILE_NOT_FOUND, as nobody has created the
  // events.
  EXPECT_EQ(host.lines,
            (std::vector<std::string>{"SEN:enter", "SEN:exit:ok", "OUE:enter",
                                      "OUE:UE0:err:2 - Global\\VEYRGUARD_UPDATE", "OUE:failed", "ORE:enter",
                                      "ORE:RE0:err:2 - Global\\VEYRGUARD_REFRESH", "ORE:failed"}));
  EXPECT_EQ(g.gUpdateEvent, nullptr);
  EXPECT_EQ(g.gRefreshEvent, nullptr);
}

TEST_F(GlobalEventsTest, AttemptsAndPauses) {
  struct Case {
    int16_t retry, pause;
    int createAtSleep;  // 0: never
    bool opened;
    std::vector<uint32_t> sleeps;
    int attempts;
  } cases[] = {
      {0, 500, 0, false, {}, 1},          // retry 0 never sleeps
      {2, 500, 2, true, {500, 500}, 3},   // the events come after the second pause
      {2, 500, 0, false, {500, 500}, 3},  // retry + 1 attempts
      {-3, 500, 0, false, {}, 1},         // a negative count is none
      {1, -20, 0, false, {0}, 2},         // a negative pause is none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.retry << "," << c.pause);
    host.lines.clear();
    clock.sleeps.clear();
    // Sleeps are numbered from 1, so 0 never matches. In the second case attempts one and two fail
    // with a pause after each, the events appear during pause two, and attempt three opens them:
    // two sleeps, three attempts.
    clock.at_sleep = [&](int n) {
      if (n == c.createAtSleep) create(true, true);
    };
    // Variables rather than constants, because the call brings negative values up to zero in
    // place, as checked below.
    int16_t retry = c.retry, pause = c.pause;
    EXPECT_EQ(common::OpenGlobalEvents(g, retry, pause, clock), c.opened);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    // Each attempt logs this line once, so the count is the number of attempts.
    EXPECT_EQ(count("OUE:enter"), c.attempts);
    EXPECT_GE(retry, 0);
    EXPECT_GE(pause, 0);
    // The probe only tests for the events and keeps no handle, even when it succeeds.
    EXPECT_EQ(g.gUpdateEvent, nullptr);
    EXPECT_EQ(g.gRefreshEvent, nullptr);
    // Events left from this case would let the next one succeed on its first attempt.
    close_created();
  }
}

TEST_F(GlobalEventsTest, CloseWithNothingOpenDoesNothing) {
  host.lines.clear();
  common::CGE(g);
  EXPECT_TRUE(host.lines.empty());
}

// A half-successful probe must not keep the filter's events alive after the
// filter has gone, nor must a successful one.
TEST_F(GlobalEventsTest, ProbesLeaveNoHandleBehind) {
  // With only the update event there, each attempt opens one handle and then fails on the other.
  create(true, false);
  int16_t retry = 3, pause = 50;
  EXPECT_FALSE(common::OpenGlobalEvents(g, retry, pause, clock));
  EXPECT_EQ(clock.sleeps.size(), 3u);
  // Once the test's own handles are closed, only a handle left by the probe could keep the event
  // alive.
  close_created();
  EXPECT_TRUE(gone(g.gUpdateEventName));

  create(true, true);
  EXPECT_TRUE(common::OpenGlobalEvents(g, retry, pause, clock));
  close_created();
  EXPECT_TRUE(gone(g.gUpdateEventName));
  EXPECT_TRUE(gone(g.gRefreshEventName));
}

TEST_F(GlobalEventsTest, OpeningAgainClosesTheEarlierHandle) {
  create(true, false);
  EXPECT_TRUE(common::OUE(g));
  // If this call overwrote the first handle without closing it, CGE would close just the second
  // and the event would live on.
  EXPECT_TRUE(common::OUE(g));
  common::CGE(g);
  close_created();
  EXPECT_TRUE(gone(g.gUpdateEventName));
}

TEST_F(GlobalEventsTest, WaitWithoutHandlesFails) { EXPECT_FALSE(common::WFUE(g)); }

// The filter's own listener, with a reload that blocks until released.
class SlowFilterTest : public GlobalEventsTest {
 protected:
  void TearDown() override {
    // Comes first: a reload still blocked would hold the listener thread while it is being ended.
    // The wait limit is shared by later tests and is put back before the base class closes the
    // events.
    release();
    terminate_thread_ll();
    close_refresh_events();
    common::updateEventWaitMs = common::UPDATE_EVENT_WAIT_MS;
    GlobalEventsTest::TearDown();
  }
  // Runs on the listener thread. `started` is counted before the block and `finished` after it, so
  // the test can tell the two apart. The wait gives up the mutex, which lets `release` take it.
  void reload() {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    ++finished;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // The counter is a reference because the other thread changes it, and it is read only under the
  // lock. The ten seconds keep a failing test from hanging.
  bool wait_for(const int& counter) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return counter >= 1; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, finished = 0;
  bool released = false;
};

TEST_F(SlowFilterTest, NoAnswerWithinTheLimit) {
  ASSERT_TRUE(start_registered_thread([this] { run_refresh_listener([this] { reload(); }); }));
  // Gives the new thread up to 100 pauses of 20 ms, two seconds in all, to create its events.
  int16_t retry = 100, pause = 20;
  ASSERT_TRUE(common::OpenGlobalEvents(g, retry, pause));
  // The probe has closed its own handles, so the wait needs them opened again.
  ASSERT_TRUE(common::OUE(g));
  ASSERT_TRUE(common::ORE(g));
  common::updateEventWaitMs = 200;
  EXPECT_FALSE(common::WFUE(g));
  // Shows that the request did reach the filter: the wait failed because the answer was late, not
  // because the signal was lost.
  ASSERT_TRUE(wait_for(started));
  release();
  // Lets the reload end before the handles are closed.
  EXPECT_TRUE(wait_for(finished));
  common::CGE(g);
}

}  // namespace
