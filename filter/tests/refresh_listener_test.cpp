// The filter's refresh listener: event names by version, the handshake with a
// management side, signals that coalesce during a reload, a lost answer after
// a slow reload, events that cannot be created, and a prompt stop.
#include "filter/refresh_listener.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "filter/guarded_heap.h"
#include "filter/thread_registry.h"
#include "platform/event_log.h"
#include "platform/named_event.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/version.h"

namespace {

using Clock = std::chrono::steady_clock;

// A reload that counts itself and, when gated, waits until the test lets
// reload number n finish.
class GatedReload {
 public:
  void operator()() {
    std::unique_lock lock(mutex_);
    int number = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !gated_ || allowed_ >= number; });
  }
  void gate() {
    std::lock_guard lock(mutex_);
    gated_ = true;
  }
  void allow(int upTo) {
    std::lock_guard lock(mutex_);
    allowed_ = upTo;
    changed_.notify_all();
  }
  bool wait_started(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return started_ >= count; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int allowed_ = 0;
  bool gated_ = false;
};

class RefreshListenerTest : public testsupport::SysrootTest {
 protected:
  void TearDown() override {
    reload.allow(1 << 30);
    terminate_thread_ll();
    close_refresh_events();
    refreshEventRetryMs = 5000;
  }
  void start_listener() {
    ASSERT_TRUE(start_registered_thread([this] { run_refresh_listener([this] { reload(); }); }));
  }
  // Opens both events as the management side does, once the listener made them.
  bool open_events() {
    for (int i = 0; i < 1000 && (refresh == nullptr || update == nullptr); ++i) {
      if (refresh == nullptr) refresh = OpenEventA(EVENT_ALL_ACCESS, TRUE, refresh_event_name());
      if (update == nullptr) update = OpenEventA(EVENT_ALL_ACCESS, TRUE, update_event_name());
      if (refresh == nullptr || update == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return refresh != nullptr && update != nullptr;
  }
  void close_events() {
    if (refresh != nullptr) CloseHandle(refresh);
    if (update != nullptr) CloseHandle(update);
    refresh = update = nullptr;
  }
  // True once the listener waits again with no signal left.
  bool listener_idle() {
    for (int i = 0; i < 2000; ++i) {
      if (platform::event_waiter_count(refresh) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  GatedReload reload;
  HANDLE refresh = nullptr;
  HANDLE update = nullptr;
};

TEST_F(RefreshListenerTest, EventNamesFollowThePlatform) {
  struct Case {
    DWORD platformId;
    DWORD major;
    int nt5;
    const char* refresh;
    const char* update;
  };
  const Case cases[] = {
      {VER_PLATFORM_WIN32_NT, 5, 1, "Global\\VEYRGUARD_REFRESH", "Global\\VEYRGUARD_UPDATE"},
      {VER_PLATFORM_WIN32_NT, 6, 1, "Global\\VEYRGUARD_REFRESH", "Global\\VEYRGUARD_UPDATE"},
      {VER_PLATFORM_WIN32_NT, 4, 0, "VEYRGUARD_REFRESH", "VEYRGUARD_UPDATE"},
      {VER_PLATFORM_WIN32_WINDOWS, 5, 0, "VEYRGUARD_REFRESH", "VEYRGUARD_UPDATE"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::configure_version(c.platformId, c.major, 0));
    EXPECT_EQ(IsNt5OrLater(), c.nt5);
    EXPECT_STREQ(refresh_event_name(), c.refresh);
    EXPECT_STREQ(update_event_name(), c.update);
  }
}

TEST_F(RefreshListenerTest, SidsOfTheProcessUserAndTheWorld) {
  PSID user = GetProcessUserSid();
  PSID world = GetWorldSid();
  EXPECT_EQ(platform::sid_text(user), platform::user_sid_text(::geteuid()));
  EXPECT_EQ(platform::sid_text(world), "S-1-1-0");
  sfree(user);
  sfree(world);
}

TEST_F(RefreshListenerTest, HandshakeReloadsAndAnswers) {
  ASSERT_TRUE(platform::configure_version(VER_PLATFORM_WIN32_NT, 4, 0));
  start_listener();
  ASSERT_TRUE(open_events());
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(SignalObjectAndWait(refresh, update, 7000, TRUE), WAIT_OBJECT_0);
    EXPECT_EQ(reload.started(), round);
  }
  close_events();
}

TEST_F(RefreshListenerTest, SignalsDuringOneReloadCauseOneFurtherReload) {
  const int signalsDuringReload[] = {1, 3, 6};
  for (int signals : signalsDuringReload) {
    GatedReload gated;
    gated.gate();
    ASSERT_TRUE(start_registered_thread([&] { run_refresh_listener([&] { gated(); }); }));
    ASSERT_TRUE(open_events());
    ASSERT_TRUE(listener_idle());
    ASSERT_TRUE(SetEvent(refresh));
    ASSERT_TRUE(gated.wait_started(1));
    for (int i = 0; i < signals; ++i) ASSERT_TRUE(SetEvent(refresh));
    gated.allow(1);
    ASSERT_TRUE(gated.wait_started(2));
    gated.allow(2);
    ASSERT_TRUE(listener_idle());
    EXPECT_EQ(gated.started(), 2) << signals << " signals during the first reload";
    gated.allow(1 << 30);
    terminate_thread_ll();
    close_events();
    close_refresh_events();
  }
}

TEST_F(RefreshListenerTest, AnswerToAManagementSideThatGaveUpIsLost) {
  reload.gate();
  start_listener();
  ASSERT_TRUE(open_events());
  // The reload outlasts the wait (the management side gives up after 7000 ms).
  EXPECT_EQ(SignalObjectAndWait(refresh, update, 100, TRUE), WAIT_TIMEOUT);
  ASSERT_TRUE(reload.wait_started(1));
  reload.allow(1);
  ASSERT_TRUE(listener_idle());
  EXPECT_EQ(WaitForSingleObject(update, 0), WAIT_TIMEOUT);
  close_events();
}

TEST_F(RefreshListenerTest, EventThatCannotBeCreatedIsReportedOnceAndRetried) {
  refreshEventRetryMs = 20;
  // Another object holds the name, so the event cannot be made.
  HANDLE squatter = CreateMutexA(nullptr, FALSE, refresh_event_name());
  ASSERT_NE(squatter, nullptr);
  start_listener();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several retries
  size_t reports = 0;
  for (const auto& entry : platform::read_event_log()) reports += entry.id == EVENT_REFRESH_EVENTS_FAILED;
  EXPECT_EQ(reports, 1u);
  EXPECT_EQ(reload.started(), 0);
  CloseHandle(squatter);
  ASSERT_TRUE(open_events());
  EXPECT_EQ(SignalObjectAndWait(refresh, update, 7000, TRUE), WAIT_OBJECT_0);
  EXPECT_EQ(reload.started(), 1);
  close_events();
}

TEST_F(RefreshListenerTest, DamagedEventsAreMadeAfreshAndReloadsGoOn) {
  refreshEventRetryMs = 20;
  start_listener();
  ASSERT_TRUE(open_events());
  ASSERT_TRUE(listener_idle());
  close_events();
  // The refresh event's memory is overwritten (only its owner can).
  {
    std::string file = (sysroot.path() / "kernel").string() + "/" +
                       (IsNt5OrLater() ? "Global%5CVEYRGUARD_REFRESH" : "VEYRGUARD_REFRESH");
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char zeros[40] = {};
    ASSERT_EQ(::write(fd, zeros, sizeof zeros), static_cast<ssize_t>(sizeof zeros));
    ::close(fd);
  }
  // Within a few attempts the management side finds working events again.
  DWORD result = WAIT_FAILED;
  for (int attempt = 0; attempt < 100 && result != WAIT_OBJECT_0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!open_events()) continue;
    result = SignalObjectAndWait(refresh, update, 2000, TRUE);
    close_events();
  }
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(reload.started(), 1);
}

TEST_F(RefreshListenerTest, UnloadStopsAWaitingListenerPromptly) {
  start_listener();
  ASSERT_TRUE(open_events());
  ASSERT_TRUE(listener_idle());
  // The stop wakes the wait itself; a listener that only noticed it on some later timeout would
  // hold the unload far longer than this bound, which no load reaches.
  auto start = Clock::now();
  terminate_thread_ll();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 60);
  EXPECT_EQ(registered_thread_count(), 0u);
  close_refresh_events();
  close_events();
  // The last handle is gone, and so are the events.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, refresh_event_name()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
