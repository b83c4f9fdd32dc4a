// Timers on the UI loop's clock. The clock is virtual: script mode advances it with
// `wait <ms>`, the web front-end with real time; due timers fire in time order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/widget.h"

namespace ui {

class Timer;

class Clock {
 public:
  int64_t now() const { return now_; }
  // Advances by ms, firing every due tick in order; a timer that is due several times
  // fires several times.
  void advance(int64_t ms);

 private:
  friend class Timer;
  void attach(Timer* t) { timers_.push_back(t); }
  void detach(Timer* t);
  int64_t now_ = 0;
  std::vector<Timer*> timers_;
};

Clock& ui_clock();  // the clock of the process's UI loop

class Timer : public Widget {
 public:
  explicit Timer(Clock& clock = ui_clock());
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::function<void()> OnTimer;  // the Timer event

  int interval() const { return interval_; }
  void set_interval(int ms);  // 0 stops the ticks; restarts the count from now
  bool enabled() const { return enabled_; }
  void set_enabled(bool on);  // enabling starts a full interval from now

 private:
  friend class Clock;
  void restart() { due_ = clock_.now() + interval_; }
  Clock& clock_;
  int interval_ = 0;
  bool enabled_ = false;
  int64_t due_ = 0;
};

}  // namespace ui
