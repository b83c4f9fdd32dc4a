// Settings template access: loading, section rights, tab order and key
// ordering by the template's static items.
#include "policy/settings_template.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

using policytest::StoreTest;

TEST_F(StoreTest, TemplateWithASyntaxErrorIsNotReturned) {
  // The closing site tag arrives while section and sections are still open, which makes the file
  // malformed XML.
  testsupport::write_text(install() / "bad.settings", "<site>\n<sections>\n<section>\n</site>\n");
  EXPECT_EQ(policy::config::LXMLT(host, (install() / "bad.settings").string()), nullptr);
  ASSERT_FALSE(host.lines.empty());
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(host.lines.back().rfind("LXMLT:LErr:", 0), 0u);
  EXPECT_NE(host.lines.back().find(" -  4"), std::string::npos) << host.lines.back();
  EXPECT_EQ(policy::config::LXMLT(host, (install() / "missing.settings").string()), nullptr);
}

TEST_F(StoreTest, SectionRightsTakeTheFirstSectionOfANameAndSkipEmptyNames) {
  auto tmpl = template_from(
      "<site><sections>"
      "<section><sectionname>A</sectionname><add>1</add></section>"
      "<section><sectionname>B</sectionname><add>2x</add><delete>1.5</delete><edit>2.5</edit></section>"
      "<section><sectionname>A</sectionname><add>0</add><delete>1</delete></section>"
      "<section><sectionname></sectionname><add>1</add></section>"
      "<section><sectionname>C</sectionname><add>x</add><edit>99999</edit></section>"
      "</sections></site>");
  policy::config::GADEA(*store, *tmpl);
  struct Case {
    const char* section;
    const char* add;
    const char* del;
    const char* edit;
  };
  // The first A wins, so its missing delete is 0 although the second A has 1. In B, 2x is read up
  // to the x, and 1.5 and 2.5 both become 2, since halves round to the even number. In C, text
  // without a number and a number that is too large both give 0.
  const Case cases[] = {{"A", "1", "0", "0"}, {"B", "2", "2", "2"}, {"C", "0", "0", "0"}};
  ASSERT_EQ(store->sectionRights.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    const auto* rights = store->sectionRights.find(c.section);
    ASSERT_NE(rights, nullptr);
    ASSERT_EQ(rights->size(), 3u);
    // The order inside the rights matters as well as the values: Add comes first.
    EXPECT_EQ(rights->at(0).first, "Add");
    EXPECT_EQ(*rights->find("Add"), c.add);
    EXPECT_EQ(*rights->find("Delete"), c.del);
    EXPECT_EQ(*rights->find("Edit"), c.edit);
  }
}

TEST_F(StoreTest, TabOrderKeepsPartsAsTheyStand) {
  struct Case {
    const char* xml;
    std::vector<std::string> tabs;
  };
  // In the third case the leading space and the empty part in the middle are kept, the second A
  // adds nothing, and the empty part after the last comma is dropped.
  const Case cases[] = {
      {"<site><TabOrders>A,B</TabOrders></site>", {"A", "B"}},
      {"<site><TabOrders>A,B,</TabOrders></site>", {"A", "B"}},
      {"<site><TabOrders>A, B,,A,</TabOrders></site>", {"A", " B", ""}},
      {"<site><TabOrders></TabOrders></site>", {}},
      {"<site/>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // An entry left from an earlier template must disappear, even when the new one has no tab
    // order at all.
    store->tabOrders.insert("stale", "stale");
    policy::config::GetTabOrders(*store, *template_from(c.xml));
    std::vector<std::string> tabs;
    for (const auto& [name, value] : store->tabOrders) tabs.push_back(value);
    EXPECT_EQ(tabs, c.tabs);
  }
}

TEST_F(StoreTest, StaticKeysMoveToTheFrontInTemplateOrder) {
  using Keys = std::vector<std::string>;
  struct Case {
    Keys templateKeys;
    Keys keys;
    Keys expected;
  };
  // Template keys found in the list come first in template order, and the rest follow in their own
  // order: b, x, a becomes a, b, x. A template key that is absent from the list adds nothing, and
  // a repeated one moves its key once.
  const Case cases[] = {
      {{"a", "b", "c"}, {"b", "x", "a"}, {"a", "b", "x"}},
      {{"b", "a"}, {"a", "b"}, {"b", "a"}},
      {{"q"}, {"a", "b"}, {"a", "b"}},
      {{"a"}, {}, {}},
      {{"a", "a"}, {"x", "a"}, {"a", "x"}},
      {{"A"}, {"x", "a"}, {"x", "a"}},  // exact comparison
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy::config::OrderKeysByTemplate(c.templateKeys, c.keys), c.expected);
  }
}

TEST_F(StoreTest, SectionNamesWithQuotesAreFoundByText) {
  // One name holds a single quote and the other a double quote, so a lookup that pasted the name
  // into a quoted path expression would break on one of them.
  auto tmpl = template_from(
      "<site><sections><section><sectionname>it's</sectionname><add>1</add></section>"
      "<dynamicsection><sectionname>d\"q</sectionname></dynamicsection></sections></site>");
  EXPECT_TRUE(policy::find_section(*tmpl, "it's"));
  EXPECT_TRUE(policy::find_dynamic_section(*tmpl, "d\"q"));
  // An ordinary lookup must not return a dynamic section.
  EXPECT_FALSE(policy::find_section(*tmpl, "d\"q"));
}

}  // namespace
