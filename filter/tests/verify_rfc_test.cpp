// Head verification: where the body starts, and each framing rule with its
// exact message.
#include "filter/verify_rfc.h"

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>

#include "filter/tests/request_test_support.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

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
  void TearDown() override { terminate_thread_ll(); }

  // The data sit in a block of exactly their size, without a terminator, so
  // any read past the end faults under ASan.
  long verify(const std::string& data) {
    block = std::make_unique<char[]>(data.size());
    std::memcpy(block.get(), data.data(), data.size());
    char* result = VerifyRFC(server.pfc(), block.get(), static_cast<uint32_t>(data.size()));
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
    EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(50)).empty());
    return;
  }
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-64");
  EXPECT_EQ(events[0].pair("Keyword"), c.message);
  EXPECT_EQ(events[0].pair("Virtual Path"), "/INDEX");
}

const std::string HEAD = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string TRAILING =
    "Failed in VerifyRFC - Illegal data trailing HTTP/1.X (%s).  RFC 2616 Section 2.2 requires a CRLF (0xD "
    "0xA) to "
    "follow HTTP version information.";

std::string trailing(const char* shown) {
  std::string text = TRAILING;
  return text.replace(text.find("%s"), 2, shown);
}

std::string line_with_colon_at(size_t column) { return std::string(column - 1, 'A') + ": v\r\n"; }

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

TEST_F(VerifyRfcTest, RfcLogOffReportsNothing) {
  web.rfcLog = 0;
  ASSERT_EQ(verify("GET /\r\n\r\n"), REPORTED);
  EXPECT_STRNE(server.record()->referenceId, "");
  EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(100)).empty());
}

}  // namespace
