// How a request check hands over its violation: sets the record's status and
// passes the event to the reporting. Tests can watch the arguments.
#pragma once
#include <cstddef>
#include <cstdint>

#include "filter/text_ops.h"
#include "platform/isapi.h"

struct RequestInfo;

struct CheckViolation {
  int type;
  int location;
  uint32_t actualSize;
  uint32_t allowedSize;
  const char* source;
  const char* physicalPath;
  const char* detail;
};

// Sets `status`, then reports with the record's url as virtual path.
void report_check_violation(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, int status,
                            const CheckViolation& violation);

// Test seam: called with every violation before it is reported (NULL: none).
using CheckViolationObserver = void (*)(const RequestInfo& record, const CheckViolation& violation);
void set_check_violation_observer(CheckViolationObserver observer);
