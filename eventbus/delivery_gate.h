// The deliveries one plug-in holds at once: at most a bound of them, so that a
// plug-in that stops returning keeps only that many workers and the events
// for it beyond them are dropped; how long the oldest has been inside it, for
// the report that names a stuck plug-in; and the count of dropped events, for
// reports that do not grow with the events.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace eventbus {

// Deliveries that may wait on one plug-in (inside its MessageProc) at once:
// room for the readers of their own that an eight-processor machine gives
// its connections, eight per processor (bus_endpoint.h), beside the workers
// that watch the rest.
inline constexpr size_t DELIVERIES_PER_PLUGIN = 128;
// A delivery that has not returned in this long makes its plug-in stuck: as
// long as the bus gives a sender to finish its frame.
inline constexpr std::chrono::milliseconds STALL_LIMIT{5000};

class DeliveryGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr size_t NO_SLOT = static_cast<size_t>(-1);

  // `plugin` names the plug-in in reports; `now` is the clock its
  // deliveries are timed by (tests move their own).
  DeliveryGate(std::string plugin, size_t bound, Now now = Clock::now);
  DeliveryGate(const DeliveryGate&) = delete;
  DeliveryGate& operator=(const DeliveryGate&) = delete;

  // A slot for a delivery that starts at `now` for `holder` (the
  // subscription it delivers to); NO_SLOT when `bound` deliveries already
  // wait on the plug-in.
  size_t Enter(Clock::time_point now, const void* holder = nullptr);
  void Leave(size_t slot);
  // Deliveries in the plug-in for `holder`.
  size_t HeldBy(const void* holder) const;

  // Deliveries in the plug-in, and how long the oldest has been there.
  struct Waiting {
    size_t count = 0;
    Clock::duration oldest{};
  };
  Waiting Look(Clock::time_point now) const;

  // What changed for the stall watch: the plug-in became stuck (its oldest
  // delivery reached `limit`) or returned from every such delivery. Each is
  // told once.
  enum class Stall { Unchanged, Began, Ended };
  Stall Watch(Clock::time_point now, Clock::duration limit);

  // Counts an event dropped at `now` and answers how many drops to report
  // now: the first at once, later ones together at most once a
  // REPEAT_REPORT_INTERVAL, 0 in between.
  uint64_t Drop(Clock::time_point now);
  // The drops not reported yet, when their report is due at `now`, or
  // whenever it is when `final` (the plug-in returned, the bus stops): every
  // drop is in exactly one answer of Drop or DropsDue.
  uint64_t DropsDue(Clock::time_point now, bool final = false);

  Clock::time_point Time() const { return now_(); }
  const std::string& Plugin() const { return plugin_; }
  size_t Bound() const { return bound_; }

 private:
  static constexpr Clock::rep FREE = std::numeric_limits<Clock::rep>::min();
  // A slot holds its delivery's start, or FREE, and whom it is for. Each on
  // a cache line of its own, and each thread tries its own slot first:
  // deliveries on different threads enter and leave without touching the
  // same memory.
  struct alignas(64) Slot {
    std::atomic<Clock::rep> started{FREE};
    std::atomic<const void*> holder{nullptr};
  };

  uint64_t TakeDrops(Clock::time_point now, bool final);

  const std::string plugin_;
  const size_t bound_;
  const Now now_;
  std::unique_ptr<Slot[]> slots_;
  std::mutex watchLock_;  // over stuck_ and the drop counts
  bool stuck_ = false;
  uint64_t dropped_ = 0;
  uint64_t dropsReported_ = 0;
  bool dropReportWritten_ = false;
  Clock::time_point lastDropReport_{};
};

// Writes the report of `count` drops for the gate's plug-in; nothing for 0.
void report_drops(const DeliveryGate& gate, uint64_t count);

}  // namespace eventbus
