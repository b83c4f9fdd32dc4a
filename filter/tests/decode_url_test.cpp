// Percent-decoding with and without the RFC character rules, and the
// violation messages it reports.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "filter/request_record.h"
#include "filter/tests/request_test_support.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

struct DecodeCase {
  const char* label;
  std::string input;
  int rfcCheck;
  int result;           // decoded length, or -1
  std::string decoded;  // when result >= 0
  std::string message;  // when result == -1: the reported message
};
// Test names in listings show the case, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.label; }

class DecodeUrlTest : public testsupport::SysrootTest, public ::testing::WithParamInterface<DecodeCase> {
 protected:
  void SetUp() override { server.record()->webPolicy = &web; }
  void TearDown() override { terminate_thread_ll(); }

  int decode(std::string& text) {
    // Exactly the text and its terminator: a read past either faults under ASan.
    buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size());
    int result = DecodeUrl(server.pfc(), buffer.get(), static_cast<uint32_t>(text.size()));
    if (result >= 0) text.assign(buffer.get(), static_cast<size_t>(result));
    return result;
  }

  testsupport::BusListener bus;
  testpolicy::FakeServer server;
  WebPolicy web{};
  std::unique_ptr<char[]> buffer;
};

TEST_P(DecodeUrlTest, DecodesOrReports) {
  const DecodeCase& c = GetParam();
  web.rfcCheck = c.rfcCheck;
  web.rfcLog = 1;
  server.record()->url = const_cast<char*>("/PAGE");
  std::string text = c.input;
  ASSERT_EQ(decode(text), c.result);
  if (c.result >= 0) {
    EXPECT_EQ(text, c.decoded);
    EXPECT_EQ(buffer[static_cast<size_t>(c.result)], '\0');
    EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(50)).empty());
    return;
  }
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-64");
  EXPECT_EQ(events[0].pair("Keyword"), c.message);
  EXPECT_EQ(events[0].pair("Virtual Path"), "/PAGE");
  EXPECT_EQ(server.record()->message[0], '\0');
}

const std::string ESCAPE =
    "RFC 2396 Section 2.4.1, characters expressed with escaped encoding must be of the form "
    "%[0-F][0-F]. ";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUrlTest,
    ::testing::Values(
        DecodeCase{"Escapes", "A=%41%42", 1, 4, "A=AB", ""},
        DecodeCase{"UpperCaseEscapeSlash", "%2F", 1, 1, "/", ""}, DecodeCase{"EmptyText", "", 1, 0, "", ""},
        DecodeCase{"TruncatedEscapeOneDigit", "A%4", 1, 1, "A", ""},
        DecodeCase{"TruncatedEscapeNoDigit", "A%", 1, 1, "A", ""},
        DecodeCase{"BadFirstDigitChecked", "X%G1Y", 1, -1, "",
                   ESCAPE + "'G' is not in range [0-F] in sequence '%G1Y'"},
        DecodeCase{"BadSecondDigitChecked", "%1G", 1, -1, "",
                   ESCAPE + "'G' is not in range [0-F] in sequence '%1G'"},
        DecodeCase{"LowerCaseDigitChecked", "%2f", 1, -1, "",
                   ESCAPE + "'f' is not in range [0-F] in sequence '%2f'"},
        DecodeCase{"BadFirstDigitUnchecked", "%G1", 0, 3, "%G1", ""},
        DecodeCase{"BadSecondDigitUnchecked", "%1G", 0, 3, "%1G", ""},
        DecodeCase{"SpaceChecked", "A=B C", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 20 at position: 3 - No Useragent):A=B C"},
        DecodeCase{"TabChecked", "%41\tB", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 09 at position: 3 - No Useragent):A\tB"},
        DecodeCase{"DeleteChecked", "A\x7F", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 7F at position: 1 - No Useragent):A\x7F"},
        DecodeCase{"SpaceUnchecked", "A B\t", 0, 4, "A B\t", ""},
        DecodeCase{"EscapedSpaceChecked", "A%20B", 1, 3, "A B", ""},
        DecodeCase{"FinalCrLf", "A=B\r\n", 1, 5, "A=B\r\n", ""},
        DecodeCase{"FinalLf", "A=B\n", 1, 4, "A=B\n", ""},
        DecodeCase{"InnerCrLf", "A\r\nB", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 0D at position: 1 - No Useragent):A\r\nB"},
        DecodeCase{"EscapedZeroKeepsTail", "A%00B", 1, 3, std::string("A\0B", 3), ""},
        DecodeCase{"RawZeroUnchecked", std::string("A\0B", 3), 0, 3, std::string("A\0B", 3), ""},
        DecodeCase{"RawZeroChecked", std::string("A\0B", 3), 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 00 at position: 1 - No Useragent):A"}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.label); });

TEST_F(DecodeUrlTest, FormCharMessageNamesTheUserAgent) {
  web.rfcCheck = 1;
  web.rfcLog = 1;
  server.record()->headers = const_cast<char*>("HOST: X\r\nUSER-AGENT: PROBE/1.0\r\nACCEPT: */*\r\n\n");
  std::string text = "A B";
  ASSERT_EQ(decode(text), -1);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].pair("Keyword"),
            "Failed in VerifyRFC(bad form char: 20 at position: 1 - USER-AGENT: PROBE/1.0):A B");
}

TEST_F(DecodeUrlTest, LongTextIsCutToTheMessageSize) {
  web.rfcCheck = 1;
  web.rfcLog = 1;
  std::string text = std::string(3000, 'A') + " ";
  ASSERT_EQ(decode(text), -1);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  // The pair holds 253 characters of the 1023 the message keeps.
  EXPECT_EQ(events[0].pair("Keyword").size(), 253u);
}

}  // namespace
