// Requests held while the first policy load runs, and the 503 for those that
// waited longer than the bound.
#include "filter/first_load.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "filter/guarded_heap.h"

// Holds request threads on a condition variable until the first policy load ends, and builds the
// 503 answer for when that takes too long. first_load_started raises the loading flag,
// first_load_finished clears it and wakes every waiter, and wait_for_first_load returns false when
// this limit runs out first.
std::atomic<uint32_t> firstLoadWaitMs{FIRST_LOAD_WAIT_MS};

namespace {

std::atomic<bool> loading{false};
// Limits the event log to one entry per load; first_load_started resets it.
std::atomic<bool> refusalReported{false};
std::atomic<size_t> waiting{0};
std::mutex loadLock;
std::condition_variable loadDone;

constexpr char UNAVAILABLE_PAGE[] =
    "<html><head><title>Service Unavailable</title></head><body><h1>Service Unavailable</h1>"
    "<p>The security policies are still loading. Please try again shortly.</p></body></html>\n";

}  // namespace

void first_load_started() {
  std::lock_guard lock(loadLock);
  loading.store(true);
  refusalReported.store(false);
}

void first_load_finished() {
  {
    // Clearing the flag under the lock keeps a waiter from testing it, missing the notify and
    // sleeping on until the timeout.
    std::lock_guard lock(loadLock);
    loading.store(false);
  }
  loadDone.notify_all();
}

bool first_load_running() { return loading.load(); }

bool wait_for_first_load() {
  // Once loading is over, requests pass without touching the lock.
  if (!loading.load()) return true;
  std::unique_lock lock(loadLock);
  waiting.fetch_add(1);
  // The flag is tested again at the timeout, so a load that ends just then still counts as loaded.
  const bool loaded = loadDone.wait_for(lock, std::chrono::milliseconds(firstLoadWaitMs.load()),
                                        [] { return !loading.load(); });
  waiting.fetch_sub(1);
  return loaded;
}

size_t requests_waiting_for_first_load() { return waiting.load(); }

namespace {

bool is_head_request(HTTP_FILTER_CONTEXT* pfc) {
  char method[16] = {};
  DWORD size = sizeof method;
  // Five characters take in the terminator, so "HEADER" doesn't match. A failed lookup counts as
  // not HEAD.
  return pfc->GetServerVariable(pfc, "REQUEST_METHOD", method, &size) && strncasecmp(method, "HEAD", 5) == 0;
}

}  // namespace

DWORD answer_policies_loading(HTTP_FILTER_CONTEXT* pfc) {
  if (!refusalReported.exchange(true)) {
    ReportEventLog(
        EVENT_REQUESTS_REFUSED_WHILE_LOADING,
        "The first policy load took longer than %u ms; requests are answered 503 until it completes",
        firstLoadWaitMs.load());
  }
  // Leaves out the terminating zero, which isn't part of the body.
  const size_t length = sizeof UNAVAILABLE_PAGE - 1;
  char headers[160];
  std::snprintf(headers, sizeof headers,
                "Content-Type: text/html\r\nContent-Length: %zu\r\nRetry-After: 5\r\n", length);
  pfc->AddResponseHeaders(pfc, headers, 0);
  pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("503 Service Unavailable"),
                             0, 0);
  // A HEAD answer is the head alone.
  if (!is_head_request(pfc)) {
    DWORD bytes = static_cast<DWORD>(length);
    pfc->WriteClient(pfc, UNAVAILABLE_PAGE, &bytes, 0);
  }
  return SF_STATUS_REQ_FINISHED;
}
