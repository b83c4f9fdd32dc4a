// A stop that every wait of a monitor thread can see: a flag for loops that
// look between steps, and a descriptor that poll(2) reports readable once
// the stop is raised, for waits on files and pipes.
#pragma once
#include <atomic>

namespace eventbus {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  // Ready for a new start after every waiter has ended.
  void Reset();
  bool Raised() const { return raised_.load(); }
  // Readable from Raise until Reset; -1 when no descriptor could be made
  // (a wait then falls back to looking at the flag between slices).
  int Fd() const { return fd_; }

 private:
  std::atomic<bool> raised_{false};
  int fd_ = -1;
};

}  // namespace eventbus
