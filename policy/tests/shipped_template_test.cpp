// The shipped settings template keeps the rules its readers rely on: every
// shown field has a column, fixed rows have titles, new rows have defaults,
// every tab names a help page that ships beside the template, and the catalog
// starts above every static key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "policy/settings_template.h"
#include "store_fixture.h"

namespace {

using ShippedTemplateTest = policytest::StoreTest;

// Reads lines of the form number=text into a map. The first equals sign ends the number, so the
// text may contain more of them; the part before it must start with a number, or stoi throws. A
// file that cannot be opened gives an empty map, which the tests then report as missing texts.
std::map<int, std::string> english_texts() {
  std::map<int, std::string> texts;
  std::ifstream in(VG_POLICY_STRINGS);
  for (std::string line; std::getline(in, line);) {
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    texts[std::stoi(line.substr(0, equals))] = line.substr(equals + 1);
  }
  return texts;
}

std::vector<std::string> display_fields(pugi::xml_node section) {
  std::vector<std::string> names =
      policy::split(policy::lower_case(policy::text_of(section, "displayformat")), ',');
  // A list that ends in a comma splits into one empty part too many, which is not a column.
  if (!names.empty() && names.back().empty()) names.pop_back();
  return names;
}

std::vector<std::string> static_keys(pugi::xml_node section) {
  std::vector<std::string> keys;
  for (pugi::xml_node item : section.child("staticitems").children("item"))
    keys.push_back(policy::text_of(item, "key"));
  return keys;
}

std::vector<std::string> tabs(const policy::Template& tmpl) {
  std::vector<std::string> names = policy::split(tmpl.child("site").child("TabOrders").text().get(), ',');
  // Drops the empty part behind the closing comma without checking for it, so the tab list must
  // end in a comma or its last tab would go untested.
  names.pop_back();
  return names;
}

TEST_F(ShippedTemplateTest, EveryShownFieldHasAColumn) {
  for (const std::string& tab : tabs(shipped_template())) {
    SCOPED_TRACE(tab);
    pugi::xml_node section = policy::find_section(shipped_template(), tab);
    for (const std::string& name : display_fields(section)) {
      pugi::xml_node field = policy::find_field(section, name);
      // Stops before the width is read from a field that does not exist.
      ASSERT_TRUE(field) << name;
      EXPECT_GT(policy::number_of(field, "displaywidth"), 0) << name;
    }
  }
}

TEST_F(ShippedTemplateTest, FixedRowsShowTheirTitleInTheSecondColumn) {
  std::map<int, std::string> texts = english_texts();
  for (const char* name : {"Buffers", "Shellcode", "Protect", "Errors", "Web Applications"}) {
    SCOPED_TRACE(name);
    pugi::xml_node section = policy::find_section(shipped_template(), name);
    ASSERT_TRUE(section);
    std::vector<std::string> shown = display_fields(section);
    // Guards the access to the second column below.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[1], "key");
    pugi::xml_node key = policy::find_field(section, "key");
    EXPECT_EQ(policy::text_of(key, "displaytype"), "static");
    EXPECT_EQ(policy::text_of(key, "displayvalue"), "tag");
    // XML names are case-sensitive, so the two spellings are separate elements and both have to be
    // present.
    EXPECT_EQ(policy::text_of(key, "displayValue"), "tag");
    EXPECT_EQ(policy::number_of(section, "add"), 0);
    for (pugi::xml_node item : section.child("staticitems").children("item")) {
      int tag = item.child("key").attribute("tagid").as_int();
      // Looking up an unknown number in the map creates an empty text, so a missing text and an
      // empty one fail alike.
      EXPECT_FALSE(texts[tag].empty()) << policy::text_of(item, "key");
    }
  }
}

TEST_F(ShippedTemplateTest, SectionsTakingNewRowsHaveOneNewItemAtTheValueColumn) {
  int sectionsTakingRows = 0;
  for (pugi::xml_node section : policy::sections_of(shipped_template())) {
    if (policy::number_of(section, "add") != 1) continue;
    ++sectionsTakingRows;
    SCOPED_TRACE(policy::text_of(section, "sectionname"));
    std::vector<std::string> defaults = policy::split(policy::text_of(section, "adddefaultvalues"), ',');
    // The defaults hold one part more than there are columns because the key comes first. Part 0
    // is the key and part n belongs to column n, so newitem at index 2 stands in the second
    // column.
    ASSERT_EQ(defaults.size(), display_fields(section).size() + 1);
    EXPECT_EQ(defaults[0], "%%NEXTKEY%%");
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "newitem"), 1);
    EXPECT_EQ(defaults[2], "newitem");
  }
  // Without this count the test would pass if no section took new rows.
  EXPECT_EQ(sectionsTakingRows, 3);  // Methods, Keywords, Folders
}

TEST_F(ShippedTemplateTest, EveryTabNamesAHelpPageThatShipsWithTheTemplate) {
  // The console shows <install root>/<docpath>/<helpfile> in its detail pane; the pages ship in
  // docs/ beside the template and are copied there with it.
  const std::filesystem::path docs = std::filesystem::path(VG_POLICY_TEMPLATE).parent_path() / "docs";
  std::set<std::string> named;
  for (const std::string& tab : tabs(shipped_template())) {
    SCOPED_TRACE(tab);
    std::string file = policy::text_of(policy::find_section(shipped_template(), tab), "helpfile");
    // An empty name ends the test here, before it is joined to the folder's path.
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(docs / file)) << (docs / file);
    // insert fails on a repeated name, so two tabs cannot share one page.
    EXPECT_TRUE(named.insert(file).second) << file << " is named twice";
  }
}

TEST_F(ShippedTemplateTest, CatalogStartsAboveEveryStaticKey) {
  const policy::Template& tmpl = shipped_template();
  pugi::xml_node next = policy::find_section(tmpl, "nextkeys");
  for (const auto& [list, catalog] :
       std::map<std::string, std::string>{{"Keywords", "All_keywords"}, {"Methods", "All_methods"}}) {
    SCOPED_TRACE(list);
    pugi::xml_node section = policy::find_section(tmpl, list);
    // If no next key is found for the list, this start value makes the comparison below fail for a
    // key of 0 or more.
    int64_t nextKey = -1;
    for (pugi::xml_node item : next.child("staticitems").children("item")) {
      // The next keys are stored under the list's name in small letters, so Keywords is looked up
      // as keywords.
      if (policy::text_of(item, "key") == policy::lower_case(list))
        nextKey = policy::leading_integer(policy::text_of(item, "value"));
    }
    std::vector<std::string> keys = static_keys(section);
    // Strictly greater, because the next key is handed out as it stands and must not already
    // belong to a static row.
    for (const std::string& key : keys) EXPECT_GT(nextKey, policy::leading_integer(key)) << key;
    // The catalog has to carry the same keys in the same order as the list, not merely the same
    // set.
    EXPECT_EQ(static_keys(policy::find_section(tmpl, catalog)), keys);
    // The catalog holds the keyword or method alone, the text the readers index by.
    pugi::xml_node entry = policy::find_section(tmpl, catalog).child("staticitems").child("item");
    std::string field = list == "Keywords" ? "keyword" : "method";
    // Compares the first item of each; the keys were matched above, so the two items describe the
    // same entry.
    EXPECT_EQ(policy::text_of(entry, "value"),
              policy::text_of(section.child("staticitems").child("item"), field.c_str()));
  }
}

TEST_F(ShippedTemplateTest, EveryTextNumberHasAnEnglishText) {
  std::map<int, std::string> texts = english_texts();
  // These numbers are listed by hand, apart from those collected out of the template below.
  for (int status : {2013, 2014, 2015}) EXPECT_FALSE(texts[status].empty()) << status;
  std::set<std::string> sectionTags;
  for (const std::string& tab : tabs(shipped_template())) {
    pugi::xml_node section = policy::find_section(shipped_template(), tab);
    ASSERT_TRUE(section) << tab;
    std::string tag = policy::text_of(section, "sectiontag");
    // A title number used by two tabs would give them the same title, so a repeat is an error.
    EXPECT_TRUE(sectionTags.insert(tag).second) << tab << " shares its title number";
    EXPECT_FALSE(texts[std::stoi(tag)].empty()) << tab;
  }
  // Searches the whole template, including sections that have no tab.
  for (pugi::xpath_node node : shipped_template().select_nodes("//titletag")) {
    EXPECT_FALSE(texts[node.node().text().as_int()].empty()) << node.node().text().get();
  }
  // Keys without a tagid attribute are left out, since they name no text.
  for (pugi::xpath_node node : shipped_template().select_nodes("//key[@tagid]")) {
    EXPECT_FALSE(texts[node.node().attribute("tagid").as_int()].empty()) << node.node().text().get();
  }
}

}  // namespace
