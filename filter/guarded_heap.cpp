// Guarded heap and the filter's event-log entries.
#include "filter/guarded_heap.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/event_log.h"

namespace {
std::mutex heapLock;
std::atomic<long> allocationsBeforeFailure{-1};

// Large request buffers (bodies and their decoded copies) are kept after
// release for the next request of about their size: handed back to the
// system, each new one would cost its pages' first-touch faults again. A
// kept block is poisoned for the address sanitizer, and only the size asked
// for is unpoisoned when it is handed out again.
struct KeptBlock {
  void* block;
  size_t capacity;
};
KeptBlock keptBlocks[KEPT_LARGE_BLOCKS];
size_t keptCount = 0;
size_t keptBytes = 0;

// Caller holds heapLock: the smallest kept block that holds `size` without
// wasting more than its own size again, taken out of the list; NULL if none.
void* take_kept_block(size_t size) {
  size_t best = keptCount;
  for (size_t i = 0; i < keptCount; ++i) {
    const size_t capacity = keptBlocks[i].capacity;
    if (capacity >= size && capacity / 2 <= size &&
        (best == keptCount || capacity < keptBlocks[best].capacity))
      best = i;
  }
  if (best == keptCount) return nullptr;
  void* block = keptBlocks[best].block;
  keptBytes -= keptBlocks[best].capacity;
  keptBlocks[best] = keptBlocks[--keptCount];
  return block;
}

// Caller holds heapLock: keeps the block if there is room; false otherwise.
bool keep_block(void* block) {
  const size_t capacity = malloc_usable_size(block);
  if (keptCount == KEPT_LARGE_BLOCKS ||
      keptBytes + capacity > KEPT_LARGE_BYTES)
    return false;
  ASAN_POISON_MEMORY_REGION(block, capacity);
  keptBlocks[keptCount++] = {block, capacity};
  keptBytes += capacity;
  return true;
}

bool injected_failure() {
  long left = allocationsBeforeFailure.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left == 0) return true;
  allocationsBeforeFailure.store(left - 1, std::memory_order_relaxed);
  return false;
}
}  // namespace

void smalloc_fail_after(long count) { allocationsBeforeFailure.store(count); }

namespace {
void* allocate(size_t size, bool zeroed) {
  if (size > (static_cast<size_t>(1) << 40)) {
    ReportEventLog(EVENT_SMALLOC_FAILED, "%zu", size);
    return nullptr;
  }
  size_t aligned = (size + 3) & ~static_cast<size_t>(3);
  const size_t bytes = aligned == 0 ? 4 : aligned;
  void* block = nullptr;
  bool kept = false;
  if (aligned < LARGE_BLOCK_BYTES && allocationsBeforeFailure.load(std::memory_order_relaxed) < 0) {
    // The allocator is thread-safe; the lock only guards the kept blocks and
    // the test seam, and every request's connection thread passes here.
    block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  } else {
    std::lock_guard lock(heapLock);
    if (!injected_failure()) {
      if (aligned >= LARGE_BLOCK_BYTES) kept = (block = take_kept_block(aligned)) != nullptr;
      if (!kept) block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    }
  }
  if (kept) {
    // Cleared outside the lock: the block is no one else's any more.
    ASAN_UNPOISON_MEMORY_REGION(block, aligned);
    if (zeroed) std::memset(block, 0, aligned);
  }
  if (block == nullptr) ReportEventLog(EVENT_SMALLOC_FAILED, "%zu", aligned);
  return block;
}
}  // namespace

void* smalloc(size_t size) { return allocate(size, true); }

void* smalloc_unzeroed(size_t size) { return allocate(size, false); }

void sfree(void* block) {
  if (block == nullptr) return;
  std::free(block);
}

void sfree_for_reuse(void* block) {
  if (block == nullptr) return;
  if (malloc_usable_size(block) >= LARGE_BLOCK_BYTES) {
    std::lock_guard lock(heapLock);
    if (keep_block(block)) return;
  }
  std::free(block);
}

void release_kept_blocks() {
  std::lock_guard lock(heapLock);
  for (size_t i = 0; i < keptCount; ++i) {
    ASAN_UNPOISON_MEMORY_REGION(keptBlocks[i].block, keptBlocks[i].capacity);
    std::free(keptBlocks[i].block);
  }
  keptCount = 0;
  keptBytes = 0;
}

size_t kept_block_bytes() {
  std::lock_guard lock(heapLock);
  return keptBytes;
}

void ReportEventLog(DWORD eventId, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  HANDLE source = RegisterEventSourceA(nullptr, "Veyrguard");
  if (source == nullptr) return;
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, 0, static_cast<DWORD>(length), nullptr,
               text);
  DeregisterEventSource(source);
}
