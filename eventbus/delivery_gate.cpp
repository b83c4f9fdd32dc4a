// Slots of the deliveries in one plug-in, with their start times.
#include "eventbus/delivery_gate.h"

#include <algorithm>
#include <utility>

namespace eventbus {

DeliveryGate::DeliveryGate(std::string plugin, size_t bound)
    : plugin_(std::move(plugin)), started_(std::max<size_t>(bound, 1)) {
  free_.reserve(started_.size());
  for (size_t slot = started_.size(); slot > 0; --slot) free_.push_back(slot - 1);
}

size_t DeliveryGate::Enter(Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (free_.empty()) return NO_SLOT;
  size_t slot = free_.back();
  free_.pop_back();
  started_[slot] = now;
  return slot;
}

void DeliveryGate::Leave(size_t slot) {
  std::lock_guard guard(lock_);
  free_.push_back(slot);
}

DeliveryGate::Waiting DeliveryGate::Look(Clock::time_point now) const {
  std::lock_guard guard(lock_);
  return LookLocked(now);
}

DeliveryGate::Waiting DeliveryGate::LookLocked(Clock::time_point now) const {
  Waiting waiting;
  waiting.count = started_.size() - free_.size();
  if (waiting.count == 0) return waiting;
  std::vector<bool> unused(started_.size(), false);
  for (size_t slot : free_) unused[slot] = true;
  Clock::time_point oldest = now;
  for (size_t slot = 0; slot < started_.size(); ++slot) {
    if (!unused[slot]) oldest = std::min(oldest, started_[slot]);
  }
  waiting.oldest = now - oldest;
  return waiting;
}

DeliveryGate::Stall DeliveryGate::Watch(Clock::time_point now, Clock::duration limit) {
  std::lock_guard guard(lock_);
  bool stuck = LookLocked(now).oldest >= limit && started_.size() > free_.size();
  if (stuck == stuck_) return Stall::Unchanged;
  stuck_ = stuck;
  return stuck ? Stall::Began : Stall::Ended;
}

}  // namespace eventbus
