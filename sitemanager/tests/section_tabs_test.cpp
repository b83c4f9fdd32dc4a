// The section tabs: their states per shown node, switching by click, the
// section kept across nodes, a tab whose section the template lacks, and the
// rows of one section never copied into another.
#include <sstream>

#include "policy/text_rules.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

using dispatch::Variant;
// Separates the parts of a node key; as a string it can be joined with others, so "Web1" + D + "a"
// is the key of folder a below site 1.
const std::string D(1, DEL);

class SectionTabsTest : public testing::SitesTest {
 protected:
  // Moves the tree's own selection first, then hands the control the node event directly.
  // node_of() takes the tag from the host's tree, so the key has to be a node already there; for
  // an unknown key the tag would be empty.
  void select(ManageSites& ctrl, const std::string& key) {
    host->tree().select(key);
    ctrl.ProcessTreeEvent(0, node_of(key));
  }
  void click(ManageSites& ctrl, const std::string& section) {
    // GetTabIndex answers 0 for no match and counts tabs from 1, hence the check for more than 0.
    // A failed ASSERT leaves just this helper, and the calling test runs on.
    int position = ctrl.GetTabIndex(policy::lower_case(section));
    ASSERT_GT(position, 0) << section;
    ASSERT_TRUE(ctrl.tabSectionTabs->user_click(position));
  }
  std::map<std::string, bool> states(ManageSites& ctrl) {
    std::map<std::string, bool> out;
    for (const ui::Tab& tab : ctrl.tabSectionTabs->tabs()) out[tab.key] = tab.enabled;
    return out;
  }
  // Grid rows count from 1, so element 0 of the result is the mark of row 1.
  std::vector<std::string> marks(ManageSites& ctrl) {
    std::vector<std::string> out;
    for (int n = 1; n <= ctrl.globals().gGridRowCount; ++n) out.push_back(ctrl.StoredMark(n));
    return out;
  }
  // Every section's rows and every own list of the shown node, as text.
  static std::string data_of(const policy::PolicyStore& store) {
    std::ostringstream out;
    for (const auto& [section, rows] : store.siteData) {
      out << "[" << section << "]\n";
      // The length goes before the text so that two different rows cannot read alike in the dump:
      // a row "1,x" under key 5 gives "5=31,x".
      for (const auto& [key, row] : rows) out << key << "=" << row_text(row).size() << row_text(row) << "\n";
    }
    for (const auto& [list, own] : store.ownLists) {
      out << "own " << list << "\n";
      for (const auto& [key, value] : own) out << key << "=" << value << "\n";
    }
    return out.str();
  }
  // Has to run before started_control(), because the load reads the template. The search is
  // asserted first since replace() throws when the position is npos.
  void add_tab_for_missing_section() {
    std::filesystem::path file = install() / "veyrguard.settings";
    std::string text = testsupport::read_text(file);
    std::string from = "Web Applications,</TabOrders>";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "Web Applications,Extra,</TabOrders>");
    testsupport::write_text(file, text);
  }
};

TEST_F(SectionTabsTest, FoldersAndWebApplicationsOnlyOnASiteRoot) {
  auto ctrl = started_control();
  struct Case {
    std::string key;
    bool siteTabs;
  };
  // The global node, a site root and a folder below that site. The two site tabs follow siteTabs,
  // while the other tabs must be enabled on all three nodes.
  for (const Case& c : {Case{"allwebs", false}, Case{"Web1", true}, Case{"Web1" + D + "a", false}}) {
    SCOPED_TRACE(c.key);
    select(*ctrl, c.key);
    for (const auto& [key, enabled] : states(*ctrl)) {
      bool siteTab = key == "Folders" || key == "Web Applications";
      EXPECT_EQ(enabled, siteTab ? c.siteTabs : true) << key;
    }
  }
  EXPECT_TRUE(logged("UT:sk=Folders:url=/:exist:enabled"));
  EXPECT_TRUE(logged("UT:sk=Folders:url=/a:exist:disabled"));
}

TEST_F(SectionTabsTest, ClickingTheShownTabDoesNothing) {
  auto ctrl = started_control();
  // The log length is the witness: a line written by the click would change the count even if the
  // same tab stayed shown.
  size_t lines = debug_lines().size();
  int shown = ctrl->globals().gCurrentTab;
  ctrl->mGridReady = true;
  ASSERT_TRUE(ctrl->tabSectionTabs->user_click(shown));
  EXPECT_EQ(debug_lines().size(), lines);
  EXPECT_EQ(ctrl->globals().gCurrentTab, shown);
}

TEST_F(SectionTabsTest, TheShownSectionStaysAcrossNodes) {
  auto ctrl = started_control();
  select(*ctrl, "Web1");
  click(*ctrl, "Keywords");
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Keywords");
  std::vector<std::string> atSite = marks(*ctrl);
  ASSERT_FALSE(atSite.empty());
  // At least one row is marked "1" at the site, so the all-"0" result at the global node below
  // shows that the marks were worked out anew. Comparing whole vectors also requires the same
  // number of rows.
  EXPECT_NE(std::find(atSite.begin(), atSite.end(), "1"), atSite.end());
  select(*ctrl, "allwebs");
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Keywords");
  EXPECT_EQ(ctrl->tabSectionTabs->selected_tab(), ctrl->GetTabIndex("keywords"));
  EXPECT_EQ(marks(*ctrl), std::vector<std::string>(atSite.size(), "0"));
  EXPECT_EQ(ctrl->grid->item_count(), ctrl->globals().gGridRowCount);
}

TEST_F(SectionTabsTest, TabIndexMatchesLowerCaseCaptionsOnly) {
  auto ctrl = started_control();
  std::string caption = ctrl->tabSectionTabs->tab(3).caption;
  EXPECT_EQ(ctrl->GetTabIndex(policy::lower_case(caption)), 3);
  // The argument is compared as given, so callers must lower-case it first, as click() does. This
  // check needs tab 3 to have an upper-case letter in its caption.
  EXPECT_EQ(ctrl->GetTabIndex(caption), 0);
  EXPECT_EQ(ctrl->GetTabIndex("no such tab"), 0);
}

// A tab whose section the template lacks: disabled, the grid disabled, and
// the grid's rows (still the section shown before) copied nowhere.
TEST_F(SectionTabsTest, ATabWithoutATemplateSectionChangesNoData) {
  add_tab_for_missing_section();
  auto ctrl = started_control();
  // Extra was put last in TabOrders and tabs count from 1, so the number of tabs is also its
  // position.
  int extra = ctrl->tabSectionTabs->tabs_count();
  ASSERT_EQ(ctrl->tabSectionTabs->tab(extra).key, "Extra");
  select(*ctrl, "Web1");
  click(*ctrl, "Keywords");
  EXPECT_FALSE(ctrl->tabSectionTabs->tab(extra).enabled);
  EXPECT_TRUE(logged("UT:sk=Extra:url=/:doesnotexist"));
  std::string before = data_of(*ctrl->store());

  // Asks for the section by tab position, without a click on the disabled tab. The current section
  // must stay "Keywords", since the grid still holds those rows.
  dispatch::call(ctrl, "LoadNewSection", {Variant(static_cast<int16_t>(extra))});
  EXPECT_FALSE(ctrl->grid->Enabled);
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Keywords");
  // Leaving for a real section is where rows still in the grid could be stored under a wrong name;
  // the final comparison covers this switch as well as the refused one.
  click(*ctrl, "Buffers");
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Buffers");
  EXPECT_TRUE(ctrl->grid->Enabled);
  EXPECT_EQ(data_of(*ctrl->store()), before);
}

}  // namespace
}  // namespace sites
