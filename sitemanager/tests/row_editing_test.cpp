// Editing rows in the grid: new rows accepted or dropped, edited rows
// re-keyed through the catalogue or not, check boxes, row validation,
// deleting rows, and the grid events around them (selection, add mode, the
// folder button, a refused row and a tab click).
#include "policy/load_policy.h"
#include "policy/policy_file_io.h"
#include "sitemanager/tests/editing_fixture.h"

namespace sites {
namespace {

class RowEditingTest : public testing::EditingTest {
 public:
  // Adds a row through the tool and the person's typing, ended with Enter.
  void add_row(const std::string& value) {
    ctrl->AddNewItem();
    type(ctrl->mKeyColumn, value);
    ctrl->grid->user_enter();
  }
  size_t pending(const std::string& section) {
    const auto* added = ctrl->store()->pending.additions.find(section);
    return added == nullptr ? 0 : added->size();
  }
};

// value typed -> (row stored?, add mode afterwards); the store, the pending
// additions and the Apply tool follow the row.
TEST_F(RowEditingTest, NewRowsAcceptedOrDropped) {
  std::filesystem::create_directories(wwwroot() / "added");
  struct Case {
    const char* name;
    const char* node;
    const char* section;
    std::string value;
    bool picking;
    bool stored;
    bool addModeAfter;
  };
  const std::vector<Case> cases = {
      {"accepted", "allwebs", "Keywords", "  EVILWORD ", false, true, false},
      {"empty", "allwebs", "Keywords", "   ", false, false, false},
      {"duplicate in other case", "allwebs", "Keywords", "<script", false, false, false},
      {"missing folder", "Web1", "Folders", (wwwroot() / "missing").string(), false, false, false},
      {"existing folder", "Web1", "Folders", (wwwroot() / "added").string(), false, true, false},
      {"while a folder is picked", "allwebs", "Keywords", "PICKED", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.node);
    ASSERT_TRUE(click_tab(c.section));
    ctrl->mSettingsChanged = false;
    ctrl->EnableTool(TOOL_APPLY, false);
    int before = rows();
    size_t pendingBefore = pending(c.section);
    ctrl->AddNewItem();
    std::string key = ctrl->mNewRowKey;
    type(ctrl->mKeyColumn, c.value);
    ctrl->mPickingFolder = c.picking;
    if (c.picking) {
      ctrl->grid->Update();  // the grid commits on its own while the dialog is open
    } else {
      ctrl->grid->user_enter();
    }
    ctrl->mPickingFolder = false;
    EXPECT_EQ(rows(), before + (c.stored ? 1 : 0));
    EXPECT_EQ(pending(c.section), pendingBefore + (c.stored ? 1 : 0));
    EXPECT_EQ(tool_enabled(TOOL_APPLY), c.stored);
    EXPECT_EQ(ctrl->mSettingsChanged, c.stored);
    EXPECT_EQ(ctrl->mAddMode, c.addModeAfter);
    if (c.stored) {
      std::string text = row(rows());
      EXPECT_EQ(row_field(text, 2), policy::trim_blanks(c.value));
      EXPECT_EQ(mark(rows()), "0");
      if (std::string(c.section) == "Folders") {
        EXPECT_EQ(row_field(text, 0), key);
      }
    } else if (ctrl->mRowRefused) {
      // A refused folder row stays open in the grid for a better path.
      EXPECT_TRUE(ctrl->grid->editing());
      ctrl->mRowRefused = false;
    } else if (!c.picking) {
      EXPECT_TRUE(ctrl->StoredMark(before + 1).empty());
    }
    if (c.picking) ctrl->ExitAddMode();
    ctrl->grid->user_escape();
  }
  EXPECT_EQ(messages(2170), 1);
}

// A new entry the catalogue cannot take (no space is left, as the seam has
// it): the row is dropped and the message names the catalogue and the cause.
TEST_F(RowEditingTest, NewEntryTheCatalogueCannotTakeSaysWhy) {
  select("allwebs");
  ASSERT_TRUE(click_tab("Keywords"));
  const int before = rows();
  const std::filesystem::path catalogue = ctrl->store()->allSectionsIni;
  policy::testing::fail_writes_to(catalogue);
  dispatch::attempt([&] { add_row("NOROOMWORD"); });
  policy::testing::fail_writes_to({});
  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(logged(testing::english(2119) + catalogue.string() + " (" + testing::english(2122) + ")"));
}

// Edits of existing rows on the global Keywords: the key they are stored
// under and the change recorded.
TEST_F(RowEditingTest, EditedRowsKeepOrChangeTheirKey) {
  std::filesystem::path catalogue = policies() / "AllSections.ini";
  ASSERT_TRUE(click_tab("Keywords"));
  // A value the catalogue knows but no row of the policy uses.
  ASSERT_TRUE(platform::profile_write(catalogue, "All_keywords", "90", "CATALOGUED"));
  ctrl->store()->allSectionsData.find("keywords")->insert("CATALOGUED", "90,CATALOGUED");
  int r = row_with("<IFRAME");
  ASSERT_GT(r, 0);
  std::string oldKey = row_field(row(r), 0);
  std::string before = all_sections_ini();

  ctrl->grid->user_select_row(r);
  type(3, "CATALOGUED");
  ctrl->grid->user_enter();
  EXPECT_EQ(row_field(row(r), 0), "90");
  const policy::Modification* change = ctrl->store()->pending.modifications.find("Keywords")->find("90");
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->oldKey, oldKey);
  EXPECT_EQ(change->oldValue, "<IFRAME");
  EXPECT_EQ(change->newValue, "CATALOGUED");
  EXPECT_EQ(all_sections_ini(), before);

  std::string next = platform::profile_read(catalogue, "nextkeys", "keywords", "");
  type(3, "BRANDNEW");
  ctrl->grid->user_enter();
  EXPECT_EQ(row_field(row(r), 0), next);
  EXPECT_EQ(platform::profile_read(catalogue, "All_keywords", next, ""), "BRANDNEW");
  EXPECT_EQ(platform::profile_read(catalogue, "nextkeys", "keywords", ""),
            std::to_string(std::stoi(next) + 1));

  // A state-only edit keeps the key and records no value change.
  int other = row_with("JAVASCRIPT:");
  ASSERT_GT(other, 0);
  std::string otherKey = row_field(row(other), 0);
  ctrl->grid->user_select_row(other);
  type(2, "0");
  ctrl->grid->user_enter();
  EXPECT_EQ(row_field(row(other), 0), otherKey);
  EXPECT_EQ(row_field(row(other), 1), "0");
  EXPECT_EQ(ctrl->store()->pending.modifications.find("Keywords")->find(otherKey), nullptr);
  EXPECT_NE(ctrl->store()->pending.editedRows.find("Keywords")->find(otherKey), nullptr);
}

TEST_F(RowEditingTest, SectionsThatKeepTheKeyAndCheckBoxes) {
  for (const char* section : {"Variables", "Errors"}) {
    ASSERT_TRUE(click_tab(section));
    ASSERT_GT(rows(), 0) << section;
    std::string text = row(1);
    std::vector<std::string> cells = policy::split(text, NUL);
    ui::RowValues values(cells.size());
    values.set_value(1, mark(1));
    for (size_t k = 1; k < cells.size(); ++k) values.set_value(static_cast<int>(k) + 1, cells[k]);
    values.set_value(3, "changed value");
    ctrl->grid_UnboundUpdate(1, values);
    EXPECT_EQ(row_field(row(1), 0), cells[0]) << section;
    EXPECT_EQ(row_field(row(1), 2), "changed value") << section;
    EXPECT_EQ(ctrl->store()->pending.modifications.find(section), nullptr) << section;
  }
  ASSERT_TRUE(click_tab("Keywords"));
  struct Case {
    const char* cell;
    const char* stored;
  } cases[] = {{"0", "0"}, {"", "1"}, {"-1", "1"}, {"1", "1"}, {"False", "0"}, {"True", "1"}};
  for (const Case& c : cases) {
    std::vector<std::string> cells = policy::split(row(1), NUL);
    ui::RowValues values(cells.size());
    for (size_t k = 1; k < cells.size(); ++k) values.set_value(static_cast<int>(k) + 1, cells[k]);
    values.set_value(2, c.cell);
    values.set_value(4, c.cell);  // the URL check box
    ctrl->grid_UnboundUpdate(1, values);
    EXPECT_EQ(row_field(row(1), 1), c.stored) << "\"" << c.cell << "\"";
    EXPECT_EQ(row_field(row(1), 3), c.stored) << "\"" << c.cell << "\"";
  }
  // A row number the store does not hold is ignored.
  int count = rows();
  ctrl->grid_UnboundUpdate(count + 5, ui::RowValues(4));
  EXPECT_EQ(rows(), count);
}

TEST_F(RowEditingTest, ShellcodeSwitchedOffAndOnKeepsItsBytes) {
  std::string before = platform::profile_read(policies() / "web0.ini", "Shellcode", "URL", "");
  ASSERT_NE(before.find(",128,"), std::string::npos);
  ASSERT_TRUE(click_tab("Shellcode"));
  int r = row_with("URL", 0);
  ASSERT_GT(r, 0);
  ctrl->grid->user_select_row(r);
  ctrl->grid->user_toggle(2);
  ctrl->grid->user_enter();
  ctrl->grid->user_toggle(2);
  ctrl->grid->user_enter();
  ctrl->ApplyChangesAndRefreshFilter(false);
  EXPECT_EQ(platform::profile_read(policies() / "web0.ini", "Shellcode", "URL", ""), before);
}

TEST_F(RowEditingTest, ValidateRowTable) {
  std::filesystem::create_directories(wwwroot() / "kept");
  ASSERT_TRUE(click_tab("Keywords"));
  int iframe = row_with("<IFRAME");
  int script = row_with("<SCRIPT");
  ASSERT_GT(iframe, 0);
  ASSERT_GT(script, 0);
  struct Case {
    const char* name;
    int row;  // -1: the add-new row
    std::string value;
    bool cancel;
  };
  const std::vector<Case> cases = {
      {"unchanged value", iframe, "<IFRAME", false},
      {"new value", iframe, "NEWVALUE", false},
      {"empty value", iframe, "  ", true},
      {"value of another row", iframe, "<script", true},
      {"a new row", ui::Grid::kNewRow, "<SCRIPT", false},
  };
  for (const Case& c : cases) {
    ctrl->grid->user_escape();
    ctrl->grid->set_row(c.row);
    ctrl->grid->set_value(3, c.value);
    bool cancel = false;
    ctrl->grid_ValidateRow(cancel);
    EXPECT_EQ(cancel, c.cancel) << c.name;
    EXPECT_EQ(ctrl->grid->pending(), !c.cancel) << c.name;
  }
  ctrl->grid->user_escape();
  select("Web1");
  ASSERT_TRUE(click_tab("Folders"));
  ctrl->AddNewItem();
  for (const auto& [path, cancel] :
       {std::pair{(wwwroot() / "gone").string(), true}, std::pair{(wwwroot() / "kept").string(), false}}) {
    ctrl->mRowRefused = false;
    ctrl->grid->set_value(3, path);
    bool refused = false;
    ctrl->grid_ValidateRow(refused);
    EXPECT_EQ(refused, cancel) << path;
    EXPECT_EQ(ctrl->mRowRefused, cancel) << path;
    EXPECT_EQ(ctrl->grid->pending(), !cancel) << path;
  }
  EXPECT_FALSE(ctrl->mAddMode);
  EXPECT_EQ(messages(2170), 1);
}

TEST_F(RowEditingTest, DeleteItem) {
  ASSERT_TRUE(click_tab("Keywords"));
  int count = rows();
  ASSERT_GE(count, 5);
  std::vector<std::string> before;
  for (int n = 1; n <= count; ++n) before.push_back(row(n));
  std::string key = row_field(before[1], 0);
  ctrl->mSettingsChanged = false;
  ctrl->grid->user_select_row(2);
  ctrl->DeleteItem();
  ASSERT_EQ(rows(), count - 1);
  for (int n = 2; n < count; ++n) EXPECT_EQ(row(n), before[n]) << n;
  EXPECT_EQ(row(1), before[0]);
  EXPECT_EQ(ctrl->globals().gRowOwners->count(), static_cast<size_t>(count - 1));
  EXPECT_EQ(ctrl->grid->item_count(), count - 1);
  const auto* deleted = ctrl->store()->pending.deletions.find("Keywords");
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->size(), 1u);
  EXPECT_EQ(*deleted->find(key), row_field(before[1], 2));
  EXPECT_TRUE(ctrl->mSettingsChanged);
  EXPECT_TRUE(tool_enabled(TOOL_APPLY));
}

// An inherited row, no row at all, the add-new row and an empty grid: nothing changes.
TEST_F(RowEditingTest, DeleteItemWithoutAnOwnRowChangesNothing) {
  select("Web1");
  ASSERT_TRUE(click_tab("Keywords"));
  ASSERT_EQ(mark(1), "1");
  auto unchanged = [&](const char* name) {
    int count = rows();
    ctrl->mSettingsChanged = false;
    ctrl->DeleteItem();
    EXPECT_EQ(rows(), count) << name;
    EXPECT_TRUE(ctrl->store()->pending.deletions.empty()) << name;
    EXPECT_FALSE(ctrl->mSettingsChanged) << name;
    EXPECT_FALSE(ctrl->globals().gGridRows->exists(dispatch::Variant("-1"))) << name;
    EXPECT_FALSE(ctrl->globals().gGridRows->exists(dispatch::Variant("0"))) << name;
  };
  ctrl->grid->user_select_row(1);
  unchanged("inherited row");
  ctrl->grid->AddNew();
  unchanged("add-new row");
  ctrl->grid->user_escape();
  ctrl->globals().gGridRows->clear();
  ctrl->globals().gRowOwners->clear();
  ctrl->grid->set_item_count(0);
  unchanged("empty grid");
}

TEST_F(RowEditingTest, SelectionAndAddModeEvents) {
  select("Web1");
  ASSERT_TRUE(click_tab("Keywords"));
  add_row("OWNWORD");
  int own = row_with("OWNWORD");
  ASSERT_GT(own, 0);
  ctrl->grid->user_select_row(1);
  EXPECT_FALSE(tool_enabled(TOOL_DELETE));
  ctrl->grid->user_select_row(own);
  EXPECT_TRUE(tool_enabled(TOOL_DELETE));
  EXPECT_TRUE(tool_enabled(TOOL_ADD));

  // A change in add mode leaves Apply to the add event.
  ctrl->ApplyChangesAndRefreshFilter(false);
  ASSERT_FALSE(ctrl->mSettingsChanged);
  ctrl->AddNewItem();
  type(3, "TYPED");
  EXPECT_FALSE(ctrl->mSettingsChanged);
  EXPECT_FALSE(tool_enabled(TOOL_APPLY));

  // A tab click with the add-new row open ends add mode.
  ctrl->grid->user_escape();
  ctrl->AddNewItem();
  int count = rows();
  ASSERT_TRUE(click_tab("Methods"));
  EXPECT_FALSE(ctrl->mAddMode);
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Methods");
  EXPECT_NE(row_with("TYPED"), count + 1);
}

TEST_F(RowEditingTest, FolderButton) {
  std::filesystem::create_directories(wwwroot() / "picked");
  select("Web1");
  ASSERT_TRUE(click_tab("Folders"));
  ASSERT_TRUE(ctrl->grid->column(3).button);
  int count = rows();
  // Cancel keeps the cell as it was.
  ctrl->AddNewItem();
  type(3, "/typed/before");
  presenter.reply({"cancel", ""});
  ctrl->grid->user_button(3);
  EXPECT_EQ(ctrl->grid->value(3), "/typed/before");
  EXPECT_FALSE(ctrl->mPickingFolder);
  EXPECT_EQ(rows(), count);
  ctrl->grid->user_escape();
  ctrl->ExitAddMode();

  ctrl->AddNewItem();
  std::string key = ctrl->mNewRowKey;
  presenter.reply({"set", "dirList=" + (wwwroot() / "picked").string()});
  presenter.reply({"ok", ""});
  ctrl->grid->user_button(3);
  ASSERT_EQ(rows(), count + 1);
  EXPECT_EQ(row_field(row(count + 1), 2), (wwwroot() / "picked").string());
  EXPECT_EQ(*ctrl->store()->pending.additions.find("Folders")->find(key), (wwwroot() / "picked").string());
  EXPECT_FALSE(ctrl->mAddMode);
}

// A refused folder row holds the tab switch until the row edit ends.
TEST_F(RowEditingTest, TabSwitchAfterARefusedRow) {
  select("Web1");
  ASSERT_TRUE(click_tab("Folders"));
  ctrl->AddNewItem();
  type(3, (wwwroot() / "nowhere").string());
  ASSERT_TRUE(click_tab("Keywords"));
  EXPECT_EQ(messages(2170), 1);
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Folders");
  EXPECT_EQ(ctrl->tabSectionTabs->selected_tab(), ctrl->GetTabIndex("keywords"));
  EXPECT_FALSE(ctrl->mAddMode);
  ctrl->grid->user_enter();
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Keywords");
  EXPECT_FALSE(ctrl->mRowRefused);

  // Any other refused row keeps the shown tab selected.
  int r = row_with("<IFRAME");
  ASSERT_GT(r, 0);
  ctrl->grid->user_select_row(r);
  type(3, "");
  ASSERT_TRUE(click_tab("Methods"));
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Keywords");
  EXPECT_EQ(ctrl->tabSectionTabs->selected_tab(), ctrl->GetTabIndex("keywords"));
}

// Fixed-key sections show their key in column 3: no row makes it editable.
TEST_F(RowEditingTest, StaticValueColumnsStayReadOnly) {
  for (const auto& [section, editable] : {std::pair{"Buffers", false}, std::pair{"Shellcode", false},
                                          std::pair{"Protect", false}, std::pair{"Keywords", true}}) {
    ASSERT_TRUE(click_tab(section));
    ctrl->grid->user_select_row(1);
    ASSERT_EQ(mark(1), "0") << section;
    ctrl->grid->render();
    EXPECT_EQ(ctrl->grid->column(3).editable, editable) << section;
  }
}

}  // namespace
}  // namespace sites
