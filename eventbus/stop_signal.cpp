// The stop signal over an eventfd.
#include "eventbus/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace eventbus {

// Keeps a flag and an eventfd in step, so that loops and poll waits see the same stop; without a
// descriptor the flag alone works.
StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::Raise() {
  // Set before the write, so a waiter woken by the descriptor already finds the flag raised.
  raised_ = true;
  uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void StopSignal::Reset() {
  raised_ = false;
  uint64_t count = 0;
  // One read clears the count of any number of raises, and returns at once when there were none.
  if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
}

}  // namespace eventbus
