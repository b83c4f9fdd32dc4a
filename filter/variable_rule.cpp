// The variable rule: pieces split at '&', each measured at its first '='.
// The text is walked once, forward, with the open piece carried in a small
// state, so a body arriving over many reads is measured like one text.
#include "filter/variable_rule.h"

#include <cstdio>
#include <cstring>

#include "filter/check_violation.h"
#include "filter/request_info.h"

namespace {

constexpr size_t SOURCE_COPY_SIZE = 1024;

const char AMPERSAND_MESSAGE[] =
    "Failed in VerifyRFC. RFC 2396, Section 3.4, unencoded ampersands ('&') are not allowed in the URI "
    "except as "
    "separation characters. If an ampersand appears in variable data it must be encoded as %%26, e.g.: "
    "foo.asp?x=this%%26that.";

uint32_t add_saturated(uint32_t total, size_t more) {
  return more > UINT32_MAX - total ? UINT32_MAX : total + static_cast<uint32_t>(more);
}

// First `c` in text[from, end), or `end`.
size_t find(const char* text, size_t from, size_t end, char c) {
  const void* hit = from < end ? std::memchr(text + from, c, end - from) : nullptr;
  return hit == nullptr ? end : static_cast<size_t>(static_cast<const char*>(hit) - text);
}

// Reports a name or value over its limit; `start` is where it begins in the
// text (the start of the text when it began in an earlier read).
void report_too_long(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text, size_t length,
                     size_t start, int location, uint32_t actual, uint32_t allowed) {
  char source[SOURCE_COPY_SIZE];
  report_check_violation(pfc, record, 406,
                         {VIOLATION_BUFFER_SIZE, location, actual, allowed,
                          copy_piece(source, sizeof source, text + start, length - start), nullptr, nullptr});
}

void report_bare_ampersand(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text, size_t length) {
  std::snprintf(record->message, MESSAGE_SIZE, AMPERSAND_MESSAGE);
  char source[SOURCE_COPY_SIZE];
  report_check_violation(
      pfc, record, 406,
      {VIOLATION_RFC, 1, 0, 0, copy_piece(source, sizeof source, text, length), nullptr, record->message});
}

size_t back_from(size_t position, uint32_t count) { return count <= position ? position - count : 0; }

}  // namespace

VariableRuleResult continue_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                      uint32_t length, uint32_t from, VariablePiece& piece,
                                      bool ampersandRule) {
  if (text == nullptr || record->urlPolicy == nullptr) return VARIABLES_PASS;
  const uint32_t* limits = record->urlPolicy->limits;
  size_t position = from;
  while (position < length) {
    if (piece.inValue == 0) {
      // The name runs to the piece's first '=', over any '&' before it.
      const size_t equals = find(text, position, length, '=');
      if (find(text, position, equals, '&') != equals) piece.ampersandInName = 1;
      piece.nameLength = add_saturated(piece.nameLength, equals - position);
      if (equals == length) break;  // no '=' yet: nothing to measure
      if (piece.ampersandInName != 0 && ampersandRule) {
        report_bare_ampersand(pfc, record, text, length);
        return VARIABLES_BARE_AMPERSAND;
      }
      if (limits[LIMIT_QUERYVARIABLE] != 0 && piece.nameLength > limits[LIMIT_QUERYVARIABLE]) {
        report_too_long(pfc, record, text, length, back_from(equals, piece.nameLength), 5, piece.nameLength,
                        limits[LIMIT_QUERYVARIABLE]);
        return VARIABLES_TOO_LONG;
      }
      piece.inValue = 1;
      piece.valueLength = 0;
      position = equals;
    }
    // The value runs from its '=' to the next '&'.
    const size_t ampersand = find(text, position, length, '&');
    piece.valueLength = add_saturated(piece.valueLength, ampersand - position);
    if (limits[LIMIT_QUERYDATA] != 0 && piece.valueLength > limits[LIMIT_QUERYDATA]) {
      report_too_long(pfc, record, text, length, back_from(ampersand, piece.valueLength), 6,
                      piece.valueLength, limits[LIMIT_QUERYDATA]);
      return VARIABLES_TOO_LONG;
    }
    if (ampersand == length) break;
    piece = VariablePiece{};
    position = ampersand + 1;
  }
  return VARIABLES_PASS;
}

VariableRuleResult check_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                   uint32_t length, bool ampersandRule) {
  VariablePiece piece{};
  return continue_variables(pfc, record, text, length, 0, piece, ampersandRule);
}
