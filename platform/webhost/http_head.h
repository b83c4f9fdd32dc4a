// A reader of an HTTP request head: tolerant of everything the filter is
// there to judge, strict about the fields that say where the request ends
// (a message framed two ways could hide a second request in its body).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace webhost {

struct RequestHead {
  size_t headLength = 0;  // bytes up to and including the blank line
  std::string method;
  std::string target;   // as sent
  std::string urlPath;  // target before '?', percent-decoded and canonical
  std::string query;    // after '?', as sent
  std::string version;  // "HTTP/1.1", or empty when absent
  std::string allRaw;   // the header lines after the request line, as sent
  bool hasContentLength = false;
  uint64_t contentLength = 0;
  bool chunked = false;
  bool keepAlive = false;
  bool expectContinue = false;  // "Expect: 100-continue"
  std::string host;
};

// Invalid: answered 400 and the connection closed; Unsupported: a transfer
// coding the host does not implement, answered 501 and closed.
enum class HeadStatus { Incomplete, Complete, Invalid, Unsupported };

// Where the search for the end of a head stands between its pieces.
struct HeadScan {
  size_t resumeAt = 0;            // the bytes before it need no second look
  bool requestLineBegun = false;  // the blank lines before the request line are behind
};

// Whether `data` holds a whole head (request line and blank line), looking
// only at what `scan` has not looked at and moving it forward, so that a
// head arriving in many small pieces is scanned once rather than once per
// piece, blank lines before its request line included.
bool head_end_seen(std::string_view data, HeadScan& scan);

// Looks for a complete head at the start of `data`; Invalid also for a path
// whose ".." segments climb above the root.
HeadStatus parse_request_head(std::string_view data, RequestHead& head);

// Percent-decodes a URL path; escapes that are malformed or would decode to
// a zero byte stay as they were.
std::string decode_url_path(std::string_view path);

}  // namespace webhost
