// The value splitter, the tree's lists and arrays, and the URL prefix lookup.
#include "filter/policy_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "filter/guarded_heap.h"

namespace {

std::string field(const std::string& text, int n, char separator) {
  char* copy = get_field(text.c_str(), n, separator);
  std::string out = copy != nullptr ? copy : "(null)";
  sfree(copy);
  return out;
}

TEST(GetField, SplitsValuesAndKeyLists) {
  const struct {
    std::string text;
    int n;
    char separator;
    const char* expected;
  } cases[] = {
      {"1,6", 1, ',', "1"},
      {"1,6", 2, ',', "6"},
      {"5", 2, ',', "**DONE**"},
      {"Error.", 1, ',', "**DONE**"},
      {"1,,x", 2, ',', "**DONE**"},
      {"1,,x", 3, ',', "x"},
      {",5", 1, ',', "**DONE**"},
      {"a,b,", 3, ',', "**DONE**"},
      {"", 1, ',', "**DONE**"},
      {"1,6", 0, ',', "**DONE**"},
      {std::string("1\0002\0\0", 5), 1, '\0', "1"},
      {std::string("1\0002\0\0", 5), 2, '\0', "2"},
      {std::string("1\0002\0\0", 5), 3, '\0', "**DONE**"},
      {std::string("1\0002\0\0", 5), 9, '\0', "**DONE**"},
      {std::string("\0", 1), 1, '\0', "**DONE**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of " + c.text);
    EXPECT_EQ(field(c.text, c.n, c.separator), c.expected);
  }
}

class PolicyListTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_free_all(&pool); }
  static std::vector<std::string> items(const PolicyList& list, bool keywords = false) {
    std::vector<std::string> out;
    for (ListNode* node = list.sentinel.next; node != nullptr; node = node->next) {
      const char* text = static_cast<const char*>(node->data);
      out.push_back(keywords ? std::to_string(static_cast<unsigned char>(text[0])) + ":" + (text + 1) : text);
    }
    return out;
  }
  PolicyPool pool{};
  PolicyList list{};
};

TEST_F(PolicyListTest, AddUniqueIsCaseSensitiveAndRemoveKeepsTheTail) {
  list_add_unique("GET", &list, &pool);
  list_add_unique("get", &list, &pool);
  list_add_unique("GET", &list, &pool);
  list_add_unique("POST", &list, &pool);
  EXPECT_EQ(items(list), (std::vector<std::string>{"GET", "get", "POST"}));
  list_remove("POST", &list);  // the tail
  list_remove("HEAD", &list);
  list_add_unique("PUT", &list, &pool);
  list_remove("GET", &list);  // the head
  EXPECT_EQ(items(list), (std::vector<std::string>{"get", "PUT"}));
  list_remove("get", &list);
  list_remove("PUT", &list);
  EXPECT_TRUE(list_empty(&list));
  list_add_unique("HEAD", &list, &pool);
  EXPECT_EQ(items(list), (std::vector<std::string>{"HEAD"}));
}

TEST_F(PolicyListTest, KeywordAddChangesOnlyTheMask) {
  keyword_add("../", 1, &list, &pool);
  keyword_add("UNION", 0, &list, &pool);
  keyword_add("../", 8, &list, &pool);
  EXPECT_EQ(items(list, true), (std::vector<std::string>{"8:../", "0:UNION"}));
  StringArray array{};
  list_to_array(&list, &array, &pool);
  ASSERT_EQ(array.count, 2u);
  EXPECT_EQ(array.lengths[0], 4u);
  EXPECT_EQ(array.lengths[1], 6u);  // a zero mask byte still counts
  EXPECT_EQ(std::string(array.strings[1] + 1), "UNION");
  keyword_remove("../", &list);
  keyword_remove("MISSING", &list);
  EXPECT_EQ(items(list, true), (std::vector<std::string>{"0:UNION"}));
}

TEST_F(PolicyListTest, KeywordIndexGivesTheListThatAddAndRemoveGive) {
  // The same lines through the index and through plain adds and removes,
  // on a list that starts with an inherited keyword.
  struct Line {
    const char* text;
    int mask;  // -1: remove
  };
  const Line lines[] = {{"../", 1},      {"UNION", 2}, {"INHERITED", 4},  {"../", 8},       {"UNION", -1},
                        {"MISSING", -1}, {"UNION", 3}, {"INHERITED", -1}, {"INHERITED", 5}, {"X", 0}};
  PolicyList plain{};
  keyword_add("INHERITED", 9, &plain, &pool);
  keyword_add("INHERITED", 9, &list, &pool);
  KeywordIndex index(&list);
  for (const Line& line : lines) {
    if (line.mask < 0) {
      keyword_remove(line.text, &plain);
      index.remove(line.text);
    } else {
      keyword_add(line.text, static_cast<uint8_t>(line.mask), &plain, &pool);
      index.add(line.text, static_cast<uint8_t>(line.mask), &pool);
    }
    ASSERT_EQ(items(list, true), items(plain, true)) << line.text;
  }
  EXPECT_EQ(items(list, true), (std::vector<std::string>{"8:../", "3:UNION", "5:INHERITED", "0:X"}));
}

TEST_F(PolicyListTest, VariableAddKeepsTheFirstValueAndCopiesAreIndependent) {
  variable_add("EMAIL", "a@example.com", &list, &pool);
  variable_add("EMAIL", "b@example.com", &list, &pool);
  PolicyList copy{};
  list_copy_variables(&list, &copy, &pool);
  variable_add("NEW", "x", &copy, &pool);
  auto pairs = [](const PolicyList& l) {
    std::vector<std::string> out;
    for (ListNode* node = l.sentinel.next; node != nullptr; node = node->next) {
      auto* pair = static_cast<VariablePair*>(node->data);
      out.push_back(std::string(pair->name) + "=" + pair->value);
    }
    return out;
  };
  EXPECT_EQ(pairs(list), (std::vector<std::string>{"EMAIL=a@example.com"}));
  EXPECT_EQ(pairs(copy), (std::vector<std::string>{"EMAIL=a@example.com", "NEW=x"}));
}

TEST_F(PolicyListTest, EmptyListGivesEmptyArray) {
  StringArray array{};
  list_to_array(&list, &array, &pool);
  EXPECT_EQ(array.count, 0u);
  EXPECT_EQ(array.strings, nullptr);
}

TEST(PolicyPoolTest, RefusesSizesThatWouldWrapAndRecordsFailure) {
  PolicyPool pool{};
  EXPECT_EQ(pool_alloc(SIZE_MAX - 3, &pool), nullptr);
  EXPECT_TRUE(pool.failed);
  auto* big = static_cast<unsigned char*>(pool_alloc(1 << 20, &pool));
  ASSERT_NE(big, nullptr);
  big[(1 << 20) - 1] = 1;  // the whole block is usable
  pool_free_all(&pool);
  EXPECT_FALSE(pool.failed);
}

TEST(FindUrlPolicy, LongestPrefixWithSlotZeroAsFallback) {
  UrlPolicy entries[4]{};
  std::strcpy(entries[0].urlPrefix, "/");
  std::strcpy(entries[1].urlPrefix, "/SCRIPTS/");
  std::strcpy(entries[2].urlPrefix, "/A/");
  std::strcpy(entries[3].urlPrefix, "/A/");
  WebPolicy web{};
  web.entries = entries;
  web.entryCount = 4;
  EXPECT_EQ(FindUrlPolicy("/SCRIPTS/A.ASP", &web), &entries[1]);
  EXPECT_EQ(FindUrlPolicy("/DOCS/", &web), &entries[0]);
  EXPECT_EQ(FindUrlPolicy("NOMATCH", &web), &entries[0]);  // "/" governs every path
  EXPECT_EQ(FindUrlPolicy("/A/B", &web), &entries[2]);     // ties go to the lower slot

  std::strcpy(entries[0].urlPrefix, "");
  EXPECT_EQ(FindUrlPolicy("/X", &web), &entries[0]);  // an empty slot 0 is still the fallback

  WebPolicy empty{};
  EXPECT_EQ(FindUrlPolicy("/", &empty), nullptr);
}

// A prefix governs its own path and the paths below it at a '/' boundary,
// whether or not it was written with a final '/'; the longest such wins.
TEST(FindUrlPolicy, APrefixGovernsItsFolderAndWhatLiesBelowIt) {
  const char* const prefixes[] = {"/", "/DOCS", "/SCRIPTS/", "/SCRIPTS/ADMIN", "/A.ASP", "/DOCS/OLD/"};
  UrlPolicy entries[std::size(prefixes)]{};
  for (size_t i = 0; i < std::size(prefixes); ++i) std::strcpy(entries[i].urlPrefix, prefixes[i]);
  WebPolicy web{};
  web.entries = entries;
  web.entryCount = static_cast<int32_t>(std::size(prefixes));
  const struct {
    const char* url;
    int slot;
  } cases[] = {
      {"/", 0},
      {"/DOCS", 1},
      {"/DOCS/", 1},
      {"/DOCS/X.HTM", 1},
      {"/DOCS.BAK", 0},
      {"/DOCSEXTRA/", 0},
      {"/DOCSEXTRA/X", 0},
      {"/SCRIPTS", 2},  // an entry written with its '/' governs the folder without it
      {"/SCRIPTS/", 2},
      {"/SCRIPTS/SEARCH.HTM", 2},
      {"/SCRIPTSX/SEARCH.HTM", 0},
      {"/SCRIPTS.HTM", 0},
      {"/SCRIPTS/ADMIN", 3},
      {"/SCRIPTS/ADMIN/", 3},
      {"/SCRIPTS/ADMIN/X", 3},
      {"/SCRIPTS/ADMINISTRATOR", 2},
      {"/A.ASP", 4},
      {"/A.ASPX", 0},
      {"/A.ASP/PATH/INFO", 4},
      {"/DOCS/OLD", 5},
      {"/DOCS/OLDER", 1},
      {"/DOCS/OLD/X", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(FindUrlPolicy(c.url, &web), &entries[c.slot]) << c.url;

  // Without "/", a path under no prefix is held against the first URL
  // policy; a path some prefix governs keeps its own.
  std::strcpy(entries[0].urlPrefix, "/NONE");
  EXPECT_EQ(FindUrlPolicy("/DOCS.BAK", &web), &entries[0]);
  EXPECT_EQ(FindUrlPolicy("/SCRIPTSX/SEARCH.HTM", &web), &entries[0]);
  EXPECT_EQ(FindUrlPolicy("/DOCS/X", &web), &entries[1]);

  // A slot the loader left empty governs nothing: the fallback is the first
  // slot it filled, and a site with none filled has no URL policy.
  entries[0].urlPrefix[0] = '\0';
  entries[0].notLoaded = 1;
  EXPECT_EQ(FindUrlPolicy("/OTHER", &web), &entries[1]);
  entries[1].notLoaded = 1;
  EXPECT_EQ(FindUrlPolicy("/DOCS/X", &web), &entries[2]);
  for (UrlPolicy& entry : entries) entry.notLoaded = 1;
  EXPECT_EQ(FindUrlPolicy("/DOCS/X", &web), nullptr);
}

// An empty prefix governs no path by itself: where no other prefix governs a
// path, the site's first URL policy holds it, whether that is the empty
// entry (slot 0) or any other.
TEST(FindUrlPolicy, AnEmptyPrefixNeverWinsByItself) {
  const struct {
    std::vector<const char*> prefixes;  // nullptr: a slot the loader left empty
    const char* url;
    int slot;
  } cases[] = {
      {{"/SCRIPTS/", ""}, "/HELLO.TXT", 0},
      {{"/SCRIPTS/", ""}, "/", 0},
      {{"/SCRIPTS/", ""}, "/SCRIPTS/SEARCH.HTM", 0},
      {{"/SCRIPTS/", "", "/DOCS"}, "/DOCS/X", 2},
      {{"/SCRIPTS/", "", "/DOCS"}, "/OTHER", 0},
      {{"/SCRIPTS/", "", "/"}, "/OTHER", 2},
      {{"", "/SCRIPTS/"}, "/HELLO.TXT", 0},
      {{"", "/SCRIPTS/"}, "/SCRIPTS/X", 1},
      {{"", ""}, "/X", 0},
      {{nullptr, "", "/SCRIPTS/"}, "/X", 1},
      {{nullptr, "/SCRIPTS/", ""}, "/X", 1},
      {{nullptr, "/SCRIPTS/", ""}, "/SCRIPTS/X", 1},
  };
  for (const auto& c : cases) {
    std::vector<UrlPolicy> entries(c.prefixes.size());
    for (size_t i = 0; i < c.prefixes.size(); ++i) {
      if (c.prefixes[i] == nullptr) {
        entries[i].notLoaded = 1;
      } else {
        std::strcpy(entries[i].urlPrefix, c.prefixes[i]);
      }
    }
    WebPolicy web{};
    web.entries = entries.data();
    web.entryCount = static_cast<int32_t>(entries.size());
    EXPECT_EQ(FindUrlPolicy(c.url, &web), &entries[static_cast<size_t>(c.slot)])
        << c.url << " among " << c.prefixes.size() << " entries, slot 0 "
        << (c.prefixes[0] ? c.prefixes[0] : "left empty");
  }
}

}  // namespace
