// CheckMethods: the request method must begin with one of the URL policy's
// allowed methods.
#include <cstring>

#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/request_info.h"

int CheckMethods(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlPolicy == nullptr) return 1;
  const StringArray& methods = record->urlPolicy->methods;
  // No allowed method at all: the dispatcher counts it and lets the request
  // pass, so there is nothing to report.
  if (methods.count == 0) return 0;
  const char* method = record->method != nullptr ? record->method : "";
  const size_t length = record->method != nullptr && record->methodSize > 0 ? record->methodSize - 1 : 0;
  for (uint32_t i = 0; i < methods.count; ++i) {
    if (methods.lengths[i] <= length && std::memcmp(method, methods.strings[i], methods.lengths[i]) == 0)
      return 1;
  }
  report_check_violation(pfc, record, 406, {VIOLATION_METHOD, 0, 0, 0, nullptr, nullptr, method});
  return 0;
}
