// Slots of the deliveries in one plug-in, with their start times.
#include "eventbus/delivery_gate.h"

#include <algorithm>
#include <utility>

#include "eventbus/diagnostics.h"

namespace eventbus {

namespace {

// Each delivery thread's first slot to try: threads in the order they first
// deliver, so that up to the bound each has a slot no other tries first.
size_t thread_index() {
  static std::atomic<size_t> next{0};
  thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed);
  return index;
}

}  // namespace

DeliveryGate::DeliveryGate(std::string plugin, size_t bound, Now now)
    : plugin_(std::move(plugin)),
      bound_(std::max<size_t>(bound, 1)),
      now_(std::move(now)),
      slots_(new Slot[bound_]) {}

// Every slot is looked at twice before the plug-in counts as full: a slot
// left by one delivery while another looked past it is found the second time.
size_t DeliveryGate::Enter(Clock::time_point now, const void* holder) {
  const Clock::rep start = now.time_since_epoch().count();
  const size_t first = thread_index() % bound_;
  for (size_t i = 0; i < 2 * bound_; ++i) {
    size_t slot = (first + i) % bound_;
    Clock::rep expected = FREE;
    if (slots_[slot].started.load(std::memory_order_relaxed) == FREE &&
        slots_[slot].started.compare_exchange_strong(expected, start, std::memory_order_acquire)) {
      slots_[slot].holder.store(holder, std::memory_order_relaxed);
      return slot;
    }
  }
  return NO_SLOT;
}

void DeliveryGate::Leave(size_t slot) {
  slots_[slot].holder.store(nullptr, std::memory_order_relaxed);
  slots_[slot].started.store(FREE, std::memory_order_release);
}

size_t DeliveryGate::HeldBy(const void* holder) const {
  size_t held = 0;
  for (size_t slot = 0; slot < bound_; ++slot) {
    held += slots_[slot].started.load(std::memory_order_acquire) != FREE &&
            slots_[slot].holder.load(std::memory_order_relaxed) == holder;
  }
  return held;
}

DeliveryGate::Waiting DeliveryGate::Look(Clock::time_point now) const {
  Waiting waiting;
  Clock::time_point oldest = now;
  for (size_t slot = 0; slot < bound_; ++slot) {
    Clock::rep started = slots_[slot].started.load(std::memory_order_acquire);
    if (started == FREE) continue;
    ++waiting.count;
    oldest = std::min(oldest, Clock::time_point(Clock::duration(started)));
  }
  waiting.oldest = now - oldest;
  return waiting;
}

DeliveryGate::Stall DeliveryGate::Watch(Clock::time_point now, Clock::duration limit) {
  std::lock_guard guard(watchLock_);
  Waiting waiting = Look(now);
  bool stuck = waiting.count > 0 && waiting.oldest >= limit;
  if (stuck == stuck_) return Stall::Unchanged;
  stuck_ = stuck;
  return stuck ? Stall::Began : Stall::Ended;
}

uint64_t DeliveryGate::Drop(Clock::time_point now) {
  std::lock_guard guard(watchLock_);
  ++dropped_;
  return TakeDrops(now, false);
}

uint64_t DeliveryGate::DropsDue(Clock::time_point now, bool final) {
  std::lock_guard guard(watchLock_);
  return TakeDrops(now, final);
}

// Caller holds watchLock_; the report itself is written outside it.
uint64_t DeliveryGate::TakeDrops(Clock::time_point now, bool final) {
  if (dropped_ == dropsReported_) return 0;
  if (!final && dropReportWritten_ && now - lastDropReport_ < REPEAT_REPORT_INTERVAL) return 0;
  uint64_t count = dropped_ - dropsReported_;
  dropsReported_ = dropped_;
  lastDropReport_ = now;
  dropReportWritten_ = true;
  return count;
}

void report_drops(const DeliveryGate& gate, uint64_t count) {
  if (count == 0) return;
  ReportError(EVENTLOG_WARNING_TYPE, LoadMessageString(IDS_DELIVERIES_DROPPED).c_str(), gate.Plugin().c_str(),
              static_cast<int>(gate.Bound()), static_cast<unsigned long long>(count));
}

}  // namespace eventbus
