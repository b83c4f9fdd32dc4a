// The event sender: a ring of queued records under one lock, the long-lived
// thread that sends them, and the event-log entry for dropped events.
#include "filter/event_sender.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "filter/guarded_heap.h"
#include "filter/thread_registry.h"

std::atomic<uint32_t> droppedEventsLogIntervalMs{60000};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex queueLock;
std::condition_variable queueChanged;
FilterEventRecord* queued[EVENT_QUEUE_CAPACITY];
size_t queueHead = 0;  // the oldest record
size_t queueCount = 0;
bool senderRunning = false;
bool senderHeld = false;
bool stopSeen = false;  // set by the stop hook, under queueLock
uint64_t droppedTotal = 0;
uint64_t droppedLogged = 0;
Clock::time_point lastDropLog;
bool dropLogged = false;
std::atomic<EventSendFunction> sendFunction{WriteBusA};

// Caller holds queueLock; the count is taken there and written outside it.
bool drop_log_due(Clock::time_point now) {
  if (droppedTotal == droppedLogged) return false;
  return !dropLogged || now - lastDropLog >= std::chrono::milliseconds(droppedEventsLogIntervalMs.load());
}

void log_dropped(std::unique_lock<std::mutex>& lock) {
  uint64_t dropped = droppedTotal - droppedLogged;
  droppedLogged = droppedTotal;
  lastDropLog = Clock::now();
  dropLogged = true;
  lock.unlock();
  ReportEventLog(EVENT_EVENTS_DROPPED, "%llu violation events were dropped: the event queue was full",
                 static_cast<unsigned long long>(dropped));
  lock.lock();
}

void wake_sender() {
  std::lock_guard lock(queueLock);
  stopSeen = true;
  queueChanged.notify_all();
}

}  // namespace

bool queue_event(FilterEventRecord* record) {
  {
    std::lock_guard lock(queueLock);
    if (queueCount < EVENT_QUEUE_CAPACITY) {
      queued[(queueHead + queueCount) % EVENT_QUEUE_CAPACITY] = record;
      ++queueCount;
      if (senderRunning) {
        queueChanged.notify_one();
        return true;
      }
      // Started under the lock: a sender that is ending clears the flag
      // under it too, so no record is left without a thread.
      senderRunning = true;
      stopSeen = false;
      if (start_registered_thread(BusSendThread, wake_sender)) return true;
      senderRunning = false;
      --queueCount;
    }
    ++droppedTotal;
  }
  sfree(record);
  return false;
}

void BusSendThread() {
  std::unique_lock lock(queueLock);
  for (;;) {
    bool stopping = stopSeen || thread_stop_requested();
    if (queueCount > 0 && (!senderHeld || stopping)) {
      FilterEventRecord* record = queued[queueHead];
      queueHead = (queueHead + 1) % EVENT_QUEUE_CAPACITY;
      --queueCount;
      lock.unlock();
      sendFunction.load()(record);  // its result is not needed
      sfree(record);
      lock.lock();
      continue;
    }
    if (stopping) break;
    // A held sender counts drops without logging them, so a test sees one entry per round.
    if (!senderHeld && drop_log_due(Clock::now())) {
      log_dropped(lock);
      continue;
    }
    if (!senderHeld && droppedTotal != droppedLogged) {
      queueChanged.wait_until(lock,
                              lastDropLog + std::chrono::milliseconds(droppedEventsLogIntervalMs.load()));
    } else {
      queueChanged.wait(lock);
    }
  }
  // Drops not yet written are written at unload rather than lost.
  if (droppedTotal != droppedLogged) log_dropped(lock);
  senderRunning = false;
}

uint64_t dropped_event_count() {
  std::lock_guard lock(queueLock);
  return droppedTotal;
}

void hold_event_sender(bool held) {
  std::lock_guard lock(queueLock);
  senderHeld = held;
  queueChanged.notify_all();
}

void set_event_send_function(EventSendFunction send) {
  sendFunction.store(send != nullptr ? send : WriteBusA);
}
