// The block-wise variable rule against the walk one separator at a time:
// the same result, carried piece and report, for texts given at once or over
// several reads.
#include "filter/variable_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filter/tests/policy_builder.h"
#include "filter/tests/violation_log.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using testpolicy::PolicyBuilder;
using testpolicy::RequestFixture;
using testpolicy::ViolationLog;

// What one run of the rule over a text leaves behind.
struct Outcome {
  std::vector<VariableRuleResult> results;  // one per read, up to the first failure
  VariablePiece piece;
  int status;
  std::string message;
  std::vector<testpolicy::SeenViolation> reports;
};

bool operator==(const VariablePiece& a, const VariablePiece& b) {
  return a.nameLength == b.nameLength && a.valueLength == b.valueLength && a.inValue == b.inValue &&
         a.ampersandInName == b.ampersandInName;
}

using Rule = VariableRuleResult (*)(HTTP_FILTER_CONTEXT*, RequestInfo*, const char*, uint32_t, uint32_t,
                                    VariablePiece&, bool);

class VariableRuleTest : public testsupport::SysrootTest {
 protected:
  VariableRuleTest() : web(policy.site(1)), url(&web->entries[0]) {}
  void SetUp() override { policy.finish(); }

  // The text read up to each of `ends` (increasing, the last its length), as
  // the body check sees it: the whole text so far, from the previous end.
  Outcome run(Rule rule, const std::string& text, const std::vector<uint32_t>& ends, bool ampersandRule,
              const VariablePiece& start) {
    RequestFixture request(web, url, 1);
    const size_t before = log.size();
    Outcome outcome{};
    outcome.piece = start;
    uint32_t from = 0;
    for (const uint32_t end : ends) {
      // No filter context: the report goes to the log alone, not to the event bus.
      outcome.results.push_back(
          rule(nullptr, &request.record, text.data(), end, from, outcome.piece, ampersandRule));
      if (outcome.results.back() != VARIABLES_PASS) break;
      from = end;
    }
    outcome.status = request.record.status;
    outcome.message = request.record.message;
    outcome.reports.assign(log.all().begin() + static_cast<ptrdiff_t>(before), log.all().end());
    return outcome;
  }

  // `start`: the piece a text before this one left open.
  void expect_same(const std::string& text, const std::vector<uint32_t>& ends, uint32_t nameLimit,
                   uint32_t dataLimit, bool ampersandRule, const VariablePiece& start = {}) {
    policy.limit(url, LIMIT_QUERYVARIABLE, nameLimit);
    policy.limit(url, LIMIT_QUERYDATA, dataLimit);
    const Outcome blocks = run(continue_variables, text, ends, ampersandRule, start);
    const Outcome walk = run(continue_variables_by_separator, text, ends, ampersandRule, start);
    const std::string where = "text \"" + text + "\" limits " + std::to_string(nameLimit) + "/" +
                              std::to_string(dataLimit) + " rule " + std::to_string(ampersandRule) +
                              " reads " + std::to_string(ends.size());
    ASSERT_EQ(blocks.results, walk.results) << where;
    ASSERT_TRUE(blocks.piece == walk.piece)
        << where << "\npiece " << blocks.piece.nameLength << "/" << blocks.piece.valueLength << "/"
        << +blocks.piece.inValue << "/" << +blocks.piece.ampersandInName << " walk " << walk.piece.nameLength
        << "/" << walk.piece.valueLength << "/" << +walk.piece.inValue << "/" << +walk.piece.ampersandInName;
    ASSERT_EQ(blocks.status, walk.status) << where;
    ASSERT_EQ(blocks.message, walk.message) << where;
    ASSERT_EQ(blocks.reports.size(), walk.reports.size()) << where;
    for (size_t i = 0; i < walk.reports.size(); ++i) {
      const testpolicy::SeenViolation& a = blocks.reports[i];
      const testpolicy::SeenViolation& b = walk.reports[i];
      ASSERT_EQ(a.type, b.type) << where;
      ASSERT_EQ(a.location, b.location) << where;
      ASSERT_EQ(a.actualSize, b.actualSize) << where;
      ASSERT_EQ(a.allowedSize, b.allowedSize) << where;
      ASSERT_EQ(a.source, b.source) << where;
      ASSERT_EQ(a.detail, b.detail) << where;
    }
  }

  PolicyBuilder policy;
  WebPolicy* web;
  UrlPolicy* url;
  ViolationLog log;
};

// Mostly form-like pairs (so most blocks alternate and are settled from
// their masks), with letter runs up to 200 bytes that cross blocks and
// bursts of separators that break the alternation.
std::string random_text(std::mt19937& random) {
  std::string text;
  const size_t target = random() % 700;
  const auto letters = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + random() % 3);
  };
  while (text.size() < target) {
    switch (random() % 6) {
      case 0:
        letters(random() % 201);
        break;
      case 1:
        for (size_t i = random() % 4 + 1; i > 0; --i) text += random() % 2 != 0 ? '&' : '=';
        break;
      default:
        letters(random() % 24);
        text += '=';
        letters(random() % 40);
        text += '&';
    }
  }
  return text;
}

uint32_t random_limit(std::mt19937& random) {
  switch (random() % 7) {
    case 0:
      return 0;
    case 1:
      return 1 + static_cast<uint32_t>(random() % 63);
    case 2:
      return 64;
    case 3:
      return 65;
    case 4:
      return 64 + static_cast<uint32_t>(random() % 200);
    case 5:
      return UINT32_MAX;
    default:
      return 100000;
  }
}

// A piece left open by an earlier text: mostly none, else a name or value of
// any length up to the saturated most, so lengths near 2^32 are added too.
VariablePiece random_start(std::mt19937& random) {
  if (random() % 4 != 0) return {};
  const uint32_t lengths[] = {0, 1, 40, 100, UINT32_MAX - 70, UINT32_MAX - 1, UINT32_MAX};
  VariablePiece piece{lengths[random() % 7], 0, static_cast<uint8_t>(random() % 2),
                      static_cast<uint8_t>(random() % 2)};
  if (piece.inValue != 0) piece.valueLength = lengths[random() % 7];
  return piece;
}

TEST_F(VariableRuleTest, BlocksAgreeWithTheWalkOnRandomTextsAndReads) {
  std::mt19937 random(8861);
  for (int round = 0; round < 6000; ++round) {
    const std::string text = random_text(random);
    const auto length = static_cast<uint32_t>(text.size());
    const uint32_t nameLimit = random_limit(random);
    const uint32_t dataLimit = random_limit(random);
    const bool ampersandRule = random() % 2 != 0;
    const VariablePiece start = random_start(random);
    expect_same(text, {length}, nameLimit, dataLimit, ampersandRule, start);
    // Split at random points, some reads empty and some a single byte.
    std::vector<uint32_t> ends;
    for (uint32_t end = 0; end < length;) {
      end += random() % 3 == 0 ? static_cast<uint32_t>(random() % 3) : static_cast<uint32_t>(random() % 150);
      ends.push_back(end < length ? end : length);
    }
    if (!ends.empty()) expect_same(text, ends, nameLimit, dataLimit, ampersandRule, start);
    if (HasFatalFailure()) return;
  }
}

// Pieces ending on each side of block boundaries: a pattern shifted by every
// offset, read at once and in two reads meeting at each block edge.
TEST_F(VariableRuleTest, BlocksAgreeWithTheWalkAroundBlockEdges) {
  const std::vector<std::string> patterns = {
      "ab=cd&",                                                 // alternating, short
      "a&b=" + std::string(70, 'v') + "&",                      // a bare ampersand, then a value over a block
      std::string(64, 'n') + "=" + std::string(63, 'v') + "&",  // exactly at 64-byte lengths
      "x==y&&z=",                                               // doubled separators
  };
  for (const std::string& pattern : patterns) {
    for (size_t shift = 0; shift < 64; ++shift) {
      std::string text = std::string(shift, 'p');
      while (text.size() < 200) text += pattern;
      const auto length = static_cast<uint32_t>(text.size());
      for (const uint32_t limit : {0u, 63u, 64u, 65u, 70u, 71u}) {
        for (const bool ampersandRule : {false, true}) {
          expect_same(text, {length}, limit, limit, ampersandRule);
          for (const uint32_t edge : {63u, 64u, 65u, 128u}) {
            expect_same(text, {edge, length}, limit, limit, ampersandRule);
          }
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A name or value carried in from earlier reads, near 2^32 bytes, closed
// in a block that is otherwise settled from its masks: the length saturates.
TEST_F(VariableRuleTest, CarriedLengthsSaturateAsInTheWalk) {
  const std::vector<std::string> texts = {"ab=" + std::string(100, 'v'), "ab=cd&ef=" + std::string(100, 'v'),
                                          "ab&cd=" + std::string(100, 'v'), "=&" + std::string(100, 'n')};
  for (const uint32_t length : {UINT32_MAX - 70, UINT32_MAX - 1, UINT32_MAX}) {
    for (const std::string& text : texts) {
      for (const uint8_t inValue : {0, 1}) {
        const VariablePiece start{inValue != 0 ? 7u : length, inValue != 0 ? length : 0u, inValue, 0};
        for (const uint32_t limit : {0u, 64u, UINT32_MAX}) {
          expect_same(text, {static_cast<uint32_t>(text.size())}, limit, limit, false, start);
        }
      }
    }
  }
}

}  // namespace
