// Thread registry: a list of {id, handle} nodes from the guarded heap under
// one lock. Threads that unregister themselves are parked until the next
// start or the final stop joins them, so no thread is ever left detached
// while the library may be unloaded.
#include "filter/thread_registry.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "filter/guarded_heap.h"

struct FilterThread {
  std::thread thread;
  uint32_t id = 0;
  std::mutex lock;
  std::condition_variable wake;
  bool registered = false;
  bool abandoned = false;  // never registered: the body must not run
  std::atomic<bool> stop{false};
  std::function<void()> onStop;
};

namespace {

struct RegistryNode {
  uint32_t id;
  ThreadHandle handle;
  RegistryNode* next;
};

std::mutex registryLock;
RegistryNode* registryHead = nullptr;
std::vector<ThreadHandle> finishedThreads;  // unregistered, not yet joined
std::atomic<uint32_t> nextThreadId{1};
thread_local FilterThread* currentThread = nullptr;
thread_local uint32_t unregisteredThreadId = 0;

void join_and_delete(ThreadHandle handle) {
  if (handle->thread.joinable()) {
    if (handle->thread.get_id() == std::this_thread::get_id()) {
      handle->thread.detach();
    } else {
      handle->thread.join();
    }
  }
  delete handle;
}

void request_stop(ThreadHandle handle) {
  {
    std::lock_guard lock(handle->lock);
    handle->stop.store(true);
    handle->wake.notify_all();
  }
  if (handle->onStop) handle->onStop();
}

// Caller holds registryLock.
bool append_node(ThreadHandle handle, uint32_t threadId) {
  RegistryNode** link = &registryHead;
  while (*link != nullptr) {
    if ((*link)->id == threadId) return true;
    link = &(*link)->next;
  }
  auto* node = static_cast<RegistryNode*>(smalloc(sizeof(RegistryNode)));
  if (node == nullptr) return false;
  node->id = threadId;
  node->handle = handle;
  *link = node;
  return true;
}

// Threads still running when the program exits, or when the library is
// unloaded without being detached, are stopped and joined before the statics
// they use are destroyed: this is made at the first start, after all of them,
// and so is destroyed before any of them.
struct StopThreadsAtExit {
  ~StopThreadsAtExit() { terminate_thread_ll(); }
};

// Caller holds registryLock. The parked threads have finished their work.
void reap_finished_threads() {
  for (ThreadHandle handle : finishedThreads) join_and_delete(handle);
  finishedThreads.clear();
}

}  // namespace

void add_thread_ll(ThreadHandle handle, uint32_t threadId) {
  std::lock_guard lock(registryLock);
  append_node(handle, threadId);
}

void del_thread_ll(uint32_t threadId) {
  std::lock_guard lock(registryLock);
  for (RegistryNode** link = &registryHead; *link != nullptr; link = &(*link)->next) {
    if ((*link)->id == threadId) {
      RegistryNode* node = *link;
      *link = node->next;
      if (node->handle != nullptr) finishedThreads.push_back(node->handle);
      sfree(node);
      return;
    }
  }
}

void terminate_thread_ll() {
  // A stopping thread may itself start one (the worker starting the
  // listener): repeat until nothing is registered.
  for (;;) {
    std::vector<ThreadHandle> running;
    std::vector<ThreadHandle> finished;
    {
      std::lock_guard lock(registryLock);
      while (registryHead != nullptr) {
        RegistryNode* node = registryHead;
        registryHead = node->next;
        if (node->handle != nullptr) running.push_back(node->handle);
        sfree(node);
      }
      finished.swap(finishedThreads);
    }
    if (running.empty() && finished.empty()) return;
    // Joined outside the lock: a stopping thread still unregisters itself.
    for (ThreadHandle handle : running) request_stop(handle);
    for (ThreadHandle handle : running) join_and_delete(handle);
    for (ThreadHandle handle : finished) join_and_delete(handle);
  }
}

bool start_registered_thread(std::function<void()> body, std::function<void()> onStop) {
  static StopThreadsAtExit stopThreadsAtExit;
  auto* handle = new (std::nothrow) FilterThread;
  if (handle == nullptr) return false;
  handle->id = nextThreadId.fetch_add(1);
  handle->onStop = std::move(onStop);
  try {
    handle->thread = std::thread([handle, body = std::move(body)] {
      currentThread = handle;
      {
        std::unique_lock lock(handle->lock);
        handle->wake.wait(lock, [handle] { return handle->registered || handle->abandoned; });
        if (handle->abandoned) return;
      }
      body();  // a stop requested already makes its sleeps and waits return at once
      del_thread_ll(handle->id);
    });
  } catch (...) {
    delete handle;
    return false;
  }
  bool registered;
  {
    std::lock_guard lock(registryLock);
    reap_finished_threads();
    registered = append_node(handle, handle->id);
  }
  if (!registered) {
    {
      std::lock_guard lock(handle->lock);
      handle->abandoned = true;
      handle->wake.notify_all();
    }
    join_and_delete(handle);
    return false;
  }
  std::lock_guard lock(handle->lock);
  handle->registered = true;
  handle->wake.notify_all();
  return true;
}

uint32_t GetCurrentThreadId() {
  if (currentThread != nullptr) return currentThread->id;
  if (unregisteredThreadId == 0) unregisteredThreadId = nextThreadId.fetch_add(1);
  return unregisteredThreadId;
}

bool thread_sleep(uint32_t ms) {
  FilterThread* self = currentThread;
  if (self == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  std::unique_lock lock(self->lock);
  return !self->wake.wait_for(lock, std::chrono::milliseconds(ms), [self] { return self->stop.load(); });
}

bool thread_stop_requested() { return currentThread != nullptr && currentThread->stop.load(); }

size_t registered_thread_count() {
  std::lock_guard lock(registryLock);
  size_t count = 0;
  for (RegistryNode* node = registryHead; node != nullptr; node = node->next) ++count;
  return count;
}
