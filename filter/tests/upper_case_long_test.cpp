// Every width upper-cases like the byte loop: all byte values (the signed
// compare a vector path could get wrong), every length around the blocks.
#include "filter/upper_case_long.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/text_ops.h"

namespace {

class UpperCaseLongTest : public ::testing::TestWithParam<MaskWidth> {};

TEST_P(UpperCaseLongTest, AgreesWithTheByteLoop) {
  // The suite names its widths at compile time, so one this processor lacks is skipped before any
  // call uses it.
  if (!mask_width_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  // The fixed seed gives every width the same texts and makes a failing length repeatable.
  std::mt19937 random(1709);
  for (size_t length = 0; length <= 200; ++length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(random());
    // The length checks keep the modulo from dividing by zero; the '`' may land on the 'z' and
    // replace it.
    if (length > 0) text[random() % length] = 'z';  // the edges of the letter range
    if (length > 1) text[random() % length] = '`';
    std::string expected = text;
    upper_case(expected.data(), expected.size());
    std::vector<char> wide(text.begin(), text.end());  // exactly the text: ASan sees a write past it
    upper_case_with(GetParam(), wide.data(), wide.size());
    ASSERT_EQ(std::string(wide.begin(), wide.end()), expected) << "length " << length;
  }
  // Random texts need not hold every byte value; here each occurs once, at the index equal to it.
  std::string all(256, '\0');
  for (int c = 0; c < 256; ++c) all[static_cast<size_t>(c)] = static_cast<char>(c);
  std::string expected = all;
  upper_case(expected.data(), expected.size());
  upper_case_with(GetParam(), all.data(), all.size());
  EXPECT_EQ(all, expected);
  // The expected text is written out, so this check does not lean on upper_case: '`', '{', '@' and
  // '[' border the letter ranges and must stay.
  std::string mixed = "abcXYZ{`az@[";
  upper_case_long(mixed.data(), mixed.size());
  EXPECT_EQ(mixed, "ABCXYZ{`AZ@[");
}

INSTANTIATE_TEST_SUITE_P(Widths, UpperCaseLongTest,
                         ::testing::Values(MaskWidth::SCALAR, MaskWidth::SSE2, MaskWidth::AVX2,
                                           MaskWidth::AVX512),
                         [](const ::testing::TestParamInfo<MaskWidth>& param) {
                           // GoogleTest needs unique suffixes: a width added to the list without
                           // its own case would become a second "Scalar".
                           switch (param.param) {
                             case MaskWidth::SSE2:
                               return "SSE2";
                             case MaskWidth::AVX2:
                               return "AVX2";
                             case MaskWidth::AVX512:
                               return "AVX512";
                             default:
                               return "Scalar";
                           }
                         });

}  // namespace
