// The upper-casing copy of every width the processor has, against a copy
// upper-cased afterwards: every byte value, lengths around the block sizes,
// into a buffer of exactly the text's size.
#include "filter/upper_case_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "filter/tests/mask_widths.h"
#include "filter/text_ops.h"

namespace {

TEST(UpperCaseCopy, EveryWidthLeavesWhatACopyUpperCasedAfterwardsLeaves) {
  std::mt19937 random(404);
  for (size_t length = 0; length <= 200; length = length < 140 ? length + 1 : length + 30) {
    for (int sample = 0; sample < 4; ++sample) {
      std::string text(length, '\0');
      for (char& c : text) c = static_cast<char>(sample == 0 ? 'a' + random() % 26 : random() & 0xFF);
      std::string expected = text;
      upper_case(expected.data(), expected.size());
      for (MaskWidth width : testpolicy::supported_mask_widths()) {
        auto from = std::make_unique<char[]>(length);
        auto to = std::make_unique<char[]>(length);
        if (length > 0) std::memcpy(from.get(), text.data(), length);
        upper_case_copy_with(width, to.get(), from.get(), length);
        ASSERT_EQ(std::string(to.get(), length), expected)
            << "length " << length << ", width " << static_cast<int>(width);
        EXPECT_EQ(std::string(from.get(), length), text) << "the source is left as it was";
      }
    }
  }
  // A header block's size, every byte value in turn.
  std::string block(3814, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i & 0xFF);
  std::string expected = block;
  upper_case(expected.data(), expected.size());
  std::string copy(block.size(), '\0');
  upper_case_copy(copy.data(), block.data(), block.size());
  EXPECT_EQ(copy, expected);
}

}  // namespace
