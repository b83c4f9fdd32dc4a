// The event sender: records reach the bus once each and in order from one
// thread, a full queue drops the newest and counts it, the count goes to the
// event log at most once per interval, and a stop drains the queue.
#include "filter/event_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "filter/guarded_heap.h"
#include "filter/thread_registry.h"
#include "platform/event_log.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// How long records may take to reach the test bus on a loaded machine; the
// waits end as soon as they have.
constexpr std::chrono::seconds ARRIVAL{60};

class EventSenderTest : public testsupport::SysrootTest {
 protected:
  void TearDown() override {
    hold_event_sender(false);
    terminate_thread_ll();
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

  testsupport::BusListener bus;
};

TEST_F(EventSenderTest, EveryRecordArrivesOnceAndInOrderFromOneThread) {
  for (int i = 0; i < 600; ++i) {
    while (!queue_numbered(i)) {
      // The queue is full: the newest was dropped; send it again once there is room.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(registered_thread_count(), 1u);
  }
  auto events = bus.wait_for(600, ARRIVAL);
  ASSERT_EQ(events.size(), 600u);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(events[static_cast<size_t>(i)].referenceId, std::to_string(i));
}

TEST_F(EventSenderTest, AFullQueueDropsTheNewestAndLogsTheCountAtMostOncePerInterval) {
  uint64_t droppedBefore = dropped_event_count();
  hold_event_sender(true);
  for (int i = 0; i < static_cast<int>(EVENT_QUEUE_CAPACITY) + 3; ++i) {
    EXPECT_EQ(queue_numbered(i), i < static_cast<int>(EVENT_QUEUE_CAPACITY)) << i;
  }
  EXPECT_EQ(dropped_event_count() - droppedBefore, 3u);
  hold_event_sender(false);
  auto events = bus.wait_for(EVENT_QUEUE_CAPACITY, ARRIVAL);
  ASSERT_EQ(events.size(), EVENT_QUEUE_CAPACITY);
  EXPECT_EQ(events.back().referenceId, std::to_string(EVENT_QUEUE_CAPACITY - 1));
  for (int wait = 0; wait < 6000 && drop_log_texts().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(drop_log_texts().size(), 1u);
  EXPECT_NE(drop_log_texts()[0].find("3 violation events were dropped"), std::string::npos);

  // More drops within the interval wait for it; the stop writes them.
  hold_event_sender(true);
  for (int i = 0; i < static_cast<int>(EVENT_QUEUE_CAPACITY) + 2; ++i) queue_numbered(i);
  hold_event_sender(false);
  EXPECT_EQ(bus.wait_for(2 * EVENT_QUEUE_CAPACITY, ARRIVAL).size(), 2 * EVENT_QUEUE_CAPACITY);
  EXPECT_EQ(drop_log_texts().size(), 1u);
  terminate_thread_ll();
  ASSERT_EQ(drop_log_texts().size(), 2u);
  EXPECT_NE(drop_log_texts()[1].find("2 violation events were dropped"), std::string::npos);
}

TEST_F(EventSenderTest, DropsAfterTheIntervalAreLoggedWithoutAStop) {
  droppedEventsLogIntervalMs.store(50);
  for (int round = 0; round < 2; ++round) {
    hold_event_sender(true);
    for (int i = 0; i <= static_cast<int>(EVENT_QUEUE_CAPACITY); ++i) queue_numbered(i);
    hold_event_sender(false);
    for (int wait = 0; wait < 6000 && drop_log_texts().size() <= static_cast<size_t>(round); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(drop_log_texts().size(), static_cast<size_t>(round) + 1);
  }
}

TEST_F(EventSenderTest, AStopSendsWhatIsQueuedAndEndsTheThread) {
  hold_event_sender(true);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue_numbered(i));
  EXPECT_EQ(registered_thread_count(), 1u);
  terminate_thread_ll();
  EXPECT_EQ(registered_thread_count(), 0u);
  EXPECT_EQ(bus.wait_for(5, ARRIVAL).size(), 5u);
  // A later event starts the sender again.
  hold_event_sender(false);
  ASSERT_TRUE(queue_numbered(5));
  EXPECT_EQ(bus.wait_for(6, ARRIVAL).size(), 6u);
}

}  // namespace
