// The grid's event order for edits, new rows, refused and dropped commits, and row reads.
#include "platform/ui/grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A grid over a small row store that records every event it raises.
struct Recorder {
  ui::Grid grid;
  // Row n of the grid is store[n - 1]. The first text feeds the check box column, the second the
  // Name column.
  std::vector<std::vector<std::string>> store{{"1", "alpha"}, {"0", "beta"}, {"1", "gamma"}};
  std::vector<std::string> log;
  // Copied into ValidateRow's cancel argument; true refuses the commit.
  bool cancel_validate = false;
  // Clears the pending flag inside ValidateRow, before cancel is set, so both flags can act in the
  // same call.
  bool drop_in_validate = false;
  // Makes UnboundAddNew discard the row and return before the store grows.
  bool cancel_add_in_addnew = false;
  bool commit_in_cell_changed = false;
  bool commit_edit_handler = false;  // CommitEdit set; it commits unless hold_commit
  bool hold_commit = false;

  // The handlers capture this, so a Recorder has to stay where it was built: a copy's handlers
  // would still write to the first one's log and store.
  Recorder() {
    grid.columns_add("On", 3, 0, "Enabled").type_code = 3;
    grid.columns_add("Name", 0, 0, "Name");
    grid.AllowAddNew = true;
    auto& e = grid.events;
    // Grid rows and columns count from 1 and the store from 0, hence row - 1.
    e.UnboundReadData = [this](int row, ui::RowValues& v) {
      log.push_back("ReadData " + std::to_string(row));
      v.set_value(1, store[row - 1][0]);
      v.set_value(2, store[row - 1][1]);
    };
    // Replaces the whole store row, so v has to carry the untouched column as well: ticking column
    // 1 of row 1 still logs "alpha" from column 2.
    e.UnboundUpdate = [this](int row, const ui::RowValues& v) {
      log.push_back("UnboundUpdate " + std::to_string(row) + " " + v.value(2));
      store[row - 1] = {v.value(1), v.value(2)};
    };
    e.UnboundAddNew = [this](const ui::RowValues& v) {
      log.push_back("UnboundAddNew " + v.value(2));
      if (cancel_add_in_addnew) {
        grid.CancelAddNew();
        return;
      }
      store.push_back({v.value(1), v.value(2)});
    };
    e.ValidateRow = [this](bool& cancel) {
      log.push_back("ValidateRow");
      if (drop_in_validate) grid.set_pending(false);
      cancel = cancel_validate;
    };
    e.AfterUpdate = [this] { log.push_back("AfterUpdate"); };
    e.CellChanged = [this](int col) {
      log.push_back("CellChanged " + std::to_string(col));
      // On the add-new line an immediate Update would commit the row after its first changed cell,
      // so that line is left to the later commit. For an ordinary row the commit's events land
      // between CellChanged and AfterColEdit, as the user_toggle case expects.
      if (commit_in_cell_changed && grid.row() != ui::Grid::kNewRow) grid.Update();
    };
    e.AfterColEdit = [this](int col) { log.push_back("AfterColEdit " + std::to_string(col)); };
    e.SelectionChange = [this] { log.push_back("SelectionChange"); };
    e.RowChangeHint = [this](int, int) { log.push_back("RowChangeHint"); };
    e.AddNewEscaped = [this] { log.push_back("AddNewEscaped"); };
    grid.on_edit_end = [this] { log.push_back("EditEnd"); };
    // The grid is told its row count and doesn't ask the store. Later additions aren't reported
    // here, yet item_count() is expected to reach 4, so the grid counts a committed new row
    // itself.
    grid.set_item_count(3);
  }
  // Kept out of the constructor because merely having a CommitEdit handler changes the flow: the
  // grid then leaves the commit to the handler, and an edit the handler doesn't commit stays open.
  void handle_commit_edit() {
    commit_edit_handler = true;
    grid.events.CommitEdit = [this] {
      log.push_back("CommitEdit");
      if (!hold_commit) grid.Update();
    };
  }
  // Events other than row reads, which depend on drawing.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    for (const auto& l : log)
      if (l.rfind("ReadData", 0) != 0) out.push_back(l);
    return out;
  }
};

// One script for the grid. setup adjusts the Recorder first and may be null; actions then see just
// the grid, and the remaining fields are what must hold afterwards.
struct EditCase {
  const char* name;
  std::function<void(Recorder&)> setup;
  std::function<void(ui::Grid&)> actions;
  std::vector<std::string> events;
  // The grid's own count, checked apart from the store because the two are kept separately.
  int item_count;
  std::vector<std::string> names;  // column 2 of the store afterwards
};

TEST(GridEditOrder, EventsInTheirOrder) {
  const std::vector<EditCase> cases = {
      {"edit committed with Enter",
       nullptr,
       [](ui::Grid& g) {
         // Moving by user action raises the row events before any edit starts, so they lead the
         // expected list.
         g.user_select_row(2);
         g.set_col(2);
         g.user_type("BETA");
         g.user_enter();
       },
       {"RowChangeHint", "SelectionChange", "CellChanged 2", "AfterColEdit 2", "ValidateRow",
        "UnboundUpdate 2 BETA", "AfterUpdate", "EditEnd"},
       3,
       {"alpha", "BETA", "gamma"}},
      {"edit committed by moving to another row",
       nullptr,
       [](ui::Grid& g) {
         // No row is selected first: row 1 is current from the start, which is why the update
         // names row 1.
         g.set_col(2);
         g.user_type("first");
         // The open edit is committed in full, through EditEnd, before the move to row 3 is
         // announced. Code handling RowChangeHint can therefore rely on the old row being stored.
         g.user_select_row(3);
       },
       {"CellChanged 2", "AfterColEdit 2", "ValidateRow", "UnboundUpdate 1 first", "AfterUpdate", "EditEnd",
        "RowChangeHint", "SelectionChange"},
       3,
       {"first", "beta", "gamma"}},
      {"add-new row committed with Enter",
       nullptr,
       [](ui::Grid& g) {
         // AddNew called by code raises neither RowChangeHint nor SelectionChange; compare the
         // next case, where the user selects the line.
         g.AddNew();
         g.set_col(2);
         g.user_type("delta");
         g.user_enter();
       },
       {"CellChanged 2", "AfterColEdit 2", "ValidateRow", "UnboundAddNew delta", "AfterUpdate", "EditEnd"},
       4,
       {"alpha", "beta", "gamma", "delta"}},
      {"add-new row committed by a row change",
       nullptr,
       [](ui::Grid& g) {
         g.user_select_row(ui::Grid::kNewRow);
         g.set_col(2);
         g.user_type("delta");
         // Leaving the add-new line commits it like Enter does. The second pair of row events
         // belongs to this move, after the new row has been stored.
         g.user_select_row(1);
       },
       {"RowChangeHint", "SelectionChange", "CellChanged 2", "AfterColEdit 2", "ValidateRow",
        "UnboundAddNew delta", "AfterUpdate", "EditEnd", "RowChangeHint", "SelectionChange"},
       4,
       {"alpha", "beta", "gamma", "delta"}},
      {"add-new row dropped with Esc",
       nullptr,
       [](ui::Grid& g) {
         g.AddNew();
         g.set_col(2);
         g.EditCell();
         EXPECT_TRUE(g.cell_editing());
         g.user_type("delta");
         EXPECT_FALSE(g.cell_editing());  // the cell opened for typing was typed into
         g.user_escape();
         // After Esc nothing is left to commit, so Enter must not raise ValidateRow or
         // UnboundAddNew.
         g.user_enter();
       },
       {"CellChanged 2", "AfterColEdit 2", "AddNewEscaped"},
       3,
       {"alpha", "beta", "gamma"}},
      {"untouched add-new row commits nothing",
       nullptr,
       [](ui::Grid& g) {
         // An add-new line nobody typed into has nothing pending: Enter passes silently, and the
         // move to row 2 raises just the row events.
         g.AddNew();
         g.user_enter();
         g.user_select_row(2);
       },
       {"RowChangeHint", "SelectionChange"},
       3,
       {"alpha", "beta", "gamma"}},
      {"cancelled ValidateRow keeps the edit open",
       [](Recorder& r) { r.cancel_validate = true; },
       [](ui::Grid& g) {
         g.set_col(2);
         g.user_type("x");
         // First ValidateRow, refused. The typed text stays in the cell and out of the store.
         g.user_enter();
         // Moving away tries the commit again, which gives the second ValidateRow. As it is
         // refused too, no row events follow.
         g.user_select_row(2);  // refused: the edit is still open
         EXPECT_EQ(g.row(), 1);
         EXPECT_TRUE(g.pending());
         EXPECT_EQ(g.value(2), "x");
       },
       {"CellChanged 2", "AfterColEdit 2", "ValidateRow", "ValidateRow"},
       3,
       {"alpha", "beta", "gamma"}},
      {"ValidateRow clearing the pending flag drops the edit",
       [](Recorder& r) { r.drop_in_validate = true; },
       [](ui::Grid& g) {
         g.set_col(2);
         g.user_type("x");
         g.user_enter();
         // Clearing the flag ends the edit without cancel being set. UnboundUpdate, AfterUpdate
         // and EditEnd are all absent from the expected list.
         EXPECT_FALSE(g.editing());
         EXPECT_EQ(g.value(2), "alpha");  // redrawn from the row store
       },
       {"CellChanged 2", "AfterColEdit 2", "ValidateRow"},
       3,
       {"alpha", "beta", "gamma"}},
      {"UnboundAddNew discarding the row adds nothing",
       [](Recorder& r) { r.cancel_add_in_addnew = true; },
       [](ui::Grid& g) {
         g.AddNew();
         g.set_col(2);
         g.user_type("dup");
         // CancelAddNew inside UnboundAddNew suppresses AfterUpdate, but EditEnd still comes,
         // unlike a drop made in ValidateRow.
         g.user_enter();
       },
       {"CellChanged 2", "AfterColEdit 2", "ValidateRow", "UnboundAddNew dup", "EditEnd"},
       3,
       {"alpha", "beta", "gamma"}},
      {"a cell change that commits at once",
       [](Recorder& r) { r.commit_in_cell_changed = true; },
       [](ui::Grid& g) { g.user_toggle(1); },
       {"CellChanged 1", "ValidateRow", "UnboundUpdate 1 alpha", "AfterUpdate", "EditEnd", "AfterColEdit 1"},
       3,
       {"alpha", "beta", "gamma"}},
      {"CommitEdit handler commits the edit ended with Enter",
       [](Recorder& r) { r.handle_commit_edit(); },
       [](ui::Grid& g) {
         g.set_col(2);
         g.user_type("x");
         // Enter raises CommitEdit, and the handler's call to Update produces ValidateRow and the
         // rest. The grid doesn't commit a second time afterwards.
         g.user_enter();
       },
       {"CellChanged 2", "AfterColEdit 2", "CommitEdit", "ValidateRow", "UnboundUpdate 1 x", "AfterUpdate",
        "EditEnd"},
       3,
       {"x", "beta", "gamma"}},
      {"CommitEdit handler that holds the edit keeps the row",
       [](Recorder& r) {
         r.handle_commit_edit();
         // The handler reads the flag through this when it runs, so setting it after installing
         // the handler works.
         r.hold_commit = true;
       },
       [](ui::Grid& g) {
         g.set_col(2);
         g.user_type("x");
         // The move raises CommitEdit, the handler does nothing, and the still pending edit holds
         // the grid on row 1.
         g.user_select_row(2);
         EXPECT_EQ(g.row(), 1);
         EXPECT_TRUE(g.pending());
         // Update from code goes straight to ValidateRow, so CommitEdit appears once in the list,
         // from the attempted move.
         g.Update();  // code commits directly
       },
       {"CellChanged 2", "AfterColEdit 2", "CommitEdit", "ValidateRow", "UnboundUpdate 1 x", "AfterUpdate",
        "EditEnd"},
       3,
       {"x", "beta", "gamma"}},
      {"CommitEdit is raised for an open edit whose pending flag was cleared",
       [](Recorder& r) {
         r.handle_commit_edit();
         r.cancel_validate = true;
         // With both flags set, ValidateRow clears pending and also cancels: the edit stays open
         // with nothing pending.
         r.drop_in_validate = true;
       },
       [](ui::Grid& g) {
         g.set_col(2);
         g.user_type("x");
         g.user_enter();
         EXPECT_TRUE(g.editing());
         EXPECT_EQ(g.value(2), "alpha");  // the refused text is gone at once
         // Rendered rows and cells count from 0, so this is row 1, column 2.
         EXPECT_EQ(g.render()[0].cells[1], "alpha");
         // The edit is still open, so CommitEdit comes again, but its Update finds nothing pending
         // and stops before ValidateRow.
         g.user_enter();
       },
       {"CellChanged 2", "AfterColEdit 2", "CommitEdit", "ValidateRow", "CommitEdit"},
       3,
       {"alpha", "beta", "gamma"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Recorder for each case keeps the store, log and flags of one script out of the next.
    Recorder r;
    // Calling an empty std::function would throw, so a null setup is skipped.
    if (c.setup) c.setup(r);
    c.actions(r.grid);
    EXPECT_EQ(r.events(), c.events);
    EXPECT_EQ(r.grid.item_count(), c.item_count);
    std::vector<std::string> names;
    for (const auto& row : r.store) names.push_back(row[1]);
    EXPECT_EQ(names, c.names);
  }
}

TEST(GridRows, ReadDataOnlyForEntryRows) {
  Recorder r;
  r.grid.set_row(7);  // no such row: the current row stays
  EXPECT_EQ(r.grid.row(), 1);
  // Drops whatever was logged during setup, so the next check sees the reads of this one render.
  r.log.clear();
  auto rows = r.grid.render();
  EXPECT_EQ(r.log, (std::vector<std::string>{"ReadData 1", "ReadData 2", "ReadData 3"}));
  ASSERT_EQ(rows.size(), 4u);  // three entries and the add-new line
  EXPECT_EQ(rows[3].row, ui::Grid::kNewRow);
  EXPECT_EQ(rows[3].cells, (std::vector<std::string>{"", ""}));
  // The store still holds three rows; reads follow the grid's count, not the store.
  r.grid.set_item_count(1);
  r.log.clear();
  r.grid.render();
  EXPECT_EQ(r.log, (std::vector<std::string>{"ReadData 1"}));
}

TEST(GridRows, CheckBoxValueListAndRowFormat) {
  Recorder r;
  r.grid.column(2).value_list_add("beta", "Second");
  std::vector<int> formatted;
  r.grid.events.RowFormat = [&](ui::RowBuffer& b) {
    formatted.push_back(b.row_index);
    if (b.row_index == 2) {
      b.row_style = "Owner";
      // cell_style is keyed by the column number from 1, while cells is indexed from 0: column 2
      // is cell_style[2] but cells[1].
      b.cell_style[2] = "Inherited";
    }
  };
  auto rows = r.grid.render();
  EXPECT_EQ(formatted, (std::vector<int>{1, 2, 3, 4}));  // the add-new line is the row after the last
  // The value list changes what is drawn: the stored text "beta" shows as "Second".
  EXPECT_EQ(rows[1].cells[1], "Second");
  EXPECT_EQ(rows[1].row_style, "Owner");
  EXPECT_EQ(rows[1].cell_style.at(2), "Inherited");
  EXPECT_TRUE(rows[0].current);

  r.grid.user_toggle(1);  // "1" is ticked: a click unticks
  EXPECT_EQ(r.grid.value(1), "0");
  r.grid.user_toggle(1);
  // Ticking writes "-1", not the "1" first read from the store. Code testing a box must accept
  // both, as cell_checked does.
  EXPECT_EQ(r.grid.value(1), "-1");
  EXPECT_TRUE(ui::cell_checked("-1"));
  EXPECT_TRUE(ui::cell_checked("1"));
  EXPECT_FALSE(ui::cell_checked(""));
  EXPECT_FALSE(ui::cell_checked("0"));

  r.grid.user_type("");  // an empty box is unticked unless the control stores it as on
  EXPECT_FALSE(r.grid.checked(1));
  r.grid.EmptyCheckTicked = true;
  EXPECT_TRUE(r.grid.checked(1));
  r.grid.user_toggle(1);  // drawn ticked, so a click unticks
  EXPECT_EQ(r.grid.value(1), "0");
}

TEST(GridRows, ReadOnlyColumnAndDisabledGridIgnoreTyping) {
  Recorder r;
  r.grid.column(2).editable = false;
  r.grid.set_col(2);
  r.grid.user_type("x");
  // Made editable again so that Enabled alone can stop the second typing.
  r.grid.column(2).editable = true;
  r.grid.Enabled = false;
  r.grid.user_type("y");
  EXPECT_TRUE(r.events().empty());
  EXPECT_FALSE(r.grid.pending());
}

TEST(GridRows, HitTestAndDelete) {
  Recorder r;
  // Each band is probed one unit below its top edge. With three entries the fourth band is the
  // add-new line, and 0 means no row: the header, below the last line, or left of the grid.
  struct Hit {
    float x, y;
    int row;
  } hits[] = {{10, 10, 0},
              {10, ui::Grid::kHeaderHeight + 1, 1},
              {10, ui::Grid::kHeaderHeight + 2 * ui::Grid::kRowHeight + 1, 3},
              {10, ui::Grid::kHeaderHeight + 3 * ui::Grid::kRowHeight + 1, ui::Grid::kNewRow},
              {10, ui::Grid::kHeaderHeight + 4 * ui::Grid::kRowHeight + 1, 0},
              {-1, 400, 0}};
  for (const auto& h : hits) EXPECT_EQ(r.grid.HitTest(h.x, h.y), h.row) << h.y;
  auto rect = r.grid.cell_rect(ui::Grid::kNewRow, 2);
  EXPECT_EQ(rect.left, 1200);
  EXPECT_EQ(rect.top, ui::Grid::kHeaderHeight + 3 * ui::Grid::kRowHeight);

  r.grid.set_row(3);
  EXPECT_TRUE(r.grid.Delete());
  EXPECT_EQ(r.grid.item_count(), 2);
  // Row 3 was the last, so after its deletion the current row falls back to the new last row, 2.
  EXPECT_EQ(r.grid.row(), 2);
  r.grid.AllowDelete = false;
  EXPECT_FALSE(r.grid.Delete());
  r.grid.AllowDelete = true;
  r.grid.AddNew();
  EXPECT_FALSE(r.grid.Delete());  // the add-new line is no entry
}

TEST(GridRows, ButtonAndRightClick) {
  Recorder r;
  std::vector<std::string> seen;
  r.grid.events.ColButtonClick = [&](int col) { seen.push_back("button " + std::to_string(col)); };
  r.grid.events.RightClickPopup = [&](int button, int, float x, float y) {
    seen.push_back("popup " + std::to_string(button) + " " + std::to_string(int(x)) + "," +
                   std::to_string(int(y)));
  };
  // Must leave seen empty; the single "button 2" expected below comes from the second call.
  r.grid.user_button(2);  // no button on this column
  r.grid.column(2).button = true;
  r.grid.user_button(2);
  r.grid.user_right_click(30, 400);
  EXPECT_EQ(seen, (std::vector<std::string>{"button 2", "popup 2 30,400"}));
  EXPECT_EQ(r.grid.col(), 2);
}

}  // namespace
