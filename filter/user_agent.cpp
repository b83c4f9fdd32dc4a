// The client's user-agent text as RFC violation messages quote it.
#include "filter/user_agent.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "filter/request_info.h"

// The search is case-sensitive, so only an upper-case name is found. Unless size is 0, out is a
// terminated string even when the result is false.
bool find_user_agent(const RequestInfo* record, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (record == nullptr || record->headers == nullptr) return false;
  const char* start = std::strstr(record->headers, "USER-AGENT:");
  if (start == nullptr) return false;
  const char* end = std::strchr(start, '\r');
  size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  // Size is at least 1 here, so size - 1 cannot wrap; a 2000-byte line with size 1024 keeps 1023
  // bytes plus the terminator.
  if (length > size - 1) length = size - 1;
  std::memcpy(out, start, length);
  out[length] = '\0';
  return true;
}

void format_message(char* message, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // No argument may point into message: vsnprintf is undefined for overlapping buffers.
  std::vsnprintf(message, MESSAGE_SIZE, format, args);
  va_end(args);
}
