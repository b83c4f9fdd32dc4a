// The web-application preset warnings: a state or size edit that goes
// against an enabled FrontPage or Outlook Web Access preset shows 2200 or
// 2201 (in that order), and only then.
#include "sitemanager/tests/editing_fixture.h"

namespace sites {
namespace {

class PresetsTest : public testing::EditingTest {
 public:
  // Sets a switch of the loaded "Web Applications" section.
  void switch_on(const char* key, bool on) {
    policy::Row* row = ctrl->store()->siteData.find("Web Applications")->find(key);
    ASSERT_NE(row, nullptr) << key;
    row->values[0] = on ? "1" : "0";
  }
  // The messages an edit of column `col` of the row with `value` in field k shows.
  std::vector<int> edit(const char* section, const std::string& value, size_t k, int col,
                        const std::string& text) {
    EXPECT_TRUE(click_tab(section));
    int r = row_with(value, k);
    EXPECT_GT(r, 0) << value;
    ctrl->grid->user_select_row(r);
    clear_log();
    type(col, text);
    ctrl->grid->user_escape();
    std::vector<int> shown;
    for (const auto& line : debug_lines())
      for (int number : {2200, 2201})
        if (line == testing::english(number)) shown.push_back(number);
    return shown;
  }
};

TEST_F(PresetsTest, WarningsTable) {
  struct Case {
    const char* name;
    bool fpse, owa;
    const char* section;
    std::string value;
    size_t field;
    int col;
    std::string text;
    std::vector<int> shown;
  };
  const std::vector<Case> cases = {
      {"OPTIONS off", true, false, "Methods", "OPTIONS", 2, 2, "0", {2200}},
      {"OPTIONS on again", true, false, "Methods", "OPTIONS", 2, 2, "-1", {}},
      {"OPTIONS off, preset off", false, false, "Methods", "OPTIONS", 2, 2, "0", {}},
      {"PROPFIND off", true, true, "Methods", "PROPFIND", 2, 2, "0", {2200, 2201}},
      {"Authorization 5999", false, true, "Buffers", "Authorization", 0, 4, "5999", {2201}},
      {"Authorization 6000", false, true, "Buffers", "Authorization", 0, 4, "6000", {}},
      {"Authorization off", false, true, "Buffers", "Authorization", 0, 2, "0", {2201}},
      {"PostQuery on", true, false, "Buffers", "PostQuery", 0, 2, "-1", {2200}},
      {"Shellcode Post on", false, true, "Shellcode", "Post", 0, 2, "-1", {2201}},
      {"Keywords", true, true, "Keywords", "<SCRIPT", 2, 2, "0", {}},
  };
  for (const Case& c : cases) {
    switch_on("FrontpageServerExtensions", c.fpse);
    switch_on("OutlookWebAccess", c.owa);
    EXPECT_EQ(edit(c.section, c.value, c.field, c.col, c.text), c.shown) << c.name;
  }
}

// An error inside the cell-change or after-edit handler is logged, never raised to the grid.
TEST_F(PresetsTest, HandlerErrorsStayInTheControl) {
  switch_on("FrontpageServerExtensions", true);
  switch_on("OutlookWebAccess", true);
  ASSERT_TRUE(click_tab("Methods"));
  ctrl->grid->user_select_row(1);
  clear_log();
  EXPECT_NO_THROW(type(2, "not a number"));
  EXPECT_TRUE(logged_prefix("grid_CellChanged:err:"));
  EXPECT_TRUE(ctrl->mSettingsChanged);
  ctrl->grid->user_escape();
}

// A pending switch row counts before the loaded one.
TEST_F(PresetsTest, PendingSwitchFirst) {
  switch_on("OutlookWebAccess", false);
  EXPECT_FALSE(ctrl->IsOWAEnabled());
  policy::Row on{"OutlookWebAccess", {"", "Outlook Web Access"}};
  ctrl->store()->pending.editedRows.set("Web Applications", policy::OrderedMap<policy::Row>());
  ctrl->store()->pending.editedRows.find("Web Applications")->set(on.key, on);
  EXPECT_TRUE(ctrl->IsOWAEnabled());  // pending: on unless "0"
  on.values[0] = "0";
  ctrl->store()->pending.editedRows.find("Web Applications")->set(on.key, on);
  switch_on("OutlookWebAccess", true);
  EXPECT_FALSE(ctrl->IsOWAEnabled());
  ctrl->store()->siteData.find("Web Applications")->find("FrontpageServerExtensions")->values[0] = "";
  EXPECT_FALSE(ctrl->IsFPSEEnabled());  // loaded: off when empty
}

// The FrontPage ISAPI folder row, written with "/", on Windows 2000 and elsewhere.
TEST_F(PresetsTest, FolderRowOnlyOnWindows2000) {
  select("Web1");
  ASSERT_TRUE(click_tab("Folders"));
  switch_on("FrontpageServerExtensions", true);
  std::string folder = "/srv/Program Files/Common Files/Microsoft Shared/Web Server Extensions/40/isapi";
  ctrl->globals().gGridRows->set(dispatch::Variant("1"),
                                 dispatch::Variant(std::string("7") + NUL + "1" + NUL + folder));
  ctrl->globals().gRowOwners->set(dispatch::Variant("1"), dispatch::Variant("0"));
  ctrl->grid->set_item_count(std::max(ctrl->grid->item_count(), 1));
  for (const auto& [os, shown] : {std::pair{"Windows 2000", 1}, std::pair{"Windows NT 4.0", 0}}) {
    ctrl->globals().gOSName = os;
    ctrl->grid->user_select_row(1);
    clear_log();
    type(2, "0");
    ctrl->grid->user_escape();
    EXPECT_EQ(messages(2200), shown) << os;
  }
}

}  // namespace
}  // namespace sites
