// Per-site violation counters: 8196 rows of eight counters, incremented by
// request threads and read-and-zeroed by the counters file writer.
#pragma once
#include <atomic>
#include <cstdint>

#include "filter/policy_model.h"

enum CounterIndex {
  COUNTER_BLOCKED = 0,     // c0: block responses sent
  COUNTER_BUFFERS = 1,     // c1
  COUNTER_METHODS = 2,     // c2
  COUNTER_KEYWORDS = 3,    // c3
  COUNTER_FOLDERS = 4,     // c4
  COUNTER_FILES = 5,       // c5
  COUNTER_HIGHBIT = 6,     // c6
  COUNTER_RFC = 7,         // c7: RFC, decoding, over-long server variables
  COUNTER_COUNT = 8
};

extern std::atomic<int32_t> siteCounters[MAX_SITES][COUNTER_COUNT];

inline void count_violation(uint32_t siteId, int counter) {
  if (siteId < static_cast<uint32_t>(MAX_SITES)) siteCounters[siteId][counter].fetch_add(1, std::memory_order_relaxed);
}

inline int32_t counter_value(uint32_t siteId, int counter) {
  return siteId < static_cast<uint32_t>(MAX_SITES) ? siteCounters[siteId][counter].load() : 0;
}
