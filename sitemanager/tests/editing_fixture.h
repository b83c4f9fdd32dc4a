// The ground of the editing tests: a loaded control, and the person's moves
// on it (select a node, click a tab, find and select a row, type in a cell)
// with the tool states and messages they leave.
#pragma once
#include <string>

#include "platform/profile.h"
#include "sitemanager/row_text.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites::testing {

class EditingTest : public SitesTest {
 public:
  void SetUp() override {
    SitesTest::SetUp();
    if (HasFatalFailure()) return;
    ctrl = started_control();
  }

  void select(const std::string& key) {
    host->tree().select(key);
    ctrl->ProcessTreeEvent(0, node_of(key));
  }
  // The person's click on the tab of a section.
  bool click_tab(const std::string& section) {
    for (int i = 1; i <= ctrl->tabSectionTabs->tabs_count(); ++i)
      if (ctrl->tabSectionTabs->tab(i).key == section) return ctrl->tabSectionTabs->user_click(i);
    ADD_FAILURE() << "no tab " << section;
    return false;
  }
  int rows() { return static_cast<int>(ctrl->globals().gGridRows->count()); }
  std::string row(int n) { return ctrl->StoredRow(n); }
  std::string mark(int n) { return ctrl->StoredMark(n); }
  // The store row whose field k (k = column - 1) is `value`; 0 when none is.
  int row_with(const std::string& value, size_t k = 2) {
    for (int n = 1; n <= rows(); ++n)
      if (row_field(row(n), k) == value) return n;
    return 0;
  }
  bool tool_enabled(const char* id) {
    const console::ToolState* tool = host->find_tool(id);
    return tool != nullptr && tool->enabled;
  }
  // The person types `text` into column `col` of the current row.
  void type(int col, const std::string& text) {
    ctrl->grid->set_col(col);
    ctrl->grid->column(col).editable = true;
    ctrl->grid->user_type(text);
  }
  int messages(int number) {
    int count = 0;
    for (const auto& line : debug_lines()) count += line == english(number) ? 1 : 0;
    return count;
  }
  std::string all_sections_ini() { return policy_text("AllSections.ini"); }

  std::shared_ptr<ManageSites> ctrl;
};

}  // namespace sites::testing
