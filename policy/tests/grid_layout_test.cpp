// Grid set-up from the template fields, and the grid copied back into the
// shown data with its own list and presets.
#include "policy/grid_layout.h"

#include <gtest/gtest.h>

#include "policy/record_changes.h"
#include "store_fixture.h"

namespace {

using GridLayoutTest = policytest::StoreTest;
using policy::Row;

// Turns one section of a small template into grid columns and checks them, then goes the other way
// and copies edited grid rows back into the site data. SetGrid returns its result as a layout,
// while UpdateSection takes a tab number and finds the rest in the store. That is why the second
// test fills tabSections, currentUrl, the grid's rows and its marks before it calls UpdateSection.
TEST_F(GridLayoutTest, ColumnsFollowTheFieldsThatHaveAWidth) {
  // Six fields give four columns: hidden has no displaywidth, and odd has a displaytype that
  // yields no column. The inherite column in front makes five, so path ends up at index 4.
  auto tmpl = template_from(
      "<site><sections><section><sectionname>S</sectionname><dialog>Edit</dialog><fields>"
      "<field><fieldname>state</fieldname><title>On</title><displaytype>checkbox</displaytype>"
      "<displaywidth>60</displaywidth></field>"
      "<field><fieldname>hidden</fieldname><displaytype>textbox</displaytype></field>"
      "<field><fieldname>kind</fieldname><titletag>3021</titletag><title>Kind</title><displaytype>dropdown</"
      "displaytype>"
      "<displaywidth>80</displaywidth><resize>1</resize><dropdowns><dropdown>1</dropdown><dropdown>2</"
      "dropdown>"
      "</dropdowns></field>"
      "<field><fieldname>mode</fieldname><displaytype>off_on</displaytype><displaywidth>50</displaywidth>"
      "<off>Disabled</off><on tag=\"3020\">Enabled</on></field>"
      "<field><fieldname>odd</fieldname><displaytype>unknown</displaytype><displaywidth>50</displaywidth></"
      "field>"
      "<field><fieldname>path</fieldname><displaytype>folders</displaytype><displaywidth>300</displaywidth>"
      "<displayfilter>*.*</displayfilter></field>"
      "</fields></section></sections></site>");
  store->resourceString = [](int number) { return number == 3020 ? std::string("On!") : std::string(); };
  policy::GridLayout layout = policy::config::SetGrid(*store, policy::find_section(*tmpl, "S"));
  ASSERT_EQ(layout.columns.size(), 5u);
  EXPECT_EQ(layout.columns[0].caption, "inherite");
  EXPECT_FALSE(layout.columns[0].visible);
  EXPECT_EQ(layout.columns[1].settings, (std::vector<int>{2, 1}));  // the state check box
  EXPECT_EQ(layout.columns[1].width, 60);
  EXPECT_EQ(layout.columns[2].caption, "Kind");  // no language text: the title
  EXPECT_TRUE(layout.columns[2].autoSize);
  EXPECT_EQ(layout.columns[2].valueList, (std::vector<std::string>{"1", "2"}));
  // The length is spelled out because a plain C string would end at the first NUL: 6 + 1 + 8 + 1 +
  // 3 = 19.
  EXPECT_EQ(layout.columns[3].tag, std::string("OFF_ON\0Disabled\0On!", 19));
  EXPECT_EQ(layout.columns[4].tag, "folders\x7f*.*");
  EXPECT_TRUE(layout.columns[4].button);
  // The literal is in two pieces because \x takes in every hex digit that follows, so the 5 would
  // become part of the escape.
  EXPECT_EQ(layout.tag,
            "folders\x7f"
            "5");  // replaces the dialog's tag
}

TEST_F(GridLayoutTest, GridRowsGoBackWithTheirOwnListAndPresets) {
  store->tabSections = {"Web Applications", "Keywords"};
  store->currentUrl = "/a";
  std::vector<std::string> presets;
  store->enablePreset = [&](const std::string& key) { presets.push_back(key); };
  policy::SectionRows apps;
  apps.insert("FrontpageServerExtensions", Row{"FrontpageServerExtensions", {"0", "FPSE"}});
  apps.insert("OutlookWebAccess", Row{"OutlookWebAccess", {"1", "OWA"}});
  store->siteData.insert("Web Applications", apps);
  store->grid.rows = {Row{"FrontpageServerExtensions", {"1", "FPSE"}}, Row{"OutlookWebAccess", {"0", "OWA"}}};
  store->grid.marks = {"1", "1"};
  policy::config::UpdateSection(*store, 0);
  EXPECT_EQ(presets, std::vector<std::string>{"FrontpageServerExtensions"});  // turning one off runs nothing
  EXPECT_EQ(store->siteData.find("Web Applications")->find("OutlookWebAccess")->values[0], "0");

  store->grid.rows = {Row{"5", {"1", "<SCRIPT"}}, Row{"23", {"1", "EVIL"}}};
  // Mark 1 stands for an inherited row and 0 for the URL's own, so of these two rows just 23
  // belongs in the own list.
  store->grid.marks = {"1", "0"};
  policy::config::UpdateSection(*store, 1);
  const auto* own = store->ownLists.find("keywords");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->size(), 1u);
  EXPECT_EQ(*own->find("23"), "EVIL");  // listed by its row key
  EXPECT_EQ(store->siteData.at(store->siteData.size() - 1).first, "Keywords");

  // Rows and marks are unchanged since the last call, so the switch to GLOBAL alone accounts for
  // the empty own list.
  store->ownLists.clear();
  store->currentUrl = "GLOBAL";
  policy::config::UpdateSection(*store, 1);
  EXPECT_TRUE(store->ownLists.empty());
}

}  // namespace
