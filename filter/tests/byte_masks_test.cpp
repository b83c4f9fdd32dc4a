// Every mask width gives the byte-by-byte masks, on random texts.
#include "filter/byte_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

class BytePairMaskTest : public ::testing::TestWithParam<MaskWidth> {};

// Texts of 0 to 130 bytes, mostly separators and high-bit bytes (whose
// signed compare a vector path could get wrong), masked from every offset:
// the block of 64, the shorter end, and single bytes.
TEST_P(BytePairMaskTest, AgreesWithTheScalarMaskOnRandomText) {
  if (!mask_width_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  const BytePairMask scalar = byte_pair_mask(MaskWidth::SCALAR);
  const BytePairMask mask = byte_pair_mask(GetParam());
  std::mt19937 random(3301);
  const char alphabet[] = {'&', '=', 'A', '\xA6', '\xBD', '\0', '%', '&' | 0x40};
  for (size_t length = 0; length <= 130; ++length) {
    for (int round = 0; round < 8; ++round) {
      std::vector<char> text(length);  // exactly the text: a read past it faults under ASan
      for (char& c : text) c = alphabet[random() % sizeof alphabet];
      for (size_t at = 0; at < length; ++at) {
        const size_t count = length - at < 64 ? length - at : 64;
        ASSERT_EQ(mask(text.data() + at, count, '&', '='), scalar(text.data() + at, count, '&', '='))
            << "length " << length << " at " << at;
      }
    }
  }
}

// The two masks apart, over texts of 0 to 300 bytes (several blocks and a
// short end) from every offset up to 70, against the scalar pair mask of
// each value alone; the words past the last block are left alone.
TEST_P(BytePairMaskTest, BlockMasksAgreeWithTheScalarMaskOfEachValue) {
  if (!mask_width_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  const BytePairMask scalar = byte_pair_mask(MaskWidth::SCALAR);
  const BlockPairMasks masks = block_pair_masks(GetParam());
  std::mt19937 random(4409);
  const char alphabet[] = {'&', '=', 'A', '\xA6', '\xBD', '\0', '%', '&' | 0x40};
  for (size_t length = 0; length <= 300; ++length) {
    std::vector<char> text(length);
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    for (size_t at = 0; at <= length && at <= 70; ++at) {
      const size_t count = length - at;
      const size_t blocks = (count + 63) / 64;
      std::vector<uint64_t> ampersands(blocks + 1, 0x5A5A), equals(blocks + 1, 0xA5A5);
      masks(text.data() + at, count, '&', '=', ampersands.data(), equals.data());
      for (size_t k = 0; k < blocks; ++k) {
        const size_t part = count - 64 * k < 64 ? count - 64 * k : 64;
        ASSERT_EQ(ampersands[k], scalar(text.data() + at + 64 * k, part, '&', '&'))
            << "length " << length << " at " << at << " block " << k;
        ASSERT_EQ(equals[k], scalar(text.data() + at + 64 * k, part, '=', '='))
            << "length " << length << " at " << at << " block " << k;
      }
      ASSERT_EQ(ampersands[blocks], 0x5A5Au);
      ASSERT_EQ(equals[blocks], 0xA5A5u);
    }
  }
}

// Ranges anywhere in the byte values, high-bit ones and single values
// included, on random bytes from every offset.
TEST_P(BytePairMaskTest, RangeMaskAgreesWithTheScalarMaskOnRandomText) {
  if (!mask_width_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  const ByteRangeMask scalar = byte_range_mask(MaskWidth::SCALAR);
  const ByteRangeMask mask = byte_range_mask(GetParam());
  std::mt19937 random(5519);
  for (size_t length = 0; length <= 130; ++length) {
    for (int round = 0; round < 4; ++round) {
      std::vector<char> text(length);
      for (char& c : text) c = static_cast<char>(random() % 256);
      auto low = static_cast<uint8_t>(random() % 256);
      auto high = static_cast<uint8_t>(random() % 256);
      if (low > high) std::swap(low, high);
      if (round == 0) high = low;
      for (size_t at = 0; at < length; ++at) {
        const size_t count = length - at < 64 ? length - at : 64;
        ASSERT_EQ(mask(text.data() + at, count, low, high), scalar(text.data() + at, count, low, high))
            << "length " << length << " at " << at << " range " << +low << "-" << +high;
      }
    }
  }
}

// The last byte in a range, from the end of texts of 0 to 130 bytes and a
// few longer ones (several 64-byte blocks), against a byte-by-byte search.
TEST_P(BytePairMaskTest, LastInRangeAgreesWithAByteByByteSearch) {
  if (!mask_width_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  const LastInRange last = last_in_range(GetParam());
  std::mt19937 random(7717);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 130; ++length) lengths.push_back(length);
  for (size_t length : {200, 256, 300, 1000}) lengths.push_back(length);
  for (const size_t length : lengths) {
    for (int round = 0; round < 8; ++round) {
      auto low = static_cast<uint8_t>(random() % 256);
      auto high = static_cast<uint8_t>(random() % 256);
      if (low > high) std::swap(low, high);
      std::vector<char> text(length);
      // Mostly outside the range, so the hit (if any) lies anywhere.
      for (char& c : text) {
        const auto b = static_cast<uint8_t>(random() % 256);
        c = static_cast<char>(random() % 50 == 0 || b < low || b > high ? b : static_cast<uint8_t>(high + 1));
      }
      ptrdiff_t expected = -1;
      for (size_t i = length; i-- > 0;) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= low && c <= high) {
          expected = static_cast<ptrdiff_t>(i);
          break;
        }
      }
      ASSERT_EQ(last(text.data(), length, low, high), expected)
          << "length " << length << " range " << +low << "-" << +high;
    }
  }
}

TEST(BytePairMask, ScalarMaskMarksBothValues) {
  const std::string text = "A=B&&=" + std::string(58, 'x');
  EXPECT_EQ(byte_pair_mask(MaskWidth::SCALAR)(text.data(), text.size(), '&', '='), 0b111010u);
  EXPECT_TRUE(mask_width_supported(best_mask_width()));
  EXPECT_EQ(byte_range_mask(MaskWidth::SCALAR)("\x01\x80\xFFx\x7F", 5, 0x7F, 0xFF), 0b10110u);
  uint64_t ampersands = 0;
  uint64_t equals = 0;
  block_pair_masks(MaskWidth::SCALAR)(text.data(), 6, '&', '=', &ampersands, &equals);
  EXPECT_EQ(ampersands, 0b011000u);
  EXPECT_EQ(equals, 0b100010u);
}

INSTANTIATE_TEST_SUITE_P(Widths, BytePairMaskTest,
                         ::testing::Values(MaskWidth::SSE2, MaskWidth::AVX2, MaskWidth::AVX512),
                         [](const ::testing::TestParamInfo<MaskWidth>& param) {
                           switch (param.param) {
                             case MaskWidth::SSE2:
                               return std::string("Sse2");
                             case MaskWidth::AVX2:
                               return std::string("Avx2");
                             case MaskWidth::AVX512:
                               return std::string("Avx512");
                             default:
                               return std::string("Scalar");
                           }
                         });

}  // namespace
