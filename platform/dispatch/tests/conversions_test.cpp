// Conversions between Variant kinds: rounding, ranges, text rules, Val.
#include "platform/dispatch/conversions.h"

#include <gtest/gtest.h>

namespace dispatch {
namespace {

// Pins down how Variants convert to integers, doubles, booleans and text, and how Val reads a
// number from the front of a string. Conversions come in two forms: the to_ functions return a
// DispatchError and fill an output argument, while CLng and its like return the value and throw
// RaisedError. The integer and Val tests run over tables, so a new case is one more row.
struct IntCase {
  Variant input;
  int32_t expected;  // value, or the error number when `error` is set
  bool error;
};

TEST(Conversions, CIntRoundsHalfToEvenAndChecksRange) {
  // Halves go to the even neighbour: 8.5 gives 8, 9.5 gives 10. The range counts after rounding,
  // so 32767.4 fits as 32767, while 32767.5 becomes 32768 and overflows with error 6.
  const IntCase cases[] = {
      {9.5, 10, false},
      {8.5, 8, false},
      {-8.5, -8, false},
      {-9.5, -10, false},
      {2.4999, 2, false},
      {Variant(99999), 6, true},
      {99999.0, 6, true},
      {32767.4, 32767, false},
      {32767.5, 6, true},
      {-32768, -32768, false},
      {Variant(true), -1, false},
      {Variant(), 0, false},
      {" 12 ", 12, false},
      {"9.5", 10, false},
      {"1e3", 1000, false},
      {"&HFFFF", -1, false},
      {"12ab", 13, true},
      {"", 13, true},
      {Variant::array({}), 13, true},
  };
  for (const IntCase& c : cases) {
    int16_t out = 0;
    DispatchError e = to_int16(c.input, out);
    if (c.error) {
      EXPECT_EQ(e.number, c.expected) << c.input.kind_name() << " " << c.input.text();
    } else {
      EXPECT_FALSE(e.failed()) << e.description;
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(Conversions, CLngAndCDblAndCBool) {
  EXPECT_EQ(CLng(99999), 99999);
  EXPECT_EQ(CLng(2.5), 2);
  EXPECT_EQ(CLng("-70000"), -70000);
  // 3e9 lies above the 32-bit maximum of 2147483647.
  EXPECT_THROW(CLng(3e9), RaisedError);
  EXPECT_DOUBLE_EQ(CDbl("1.25"), 1.25);
  EXPECT_DOUBLE_EQ(CDbl(Variant(true)), -1);
  EXPECT_TRUE(CBool("True"));
  EXPECT_FALSE(CBool(" false "));
  EXPECT_TRUE(CBool("-1"));
  EXPECT_FALSE(CBool(Variant(0.0)));
  int32_t unused = 0;
  EXPECT_EQ(to_int32(Variant("x"), unused).number, err::TypeMismatch);
  bool flag = false;
  EXPECT_EQ(to_bool(Variant("yes"), flag).number, err::TypeMismatch);
}

TEST(Conversions, CStrOfEveryKind) {
  EXPECT_EQ(CStr(Variant()), "");
  EXPECT_EQ(CStr(Variant(true)), "True");
  EXPECT_EQ(CStr(Variant(false)), "False");
  EXPECT_EQ(CStr(-42), "-42");
  EXPECT_EQ(CStr(0.5), "0.5");
  EXPECT_EQ(CStr(1e20), "1E+20");
  EXPECT_EQ(CStr(1.5e-7), "1.5E-07");
  EXPECT_EQ(CStr("abc"), "abc");
  std::string out;
  EXPECT_EQ(to_text(Variant::array({}), out).number, err::TypeMismatch);
}

TEST(Conversions, ValReadsTheLeadingNumber) {
  // Blanks are skipped even between digits, so "1 2 3" is 123. D marks an exponent as E does (7D1
  // is 70), and an exponent mark without digits is ignored, so "1e" is 1.
  const std::pair<const char*, double> cases[] = {
      {"12ab", 12}, {"  -3.5e2x", -350}, {"1 2 3", 123}, {"&HFF", 255}, {"&O17", 15},
      {"", 0},      {"abc", 0},          {".5", 0.5},    {"1e", 1},     {"7D1", 70},
  };
  for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(Val(text), expected) << text;
}

}  // namespace
}  // namespace dispatch
