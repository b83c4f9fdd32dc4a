// The head's mark search of every width the processor has, against a plain
// walk: texts of marks and other bytes around the block sizes, searched from
// every position, with and without the name marks.
#include "filter/head_marks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/tests/mask_widths.h"

namespace {

uint32_t plain_next(const std::string& text, uint32_t from, bool nameMarks) {
  for (uint32_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0' || c == '\r' || c == '\n' || (nameMarks && (c == ':' || c == '='))) return i;
  }
  return static_cast<uint32_t>(text.size());
}

TEST(HeadMarks, EveryWidthFindsWhatAPlainWalkFinds) {
  std::mt19937 random(2026);
  const char marks[] = {'\0', '\r', '\n', ':', '='};
  const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300};
  for (size_t length : lengths) {
    for (int sample = 0; sample < 12; ++sample) {
      // No mark, one mark, a mark every few bytes;
      std::string text(length, 'v');
      const int spacing = sample % 3 == 0 ? 0 : sample % 3 == 1 ? static_cast<int>(length) : 1 + sample;
      for (size_t i = 0; spacing > 0 && i < length; i += static_cast<size_t>(spacing) + random() % 3)
        text[random() % length] = marks[random() % sizeof marks];
      // And bytes of every value (a byte next to a zero must not look like a mark).
      if (sample >= 9)
        for (char& c : text) c = static_cast<char>(random() & (sample == 9 ? 0x0F : 0xFF));
      // Exactly the text's size, so a read past it faults under ASan.
      auto data = std::make_unique<char[]>(length);
      if (length > 0) std::memcpy(data.get(), text.data(), length);
      for (uint32_t from = 0; from <= length; ++from) {
        for (bool nameMarks : {false, true}) {
          const uint32_t expected = plain_next(text, from, nameMarks);
          for (MaskWidth width : testpolicy::supported_mask_widths()) {
            ASSERT_EQ(next_head_mark_of(width)(data.get(), from, static_cast<uint32_t>(length), nameMarks),
                      expected)
                << "length " << length << ", from " << from << ", name marks " << nameMarks << ", width "
                << static_cast<int>(width) << ", text " << ::testing::PrintToString(text);
          }
        }
      }
    }
  }
}

}  // namespace
