// CheckBuffers: the URL, the query string and its variables, the whole
// header block and each header line against the URL policy's size limits.
#include <cstring>

#include "filter/check_violation.h"
#include "filter/request_info.h"
#include "filter/size_checks.h"
#include "filter/variable_rule.h"

namespace {

constexpr uint32_t HEADER_BLOCK_LIMIT = 8000;
constexpr size_t LINE_COPY_SIZE = 1024;

struct NamedHeader {
  const char* prefix;
  size_t length;
  int limit;
};

#define NAMED_HEADER(text, limit) \
  { text, sizeof(text) - 1, limit }
// In table order: the first covering name decides the location code.
constexpr NamedHeader NAMED_HEADERS[] = {
    NAMED_HEADER("ACCEPT:", LIMIT_ACCEPT),
    NAMED_HEADER("REFERER:", LIMIT_REFERER),
    NAMED_HEADER("ACCEPT-LANGUAGE:", LIMIT_ACCEPT_LANGUAGE),
    NAMED_HEADER("ACCEPT-ENCODING:", LIMIT_ACCEPT_ENCODING),
    NAMED_HEADER("USER-AGENT:", LIMIT_USER_AGENT),
    NAMED_HEADER("HOST:", LIMIT_HOST),
    NAMED_HEADER("CONNECTION:", LIMIT_CONNECTION),
    NAMED_HEADER("COOKIE:", LIMIT_COOKIE),
    NAMED_HEADER("IF-MODIFIED-SINCE:", LIMIT_IF_MODIFIED_SINCE),
    NAMED_HEADER("IF-NONE-MATCH:", LIMIT_IF_NONE_MATCH),
    NAMED_HEADER("AUTHORIZATION:", LIMIT_AUTHORIZATION),
    NAMED_HEADER("TRANSFER-ENCODING:", LIMIT_TRANSFERCODING),
};
#undef NAMED_HEADER

constexpr int NAMED_HEADER_LOCATION_BASE = 20 - LIMIT_ACCEPT;  // location code = 20 + table position
constexpr int LOCATION_GENERIC_HEADER = 8;

uint32_t text_length(uint32_t size) { return size > 0 ? size - 1 : 0; }

// Reports a part over its limit; false, for the line checks to return.
bool too_long(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, int location, uint32_t actual, uint32_t allowed,
              const char* source) {
  report_check_violation(pfc, record, 406,
                         {VIOLATION_BUFFER_SIZE, location, actual, allowed, source, nullptr, nullptr});
  return false;
}

// One header line (without its line feed, with its CR).
bool check_header_line(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* line, uint32_t length) {
  const uint32_t* limits = record->urlPolicy->limits;
  bool covered = false;
  for (const NamedHeader& header : NAMED_HEADERS) {
    const uint32_t limit = limits[header.limit];
    if (limit == 0 || length < header.length || line[0] != header.prefix[0] ||
        std::memcmp(line, header.prefix, header.length) != 0)
      continue;
    covered = true;
    if (length > limit) {
      char copy[LINE_COPY_SIZE];
      return too_long(pfc, record, header.limit + NAMED_HEADER_LOCATION_BASE, length, limit,
                      copy_piece(copy, sizeof copy, line, length));
    }
  }
  if (!covered && limits[LIMIT_HEADER] != 0 && length > limits[LIMIT_HEADER]) {
    char copy[LINE_COPY_SIZE];
    return too_long(pfc, record, LOCATION_GENERIC_HEADER, length, limits[LIMIT_HEADER],
                    copy_piece(copy, sizeof copy, line, length));
  }
  return true;
}

// The smallest header line limit set, named or not; 0 when none is. A line
// no longer than it breaks no limit, whatever its name.
uint32_t smallest_line_limit(const uint32_t* limits) {
  uint32_t smallest = limits[LIMIT_HEADER];
  for (const NamedHeader& header : NAMED_HEADERS) {
    const uint32_t limit = limits[header.limit];
    if (limit != 0 && (smallest == 0 || limit < smallest)) smallest = limit;
  }
  return smallest;
}

bool check_header_lines(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record) {
  const char* text = record->headers;
  if (text == nullptr) return true;
  const uint32_t smallest = smallest_line_limit(record->urlPolicy->limits);
  if (smallest == 0) return true;
  const uint32_t length = record->headersSize;
  uint32_t start = 0;
  while (start < length) {
    const void* feed = std::memchr(text + start, '\n', length - start);
    const uint32_t end =
        feed != nullptr ? static_cast<uint32_t>(static_cast<const char*>(feed) - text) : length;
    if (end - start > smallest && !check_header_line(pfc, record, text + start, end - start)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

int CheckBuffers(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlPolicy == nullptr) return 1;
  const uint32_t* limits = record->urlPolicy->limits;

  if (limits[LIMIT_URL] != 0 && record->urlSize > limits[LIMIT_URL]) {
    too_long(pfc, record, 1, text_length(record->urlSize), limits[LIMIT_URL], record->url);
    return 0;
  }
  if (limits[LIMIT_QUERY] != 0) {
    if (record->querySize > limits[LIMIT_QUERY]) {
      too_long(pfc, record, 2, text_length(record->querySize), limits[LIMIT_QUERY], record->query);
      return 0;
    }
    if ((limits[LIMIT_QUERYVARIABLE] != 0 || limits[LIMIT_QUERYDATA] != 0) && record->querySize != 0 &&
        record->query != nullptr) {
      const bool ampersandRule = record->webPolicy != nullptr && record->webPolicy->rfcCheck != 0;
      if (check_variables(pfc, record, record->query, text_length(record->querySize), ampersandRule) !=
          VARIABLES_PASS) {
        return 0;
      }
    }
  }
  // The headers' terminating zero was replaced by a line feed, so their
  // length equals their size.
  if (record->headersSize > HEADER_BLOCK_LIMIT) {
    too_long(pfc, record, 7, record->headersSize, HEADER_BLOCK_LIMIT, record->headers);
    return 0;
  }
  return check_header_lines(pfc, record) ? 1 : 0;
}
