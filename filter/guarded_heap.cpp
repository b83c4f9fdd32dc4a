// Guarded heap and the filter's event-log entries.
#include "filter/guarded_heap.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/event_log.h"

namespace {
std::mutex heapLock;
std::atomic<long> allocationsBeforeFailure{-1};

bool injected_failure() {
  long left = allocationsBeforeFailure.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left == 0) return true;
  allocationsBeforeFailure.store(left - 1, std::memory_order_relaxed);
  return false;
}
}  // namespace

void smalloc_fail_after(long count) { allocationsBeforeFailure.store(count); }

void* smalloc(size_t size) {
  if (size > (static_cast<size_t>(1) << 40)) {
    ReportEventLog(EVENT_SMALLOC_FAILED, "%zu", size);
    return nullptr;
  }
  size_t aligned = (size + 3) & ~static_cast<size_t>(3);
  void* block = nullptr;
  {
    std::lock_guard lock(heapLock);
    if (!injected_failure()) block = std::calloc(aligned == 0 ? 4 : aligned, 1);
  }
  if (block == nullptr) ReportEventLog(EVENT_SMALLOC_FAILED, "%zu", aligned);
  return block;
}

void sfree(void* block) {
  if (block == nullptr) return;
  std::lock_guard lock(heapLock);
  std::free(block);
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
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, 0, static_cast<DWORD>(length), nullptr, text);
  DeregisterEventSource(source);
}
