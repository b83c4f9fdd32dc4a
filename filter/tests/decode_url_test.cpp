// Percent-decoding with and without the RFC character rules, and the
// violation messages it reports.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "filter/decode_block.h"
#include "filter/request_record.h"
#include "filter/tests/request_test_support.h"
#include "filter/text_ops.h"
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

  // The same into an upper-cased copy; the source (exactly the text, no
  // terminator) must come out unchanged.
  int decode_to_copy(std::string& text) {
    auto source = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(source.get(), text.data(), text.size());
    buffer = std::make_unique<char[]>(text.size() + 1);
    int result =
        decode_upper_cased_copy(server.pfc(), source.get(), static_cast<uint32_t>(text.size()), buffer.get());
    EXPECT_EQ(std::string(source.get(), text.size()), text);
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

std::string upper_cased(std::string text) {
  upper_case(text.data(), text.size());
  return text;
}

// The copying decoder gives the same result upper-cased, and the same report.
TEST_P(DecodeUrlTest, CopyDecodesUpperCasedOrReportsTheSame) {
  const DecodeCase& c = GetParam();
  web.rfcCheck = c.rfcCheck;
  web.rfcLog = 1;
  server.record()->url = const_cast<char*>("/PAGE");
  std::string text = c.input;
  ASSERT_EQ(decode_to_copy(text), c.result);
  if (c.result >= 0) {
    EXPECT_EQ(text, upper_cased(c.decoded));
    EXPECT_EQ(buffer[static_cast<size_t>(c.result)], '\0');
    return;
  }
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].pair("Keyword"), c.message);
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
                   "Failed in VerifyRFC(bad form char: 00 at position: 1 - No Useragent):A"},
        // Runs longer than the decoder's sixteen-byte steps.
        DecodeCase{"LongRunThenSpace", std::string(40, 'B') + " C", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 20 at position: 40 - No Useragent):" +
                       std::string(40, 'B') + " C"},
        DecodeCase{"LongRunDeleteAfterEscape", "%41" + std::string(30, 'B') + "\x7F", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 7F at position: 33 - No Useragent):A" +
                       std::string(30, 'B') + "\x7F"},
        DecodeCase{
            "LongRunsBetweenEscapes",
            std::string(20, 'A') + "%41" + std::string(20, 'B') + "%42" + std::string(17, 'C') + "\r\n", 1,
            61, std::string(21, 'A') + std::string(21, 'B') + std::string(17, 'C') + "\r\n", ""},
        DecodeCase{"HighBytesAreNoFormChars", std::string(20, '\xE9') + "%41", 1, 21,
                   std::string(20, '\xE9') + "A", ""},
        DecodeCase{"LongRunTruncatedEscape", std::string(33, 'A') + "%4", 1, 33, std::string(33, 'A'), ""},
        // Form encoding: '+' is a space, also under the character rules and
        // inside long runs; an escaped '+' stays a '+'.
        DecodeCase{"PlusIsSpaceChecked", "1+UNION+SELECT+2", 1, 16, "1 UNION SELECT 2", ""},
        DecodeCase{"PlusIsSpaceUnchecked", "A+B", 0, 3, "A B", ""},
        DecodeCase{"EscapedPlusStaysPlus", "A%2BB", 1, 3, "A+B", ""},
        // The message shows an escaped lower-case letter as decoded, not upper-cased.
        DecodeCase{"EscapedLowerCaseBeforeSpace", "%61%7A" + std::string(20, 'B') + " C", 1, -1, "",
                   "Failed in VerifyRFC(bad form char: 20 at position: 26 - No Useragent):az" +
                       std::string(20, 'B') + " C"},
        DecodeCase{"EscapedLowerCase", "%61=%7A", 1, 3, "a=z", ""},
        DecodeCase{"PlusInLongRun", std::string(20, 'A') + "+" + std::string(20, 'B'), 1, 41,
                   std::string(20, 'A') + " " + std::string(20, 'B'), ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.label); });

// The byte-by-byte reading of the rules; -1 where a violation would be reported.
int reference_decode(const std::string& in, bool rfcCheck, std::string& out) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (rfcCheck && (c < 0x21 || c == 0x7F)) {
      if (c == '\r' && i + 2 == in.size() && in[i + 1] == '\n')
        return static_cast<int>((out += "\r\n").size());
      if (c == '\n' && i + 1 == in.size()) return static_cast<int>((out += '\n').size());
      return -1;
    }
    if (c == '+') {
      out += ' ';
      continue;
    }
    if (c == '%') {
      if (i + 2 >= in.size()) break;
      if (hex(in[i + 1]) && hex(in[i + 2])) {
        out += static_cast<char>(value(in[i + 1]) * 16 + value(in[i + 2]));
        i += 2;
        continue;
      }
      if (rfcCheck) return -1;
    }
    out += static_cast<char>(c);
  }
  return static_cast<int>(out.size());
}

TEST_F(DecodeUrlTest, AgreesWithAByteByByteDecodingOnRandomText) {
  std::mt19937 random(7031);
  const char alphabet[] = {'A', 'B', '%', '4', 'F', 'G', ' ', '\r', '\n', '\x7F', '\xE9', '\0', '+'};
  int compared = 0;
  int itself = 0;
  for (int round = 0; round < 400; ++round) {
    const bool rfcCheck = round % 2 == 1;
    web.rfcCheck = rfcCheck ? 1 : 0;
    std::string text;
    const size_t length = std::uniform_int_distribution<size_t>(0, 80)(random);
    // Mostly plain bytes, so long runs occur.
    for (size_t i = 0; i < length; ++i) {
      const size_t pick = std::uniform_int_distribution<size_t>(0, 5 * sizeof alphabet)(random);
      char c = pick < sizeof alphabet ? alphabet[pick] : 'A';
      // With the rules on, a form character ends the text in a report: keep
      // them rare there, and a final line end common.
      const auto u = static_cast<unsigned char>(c);
      if (rfcCheck && (u < 0x21 || u == 0x7F) && round % 8 != 1) c = 'B';
      text += c;
    }
    if (rfcCheck && round % 4 == 3) text += "\r\n";
    std::string expected;
    const int expectedLength = reference_decode(text, rfcCheck, expected);
    // Text said to decode to itself does, without a report.
    if (decodes_to_itself(text.data(), static_cast<uint32_t>(text.size()), rfcCheck)) {
      ++itself;
      EXPECT_EQ(expectedLength, static_cast<int>(text.size())) << "round " << round;
      EXPECT_EQ(expected, text) << "round " << round;
    }
    if (expectedLength < 0) continue;  // violations are covered by the table above
    ++compared;
    std::string decoded = text;
    ASSERT_EQ(decode(decoded), expectedLength) << "round " << round;
    EXPECT_EQ(decoded, expected) << "round " << round;
  }
  EXPECT_GT(compared, 250);
  EXPECT_GT(itself, 10);
}

// The copying decoder against decoding in place and upper-casing, on random
// texts of 0 to 130 bytes: escapes (of lower-case letters too) and '+' at
// every offset of the decoder's sixteen-byte blocks, high-bit bytes, lower
// case in the plain runs, cut escapes at the end.
TEST_F(DecodeUrlTest, CopyAgreesWithDecodingInPlaceThenUpperCasing) {
  std::mt19937 random(4409);
  const std::vector<std::string> pieces = {"A", "b",    "%41", "%61", "%7a", "%7A", "+", "%2B",  "%",   "%4",
                                           "z", "\xE9", "%E9", "=",   "&",   "%G1", " ", "\x7F", "\r\n"};
  int compared = 0;
  for (int round = 0; round < 1200; ++round) {
    const bool rfcCheck = round % 2 == 1;
    web.rfcCheck = rfcCheck ? 1 : 0;
    const size_t length = static_cast<size_t>(round) % 131;
    std::string text;
    while (text.size() < length) {
      const size_t pick = std::uniform_int_distribution<size_t>(0, 4 * pieces.size())(random);
      std::string piece = pick < pieces.size() ? pieces[pick] : "Q";
      // Under the character rules most of these end the text in a report:
      // rare there, so most rounds compare a decoded text.
      const bool refused = piece == " " || piece == "\x7F" || piece == "%G1" || piece == "%" ||
                           piece == "%4" || piece == "\r\n";
      if (rfcCheck && refused && round % 8 != 1) piece = "Q";
      text += piece;
    }
    text.resize(length);
    std::string inPlace = text;
    const int expected = decode(inPlace);
    std::string copied = text;
    ASSERT_EQ(decode_to_copy(copied), expected) << "round " << round;
    if (expected < 0) continue;  // reports: the table above compares them
    ++compared;
    EXPECT_EQ(copied, upper_cased(inPlace)) << "round " << round;
  }
  EXPECT_GT(compared, 800);
}

// The copying decoder's 32-byte (AVX2) and 64-byte (AVX-512) blocks against
// its portable steps, on random texts of 0 to 300 bytes rich in escapes
// (good, bad, cut, of lower-case letters, lower-case digits), '+', form
// characters and line ends, high-bit and zero bytes, with escapes and '+'
// planted across the end of every 32 bytes (bytes 29 to 34, 61 to 66...).
// Each must give the same length and copy, or report the same message.
TEST_F(DecodeUrlTest, BlockCopyAgreesWithThePortableCopy) {
  std::vector<CopyDecoder> decoders = {CopyDecoder::PORTABLE};
  for (CopyDecoder blocks : {CopyDecoder::AVX2, CopyDecoder::AVX512}) {
    if (copy_decoder_supported(blocks)) decoders.push_back(blocks);
  }
  if (decoders.size() == 1) GTEST_SKIP() << "no AVX2 or AVX-512 VBMI2 here";
  web.rfcLog = 1;
  server.record()->url = const_cast<char*>("/PAGE");
  std::mt19937 random(9127);
  const std::vector<std::string> pieces = {
      "A",    "b",   "%41", "%61",  "%7a", "%7A", "%2B", "%2b",  "%",    "%4",
      "%%41", "%G1", "%4G", "0",    "F",   "f",   "+",   "=",    "&",    "\xE9",
      "%E9",  "%FF", "%00", "%20",  "%0D", " ",   "\t",  "\x7F", "\r\n", "\r",
      "\n",   "~",   "!",   "\x80", "z",   "9",   "%9",  "%%",   "%+1",  std::string(1, '\0')};
  const std::vector<std::string> planted = {"%41", "%6F", "%2B", "+", "%G1", "%4", "%", "%F0", " "};
  auto refused = [](const std::string& piece) {
    for (char c : piece) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x21 || u == 0x7F) return true;
    }
    if (piece[0] != '%') return false;
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return piece.size() < 3 || !hex(piece[1]) || !hex(piece[2]);
  };
  size_t events = 0;
  int compared = 0;
  int reported = 0;
  for (int round = 0; round < 2408; ++round) {
    const bool rfcCheck = round % 2 == 1;
    web.rfcCheck = rfcCheck ? 1 : 0;
    const size_t length = static_cast<size_t>(round / 2) % 301;
    std::string text;
    while (text.size() < length) {
      const size_t pick = std::uniform_int_distribution<size_t>(0, 3 * pieces.size())(random);
      std::string piece = pick < pieces.size() ? pieces[pick] : "Q";
      // Under the character rules a refused piece ends the text in a report:
      // rare in most rounds, so most of them reach the later blocks.
      if (rfcCheck && refused(piece) && round % 8 != 1) piece = "Q";
      text += piece;
    }
    text.resize(length);
    for (size_t block = 32; block < length + 3; block += 32) {
      if (std::uniform_int_distribution<int>(0, 2)(random) == 0) continue;
      std::string piece = planted[std::uniform_int_distribution<size_t>(0, planted.size() - 1)(random)];
      if (rfcCheck && refused(piece) && round % 8 != 1) piece = "%41";
      const size_t at = block - 3 + std::uniform_int_distribution<size_t>(0, 5)(random);
      for (size_t i = 0; i < piece.size() && at + i < length; ++i) text[at + i] = piece[i];
    }
    std::vector<int> results(decoders.size());
    std::vector<std::string> copies(decoders.size());
    for (size_t d = 0; d < decoders.size(); ++d) {
      // Exactly the text and the copy's room: a read or write past either faults under ASan.
      auto source = std::make_unique<char[]>(length);
      std::memcpy(source.get(), text.data(), length);
      auto copy = std::make_unique<char[]>(length + 1);
      results[d] = decode_upper_cased_copy_with(decoders[d], server.pfc(), source.get(),
                                                static_cast<uint32_t>(length), copy.get());
      ASSERT_EQ(std::string(source.get(), length), text) << "round " << round;
      if (results[d] >= 0) copies[d].assign(copy.get(), static_cast<size_t>(results[d]) + 1);
    }
    for (size_t d = 1; d < decoders.size(); ++d) {
      ASSERT_EQ(results[d], results[0]) << "round " << round << ", decoder " << d;
      EXPECT_EQ(copies[d], copies[0]) << "round " << round << ", decoder " << d;
    }
    if (results[0] >= 0) {
      ++compared;
      continue;
    }
    ++reported;
    events += decoders.size();
    const auto received = bus.wait_for(events);
    ASSERT_EQ(received.size(), events) << "round " << round;
    for (size_t d = 1; d < decoders.size(); ++d) {
      EXPECT_EQ(received[events - 1 - d].pair("Keyword"), received[events - 1].pair("Keyword"))
          << "round " << round << ", decoder " << d;
    }
  }
  EXPECT_GT(compared, 1500);
  EXPECT_GT(reported, 150);
}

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
