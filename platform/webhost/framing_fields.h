// The two header fields that say where a request body ends, read by the
// strict rules of HTTP/1.1: a Content-Length that is one decimal number (or
// a list of that same number), and a Transfer-Encoding list whose last
// coding is chunked.
#pragma once
#include <cstdint>
#include <string_view>

namespace webhost {

// True for characters allowed in a token (field names, coding names).
bool is_token_char(char c);

// One Content-Length value: 1*DIGIT, or a comma list of identical such
// numbers, at most 2^63 - 1. False for anything else ("+5", "5 40", "-1").
bool parse_content_length(std::string_view value, uint64_t& length);

// The transfer codings of a request, gathered over every Transfer-Encoding
// field in order.
struct TransferCodings {
  bool malformed = false;       // an element that is not a coding
  bool unsupported = false;     // a coding other than chunked
  bool chunkedEarlier = false;  // chunked before the last coding
  bool chunkedSeen = false;
  unsigned count = 0;
  bool lastIsChunked = false;  // the last coding is exactly "chunked"
};
void add_transfer_codings(std::string_view value, TransferCodings& codings);

}  // namespace webhost
