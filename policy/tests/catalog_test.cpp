// The all-sections catalog: loading, indexing by the text after the last
// comma, key allocation, and the next free folder key.
#include "policy/catalog.h"

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "store_fixture.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// The tests run the catalog functions against an AllSections.ini they write themselves and compare
// the results in up to three places: the key returned, the file's text and the rows held in
// memory. LDData fills allSectionsData from the file, while WriteNewItem adds to both, so cached()
// looks in memory and next() in the file to show the two agree. Cases in a loop share one store,
// so the loops that write items rewrite the file and clear the memory before each case. The folder
// key test works on a site's own policy file instead, chosen through currentWebId.
class CatalogTest : public policytest::StoreTest {
 protected:
  // Gives a missing section and a missing row different marks, so a failed comparison tells which
  // of the two was absent.
  std::string cached(const std::string& section, const std::string& index) {
    const auto* rows = store->allSectionsData.find(section);
    if (rows == nullptr) return "<no section>";
    const std::string* row = rows->find(index);
    return row == nullptr ? "<none>" : *row;
  }
  // Reads the counter from the file, not from the store, so it shows what another console would
  // find there.
  std::string next(const std::string& section) {
    return platform::profile_read(store->allSectionsIni, "nextkeys", section, "<none>");
  }
};

TEST_F(CatalogTest, EntriesAreIndexedByTheTextAfterTheLastComma) {
  // The section names are in mixed case on purpose: the loaded catalog is expected under
  // lower-case names only.
  write_text(store->allSectionsIni,
             "[nextkeys]\r\nKeywords=23\r\nmethods=19\r\n[All_Keywords]\r\n9=ONERROR=\r\n10=ONLOAD=\r\n"
             "7=1,ABC\r\n8=0,ABC\r\n11=1,A=B\r\n[All_methods]\r\n1=GET\r\n");
  ASSERT_TRUE(policy::webs::LDData(*store));
  struct Case {
    const char* section;
    const char* index;
    const char* row;
  };
  // ABC stands under keys 7 and 8, and the first one read keeps the index, hence "7,1,ABC".
  // ONERROR= has no comma, so its whole text, equals sign included, is the index. In "1,A=B" only
  // the part behind the comma counts. The last case shows that the lookup in memory minds case.
  const Case cases[] = {
      {"keywords", "ONERROR=", "9,ONERROR="},
      {"keywords", "ONLOAD=", "10,ONLOAD="},
      {"keywords", "ABC", "7,1,ABC"},
      {"keywords", "A=B", "11,1,A=B"},
      {"methods", "GET", "1,GET"},
      {"Keywords", "ABC", "<no section>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(cached(c.section, c.index), c.row);
  }
  // A second load keeps what the first one cached.
  write_text(store->allSectionsIni, "[nextkeys]\r\nkeywords=1\r\n[All_keywords]\r\n0=NEW\r\n");
  EXPECT_TRUE(policy::webs::LDData(*store));
  EXPECT_EQ(cached("keywords", "ABC"), "7,1,ABC");
  EXPECT_EQ(cached("keywords", "NEW"), "<none>");
}

TEST_F(CatalogTest, MissingCatalogLoadsEmpty) {
  // A catalog that holds nothing to load is no failure: the call still returns true and leaves the
  // memory empty.
  EXPECT_TRUE(policy::webs::LDData(*store));
  EXPECT_TRUE(store->allSectionsData.empty());
}

TEST_F(CatalogTest, NewItemsTakeKeysThatAreNeverHandedOutAgain) {
  struct Case {
    const char* name;
    const char* before;  // AllSections.ini
    bool allocate;
    const char* key;
    const char* returned;
    const char* nextAfter;
  };
  // The counter moves on even when the caller brings a key: with next key 8, a given 3 is used as
  // it is and the counter becomes 9, while a given 12 makes it 13. Without a counter the highest
  // numeric key decides, so 4, 9 and z give 10. An empty catalog starts at 1.
  const Case cases[] = {
      {"allocated", "[nextkeys]\r\nkeywords=7\r\n", true, "", "7", "8"},
      {"given below next", "[nextkeys]\r\nkeywords=8\r\n", false, "3", "3", "9"},
      {"given above next", "[nextkeys]\r\nkeywords=8\r\n", false, "12", "12", "13"},
      {"no next key", "[All_keywords]\r\n4=X\r\n9=Y\r\nz=Z\r\n", true, "", "10", "11"},
      {"empty catalog", "", true, "", "1", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(store->allSectionsIni, c.before);
    // The same item ABC is written in every case, so a row left from the case before would hide
    // the new key.
    store->allSectionsData.clear();
    EXPECT_EQ(policy::webs::WriteNewItem(*store, "keywords", c.allocate, c.key, "1,ABC"), c.returned);
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", c.returned, ""), "1,ABC");
    EXPECT_EQ(next("keywords"), c.nextAfter);
    EXPECT_EQ(cached("keywords", "ABC"), std::string(c.returned) + ",1,ABC");
  }
}

// A [nextkeys] entry that is no number, or names a key in use, never hands
// out a key the catalog holds: the key above every key present is taken and
// the entries already there stay as they were.
TEST_F(CatalogTest, UnreadableNextKeyTakesTheKeyAboveEveryKeyPresent) {
  const std::string entries = "[All_keywords]\r\n0=1,ZERO\r\n1=1,ONE\r\n7=1,SEVEN\r\n";
  struct Case {
    const char* nextKeys;
    int returned;
  };
  // Keys 0, 1 and 7 are in use, so every unusable counter leads to 7 + 1 = 8. "1O" ends in a
  // letter and is no number; 1 and 7 are numbers but taken. A free 3 is accepted although it lies
  // below the highest key, and the blanks around 12 are ignored.
  const Case cases[] = {{"abc", 8}, {"1O", 8}, {"", 8},    {"7", 8},    {"1", 8},
                        {"-2", 8},  {"3", 3},  {"20", 20}, {" 12 ", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[nextkeys] keywords=") + c.nextKeys);
    write_text(store->allSectionsIni, std::string("[nextkeys]\r\nkeywords=") + c.nextKeys + "\r\n" + entries);
    // Asking for the next key does not use it up: the write that follows gets the same number.
    EXPECT_EQ(policy::webs::NextKey(*store, "keywords"), std::to_string(c.returned));
    // Two in a row: the second follows the first.
    EXPECT_EQ(policy::webs::WriteNewItem(*store, "keywords", true, "", "1,NEW"), std::to_string(c.returned));
    EXPECT_EQ(policy::webs::WriteNewItem(*store, "keywords", true, "", "1,NEWER"),
              std::to_string(c.returned + 1));
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", std::to_string(c.returned), ""),
              "1,NEW");
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", "0", ""), "1,ZERO");
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", "1", ""), "1,ONE");
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", "7", ""), "1,SEVEN");
    // Two items were written, so the counter stands two above the first key, as a plain number
    // even where it began as "abc".
    EXPECT_EQ(next("keywords"), std::to_string(c.returned + 2));
  }
}

// Two consoles offered the same next key before either wrote: the later
// writer finds the key taken by then and takes the next free one, or the key
// the catalog already holds its item under; the earlier entry stays.
TEST_F(CatalogTest, KeyTakenMeanwhileByAnotherWriterIsNeverTakenAgain) {
  struct Case {
    const char* name;
    bool allocate;
    const char* value;
    const char* returned;
    const char* nextAfter;
  };
  // The other store writes AAA under 7 first. BBB then goes to 8 and the counter to 9, whether 7
  // was passed in or a key was to be allocated. Writing AAA again returns 7 and leaves the counter
  // at 8.
  const Case cases[] = {
      {"another item, key given", false, "BBB", "8", "9"},
      {"another item, key allocated", true, "BBB", "8", "9"},
      {"the same item", false, "AAA", "7", "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(store->allSectionsIni, "[nextkeys]\r\nkeywords=7\r\n[All_keywords]\r\n1=ONE\r\n");
    store->allSectionsData.clear();
    // A second store over the same install folder shares the catalog file but has its own memory,
    // so it stands for another console.
    policy::PolicyStore other(host, install(), "localhost");
    std::string offered = policy::webs::NextKey(*store, "keywords");
    ASSERT_EQ(policy::webs::NextKey(other, "keywords"), offered);
    ASSERT_EQ(policy::webs::WriteNewItem(other, "keywords", false, offered, "AAA"), "7");
    EXPECT_EQ(policy::webs::WriteNewItem(*store, "keywords", c.allocate, offered, c.value), c.returned);
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", "7", ""), "AAA");
    EXPECT_EQ(platform::profile_read(store->allSectionsIni, "All_keywords", c.returned, ""), c.value);
    // The file starts with key 1 and the other store adds 7, which makes two keys. Only an item
    // that went to 8 adds a third.
    EXPECT_EQ(platform::profile_keys(store->allSectionsIni, "All_keywords").size(),
              std::string(c.returned) == "7" ? 2u : 3u);
    EXPECT_EQ(next("keywords"), c.nextAfter);
    EXPECT_EQ(cached("keywords", c.value), std::string(c.returned) + "," + c.value);
  }
}

TEST_F(CatalogTest, NextFolderKeyFollowsTheHighestKey) {
  struct Case {
    const char* folders;
    const char* key;
  };
  // Keys are compared as numbers, not as text, so 10 beats 2 and gives 11, and their order in the
  // file does not matter: 9 before 3 gives 10. No entries give 0, yet a single key that is no
  // number gives 1.
  const Case cases[] = {{"", "0"},
                        {"[Folders]\r\n", "0"},
                        {"[Folders]\r\n1=1,/a\r\n2=1,/b\r\n10=1,/c\r\n", "11"},
                        {"[Folders]\r\n9=1,/a\r\n3=1,/b\r\n", "10"},
                        {"[Folders]\r\nx=1,/a\r\n", "1"}};
  // Makes GetNRKey read web4.ini, the file each case rewrites. The section is asked for as
  // "folders" and found as [Folders].
  store->currentWebId = "4";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    write_text(policies() / "web4.ini", c.folders);
    EXPECT_EQ(policy::config::GetNRKey(*store, "folders"), c.key);
  }
}

}  // namespace
