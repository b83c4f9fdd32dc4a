// The common hand-off of a request check's violation to the reporting.
#include "filter/check_violation.h"

#include <atomic>
#include <cstring>

#include "filter/reporting.h"
#include "filter/request_info.h"

namespace {
// Relaxed order is enough for the pointer's own value; it publishes no other data to the request
// threads.
std::atomic<CheckViolationObserver> observer{nullptr};
}

void set_check_violation_observer(CheckViolationObserver fn) {
  observer.store(fn, std::memory_order_relaxed);
}

void report_check_violation(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, int status,
                            const CheckViolation& violation) {
  // Set before the observer runs, which gets the record and so sees the new status.
  record->status = status;
  // Loaded once, so a concurrent reset to null cannot fall between test and call.
  if (CheckViolationObserver fn = observer.load(std::memory_order_relaxed)) fn(*record, violation);
  ReportViolation(pfc, record->message, MESSAGE_SIZE, violation.type, violation.location,
                  violation.actualSize, violation.allowedSize, violation.source, record->url,
                  violation.physicalPath, violation.detail);
}
