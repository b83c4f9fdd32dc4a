// Head verification: where the body starts, and each framing rule with its
// exact message.
#include "filter/verify_rfc.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "filter/tests/request_test_support.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Drives VerifyRFC and check_head with heads held in blocks of exactly their size. The
// parameterised cases send a head through verify(), which turns the returned pointer into an
// offset, then expect either silence on the bus or one event with the exact message. Three further
// tests pin the user agent, the source text and the log switch. The last test leaves the bus out:
// head_samples() makes repeatable random heads, and check_head must reach the same verdict as
// plain_verdict(), a second, simpler walk of the same rules.
constexpr long REPORTED = -1;

struct HeadCase {
  const char* label;
  std::string data;
  long result;          // offset of the returned position, or REPORTED
  std::string message;  // when REPORTED
};
// Test names in listings show the case, not its bytes.
void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.label; }

class VerifyRfcTest : public testsupport::SysrootTest, public ::testing::WithParamInterface<HeadCase> {
 protected:
  void SetUp() override {
    web.rfcLog = 1;
    server.record()->webPolicy = &web;
    server.record()->url = const_cast<char*>("/INDEX");
  }
  // Stops and joins the registered threads while the fixture's policy, server and listener still
  // exist; the members are destroyed only after TearDown.
  void TearDown() override { terminate_thread_ll(); }

  // The data sit in a block of exactly their size, without a terminator, so
  // any read past the end faults under ASan.
  long verify(const std::string& data) {
    block = std::make_unique<char[]>(data.size());
    std::memcpy(block.get(), data.data(), data.size());
    char* result = VerifyRFC(server.pfc(), block.get(), static_cast<uint32_t>(data.size()));
    // An offset from the block's start cannot be negative, so -1 is free to stand for the null
    // result.
    return result == nullptr ? REPORTED : result - block.get();
  }

  testsupport::BusListener bus;
  testpolicy::FakeServer server;
  WebPolicy web{};
  std::unique_ptr<char[]> block;
};

TEST_P(VerifyRfcTest, FindsBodyOrReports) {
  const HeadCase& c = GetParam();
  ASSERT_EQ(verify(c.data), c.result);
  if (c.result != REPORTED) {
    // Silence can only be judged by waiting, so a late event gets 50 ms to turn up.
    EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(50)).empty());
    return;
  }
  auto events = bus.wait_for(1);
  // Must stop the test when it fails, because the lines below index events[0].
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-64");
  EXPECT_EQ(events[0].pair("Keyword"), c.message);
  EXPECT_EQ(events[0].pair("Virtual Path"), "/INDEX");
}

// 27 bytes: 16 for the request line, 9 for the Host line and 2 for the blank line. "BodyFollows"
// therefore expects offset 27, and "LeadingLineEnds" 31.
const std::string HEAD = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string TRAILING =
    "Failed in VerifyRFC - Illegal data trailing HTTP/1.X (%s).  RFC 2616 Section 2.2 requires a CRLF (0xD "
    "0xA) to "
    "follow HTTP version information.";

std::string trailing(const char* shown) {
  std::string text = TRAILING;
  return text.replace(text.find("%s"), 2, shown);
}

// Columns count from 1: column 127 gives 126 letters and then the colon. The line is column + 4
// bytes long with its line end, which is where the 127 + 4 in the expected offset comes from.
std::string line_with_colon_at(size_t column) { return std::string(column - 1, 'A') + ": v\r\n"; }

// Expected offsets count from the start of the data, leading line ends included. An unfinished
// head is no failure: the result is then the start of its last, incomplete line, 25 for
// "UnfinishedHead". Cases with a zero byte pass an explicit length, since a string built from the
// bare literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyRfcTest,
    ::testing::Values(
        HeadCase{"EmptyBody", HEAD, static_cast<long>(HEAD.size()), ""},
        HeadCase{"BodyFollows", HEAD + "A=B", static_cast<long>(HEAD.size()), ""},
        HeadCase{"LeadingLineEnds", "\r\n\r\n" + HEAD + "X", static_cast<long>(HEAD.size() + 4), ""},
        HeadCase{"NoHeaders", "GET / HTTP/1.0\r\n\r\n", 18, ""},
        HeadCase{"EqualsInRequestLine", "GET /a=b HTTP/1.1\r\nHost: x\r\n\r\n", 30, ""},
        HeadCase{"EqualsAfterColon", "GET / HTTP/1.1\r\nX: a=b\r\n\r\n", 26, ""},
        HeadCase{"ColonAtColumn127", "GET / HTTP/1.1\r\n" + line_with_colon_at(127) + "\r\n",
                 16 + 127 + 4 + 2, ""},
        HeadCase{"UnfinishedHead", "GET / HTTP/1.1\r\nHost: x\r\nAcc", 25, ""},
        HeadCase{"EndsAfterLineEnd", "GET / HTTP/1.1\r\nHost: x\r\n", 25, ""},
        HeadCase{"NoVersion", "GET /\r\n\r\n", REPORTED, "Failed in VerifyRFC(No HTTP/1.X - No Useragent)"},
        HeadCase{"Empty", "", REPORTED, "Failed in VerifyRFC(No HTTP/1.X - No Useragent)"},
        HeadCase{"VersionHiddenAfterZero", std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), REPORTED,
                 "Failed in VerifyRFC(No HTTP/1.X - No Useragent)"},
        HeadCase{"SpaceAfterVersion", "GET / HTTP/1.1 \r\n\r\n", REPORTED, trailing("0x20")},
        HeadCase{"BareLfAfterVersion", "GET / HTTP/1.0\nHost: x\r\n\r\n", REPORTED, trailing("0x0A")},
        HeadCase{"DataEndAtVersionDigit", "GET / HTTP/1.1", REPORTED, trailing("0x00")},
        HeadCase{"DataEndInVersion", "GET / HTTP/1.", REPORTED, trailing("0x00")},
        HeadCase{"BareLfInHeaders", "GET / HTTP/1.0\r\nHost: x\nAccept: y\r\n\r\n", REPORTED,
                 "Failed in VerifyRFC( no /n's without a leading /r - No Useragent)"},
        HeadCase{"BareCrInHeaders", "GET / HTTP/1.1\r\nHost: x\rY\r\n\r\n", REPORTED,
                 "Failed in VerifyRFC( no /r's without /n's - No Useragent)"},
        HeadCase{"CrAtDataEnd", "GET / HTTP/1.1\r", REPORTED,
                 "Failed in VerifyRFC( no /r's without /n's - No Useragent)"},
        HeadCase{"NoColon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", REPORTED,
                 "Failed in VerifyRFC( no unaccounted for entities - No Useragent)"},
        HeadCase{"ColonAtColumn128", "GET / HTTP/1.1\r\n" + line_with_colon_at(128) + "\r\n", REPORTED,
                 "Failed in VerifyRFC( no unaccounted for entities - No Useragent)"},
        HeadCase{"EqualsBeforeColon", "GET / HTTP/1.1\r\nX=1: y\r\n\r\n", REPORTED,
                 "Failed in VerifyRFC( no = without a state - No Useragent)"},
        HeadCase{"ZeroInHeaders", std::string("GET / HTTP/1.1\r\nHost: \0x\r\n\r\n", 28), REPORTED,
                 "Failed in VerifyRFC( no NULLS - No Useragent)"}),
    [](const ::testing::TestParamInfo<HeadCase>& param) { return std::string(param.param.label); });

// The user agent comes from the record's headers, not from the bytes being checked. The source
// text begins at the version mark, so "GET / " is missing from it.
TEST_F(VerifyRfcTest, MessageNamesTheUserAgentAndSourceIsTheVersionOn) {
  server.record()->headers = const_cast<char*>("HOST: X\r\nUSER-AGENT: PROBE/2\r\n\n");
  ASSERT_EQ(verify("GET / HTTP/1.1\r\nX=1: y\r\n\r\n"), REPORTED);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].pair("Keyword"), "Failed in VerifyRFC( no = without a state - USER-AGENT: PROBE/2)");
  EXPECT_EQ(events[0].pair("Source Data"), "HTTP/1.1\r\nX=1: y\r\n\r\n");
}

TEST_F(VerifyRfcTest, UnaccountedLineHasNoSourceData) {
  ASSERT_EQ(verify("GET / HTTP/1.1\r\nHost x\r\n\r\n"), REPORTED);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].pair("Source Data"), "");
  EXPECT_EQ(events[0].pairCount, 6);
}

// The switch silences the event alone: the head is still refused and the record still carries a
// reference id.
TEST_F(VerifyRfcTest, RfcLogOffReportsNothing) {
  web.rfcLog = 0;
  ASSERT_EQ(verify("GET /\r\n\r\n"), REPORTED);
  EXPECT_STRNE(server.record()->referenceId, "");
  EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(100)).empty());
}

// The rules walked byte by byte, as plainly as they read: the verdict
// check_head must give whatever path the head scan takes.
HeadVerdict plain_verdict(const char* data, uint32_t length) {
  // The two passing returns never set the rule, so they hand back the zeroed value from here.
  HeadVerdict verdict{};
  uint32_t start = 0;
  while (start < length && (data[start] == '\r' || data[start] == '\n')) ++start;
  verdict.start = start;
  // The version is searched for only up to the first zero byte, so "GET /\0 HTTP/1.1" counts as
  // having none. A zero after the version is left to the walk below.
  uint32_t textEnd = start;
  while (textEnd < length && data[textEnd] != '\0') ++textEnd;
  const std::string text(data + start, textEnd - start);
  const size_t mark = text.find("HTTP/1.");
  if (mark == std::string::npos) {
    verdict.rule = HEAD_NO_VERSION;
    return verdict;
  }
  const uint32_t version = start + static_cast<uint32_t>(mark);
  verdict.version = version;
  // The mark is 7 bytes and the minor digit 1, so the byte that must be a CR is at version + 8.
  // "GET / HTTP/1.1" has its version at 6 and ends at 14, which gives 0 here.
  verdict.trailing = version + 8 < length ? static_cast<unsigned char>(data[version + 8]) : 0;
  if (verdict.trailing != '\r') {
    verdict.rule = HEAD_TRAILING_VERSION;
    return verdict;
  }
  // The version's own line needs no colon, so it starts out accounted for.
  bool accounted = true;
  uint32_t lineStart = version;
  // Starting at the version keeps '=' and ':' in the request target out of the rules.
  for (uint32_t i = version; i < length; ++i) {
    const char c = data[i];
    // A LF met here is always bare, because the CR branch steps over the LF of a proper pair.
    if (c == '\0' || c == '\n') {
      verdict.rule = c == '\0' ? HEAD_NO_NULLS : HEAD_BARE_LF;
      return verdict;
    }
    if (c == '\r') {
      if (i + 1 >= length || data[i + 1] != '\n') {
        verdict.rule = HEAD_BARE_CR;
        return verdict;
      }
      // Tested before the blank line, so a last header without a colon fails even when the head
      // ends properly after it.
      if (!accounted) {
        verdict.rule = HEAD_UNACCOUNTED;
        return verdict;
      }
      // The blank line is recognised from the CR of the line before it, before accounted is
      // cleared; otherwise it would itself count as a line without a colon. In "GET /
      // HTTP/1.0\r\n\r\n" i is 14 and the body starts at 18.
      if (i + 3 < length && data[i + 2] == '\r' && data[i + 3] == '\n') {
        verdict.body = i + 4;
        return verdict;
      }
      ++i;
      lineStart = i + 1;
      accounted = false;
    } else if (c == ':' && !accounted && i - lineStart + 1 < 128) {
      // Column 127 still counts and 128 does not. After a colon that comes too late the line stays
      // open, so a later '=' in it breaks the equals rule.
      accounted = true;
    } else if (c == '=' && !accounted) {
      verdict.rule = HEAD_EQUALS_BEFORE_COLON;
      return verdict;
    }
  }
  // The data ran out before a blank line.
  verdict.body = lineStart;
  return verdict;
}

// Heads as browsers send them (long values with '=' and ':' in them, names
// up to the 128th column), then spoilt at one random place with a byte the
// rules look at, and cut at random lengths; and short texts of those bytes.
std::vector<std::string> head_samples() {
  // The fixed seed and the plain remainders, in place of library distributions, give the same
  // samples on every run.
  std::mt19937 random(37);
  const char marks[] = {'\0', '\r', '\n', ':', '=', 'a', ' ', 'H'};
  std::vector<std::string> samples;
  for (int n = 0; n < 400; ++n) {
    std::string head = n % 3 == 0 ? "\r\nGET /a=b:c HTTP/1.1\r\n" : "GET /index.htm?x=1 HTTP/1.1\r\n";
    const int lines = static_cast<int>(random() % 12);
    for (int line = 0; line < lines; ++line) {
      // One name in four is 120 to 135 letters long, putting its colon in columns 121 to 136, on
      // both sides of the limit.
      const size_t nameLength = random() % 4 == 0 ? 120 + random() % 16 : 1 + random() % 20;
      head += std::string(nameLength, static_cast<char>('A' + line % 26)) + ": ";
      const size_t valueLength = random() % 5 == 0 ? 200 + random() % 900 : random() % 60;
      for (size_t i = 0; i < valueLength; ++i) head += i % 7 == 3 ? '=' : i % 11 == 5 ? ':' : 'v';
      head += "\r\n";
    }
    head += "\r\nBODY=1";
    // Even-numbered samples keep their bytes, so intact heads are tested as well.
    if (n % 2 == 1) head[random() % head.size()] = marks[random() % sizeof marks];
    // The + 1 lets the cut keep the whole head; a cut to nothing is possible too.
    if (n % 5 == 4) head.resize(random() % (head.size() + 1));
    samples.push_back(head);
  }
  for (int n = 0; n < 2000; ++n) {
    // Ending in the version's CR gets these texts past the version rules, so the random marks
    // reach the header rules.
    std::string text = "GET / HTTP/1.1\r";
    const size_t length = random() % 100;
    for (size_t i = 0; i < length; ++i) text += marks[random() % sizeof marks];
    samples.push_back(text);
  }
  return samples;
}

TEST_F(VerifyRfcTest, CheckHeadAgreesWithAPlainWalk) {
  for (const std::string& head : head_samples()) {
    // Exactly the head's size, so a read past it faults under ASan.
    auto data = std::make_unique<char[]>(head.size());
    std::memcpy(data.get(), head.data(), head.size());
    const auto length = static_cast<uint32_t>(head.size());
    const HeadVerdict got = check_head(data.get(), length);
    const HeadVerdict want = plain_verdict(data.get(), length);
    const std::string shown = ::testing::PrintToString(head);
    // The other fields mean the same only under the same rule, so a mismatch here ends the test.
    ASSERT_EQ(got.rule, want.rule) << shown;
    EXPECT_EQ(got.start, want.start) << shown;
    // Without a version the plain walk never fills in version and trailing.
    if (want.rule == HEAD_NO_VERSION) continue;
    EXPECT_EQ(got.version, want.version) << shown;
    EXPECT_EQ(got.trailing, want.trailing) << shown;
    if (want.rule == HEAD_PASSES) {
      EXPECT_EQ(got.body, want.body) << shown;
    }
  }
}

}  // namespace
