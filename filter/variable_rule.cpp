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

VariableRuleResult continue_variables_by_separator(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record,
                                                   const char* text, uint32_t length, uint32_t from,
                                                   VariablePiece& carried, bool ampersandRule) {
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

namespace {

// Blocks whose masks are taken in one call: a walk over a whole body pays a
// call per 1 KB, not per block.
constexpr size_t MASKED_BLOCKS = 16;

// Whether the separators of a block alternate, the first of kind `first`
// (the second of kind `second`, and so on). The bits at and past each
// `first` up to its `second` are what `second - first` leaves when they
// alternate (a last `first` alone borrows every bit above it): that mask,
// with its edges exactly the separators, is the parity of the separators
// at and below each bit, so it can be taken as it and checked, without a
// six-step prefix XOR. Its separators must be exactly the `first` ones.
bool alternate_from(uint64_t first, uint64_t second) {
  const uint64_t separators = first | second;
  const uint64_t inside = second - first;
  return (inside ^ (inside << 1)) == separators && (inside & separators) == first;
}

// What a walk over one text does not change.
struct Walk {
  HTTP_FILTER_CONTEXT* pfc;
  RequestInfo* record;
  const char* text;
  size_t length;
  uint32_t nameLimit;
  uint32_t dataLimit;
  bool ampersandRule;
};

// The open piece, as VariablePiece, and where its name or value continues.
struct OpenPiece {
  uint32_t nameLength;
  uint32_t valueLength;
  uint32_t inValue;          // 0 or 1
  uint32_t ampersandInName;  // 0 or 1
  size_t segment;
};

// One separator, as continue_variables_by_separator takes it.
[[gnu::always_inline]] inline VariableRuleResult take_separator(const Walk& walk, OpenPiece& open, size_t at,
                                                                bool ampersand) {
  if (open.inValue == 0) {
    if (ampersand) {
      open.ampersandInName = 1;
      return VARIABLES_PASS;
    }
    open.nameLength = add_saturated(open.nameLength, at - open.segment);
    if (open.ampersandInName != 0 && walk.ampersandRule) {
      report_bare_ampersand(walk.pfc, walk.record, walk.text, walk.length);
      return VARIABLES_BARE_AMPERSAND;
    }
    if (walk.nameLimit != 0 && open.nameLength > walk.nameLimit) {
      report_too_long(walk.pfc, walk.record, walk.text, walk.length, back_from(at, open.nameLength), 5,
                      open.nameLength, walk.nameLimit);
      return VARIABLES_TOO_LONG;
    }
    open.inValue = 1;
    open.valueLength = 0;
    open.segment = at;
    return VARIABLES_PASS;
  }
  if (!ampersand) return VARIABLES_PASS;
  open.valueLength = add_saturated(open.valueLength, at - open.segment);
  if (walk.dataLimit != 0 && open.valueLength > walk.dataLimit) {
    report_too_long(walk.pfc, walk.record, walk.text, walk.length, back_from(at, open.valueLength), 6,
                    open.valueLength, walk.dataLimit);
    return VARIABLES_TOO_LONG;
  }
  open = OpenPiece{0, 0, 0, 0, at + 1};
  return VARIABLES_PASS;
}

// A block's separators one at a time; out of line, so that the blocks
// settled from their masks keep the piece in registers.
[[gnu::noinline]] VariableRuleResult walk_block(const Walk& walk, OpenPiece& open, size_t base,
                                                uint64_t ampersands, uint64_t equals) {
  for (uint64_t separators = ampersands | equals; separators != 0; separators &= separators - 1) {
    const int at = std::countr_zero(separators);
    const VariableRuleResult result = take_separator(walk, open, base + at, ((ampersands >> at) & 1) != 0);
    if (result != VARIABLES_PASS) return result;
  }
  return VARIABLES_PASS;
}

}  // namespace

// The walk above, a block of 64 bytes at a time. A well-formed form body has
// a separator every few bytes, alternating '=' and '&'; a block where they
// alternate starting with the one the open piece expects closes every name
// and value it opens before its last separator, all shorter than 64 bytes.
// With no limit under 64 none of those can fail, so only the block's first
// separator (which closes the name or value from before, of any length, and
// may find an '&' in its name) is checked, and its last sets the state left.
// Every other block, and one whose first separator fails, is walked a
// separator at a time.
VariableRuleResult continue_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                      uint32_t length, uint32_t from, VariablePiece& carried,
                                      bool ampersandRule) {
  if (text == nullptr || record->urlPolicy == nullptr || from >= length) return VARIABLES_PASS;
  const Walk walk{pfc,
                  record,
                  text,
                  length,
                  record->urlPolicy->limits[LIMIT_QUERYVARIABLE],
                  record->urlPolicy->limits[LIMIT_QUERYDATA],
                  ampersandRule};
  // The longest name or value that passes the block-wise check; -1 fails
  // every length, so that the walk decides. A limit under 64 could fail
  // inside a block, so then every block is walked.
  const bool settledByMasks =
      (walk.nameLimit == 0 || walk.nameLimit >= 64) && (walk.dataLimit == 0 || walk.dataLimit >= 64);
  const auto cap = [settledByMasks](uint32_t limit) -> int64_t {
    return !settledByMasks ? -1 : limit != 0 ? int64_t{limit} : int64_t{UINT32_MAX};
  };
  const int64_t nameCap = cap(walk.nameLimit);
  const int64_t dataCap = cap(walk.dataLimit);
  // Never has its address taken, so it stays in registers.
  OpenPiece open{carried.nameLength, carried.valueLength, carried.inValue != 0 ? 1u : 0u,
                 carried.ampersandInName != 0 ? 1u : 0u, from};
  const auto keep = [&] {
    carried = VariablePiece{open.nameLength, open.valueLength, static_cast<uint8_t>(open.inValue),
                            static_cast<uint8_t>(open.ampersandInName)};
  };
  // For the blocks settled from their masks: the open name's or value's
  // length before `open.segment`, and the most it may reach at the next
  // separator (-1 also when that is an '=' the ampersand rule refuses).
  uint64_t openLength = 0;
  int64_t openCap = 0;
  const auto settle = [&] {
    openLength = open.inValue != 0 ? open.valueLength : open.nameLength;
    openCap = open.inValue != 0 ? dataCap : open.ampersandInName != 0 && ampersandRule ? -1 : nameCap;
  };
  settle();

  const BlockPairMasks masks = block_pair_masks(best_mask_width());
  uint64_t ampersandMasks[MASKED_BLOCKS];
  uint64_t equalsMasks[MASKED_BLOCKS];
  for (size_t start = from; start < length;) {
    const size_t count = length - start < 64 * MASKED_BLOCKS ? length - start : 64 * MASKED_BLOCKS;
    masks(text + start, count, '&', '=', ampersandMasks, equalsMasks);
    for (size_t k = 0; 64 * k < count; ++k) {
      const size_t base = start + 64 * k;
      const uint64_t ampersands = ampersandMasks[k];
      const uint64_t equals = equalsMasks[k];
      const uint64_t separators = ampersands | equals;
      if (separators == 0) continue;
      // The separators at odd rank (1st, 3rd, ...) must be the kind the piece
      // waits for, and those at even rank the other; the first must pass.
      const auto closed =
          static_cast<int64_t>(openLength + (base + std::countr_zero(separators) - open.segment));
      if ((open.inValue != 0 ? alternate_from(ampersands, equals) : alternate_from(equals, ampersands)) &&
          closed <= openCap) {
        // The state the last separator leaves, by masks rather than
        // branches: whether a block ends in a name or in a value is a coin
        // toss in a form. Ending on '=' with no '&' in the block, that '='
        // is the first and closed the name from before; after an '&', the
        // name began there.
        const int last = 63 - std::countl_zero(separators);
        const auto endsInValue = static_cast<uint32_t>(equals >> last) & 1;
        const uint32_t single = ampersands == 0 ? 1 : 0;
        const auto nameInBlock = static_cast<uint32_t>(last - (64 - std::countl_zero(ampersands | 1)));
        open.nameLength = (single != 0 ? static_cast<uint32_t>(closed) : nameInBlock) & (0 - endsInValue);
        open.valueLength = 0;
        open.ampersandInName &= endsInValue & single;
        open.inValue = endsInValue;
        open.segment = base + static_cast<size_t>(last) + 1 - endsInValue;
        openLength = 0;
        openCap = endsInValue != 0 ? dataCap : nameCap;
        continue;
      }
      OpenPiece walked = open;
      const VariableRuleResult result = walk_block(walk, walked, base, ampersands, equals);
      open = walked;
      if (result != VARIABLES_PASS) {
        keep();
        return result;
      }
      settle();
    }
    start += count;
  }
  // The text's end closes the open value, not a name.
  if (open.inValue == 0) {
    open.nameLength = add_saturated(open.nameLength, length - open.segment);
  } else {
    open.valueLength = add_saturated(open.valueLength, length - open.segment);
    if (walk.dataLimit != 0 && open.valueLength > walk.dataLimit) {
      keep();
      report_too_long(pfc, record, text, length, back_from(length, open.valueLength), 6, open.valueLength,
                      walk.dataLimit);
      return VARIABLES_TOO_LONG;
    }
  }
  keep();
  return VARIABLES_PASS;
}

VariableRuleResult check_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                   uint32_t length, bool ampersandRule) {
  VariablePiece piece{};
  return continue_variables(pfc, record, text, length, 0, piece, ampersandRule);
}
