// The variable rule: pieces split at '&', each measured at its first '='.
// The text is walked once, forward, with the open piece carried in a small
// state, so a body arriving over many reads is measured like one text.
#include "filter/variable_rule.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "filter/byte_masks.h"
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

// The positions of '&' and '=' in text[from, end), in order, found 64 bytes
// at a time: a form body has one every few bytes, and a library call per
// separator cost more than the search.
class SeparatorScan {
 public:
  SeparatorScan(const char* text, size_t from, size_t end)
      : text_(text), block_(from), end_(end), mask_(byte_pair_mask(best_mask_width())) {
    load();
  }
  // The next separator, or `end` when there is none.
  size_t next() {
    while (bits_ == 0) {
      block_ += 64;
      if (block_ >= end_) return end_;
      load();
    }
    const size_t at = block_ + static_cast<size_t>(std::countr_zero(bits_));
    bits_ &= bits_ - 1;
    return at;
  }

 private:
  void load() {
    bits_ = block_ < end_ ? mask_(text_ + block_, end_ - block_ < 64 ? end_ - block_ : 64, '&', '=') : 0;
  }

  const char* text_;
  size_t block_;  // the 64 bytes `bits_` describes start here
  size_t end_;
  BytePairMask mask_;
  uint64_t bits_ = 0;
};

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
                                      uint32_t length, uint32_t from, VariablePiece& carried,
                                      bool ampersandRule) {
  if (text == nullptr || record->urlPolicy == nullptr || from >= length) return VARIABLES_PASS;
  // Limits and the piece in locals: the text is read as bytes, which could
  // alias them, so they would be read again from memory at every separator.
  const uint32_t nameLimit = record->urlPolicy->limits[LIMIT_QUERYVARIABLE];
  const uint32_t dataLimit = record->urlPolicy->limits[LIMIT_QUERYDATA];
  VariablePiece piece = carried;
  size_t segment = from;  // where the open name or value continues in this text
  SeparatorScan scan(text, from, length);
  for (;;) {
    const size_t at = scan.next();
    if (piece.inValue == 0) {
      // The name runs to the piece's first '=', over any '&' before it.
      if (at < length && text[at] == '&') {
        piece.ampersandInName = 1;
        continue;
      }
      piece.nameLength = add_saturated(piece.nameLength, at - segment);
      if (at == length) break;  // no '=' yet: nothing to measure
      if (piece.ampersandInName != 0 && ampersandRule) {
        carried = piece;
        report_bare_ampersand(pfc, record, text, length);
        return VARIABLES_BARE_AMPERSAND;
      }
      if (nameLimit != 0 && piece.nameLength > nameLimit) {
        carried = piece;
        report_too_long(pfc, record, text, length, back_from(at, piece.nameLength), 5, piece.nameLength,
                        nameLimit);
        return VARIABLES_TOO_LONG;
      }
      piece.inValue = 1;
      piece.valueLength = 0;
      segment = at;
      continue;
    }
    // The value runs from its '=' to the next '&'.
    if (at < length && text[at] == '=') continue;
    piece.valueLength = add_saturated(piece.valueLength, at - segment);
    if (dataLimit != 0 && piece.valueLength > dataLimit) {
      carried = piece;
      report_too_long(pfc, record, text, length, back_from(at, piece.valueLength), 6, piece.valueLength,
                      dataLimit);
      return VARIABLES_TOO_LONG;
    }
    if (at == length) break;
    piece = VariablePiece{};
    segment = at + 1;
  }
  carried = piece;
  return VARIABLES_PASS;
}

VariableRuleResult check_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                   uint32_t length, bool ampersandRule) {
  VariablePiece piece{};
  return continue_variables(pfc, record, text, length, 0, piece, ampersandRule);
}
