// The keyword automaton gives the answer of the plain in-order search.
#include "filter/keyword_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filter/tests/attack_keywords.h"
#include "filter/tests/policy_builder.h"

namespace {

using testpolicy::PolicyBuilder;

struct KeywordSet {
  PolicyBuilder policy;
  PolicyList list{};
  StringArray keywords{};
  KeywordMatcher* matcher = nullptr;

  void add(const std::string& text, uint8_t mask) { keyword_add(text.c_str(), mask, &list, policy.pool()); }
  void build() {
    list_to_array(&list, &keywords, policy.pool());
    matcher = build_keyword_matcher(keywords, policy.pool());
  }
};

TEST(KeywordMatcher, ReportsTheFirstKeywordInListOrderNotTheFirstOccurrence) {
  KeywordSet set;
  set.add("ZZ", MASK_URL);
  set.add("AB", MASK_URL);
  set.add("B", MASK_QUERY);
  set.add("ABZZ", MASK_URL);
  set.build();
  ASSERT_NE(set.matcher, nullptr);
  const std::string text = "xxABZZ";
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_URL, text.data(), text.size(), 4), 0);
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_QUERY, text.data(), text.size(), 4), 2);
  // `before` keeps only keywords ahead of an earlier find.
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_URL, text.data(), text.size(), 0), -1);
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_URL, "AB", 2, 4), 1);
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_POST, text.data(), text.size(), 4), -1);
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_URL, "", 0, 4), -1);
}

// A rare keyword planted at every offset of a long text of non-starting
// bytes: found wherever it stands, the last bytes of the text included.
TEST(KeywordMatcher, FindsAKeywordAtEveryOffsetOfALongText) {
  KeywordSet set;
  set.add("XQ", MASK_POST);
  set.add("XYZW", MASK_POST);
  set.add("Q", MASK_QUERY);
  set.build();
  ASSERT_NE(set.matcher, nullptr);
  for (const std::string keyword : {"XYZW", "XQ"}) {
    const int expected = keyword == "XQ" ? 0 : 1;
    for (size_t length = keyword.size(); length < 40; ++length) {
      for (size_t at = 0; at + keyword.size() <= length; ++at) {
        std::string text(length, 'x');
        text.replace(at, keyword.size(), keyword);
        EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_POST, text.data(), text.size(), 3),
                  expected)
            << keyword << " at " << at << " of " << length;
      }
    }
  }
  const std::string plain(100, 'x');
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_POST, plain.data(), plain.size(), 3), -1);
}

TEST(KeywordMatcher, NoKeywordsNoMatcher) {
  KeywordSet set;
  set.build();
  EXPECT_EQ(set.matcher, nullptr);
  EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, MASK_URL, "ABC", 3, 0), -1);
}

// Random keyword lists over a small alphabet (many overlaps, zero bytes
// included) and random texts: both searches agree for every mask and limit.
// Keywords of one, two and three bytes are common, so the start tables'
// marking of every following triple is exercised.
TEST(KeywordMatcher, AgreesWithThePlainSearchOnRandomInput) {
  std::mt19937 random(20240517);
  const char alphabet[] = {'A', 'B', 'C', '/', '.', '\0', '\xE9'};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto word = [&](size_t maxLength) {
    std::string s;
    const size_t length = 1 + pick(maxLength);
    for (size_t i = 0; i < length; ++i) s += alphabet[pick(sizeof alphabet)];
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    KeywordSet set;
    const size_t count = 1 + pick(40);
    for (size_t k = 0; k < count; ++k) {
      std::string text = word(6);
      // Keyword texts are C strings: drop zero bytes.
      text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
      if (text.empty()) text.push_back('A');
      set.add(text, static_cast<uint8_t>(1 + pick(15)));
    }
    set.build();
    ASSERT_NE(set.matcher, nullptr);
    for (int probe = 0; probe < 40; ++probe) {
      // Long texts too, so the eight-at-a-time skip and its tail both run.
      const std::string text = word(probe % 2 == 0 ? 60 : 400);
      const uint8_t mask = static_cast<uint8_t>(1u << pick(4));
      const uint32_t before = static_cast<uint32_t>(pick(set.keywords.count + 1));
      const int expected = find_first_keyword_plain(set.keywords, mask, text.data(), text.size(), before);
      EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, mask, text.data(), text.size(), before),
                expected)
          << "round " << round << " probe " << probe;
      const uint8_t masks = static_cast<uint8_t>(1 + pick(15));
      EXPECT_EQ(find_first_keyword(set.matcher, set.keywords, masks, text.data(), text.size(), before),
                find_first_keyword_plain(set.keywords, masks, text.data(), text.size(), before));
    }
  }
}

// Each start scan against the plain search, on texts of 0 to 130 bytes
// (every length around the sixteen-byte blocks and the scalar tail) and longer, with
// keywords planted at random offsets, high-bit bytes among them. A scan
// this processor lacks is skipped.
class StartScanTest : public ::testing::TestWithParam<StartScan> {};

TEST_P(StartScanTest, AgreesWithThePlainSearchOnRandomInput) {
  if (!start_scan_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  std::mt19937 random(9127);
  const char alphabet[] = {'A', 'B', '%', '2', 'C', '\xE9', '\x80', 'W'};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto word = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[pick(sizeof alphabet)];
    return s;
  };
  int found = 0;
  for (int round = 0; round < 40; ++round) {
    KeywordSet set;
    const size_t count = 1 + pick(30);
    for (size_t k = 0; k < count; ++k)
      set.add(word(1 + pick(k % 3 == 0 ? 3 : 8)), static_cast<uint8_t>(1 + pick(15)));
    set.build();
    ASSERT_NE(set.matcher, nullptr);
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 130; ++length) lengths.push_back(length);
    for (size_t length : {200, 257, 400, 1000}) lengths.push_back(length);  // many blocks
    for (const size_t length : lengths) {
      std::string text = word(length);
      if (length > 0 && pick(2) == 0) {
        const std::string& keyword = set.keywords.strings[pick(set.keywords.count)];
        const std::string planted = keyword.substr(1);  // after the mask byte
        text.replace(pick(length), planted.size(), planted);
        text.resize(length);
      }
      const auto mask = static_cast<uint8_t>(1 + pick(15));
      const int expected =
          find_first_keyword_plain(set.keywords, mask, text.data(), text.size(), set.keywords.count);
      found += expected >= 0 ? 1 : 0;
      // Exactly the text: a read past it faults under ASan.
      const std::vector<char> exact(text.begin(), text.end());
      ASSERT_EQ(find_first_keyword_with(GetParam(), set.matcher, set.keywords, mask, exact.data(),
                                        exact.size(), set.keywords.count),
                expected)
          << "round " << round << " length " << length;
    }
  }
  EXPECT_GT(found, 1000);
}

// Keywords of three bytes and more (the sieve in use), each planted at
// every offset around the 32-byte steps, in texts of bytes that pass some of
// the sieve's nibble look-ups without starting a keyword: upper and lower
// case, high bytes, bytes sharing a nibble with the keywords'.
TEST_P(StartScanTest, FindsKeywordsPlantedAtEveryBlockEdge) {
  if (!start_scan_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  std::mt19937 random(4411);
  const char alphabet[] = {'S', 's', 'C', 'c', '\xD3', '\xC3', '<', 'L', 'l', 'X', 'x', '\x80'};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  KeywordSet set;
  for (const char* keyword : {"SCs", "<l\xC3", "XL<S", "\xD3\x80x", "cSS"}) set.add(keyword, MASK_POST);
  set.add("Lc", MASK_QUERY);  // too short for the sieve: that table scans without it
  set.build();
  ASSERT_NE(set.matcher, nullptr);
  for (size_t length = 0; length <= 300; length += 1 + pick(7)) {
    std::string noise;
    for (size_t i = 0; i < length; ++i) noise += alphabet[pick(sizeof alphabet)];
    for (uint32_t k = 0; k < set.keywords.count; ++k) {
      const std::string keyword = set.keywords.strings[k] + 1;
      for (size_t edge = 0; edge <= length; edge += 32) {
        for (size_t at = edge > 2 ? edge - 2 : 0; at <= edge + 2 && at + keyword.size() <= length; ++at) {
          std::string text = noise;
          text.replace(at, keyword.size(), keyword);
          const std::vector<char> exact(text.begin(), text.end());
          for (const uint8_t mask :
               {uint8_t{MASK_POST}, uint8_t{MASK_QUERY}, uint8_t{MASK_POST | MASK_QUERY}}) {
            ASSERT_EQ(
                find_first_keyword_with(GetParam(), set.matcher, set.keywords, mask, exact.data(),
                                        exact.size(), set.keywords.count),
                find_first_keyword_plain(set.keywords, mask, exact.data(), exact.size(), set.keywords.count))
                << set.keywords.strings[k] + 1 << " at " << at << " of " << length;
          }
        }
      }
    }
  }
}

// Attack keyword lists of 10 to 10,000 keywords (the long ones take the
// first-byte sieve) on form bodies and on texts made of keyword pieces, with
// keywords planted at every offset around the 64-byte steps and at random;
// every mask bit and all of them.
TEST_P(StartScanTest, AgreesWithThePlainSearchOnAttackListsOfEverySize) {
  if (!start_scan_supported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  std::mt19937 random(3301);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  std::string form;
  for (int i = 0; form.size() < 600; ++i)
    form += "&FIELD" + std::to_string(i) + "=SOME+TEXT%2C+WITH+ESCAPES%21";
  for (const size_t count : {10, 100, 1000, 10000}) {
    KeywordSet set;
    const std::vector<testpolicy::AttackKeyword> list = testpolicy::attack_keywords(count);
    for (const testpolicy::AttackKeyword& keyword : list) set.add(keyword.text, keyword.mask);
    set.build();
    ASSERT_NE(set.matcher, nullptr);
    std::vector<std::string> texts = {form, form.substr(3, 131)};
    std::string pieces;
    while (pieces.size() < 700) {
      const std::string& text = list[pick(list.size())].text;
      pieces += text.substr(pick(text.size()), 1 + pick(3));  // a keyword's inner bytes, seldom whole
    }
    texts.push_back(pieces);
    const int planted = count >= 10000 ? 6 : 24;
    for (int n = 0; n < planted; ++n) {
      const std::string& keyword = list[pick(list.size())].text;
      std::string text = n % 2 == 0 ? form : pieces;
      const size_t at = n < 8 ? 64 * (1 + pick(8)) - 2 + pick(5) : pick(text.size() - keyword.size());
      text.replace(at, keyword.size(), keyword);
      texts.push_back(text);
    }
    for (const std::string& text : texts) {
      const std::vector<char> exact(text.begin(), text.end());
      for (const uint8_t mask :
           {uint8_t{MASK_URL}, uint8_t{MASK_QUERY}, uint8_t{MASK_HEADERS}, uint8_t{MASK_POST},
            uint8_t{MASK_URL | MASK_QUERY | MASK_HEADERS | MASK_POST}}) {
        ASSERT_EQ(
            find_first_keyword_with(GetParam(), set.matcher, set.keywords, mask, exact.data(), exact.size(),
                                    set.keywords.count),
            find_first_keyword_plain(set.keywords, mask, exact.data(), exact.size(), set.keywords.count))
            << count << " keywords, mask " << int{mask} << ", text " << text;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, StartScanTest,
                         ::testing::Values(StartScan::SCALAR, StartScan::AVX2, StartScan::SIEVE_SSSE3,
                                           StartScan::SIEVE_AVX2, StartScan::SIEVE_AVX512,
                                           StartScan::FIRST_BYTE_SIEVE_VBMI),
                         [](const ::testing::TestParamInfo<StartScan>& param) {
                           switch (param.param) {
                             case StartScan::AVX2:
                               return std::string("Avx2");
                             case StartScan::SIEVE_SSSE3:
                               return std::string("SieveSsse3");
                             case StartScan::FIRST_BYTE_SIEVE_VBMI:
                               return std::string("FirstByteSieveVbmi");
                             case StartScan::SIEVE_AVX2:
                               return std::string("SieveAvx2");
                             case StartScan::SIEVE_AVX512:
                               return std::string("SieveAvx512");
                             default:
                               return std::string("Scalar");
                           }
                         });

}  // namespace
