// The variable rule: pieces split at '&', each measured at its first '='.
// Every search moves forward only, so a text with many '&' and no '=' costs
// one pass rather than one pass per piece.
#include "filter/variable_rule.h"

#include <cstdio>
#include <cstring>

#include "filter/check_violation.h"
#include "filter/request_info.h"

namespace {

constexpr size_t NONE = static_cast<size_t>(-1);
constexpr size_t SOURCE_COPY_SIZE = 1024;

const char AMPERSAND_MESSAGE[] =
    "Failed in VerifyRFC. RFC 2396, Section 3.4, unencoded ampersands ('&') are not allowed in the URI "
    "except as "
    "separation characters. If an ampersand appears in variable data it must be encoded as %%26, e.g.: "
    "foo.asp?x=this%%26that.";

class Splitter {
 public:
  Splitter(const char* text, size_t length) : text_(text), length_(length) {}

  size_t next_ampersand(size_t from) const { return find('&', from); }

  // First '=' at or after `from`; `from` never decreases between calls, so a
  // cached answer at or after it (or a cached "none") still holds.
  size_t next_equals(size_t from) {
    if (equalsKnown_ && (equals_ == NONE || equals_ >= from)) return equals_;
    equals_ = find('=', from);
    equalsKnown_ = true;
    return equals_;
  }

 private:
  size_t find(char c, size_t from) const {
    if (from >= length_) return NONE;
    const void* hit = std::memchr(text_ + from, c, length_ - from);
    return hit == nullptr ? NONE : static_cast<size_t>(static_cast<const char*>(hit) - text_);
  }

  const char* text_;
  size_t length_;
  size_t equals_ = NONE;
  bool equalsKnown_ = false;
};

// Name text[s, e), value text[e, end) with the '=' counted.
bool measure(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text, size_t length, size_t s,
             size_t e, size_t end) {
  const uint32_t* limits = record->urlPolicy->limits;
  const size_t nameLength = e - s;
  const size_t valueLength = end - e;
  char source[SOURCE_COPY_SIZE];
  if (limits[LIMIT_QUERYVARIABLE] != 0 && nameLength > limits[LIMIT_QUERYVARIABLE]) {
    report_check_violation(
        pfc, record, 406,
        {VIOLATION_BUFFER_SIZE, 5, static_cast<uint32_t>(nameLength), limits[LIMIT_QUERYVARIABLE],
         copy_piece(source, sizeof source, text + s, length - s), nullptr, nullptr});
    return false;
  }
  if (limits[LIMIT_QUERYDATA] != 0 && valueLength > limits[LIMIT_QUERYDATA]) {
    report_check_violation(
        pfc, record, 406,
        {VIOLATION_BUFFER_SIZE, 6, static_cast<uint32_t>(valueLength), limits[LIMIT_QUERYDATA],
         copy_piece(source, sizeof source, text + e, length - e), nullptr, nullptr});
    return false;
  }
  return true;
}

void report_bare_ampersand(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text, size_t length) {
  std::snprintf(record->message, MESSAGE_SIZE, AMPERSAND_MESSAGE);
  char source[SOURCE_COPY_SIZE];
  report_check_violation(
      pfc, record, 406,
      {VIOLATION_RFC, 1, 0, 0, copy_piece(source, sizeof source, text, length), nullptr, record->message});
}

}  // namespace

VariableRuleResult check_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                   uint32_t length, bool ampersandRule) {
  if (text == nullptr || record->urlPolicy == nullptr) return VARIABLES_PASS;
  Splitter split(text, length);
  size_t s = 0;
  for (;;) {
    size_t a = split.next_ampersand(s);
    if (a == NONE) break;
    const size_t e = split.next_equals(s);
    if (e != NONE && e > a) {
      if (ampersandRule) {
        report_bare_ampersand(pfc, record, text, length);
        return VARIABLES_BARE_AMPERSAND;
      }
      // The name runs over the '&' up to its '='.
      a = split.next_ampersand(e + 1);
      if (a == NONE) break;
    }
    if (e != NONE && !measure(pfc, record, text, length, s, e, a)) return VARIABLES_TOO_LONG;
    s = a + 1;
  }
  const size_t e = split.next_equals(s);
  if (e != NONE && !measure(pfc, record, text, length, s, e, length)) return VARIABLES_TOO_LONG;
  return VARIABLES_PASS;
}
