// The event sender: records reach the bus once each and in order from one
// thread, a full queue drops the newest and counts it, the count goes to the
// event log at most once per interval, and a stop drains the queue. The records
// are collected in memory, so a loaded machine decides only how long a wait
// lasts, never what arrives.
#include "filter/event_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "filter/guarded_heap.h"
#include "filter/thread_registry.h"
#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// The longest wait for records to arrive; each wait ends as soon as they have.
constexpr std::chrono::seconds ARRIVAL{120};
// An interval no test run lasts: drops after the first entry wait for the stop.
constexpr uint32_t NEVER_MS = 24u * 3600u * 1000u;

// What the sender handed on: reference ids in order and the threads that sent them.
struct SentRecords {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> ids;
  std::set<std::thread::id> threads;
};
SentRecords sent;

BOOL collect(const void* record) {
  const auto* event = static_cast<const FilterEventRecord*>(record);
  std::lock_guard lock(sent.lock);
  sent.ids.emplace_back(event->referenceId);
  sent.threads.insert(std::this_thread::get_id());
  sent.arrived.notify_all();
  return TRUE;
}

// Every id sent so far, once at least `count` arrived or the wait is over.
std::vector<std::string> wait_for_sent(size_t count) {
  std::unique_lock lock(sent.lock);
  sent.arrived.wait_for(lock, ARRIVAL, [&] { return sent.ids.size() >= count; });
  return sent.ids;
}

class EventSenderTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    std::lock_guard lock(sent.lock);
    sent.ids.clear();
    sent.threads.clear();
    set_event_send_function(collect);
  }
  void TearDown() override {
    hold_event_sender(false);
    terminate_thread_ll();
    set_event_send_function(nullptr);
    droppedEventsLogIntervalMs.store(60000);
  }

  // A violation record whose reference id numbers it.
  static bool queue_numbered(int number) {
    auto* record = static_cast<FilterEventRecord*>(smalloc(sizeof(FilterEventRecord)));
    std::string id = std::to_string(number);
    ViolationEvent event{4, 2, 0, 0, "SRC", "/V", nullptr, "KW", id.c_str(), "127.0.0.1", 1, 0, 0};
    fill_violation_record(record, event);
    return queue_event(record);
  }

  static std::vector<std::string> drop_log_texts() {
    std::vector<std::string> texts;
    for (const platform::EventLogEntry& entry : platform::read_event_log()) {
      if (entry.id == EVENT_EVENTS_DROPPED) texts.push_back(entry.data);
    }
    return texts;
  }

  // The drop-log entries, once there are at least `count` or the wait is over.
  static std::vector<std::string> wait_for_drop_log(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + ARRIVAL;
    std::vector<std::string> texts = drop_log_texts();
    while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      texts = drop_log_texts();
    }
    return texts;
  }

  static size_t sending_threads() {
    std::lock_guard lock(sent.lock);
    return sent.threads.size();
  }
};

TEST_F(EventSenderTest, EveryRecordArrivesOnceAndInOrderFromOneThread) {
  for (int i = 0; i < 600; ++i) {
    while (!queue_numbered(i)) {
      // The queue is full: the newest was dropped; send it again once there is room.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(registered_thread_count(), 1u);
  }
  auto ids = wait_for_sent(600);
  ASSERT_EQ(ids.size(), 600u);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], std::to_string(i));
  EXPECT_EQ(sending_threads(), 1u);
}

TEST_F(EventSenderTest, AFullQueueDropsTheNewestAndLogsTheCountAtMostOncePerInterval) {
  // No pause first, whatever an earlier test in this process logged; then one no run outlasts.
  droppedEventsLogIntervalMs.store(0);
  uint64_t droppedBefore = dropped_event_count();
  hold_event_sender(true);
  for (int i = 0; i < static_cast<int>(EVENT_QUEUE_CAPACITY) + 3; ++i) {
    EXPECT_EQ(queue_numbered(i), i < static_cast<int>(EVENT_QUEUE_CAPACITY)) << i;
  }
  EXPECT_EQ(dropped_event_count() - droppedBefore, 3u);
  hold_event_sender(false);
  auto ids = wait_for_sent(EVENT_QUEUE_CAPACITY);
  ASSERT_EQ(ids.size(), EVENT_QUEUE_CAPACITY);
  EXPECT_EQ(ids.back(), std::to_string(EVENT_QUEUE_CAPACITY - 1));
  auto texts = wait_for_drop_log(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("3 violation events were dropped"), std::string::npos);

  // More drops within the interval wait for it; the stop writes them.
  droppedEventsLogIntervalMs.store(NEVER_MS);
  hold_event_sender(true);
  for (int i = 0; i < static_cast<int>(EVENT_QUEUE_CAPACITY) + 2; ++i) queue_numbered(i);
  hold_event_sender(false);
  EXPECT_EQ(wait_for_sent(2 * EVENT_QUEUE_CAPACITY).size(), 2 * EVENT_QUEUE_CAPACITY);
  EXPECT_EQ(drop_log_texts().size(), 1u);
  terminate_thread_ll();
  texts = drop_log_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[1].find("2 violation events were dropped"), std::string::npos);
}

TEST_F(EventSenderTest, DropsAfterTheIntervalAreLoggedWithoutAStop) {
  // Each round's drop is logged once the (short) interval has passed, however long that takes.
  droppedEventsLogIntervalMs.store(50);
  for (int round = 0; round < 2; ++round) {
    hold_event_sender(true);
    for (int i = 0; i <= static_cast<int>(EVENT_QUEUE_CAPACITY); ++i) queue_numbered(i);
    hold_event_sender(false);
    EXPECT_EQ(wait_for_drop_log(static_cast<size_t>(round) + 1).size(), static_cast<size_t>(round) + 1);
  }
}

TEST_F(EventSenderTest, AStopSendsWhatIsQueuedAndEndsTheThread) {
  hold_event_sender(true);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue_numbered(i));
  EXPECT_EQ(registered_thread_count(), 1u);
  terminate_thread_ll();
  EXPECT_EQ(registered_thread_count(), 0u);
  // The stop drained the queue before it returned: nothing is waited for.
  EXPECT_EQ(wait_for_sent(0).size(), 5u);
  // A later event starts the sender again.
  hold_event_sender(false);
  ASSERT_TRUE(queue_numbered(5));
  EXPECT_EQ(wait_for_sent(6).size(), 6u);
}

}  // namespace
