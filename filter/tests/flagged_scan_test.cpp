// The flagged-byte scan of every width the processor has, against a plain
// scan from the end: table shapes (a whole range, the demo's header table,
// scattered values, every value, none) times texts (lengths around the block
// sizes, the flagged byte first, last, inside, absent).
#include "filter/flagged_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filter/tests/mask_widths.h"

namespace {

ptrdiff_t reference(const uint8_t* flags, const std::string& text) {
  for (size_t i = text.size(); i-- > 0;)
    if (flags[static_cast<unsigned char>(text[i])] != 0) return static_cast<ptrdiff_t>(i);
  return -1;
}

struct Shape {
  const char* name;
  std::function<bool(unsigned)> flagged;
};

const Shape SHAPES[] = {
    {"none", [](unsigned) { return false; }},
    {"0x80-0xFF", [](unsigned b) { return b >= 0x80; }},
    {"demo header table",
     [](unsigned b) { return (b >= 1 && b <= 8) || b == 11 || b == 12 || (b >= 14 && b <= 31) || b >= 127; }},
    {"1-8 (post data)", [](unsigned b) { return b >= 1 && b <= 8; }},
    {"only 0", [](unsigned b) { return b == 0; }},
    {"only 255", [](unsigned b) { return b == 255; }},
    {"every value", [](unsigned) { return true; }},
    {"every other value", [](unsigned b) { return b % 2 == 1; }},
    {"printable letters", [](unsigned b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }},
    {"one per nibble row", [](unsigned b) { return (b & 15) == (b >> 4); }},
};

TEST(FlaggedScan, EveryWidthFindsWhatAPlainScanFinds) {
  std::mt19937 random(2024);
  const size_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 1000, 3800};
  for (const Shape& shape : SHAPES) {
    uint8_t flags[256];
    for (unsigned b = 0; b < 256; ++b) flags[b] = shape.flagged(b) ? 1 : 0;
    std::vector<unsigned char> unflagged, flaggedValues;
    for (unsigned b = 0; b < 256; ++b)
      (flags[b] ? flaggedValues : unflagged).push_back(static_cast<unsigned char>(b));
    for (size_t length : lengths) {
      // Texts: random bytes; header-like text of unflagged bytes with one
      // flagged byte first, last, in the middle, or none.
      std::vector<std::string> texts;
      std::string randomText(length, '\0');
      for (char& c : randomText) c = static_cast<char>(random() & 0xFF);
      texts.push_back(randomText);
      std::string clean(length, '\0');
      for (char& c : clean) {
        if (!unflagged.empty()) c = static_cast<char>(unflagged[random() % unflagged.size()]);
      }
      texts.push_back(clean);
      if (!flaggedValues.empty() && length > 0) {
        for (size_t at : {size_t{0}, length / 2, length - 1}) {
          std::string one = clean;
          one[at] = static_cast<char>(flaggedValues[random() % flaggedValues.size()]);
          texts.push_back(one);
        }
      }
      for (const std::string& text : texts) {
        const ptrdiff_t expected = reference(flags, text);
        for (MaskWidth width : testpolicy::supported_mask_widths()) {
          EXPECT_EQ(last_flagged_byte(flags, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                      width),
                    expected)
              << shape.name << ", length " << length << ", width " << static_cast<int>(width);
        }
      }
    }
  }
}

}  // namespace
