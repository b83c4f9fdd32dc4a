// Size limits: URL, query and its variables, header block and lines, post
// data with its running total, and the ampersand rule.
#include "filter/size_checks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "filter/counters.h"
#include "filter/tests/policy_builder.h"
#include "filter/tests/violation_log.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using testpolicy::PolicyBuilder;
using testpolicy::RequestFixture;
using testpolicy::ViolationLog;

constexpr uint32_t SITE = 41;

// Fixture for calling the checks without a web server. Limits are written straight into the site's
// first URL policy, and the log records each violation together with its type, location and sizes.
class SizeChecksTest : public testsupport::SysrootTest {
 protected:
  // Members are initialised in the order of their declaration: policy, then web, then url. Each
  // uses the one before it, so that order must not change.
  SizeChecksTest() : web(policy.site(SITE)), url(&web->entries[0]) {}
  void SetUp() override { policy.finish(); }

  PolicyBuilder policy;
  WebPolicy* web;
  UrlPolicy* url;
  ViolationLog log;
};

TEST_F(SizeChecksTest, UrlLimitCountsTheTerminator) {
  policy.limit(url, LIMIT_URL, 10);
  RequestFixture request(web, url, SITE);
  request.set_url("/ABCDEFGH");  // 9 characters, size 10
  EXPECT_EQ(CheckBuffers(&request.context), 1);
  request.set_url("/ABCDEFGHI");  // 10 characters, size 11
  EXPECT_EQ(CheckBuffers(&request.context), 0);
  EXPECT_EQ(request.record.status, 406);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.last().type, VIOLATION_BUFFER_SIZE);
  EXPECT_EQ(log.last().location, 1);
  // The check compares the size with the terminator, 11 against 10, but the violation reports the
  // 10 characters without it. Actual and allowed are therefore equal in a refusal by one.
  EXPECT_EQ(log.last().actualSize, 10u);
  EXPECT_EQ(log.last().allowedSize, 10u);
  EXPECT_EQ(log.last().source, "/ABCDEFGHI");
}

// One query with its three limits and the expected violation. A nameLimit or dataLimit of 0 leaves
// names or values unmeasured. actual is the size reported, and sourceStart is how the reported
// text begins.
struct VariableCase {
  const char* query;
  uint32_t queryLimit, nameLimit, dataLimit;
  int rfcCheck;
  int type;  // -1: passes
  int location;
  uint32_t actual;
  const char* sourceStart;
};
// Test names in listings show the case, not its bytes.
void PrintTo(const VariableCase& c, std::ostream* out) { *out << c.query; }

class QueryVariableTest : public SizeChecksTest, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(QueryVariableTest, MeasuresNamesAndValues) {
  const VariableCase& c = GetParam();
  policy.limit(url, LIMIT_QUERY, c.queryLimit);
  policy.limit(url, LIMIT_QUERYVARIABLE, c.nameLimit);
  policy.limit(url, LIMIT_QUERYDATA, c.dataLimit);
  // Nonzero turns on the ampersand rule, which decides whether "A&B=C" is an RFC violation or a
  // name three characters long.
  web->rfcCheck = c.rfcCheck;
  RequestFixture request(web, url, SITE);
  request.set_query(c.query);
  const int result = CheckBuffers(&request.context);
  if (c.type < 0) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(log.size(), 0u);
    return;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(request.record.status, 406);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.last().type, c.type);
  EXPECT_EQ(log.last().location, c.location);
  EXPECT_EQ(log.last().actualSize, c.actual);
  // rfind from position 0 tests for a prefix. The reported text may run past the offending piece,
  // as in "=ABC&B=2".
  EXPECT_EQ(log.last().source.rfind(c.sourceStart, 0), 0u) << log.last().source;
}

// A name runs from the end of the last measured value to the next '=': in "A=1&B&C=LONGER" the
// value "=1" is 2 long and passes, the name is "B&C", and "=LONGER" is 7 against a limit of 4. The
// last case has 10 characters and a limit of 10, but with the terminator it is 11 and refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryVariableTest,
    ::testing::Values(
        // Query limit 0 switches the variable rule off.
        VariableCase{"LONGNAME=2", 0, 5, 0, 0, -1, 0, 0, ""},
        VariableCase{"A=1&LONGNAME=2", 100, 3, 0, 0, VIOLATION_BUFFER_SIZE, 5, 8, "LONGNAME=2"},
        // The value counts its '='.
        VariableCase{"X=AB", 100, 0, 3, 0, -1, 0, 0, ""},
        VariableCase{"X=ABC", 100, 0, 3, 0, VIOLATION_BUFFER_SIZE, 6, 4, "=ABC"},
        VariableCase{"A=1&X=ABC&B=2", 100, 0, 3, 0, VIOLATION_BUFFER_SIZE, 6, 4, "=ABC&B=2"},
        // A piece without '=' before a later '=': the ampersand rule, or the name runs on.
        VariableCase{"A&B=C", 100, 2, 0, 1, VIOLATION_RFC, 1, 0, "A&B=C"},
        VariableCase{"A&B=C", 100, 2, 0, 0, VIOLATION_BUFFER_SIZE, 5, 3, "A&B=C"},
        VariableCase{"A=1&B&C=LONGER", 100, 0, 4, 0, VIOLATION_BUFFER_SIZE, 6, 7, "=LONGER"},
        // Nothing to measure without '='; a last piece without '=' is not measured.
        VariableCase{"AAAA&BBBB", 100, 1, 1, 1, -1, 0, 0, ""},
        VariableCase{"A=1&BBBB", 100, 1, 2, 1, -1, 0, 0, ""},
        VariableCase{"AA=1&B", 100, 1, 0, 1, VIOLATION_BUFFER_SIZE, 5, 2, "AA=1&B"},
        VariableCase{"&&&&X=12345", 100, 0, 3, 0, VIOLATION_BUFFER_SIZE, 6, 6, "=12345"},
        // The query's own limit comes first.
        VariableCase{"ABCDEFGHIJ", 10, 1, 1, 0, VIOLATION_BUFFER_SIZE, 2, 10, "ABCDEFGHIJ"}));

// Restarting the search for '=' at each of the 200000 ampersands would take about 20 billion
// steps, so a quadratic scan shows as a test that hardly ends. No time is asserted.
TEST_F(SizeChecksTest, VariableRuleStaysLinearOnManyAmpersands) {
  // High enough to keep the query's own limit, which is checked first, from refusing the text
  // before its variables are measured.
  policy.limit(url, LIMIT_QUERY, 1u << 30);
  policy.limit(url, LIMIT_QUERYDATA, 1);
  RequestFixture request(web, url, SITE);
  request.set_query(std::string(200000, '&') + "X=12");
  EXPECT_EQ(CheckBuffers(&request.context), 0);
  EXPECT_EQ(log.last().location, 6);
  EXPECT_EQ(log.last().actualSize, 3u);
}

// No header limit is set in the policy, so the 8000 applies without one.
TEST_F(SizeChecksTest, HeaderBlockOver8000ReportsTheLimitApplied) {
  RequestFixture request(web, url, SITE);
  // "X-FILL: " is 8 characters and the fill 7990, together 7998. CR LF brings that to 8000 and the
  // closing LF to 8001, one over.
  request.set_headers({"X-FILL: " + std::string(7990, 'A')});  // 8000 bytes + CR LF + LF = 8001
  ASSERT_EQ(request.record.headersSize, 8001u);
  EXPECT_EQ(CheckBuffers(&request.context), 0);
  EXPECT_EQ(log.last().location, 7);
  EXPECT_EQ(log.last().actualSize, 8001u);
  EXPECT_EQ(log.last().allowedSize, 8000u);
}

// One header line, the named limit under test and the generic one. A headerLimit of 0 switches the
// generic limit off.
struct HeaderCase {
  const char* line;
  int limitIndex;
  uint32_t limit;
  uint32_t headerLimit;
  int location;  // 0: passes
};
// Test names in listings show the case, not its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.line; }

class HeaderLineTest : public SizeChecksTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderLineTest, NamedLimitsCoverTheirLinesTheRestMeetsHeader) {
  const HeaderCase& c = GetParam();
  policy.limit(url, c.limitIndex, c.limit);
  policy.limit(url, LIMIT_HEADER, c.headerLimit);
  RequestFixture request(web, url, SITE);
  // The HOST line counts 8 with its CR and stays under every generic limit used here, so a
  // violation can come only from the second line.
  request.set_headers({"HOST: X", c.line});
  const int result = CheckBuffers(&request.context);
  if (c.location == 0) {
    EXPECT_EQ(result, 1);
    return;
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.last().location, c.location);
  const uint32_t lineLength = static_cast<uint32_t>(std::string(c.line).size()) + 1;  // its CR counts
  EXPECT_EQ(log.last().actualSize, lineLength);
  // The line is cut at its LF, so the CR before it stays in the reported text and in the measured
  // length.
  EXPECT_EQ(log.last().source, std::string(c.line) + "\r");
}

// "COOKIE: A=1234567890" is 20 characters, 21 with its CR. A cookie limit of 21 passes it although
// the generic 15 would not, and a cookie limit of 20 refuses it although the generic 30 would
// pass. Location 27 shows that the named limit decided, 8 the generic one.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLineTest,
    ::testing::Values(HeaderCase{"ACCEPT: TEXT/HTML,*/*", LIMIT_ACCEPT, 10, 0, 20},
                      HeaderCase{"ACCEPT: */*", LIMIT_ACCEPT, 12, 0, 0},  // 11 characters with the CR
                      // "ACCEPT:" does not cover ACCEPT-LANGUAGE.
                      HeaderCase{"ACCEPT-LANGUAGE: EN-US,EN;Q=0.9", LIMIT_ACCEPT, 10, 0, 0},
                      HeaderCase{"ACCEPT-LANGUAGE: EN-US,EN;Q=0.9", LIMIT_ACCEPT, 10, 20, 8},
                      HeaderCase{"TRANSFER-ENCODING: CHUNKED", LIMIT_TRANSFERCODING, 20, 0, 31},
                      // A named limit of 0 covers nothing: the generic limit applies.
                      HeaderCase{"COOKIE: A=1234567890", LIMIT_COOKIE, 0, 15, 8},
                      // A covered line is not held against the generic limit.
                      HeaderCase{"COOKIE: A=1234567890", LIMIT_COOKIE, 100, 15, 0},
                      // Exactly at a limit passes, one over is refused, whichever limit is the smallest.
                      HeaderCase{"COOKIE: A=1234567890", LIMIT_COOKIE, 21, 15, 0},
                      HeaderCase{"COOKIE: A=1234567890", LIMIT_COOKIE, 20, 30, 27},
                      HeaderCase{"X-LONG: 12345", LIMIT_ACCEPT, 100, 14, 0},
                      HeaderCase{"X-LONG: 12345", LIMIT_ACCEPT, 100, 13, 8},
                      HeaderCase{"X-LONG: 12345", LIMIT_ACCEPT, 5, 0, 0}));

class PostDataTest : public SizeChecksTest {
 protected:
  // Keeps the text in a member, so the buffer stays in place until the next call. The size is
  // passed separately, which lets a body contain zero bytes. decoded is 0 for text as it was sent.
  int check(RequestFixture& request, const std::string& text, int decoded = 0) {
    body = text;
    return CheckPostData(&request.context, body.c_str(), static_cast<uint32_t>(body.size()), decoded);
  }
  std::string body;
};

// The limit is held against rawTotal, not against the 3 bytes passed in: 100 passes and 101 is
// refused with the same text. A body that arrives in many small parts is thus still limited as a
// whole.
TEST_F(PostDataTest, RunningTotalOverPostQueryCountsBuffers) {
  policy.limit(url, LIMIT_POSTQUERY, 100);
  RequestFixture request(web, url, SITE);
  request.record.rawTotal = 100;
  EXPECT_EQ(check(request, "A=1"), 1);
  const int32_t before = counter_value(SITE, COUNTER_BUFFERS);
  request.record.rawTotal = 101;
  EXPECT_EQ(check(request, "A=1"), 0);
  EXPECT_EQ(log.last().location, 4);
  EXPECT_EQ(log.last().actualSize, 101u);
  EXPECT_EQ(log.last().allowedSize, 100u);
  EXPECT_EQ(counter_value(SITE, COUNTER_BUFFERS), before + 1);
}

// Without a post query limit the variables are not measured, just as a query limit of 0 switches
// the rule off for queries. Once it is set, the 8 characters of LONGNAME are over the limit of 3.
TEST_F(PostDataTest, VariableRuleNeedsPostQueryAndCountsBuffers) {
  policy.limit(url, LIMIT_QUERYVARIABLE, 3);
  RequestFixture request(web, url, SITE);
  EXPECT_EQ(check(request, "LONGNAME=1"), 1);
  policy.limit(url, LIMIT_POSTQUERY, 1000);
  const int32_t before = counter_value(SITE, COUNTER_BUFFERS);
  EXPECT_EQ(check(request, "LONGNAME=1"), 0);
  EXPECT_EQ(log.last().location, 5);
  EXPECT_EQ(counter_value(SITE, COUNTER_BUFFERS), before + 1);
}

TEST_F(PostDataTest, AmpersandRuleOnlyOnTheTextAsSent) {
  policy.limit(url, LIMIT_POSTQUERY, 1000);
  policy.limit(url, LIMIT_QUERYDATA, 100);
  web->rfcCheck = 1;
  RequestFixture request(web, url, SITE);
  const int32_t before = counter_value(SITE, COUNTER_BUFFERS);
  // X=THIS%26THAT decoded: the '&' came encoded, so it is no violation.
  EXPECT_EQ(check(request, "X=THIS&THAT=1", 1), 1);
  EXPECT_EQ(log.size(), 0u);
  // THIS ends at the '&' without a '=', and a '=' follows later, which is what the rule refuses in
  // text as sent.
  EXPECT_EQ(check(request, "THIS&THAT=1", 0), 0);
  EXPECT_EQ(log.last().type, VIOLATION_RFC);
  EXPECT_EQ(log.last().location, 1);
  EXPECT_EQ(log.last().source, "THIS&THAT=1");
  EXPECT_EQ(log.last().detail.rfind("Failed in VerifyRFC. RFC 2396, Section 3.4,", 0), 0u);
  EXPECT_NE(log.last().detail.find("encoded as %26, e.g.: foo.asp?x=this%26that."), std::string::npos);
  // Counted by nobody.
  EXPECT_EQ(counter_value(SITE, COUNTER_BUFFERS), before);
}

TEST_F(PostDataTest, HighBitAndKeywordsOfPostData) {
  policy.flag_byte(url, HIGHBIT_POST, 0xE9);
  policy.keyword(url, "<SCRIPT", MASK_URL | MASK_QUERY | MASK_HEADERS);
  policy.keyword(url, "XP_CMDSHELL", MASK_POST);
  // The flag and the keywords were added after SetUp had called finish(), so it is called again
  // before the first check. Tests that only change limits do without this.
  policy.finish();
  RequestFixture request(web, url, SITE);
  // A keyword whose mask lacks post data passes.
  EXPECT_EQ(check(request, "A=<SCRIPT>"), 1);

  const int32_t keywords = counter_value(SITE, COUNTER_KEYWORDS);
  // A zero byte does not hide what follows it.
  EXPECT_EQ(check(request, std::string("A=1\0B=XP_CMDSHELL", 17)), 0);
  EXPECT_EQ(log.last().type, VIOLATION_KEYWORD);
  EXPECT_EQ(log.last().location, 4);
  EXPECT_EQ(log.last().detail, "XP_CMDSHELL");
  EXPECT_EQ(counter_value(SITE, COUNTER_KEYWORDS), keywords + 1);

  const int32_t highBit = counter_value(SITE, COUNTER_HIGHBIT);
  // The escape stands at the end of the literal on purpose of syntax: a hex digit right after it
  // would be read as part of the same escape.
  EXPECT_EQ(check(request, "A=CAF\xE9"), 0);
  EXPECT_EQ(log.last().type, VIOLATION_HIGH_BIT);
  // The byte is given as three decimal digits and then in hex, so a zero byte reads "000 (0x00)".
  EXPECT_EQ(log.last().detail, "233 (0xE9)");
  EXPECT_EQ(counter_value(SITE, COUNTER_HIGHBIT), highBit + 1);
}

// Byte 0 in the post-data table flags a zero byte of the body, but neither
// the terminator after it nor a request without a body.
TEST_F(PostDataTest, FlaggedZeroByteCoversBodyBytesOnly) {
  policy.flag_byte(url, HIGHBIT_POST, 0);
  RequestFixture request(web, url, SITE);
  EXPECT_EQ(check(request, ""), 1);
  EXPECT_EQ(check(request, "A=1"), 1);
  EXPECT_EQ(log.size(), 0u);
  // The explicit length of 3 makes the zero part of the body; built from the literal alone, the
  // string would end before it.
  EXPECT_EQ(check(request, std::string("A=\0", 3)), 0);
  EXPECT_EQ(log.last().type, VIOLATION_HIGH_BIT);
  EXPECT_EQ(log.last().detail, "000 (0x00)");
}

// A null pointer with size 0 is a request without post data and passes without being read.
TEST_F(PostDataTest, NullTextPasses) {
  RequestFixture request(web, url, SITE);
  EXPECT_EQ(CheckPostData(&request.context, nullptr, 0, 0), 1);
}

}  // namespace
