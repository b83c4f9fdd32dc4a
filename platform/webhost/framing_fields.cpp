/*
 * Splits comma lists out of the two body-framing fields and judges their elements strictly. Both
 * parsers share one splitter that trims blanks but passes empty elements on, so an empty element
 * fails a length yet is skipped among codings. A length is settled one field value at a time,
 * while codings accumulate in a record the caller keeps across fields and judges after the last
 * one.
 */
#include "platform/webhost/framing_fields.h"

#include <strings.h>

#include <cstring>

namespace webhost {
namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `element` for every comma-separated element, blanks trimmed; empty
// elements are passed on too, the caller decides about them.
template <typename Element>
void for_each_element(std::string_view list, Element element) {
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    element(
        trim_ows(list.substr(start, comma == std::string_view::npos ? list.size() - start : comma - start)));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

}  // namespace

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool parse_content_length(std::string_view value, uint64_t& length) {
  constexpr uint64_t MAX_LENGTH = INT64_MAX;
  bool ok = true;
  bool seen = false;
  for_each_element(value, [&](std::string_view element) {
    if (!ok) return;
    uint64_t number = 0;
    if (element.empty()) ok = false;
    for (char c : element) {
      // Tested before multiplying, so the sum cannot overflow: after 922337203685477580 a final 7
      // passes, while a final 8 lowers the limit to 922337203685477579 and fails.
      if (c < '0' || c > '9' || number > (MAX_LENGTH - static_cast<uint64_t>(c - '0')) / 10) {
        ok = false;
        return;
      }
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok && seen && number != length) ok = false;
    length = number;
    seen = true;
  });
  return ok && seen;
}

void add_transfer_codings(std::string_view value, TransferCodings& codings) {
  for_each_element(value, [&](std::string_view element) {
    if (element.empty()) return;  // empty list elements are ignored
    size_t nameEnd = 0;
    while (nameEnd < element.size() && is_token_char(element[nameEnd])) ++nameEnd;
    std::string_view name = element.substr(0, nameEnd);
    std::string_view rest = trim_ows(element.substr(nameEnd));
    if (name.empty() || (!rest.empty() && rest.front() != ';')) {
      codings.malformed = true;
      return;
    }
    bool chunked = name.size() == 7 && strncasecmp(name.data(), "chunked", 7) == 0;
    // "chunked, gzip" sets this at gzip, the element after chunked.
    if (codings.chunkedSeen) codings.chunkedEarlier = true;
    if (!chunked) codings.unsupported = true;
    codings.chunkedSeen = codings.chunkedSeen || chunked;
    // A parameter, as in "chunked;a=1", keeps this false.
    codings.lastIsChunked = chunked && rest.empty();
    ++codings.count;
  });
  if (trim_ows(value).empty()) codings.malformed = true;
}

}  // namespace webhost
