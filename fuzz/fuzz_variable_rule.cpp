// Fuzzes the variable rule: the block-wise walk against the walk one
// separator at a time, on the same text and reads, must leave the same
// result, carried piece and report. Input: name limit, value limit and a
// byte of switches (the ampersand rule, where reads end), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/check_violation.h"
#include "filter/policy_model.h"
#include "filter/request_info.h"
#include "filter/variable_rule.h"

namespace {

struct Report {
  int status, type, location;
  uint32_t actual, allowed;
  std::string source, detail;
  bool operator==(const Report&) const = default;
};

std::vector<Report>& reports() {
  static std::vector<Report> list;
  return list;
}

void observe(const RequestInfo& record, const CheckViolation& v) {
  reports().push_back({record.status, v.type, v.location, v.actualSize, v.allowedSize,
                       v.source != nullptr ? v.source : "", v.detail != nullptr ? v.detail : ""});
}

// Small limits (under a block, where every block is walked), the block
// width itself and a few above, and none.
uint32_t limit_of(uint8_t b) {
  if (b < 128) return b;
  if (b < 250) return 64 + (b - 128u) * 3;
  return b == 255 ? 0 : UINT32_MAX;
}

struct Outcome {
  std::vector<VariableRuleResult> results;
  VariablePiece piece{};
  std::vector<Report> reports;
  std::string message;
};

using Rule = VariableRuleResult (*)(HTTP_FILTER_CONTEXT*, RequestInfo*, const char*, uint32_t, uint32_t,
                                    VariablePiece&, bool);

Outcome run(Rule rule, UrlPolicy* url, const char* text, const std::vector<uint32_t>& ends,
            bool ampersandRule) {
  static RequestInfo record;
  std::memset(&record, 0, sizeof record);
  record.urlPolicy = url;
  reports().clear();
  Outcome outcome;
  uint32_t from = 0;
  for (const uint32_t end : ends) {
    // No filter context: the report reaches the observer alone.
    outcome.results.push_back(rule(nullptr, &record, text, end, from, outcome.piece, ampersandRule));
    if (outcome.results.back() != VARIABLES_PASS) break;
    from = end;
  }
  outcome.reports = reports();
  outcome.message = record.message;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 3) return 0;
  static UrlPolicy url;
  set_check_violation_observer(observe);
  url.limits[LIMIT_QUERYVARIABLE] = limit_of(input[0]);
  url.limits[LIMIT_QUERYDATA] = limit_of(input[1]);
  const bool ampersandRule = (input[2] & 1) != 0;
  // The text in its own allocation, so a read past it is caught.
  const std::vector<char> text(input + 3, input + size);
  const auto length = static_cast<uint32_t>(text.size());
  // Up to 7 reads, their ends spread by the switch byte's bits.
  std::vector<uint32_t> ends;
  const unsigned reads = (input[2] >> 1) & 7;
  for (unsigned i = 1; i <= reads; ++i) {
    ends.push_back(static_cast<uint32_t>(uint64_t{length} * i * (1 + (input[2] >> 4)) / (reads * 16 + 1)));
  }
  ends.push_back(length);
  const Outcome blocks = run(continue_variables, &url, text.data(), ends, ampersandRule);
  const Outcome walk = run(continue_variables_by_separator, &url, text.data(), ends, ampersandRule);
  if (blocks.results != walk.results || blocks.reports != walk.reports || blocks.message != walk.message ||
      blocks.piece.nameLength != walk.piece.nameLength ||
      blocks.piece.valueLength != walk.piece.valueLength || blocks.piece.inValue != walk.piece.inValue ||
      blocks.piece.ampersandInName != walk.piece.ampersandInName) {
    std::abort();
  }
  return 0;
}
