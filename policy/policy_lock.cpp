// The policy files' writer lock.
#include "policy/policy_lock.h"

#include <memory>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/sysroot.h"

namespace policy {
namespace {

// A file lock is one per process: a second take in the same process would
// wait on the first. The process's holders share it, one thread at a time.
std::recursive_timed_mutex threads;
int depth = 0;  // guarded by `threads`
std::unique_ptr<platform::FileLock> fileLock;

}  // namespace

std::filesystem::path PolicyWriteLock::path() { return platform::system_root() / "locks" / "policies.lock"; }

PolicyWriteLock::PolicyWriteLock() {
  if (!threads.try_lock_for(platform::lock_wait())) {
    error_ = path().string() + ": held by another thread of this process";
    return;
  }
  if (depth == 0) {
    auto lock = std::make_unique<platform::FileLock>(path());
    if (!lock->held()) {
      error_ = lock->error();
      threads.unlock();
      return;
    }
    fileLock = std::move(lock);
  }
  ++depth;
  held_ = true;
}

PolicyWriteLock::~PolicyWriteLock() {
  if (!held_) return;
  if (--depth == 0) fileLock.reset();
  threads.unlock();
}

}  // namespace policy
