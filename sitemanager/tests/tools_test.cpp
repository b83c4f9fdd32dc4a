// The tool bar: which tools are disabled (arm state, section rights, unsaved
// edits, before the tabs and on no tab), the exact tool ids, and the new row
// that AddNewItem opens with its reserved key.
#include "sitemanager/tests/editing_fixture.h"

namespace sites {
namespace {

// Joins the ids with a NUL character between them and none before the first, so {A, B} gives A,
// NUL, B. The separator is built as a one-character string because a "\0" literal would convert to
// an empty string. The results are compared whole, so the ids must be given in the order
// GetDisabledTools emits them.
std::string list(std::initializer_list<const char*> ids) {
  std::string out;
  for (const char* id : ids) out += (out.empty() ? "" : std::string(1, NUL)) + id;
  return out;
}

class ToolsTest : public testing::EditingTest {};

// Not armed (nothing registered) × rights × unsaved edits × tab.
TEST_F(ToolsTest, DisabledToolsTable) {
  // A null `arrange` leaves the baseline the loop sets up: saved rights, no unsaved edits, the
  // Keywords tab.
  struct Case {
    const char* name;
    std::function<void(ManageSites&)> arrange;
    std::string expected;
  };
  // Replaces the whole rights entry of Keywords. A null argument leaves that right out altogether,
  // which is a different case from a right of "0".
  auto rights = [](const char* add, const char* del) {
    return [=](ManageSites& c) {
      policy::OrderedMap<std::string> r;
      if (add) r.insert("Add", add);
      if (del) r.insert("Delete", del);
      c.store()->sectionRights.set("Keywords", r);
    };
  };
  // Rights are rounded before they are tested: "0.6" counts as 1 and keeps Add enabled, "0.4"
  // counts as 0 and disables Delete.
  const std::vector<Case> cases = {
      {"both rights, saved", nullptr, list({TOOL_DISARM, TOOL_APPLY})},
      {"both rights, unsaved", [](ManageSites& c) { c.mSettingsChanged = true; }, list({TOOL_DISARM})},
      {"Add 0 and no Delete", rights("0", nullptr), list({TOOL_DISARM, TOOL_DELETE, TOOL_ADD, TOOL_APPLY})},
      {"rounded rights", rights("0.6", "0.4"), list({TOOL_DISARM, TOOL_DELETE, TOOL_APPLY})},
      {"section without rights", [](ManageSites& c) { c.store()->sectionRights.erase("Keywords"); },
       list({TOOL_DISARM, TOOL_DELETE, TOOL_ADD, TOOL_APPLY})},
      {"tab 0 is no section", [](ManageSites& c) { c.globals().gCurrentTab = 0; },
       list({TOOL_DISARM, TOOL_DELETE, TOOL_ADD, TOOL_APPLY})},
      {"tab past the last", [](ManageSites& c) { c.globals().gCurrentTab = 99; },
       list({TOOL_DISARM, TOOL_DELETE, TOOL_ADD, TOOL_APPLY})},
  };
  ASSERT_TRUE(click_tab("Keywords"));
  // A copy, not a reference: the cases overwrite or erase entries in the live store, and each pass
  // starts by putting this back.
  auto saved = ctrl->store()->sectionRights;
  for (const Case& c : cases) {
    ctrl->store()->sectionRights = saved;
    ctrl->mSettingsChanged = false;
    // Set again on each pass because the tab cases leave 0 or 99 behind.
    ctrl->globals().gCurrentTab = static_cast<int16_t>(ctrl->GetTabIndex("keywords"));
    if (c.arrange) c.arrange(*ctrl);
    EXPECT_EQ(ctrl->GetDisabledTools(), c.expected) << c.name;
  }
  // The last case changed only the tab, so the saved rights and the cleared edit flag still hold,
  // and the result comes from the section of Buffers itself.
  ctrl->globals().gCurrentTab = static_cast<int16_t>(ctrl->GetTabIndex("buffers"));
  EXPECT_EQ(ctrl->GetDisabledTools(), list({TOOL_DISARM, TOOL_DELETE, TOOL_ADD, TOOL_APPLY}));
}

// With only init1 and init2 run, Add and Delete are not reported as disabled, unlike tab 0 of a
// started control, where both are.
TEST_F(ToolsTest, BeforeTheTabsOnlyArmStateAndApply) {
  ManageSites fresh;
  ASSERT_TRUE(fresh.init1(dispatch::Variant(std::static_pointer_cast<dispatch::Object>(host))));
  ASSERT_TRUE(fresh.init2());
  EXPECT_EQ(fresh.GetDisabledTools(), list({TOOL_DISARM, TOOL_APPLY}));
  fresh.mSettingsChanged = true;
  EXPECT_EQ(fresh.GetDisabledTools(), list({TOOL_DISARM}));
  EXPECT_EQ(fresh.GetCheckedTools(), TOOL_EXPORT);
}

TEST_F(ToolsTest, ToolIdsMatchExactlyAndThePointerComesBack) {
  clear_log();
  // A wrong-case id and an unknown one must both fall through without a log line or a busy pointer
  // left on.
  ctrl->ProcessToolCommand("id_vgrd_arm");
  ctrl->ProcessToolCommand("ID_VGRD_ShortCut");
  EXPECT_FALSE(logged("Arm Veyrguard..."));
  EXPECT_FALSE(host->busy());
  // Queued before the command, which asks while it runs. Even a No ends with the Done line and the
  // pointer restored.
  presenter.answer(ui::Answer::No);  // question 2002
  ctrl->ProcessToolCommand(TOOL_ARM);
  EXPECT_TRUE(logged("Arm Veyrguard...Done"));
  EXPECT_FALSE(host->busy());
}

TEST_F(ToolsTest, AddNewItemOpensARowWithTheNextKey) {
  ASSERT_TRUE(click_tab("Methods"));
  std::string next = platform::profile_read(policies() / "AllSections.ini", "nextkeys", "methods", "");
  ASSERT_FALSE(next.empty());
  // Taken before the add, so that count + 1 below is the position of the new row.
  int count = rows();
  ctrl->AddNewItem();
  EXPECT_EQ(ctrl->mNewRowKey, next);
  // While the row is being added, the grid reports kNewRow as its current row, not a position.
  EXPECT_EQ(ctrl->grid->row(), ui::Grid::kNewRow);
  EXPECT_EQ(ctrl->grid->value(1), "0");
  EXPECT_EQ(ctrl->grid->value(2), "1");
  EXPECT_EQ(ctrl->grid->value(3), "");
  EXPECT_EQ(ctrl->mKeyColumn, 3);
  EXPECT_EQ(ctrl->grid->col(), 3);
  EXPECT_EQ(mark(count + 1), "0");
  EXPECT_TRUE(ctrl->mAddMode);
  EXPECT_TRUE(ctrl->mGridReady);
  EXPECT_TRUE(ctrl->grid->cell_editing());  // the key cell takes the keyboard
  EXPECT_FALSE(tool_enabled(TOOL_ADD));
  EXPECT_FALSE(tool_enabled(TOOL_DELETE));
  // The counter is not advanced by the lookup.
  EXPECT_EQ(platform::profile_read(policies() / "AllSections.ini", "nextkeys", "methods", ""), next);
}

// All Web Sites cannot show Web1's Folders tab: the tab stays, disabled, and takes no row.
TEST_F(ToolsTest, AddNewItemOnADisabledTabAddsNothing) {
  select("Web1");
  ASSERT_TRUE(click_tab("Folders"));
  select("allwebs");
  ASSERT_FALSE(ctrl->tabSectionTabs->tab(ctrl->globals().gCurrentTab).enabled);
  int count = rows();
  // Called directly, not through the tool bar, so the method itself has to refuse the disabled
  // tab.
  ctrl->AddNewItem();
  EXPECT_FALSE(ctrl->mAddMode);
  EXPECT_NE(ctrl->grid->row(), ui::Grid::kNewRow);
  EXPECT_EQ(rows(), count);
  EXPECT_EQ(ctrl->GetDisabledTools(), list({TOOL_DISARM, TOOL_DELETE, TOOL_ADD, TOOL_APPLY}));
}

// Without a [nextkeys] entry the key follows the highest catalogue key.
TEST_F(ToolsTest, AddNewItemWithoutNextKeysEntry) {
  std::filesystem::path catalogue = policies() / "AllSections.ini";
  ASSERT_TRUE(platform::profile_write(catalogue, "nextkeys", "methods", nullptr));
  // Compared as numbers, since as text "9" would beat "10"; with those two keys the new row must
  // get 11.
  int64_t highest = 0;
  for (const std::string& key : platform::profile_keys(catalogue, "All_methods"))
    highest = std::max<int64_t>(highest, std::stoll(key));
  ASSERT_GT(highest, 0);
  ASSERT_TRUE(click_tab("Methods"));
  ctrl->AddNewItem();
  EXPECT_EQ(ctrl->mNewRowKey, std::to_string(highest + 1));
  type(3, "MKWORKSPACE");
  // Enter commits the row, which stores the method in the catalogue under the key reserved when
  // the row was opened.
  ctrl->grid->user_enter();
  EXPECT_EQ(row_field(row(rows()), 0), std::to_string(highest + 1));
  EXPECT_EQ(platform::profile_read(catalogue, "All_methods", std::to_string(highest + 1), ""), "MKWORKSPACE");
}

}  // namespace
}  // namespace sites
