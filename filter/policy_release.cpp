// The release list of replaced policy trees and its one release thread.
#include "filter/policy_release.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "filter/policy_loader.h"
#include "filter/thread_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RELEASE_POLL_MS = 50;

struct Retired {
  PolicyRoot* root;
  Clock::time_point due;
};

std::mutex retiredLock;
std::vector<Retired> retired;
bool releaseThreadRunning = false;

// Caller holds retiredLock. Frees the trees that may go: past their grace
// (or regardless of it) and held by no request.
void free_releasable(bool evenInGrace) {
  const Clock::time_point now = Clock::now();
  std::erase_if(retired, [&](const Retired& entry) {
    if ((!evenInGrace && now < entry.due) || !policy_root_unused(entry.root)) return false;
    free_policy_root(entry.root);
    return true;
  });
}

uint32_t pause_before_next_due() {
  Clock::time_point next = Clock::time_point::max();
  for (const Retired& entry : retired) next = std::min(next, entry.due);
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(wait, RELEASE_POLL_MS, 3600 * 1000));
}

}  // namespace

void DeferredFreeThread() {
  for (;;) {
    uint32_t pause;
    {
      std::lock_guard lock(retiredLock);
      free_releasable(false);
      if (retired.empty()) {
        releaseThreadRunning = false;
        return;
      }
      pause = pause_before_next_due();
    }
    if (!thread_sleep(pause)) break;
  }
  // Unloading: what no request holds goes now; a tree still held stays.
  std::lock_guard lock(retiredLock);
  free_releasable(true);
  releaseThreadRunning = false;
}

bool retire_policy_root(PolicyRoot* root) {
  std::unique_lock lock(retiredLock);
  free_releasable(retired.size() >= MAX_RETIRED_TREES);
  // Every kept tree is still held by a request: the reload waits for one.
  while (retired.size() >= MAX_RETIRED_TREES) {
    lock.unlock();
    bool running = thread_sleep(RELEASE_POLL_MS);
    lock.lock();
    free_releasable(true);
    if (!running) break;
  }
  retired.push_back({root, Clock::now() + std::chrono::milliseconds(deferredFreeDelayMs.load())});
  if (!releaseThreadRunning) {
    releaseThreadRunning = start_registered_thread(DeferredFreeThread);
    if (!releaseThreadRunning) {
      retired.pop_back();
      return false;
    }
  }
  return true;
}

size_t retired_policy_root_count() {
  std::lock_guard lock(retiredLock);
  return retired.size();
}
