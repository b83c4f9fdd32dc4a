// The process-wide counter table; it outlives policy reloads.
#include "filter/counters.h"

std::atomic<int32_t> siteCounters[MAX_SITES][COUNTER_COUNT];
