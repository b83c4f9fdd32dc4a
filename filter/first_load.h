// The first policy load after start: until it has run, no tree says which
// requests to inspect, so requests wait for it (within a bound) rather than
// pass uninspected.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/isapi.h"

// The longest a request waits for the first load (tests shorten it).
extern std::atomic<uint32_t> firstLoadWaitMs;
constexpr uint32_t FIRST_LOAD_WAIT_MS = 10000;

// The worker is about to run the first load; and it has run (also when it
// failed or was stopped), which releases every waiting request.
void first_load_started();
void first_load_finished();
bool first_load_running();

// Waits while the first load runs; false when it still runs after the bound.
bool wait_for_first_load();
size_t requests_waiting_for_first_load();

// The answer to a request that waited past the bound: 503 with a retry hint.
DWORD answer_policies_loading(HTTP_FILTER_CONTEXT* pfc);

constexpr DWORD EVENT_REQUESTS_REFUSED_WHILE_LOADING = 0xC0000025;
