// The grid's display: cells decoded from the row store (value lists, two-state
// and list columns), nothing read while the store is rebuilt, a missing row
// read without adding it, and the owner and inherited row formats.
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

class GridDisplayTest : public ::testing::Test {
 protected:
  GridDisplayTest() {
    policy::GridLayout layout;
    policy::GridColumn mark;
    mark.caption = "inherite";
    mark.visible = false;
    policy::GridColumn level;
    level.caption = "Level";
    level.valueList = {"Low", "High"};
    policy::GridColumn state;
    state.caption = "State";
    state.tag = std::string("OFF_ON") + NUL + "Off" + NUL + "On";
    policy::GridColumn kind;
    kind.caption = "Kind";
    kind.tag = std::string("LIST") + NUL + "First" + NUL + "Second";
    policy::GridColumn text;
    text.caption = "Text";
    layout.columns = {mark, level, state, kind, text};
    ctrl->ApplyGridLayout(layout);
  }
  void put_row(int n, const std::string& mark, const std::vector<std::string>& fields) {
    policy::Row row{"K" + std::to_string(n), fields};
    ctrl->globals().gGridRowKeys->set(std::to_string(n), row_text(row));
    ctrl->globals().gGridRowMarks->set(std::to_string(n), mark);
  }
  std::vector<std::string> read(int n) {
    ui::RowValues values(5);
    ctrl->grid_UnboundReadData(n, values);
    return values.cells();
  }
  std::shared_ptr<ManageSites> ctrl = std::make_shared<ManageSites>();
};

TEST_F(GridDisplayTest, CellsDecodeByTheirColumn) {
  struct Case {
    std::vector<std::string> fields;
    std::vector<std::string> cells;
  };
  ctrl->mGridReady = true;
  for (const Case& c : {Case{{"1", "0", "1", "a"}, {"0", "1", "Off", "First", "a"}},
                        Case{{"2", "1", "2", "b c"}, {"0", "2", "On", "Second", "b c"}},
                        // Outside its list a cell stays empty; the others still show.
                        Case{{"7", "5", "3", ""}, {"0", "", "", "", ""}},
                        Case{{"2abc", "1x", "2.4", "7"}, {"0", "2", "On", "Second", "7"}}}) {
    put_row(1, "0", c.fields);
    EXPECT_EQ(read(1), c.cells);
  }
}

TEST_F(GridDisplayTest, NothingIsReadWhileTheStoreIsRebuilt) {
  put_row(1, "0", {"1", "0", "1", "a"});
  EXPECT_EQ(read(1), std::vector<std::string>(5, ""));
}

TEST_F(GridDisplayTest, AMissingRowReadsEmptyAndIsNotAdded) {
  ctrl->mGridReady = true;
  put_row(1, "0", {"1", "0", "1", "a"});
  EXPECT_EQ(read(99), std::vector<std::string>(5, ""));
  EXPECT_EQ(ctrl->globals().gGridRowKeys->count(), 1u);
  EXPECT_EQ(ctrl->globals().gGridRowMarks->count(), 1u);
}

// Mark -> row style, column-3 style, and column 3 editable on the current row.
TEST_F(GridDisplayTest, OwnedAndInheritedRowsLookDifferent) {
  put_row(1, "0", {"1", "0", "1", "a"});
  put_row(2, "1", {"1", "0", "1", "b"});
  put_row(3, "0", {"1", "0", "1", "c"});
  ctrl->globals().gGridRowMarks->remove("3");
  ctrl->grid->set_item_count(3);
  struct Case {
    int row;
    std::string rowStyle;
    std::map<int, std::string> cellStyles;
    bool editableBefore;
    bool editable;
  };
  for (const Case& c : {Case{1, "Owner", {{3, "Owner"}}, false, true},
                        Case{2, "", {{3, "Inherited"}}, true, false}, Case{3, "", {}, false, false}}) {
    SCOPED_TRACE(c.row);
    ctrl->grid->column(3).editable = c.editableBefore;
    ctrl->grid->set_row(c.row);
    ui::RowBuffer buffer;
    buffer.row_index = c.row;
    ctrl->grid_RowFormat(buffer);
    EXPECT_EQ(buffer.row_style, c.rowStyle);
    EXPECT_EQ(buffer.cell_style, c.cellStyles);
    EXPECT_EQ(ctrl->grid->column(3).editable, c.editable);
  }
  // Formatting a row that is not the current one leaves column 3 alone.
  ctrl->grid->set_row(1);
  ctrl->grid->column(3).editable = true;
  ui::RowBuffer other;
  other.row_index = 2;
  ctrl->grid_RowFormat(other);
  EXPECT_TRUE(ctrl->grid->column(3).editable);
}

}  // namespace
}  // namespace sites
