// Timers on the virtual clock of the UI loop.
#include "platform/ui/timer.h"

#include <algorithm>

namespace ui {

Clock& ui_clock() {
  static Clock clock;
  return clock;
}

void Clock::detach(Timer* t) { timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end()); }

void Clock::advance(int64_t ms) {
  int64_t end = now_ + (ms > 0 ? ms : 0);
  for (;;) {
    Timer* next = nullptr;
    for (Timer* t : timers_)
      if (t->enabled_ && t->interval_ > 0 && t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
    if (!next) break;
    now_ = next->due_;
    next->due_ += next->interval_;
    if (next->OnTimer) next->OnTimer();  // may change timers; the next pass looks again
  }
  now_ = end;
}

Timer::Timer(Clock& clock) : Widget("Timer"), clock_(clock) { clock_.attach(this); }
Timer::~Timer() { clock_.detach(this); }

void Timer::set_interval(int ms) {
  interval_ = ms < 0 ? 0 : ms;
  restart();
}

void Timer::set_enabled(bool on) {
  if (on && !enabled_) restart();
  enabled_ = on;
}

}  // namespace ui
