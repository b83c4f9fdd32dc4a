// The unbound grid: current row, edit buffer and the order of its events.
#include "platform/ui/grid.h"

#include <stdexcept>

namespace ui {

Grid::Grid() : Widget("GridEX") {
  font_member("ColumnHeaderFont", column_header_font);
  field("Tag", Tag);
  field("Enabled", Enabled);
  field("AllowDelete", AllowDelete);
  field("Visible", Visible);
  field("Left", Left);
  field("Top", Top);
  field("Width", Width);
  field("Height", Height);
}

bool cell_checked(const std::string& text) { return !text.empty() && text != "0" && text != "False"; }

std::string GridColumn::display(const std::string& value) const {
  if (!has_value_list) return value;
  for (const auto& item : value_list)
    if (item.value == value) return item.text;
  return value;
}

std::string RowValues::value(int col) const {
  // Testing col < 1 first keeps a negative column from turning into a huge size_t in the second
  // comparison.
  if (col < 1 || static_cast<size_t>(col) > cells_.size()) return "";
  return cells_[col - 1];
}

void RowValues::set_value(int col, std::string text) {
  if (col < 1 || static_cast<size_t>(col) > cells_.size()) return;
  cells_[col - 1] = std::move(text);
}

void Grid::columns_clear() {
  columns_.clear();
  // The edit buffer has one cell per column, so it can't outlive the columns it was sized for.
  edit_.reset();
  pending_ = false;
  col_ = 1;
}

GridColumn& Grid::columns_add(std::string caption, int kind1, int kind2, std::string key) {
  GridColumn c;
  c.caption = std::move(caption);
  c.kind1 = kind1;
  c.kind2 = kind2;
  c.key = std::move(key);
  columns_.push_back(std::move(c));
  // An open buffer is replaced by an empty one of the new width, losing what it held. The returned
  // reference is good only until the next add, which may move the vector.
  if (edit_) edit_ = RowValues(columns_.size());
  return columns_.back();
}

GridColumn& Grid::column(int i) {
  if (i < 1 || i > columns_count()) throw std::out_of_range("grid column " + std::to_string(i));
  return columns_[i - 1];
}

FormatStyle& Grid::format_styles_add(std::string style) {
  for (auto& s : styles_)
    if (s.name == style) return s;
  styles_.push_back({std::move(style), 0});
  return styles_.back();
}

const FormatStyle* Grid::format_style(const std::string& style) const {
  for (const auto& s : styles_)
    if (s.name == style) return &s;
  return nullptr;
}

// With row 5 current, a count of 3 moves to row 3 and drops the edit without committing it; a
// count of 0 leaves no current row. The add-new row (-1) is never above the count and stays
// current. No selection event is raised.
void Grid::set_item_count(int n) {
  if (n < 0) n = 0;
  item_count_ = n;
  if (row_ > n) {
    edit_.reset();
    pending_ = false;
    row_ = n;
  }
  if (row_ == 0 && n > 0) row_ = 1;
  ++revision_;
}

RowValues Grid::read_row(int row) {
  RowValues values(columns_.size());
  // Row 0, the add-new row and a missing handler all give blank cells without asking for data.
  if (row >= 1 && row <= item_count_ && events.UnboundReadData) events.UnboundReadData(row, values);
  return values;
}

void Grid::open_edit() {
  if (!edit_) edit_ = row_ == kNewRow ? RowValues(columns_.size()) : read_row(row_);
}

void Grid::drop_edit() {
  edit_.reset();
  pending_ = false;
  cell_editing_ = false;
  ++revision_;
}

std::string Grid::value(int col) const {
  if (edit_) return edit_->value(col);
  // Without an open edit, each call asks UnboundReadData for the whole row again; the cast is
  // needed because read_row is not const.
  return const_cast<Grid*>(this)->read_row(row_).value(col);
}

void Grid::set_value(int col, std::string text) {
  if (row_ == 0) return;
  // The first write loads the whole stored row into the buffer, so a commit carries the untouched
  // columns along with the changed one.
  open_edit();
  edit_->set_value(col, std::move(text));
  pending_ = true;
}

void Grid::move_to(int row, bool by_user) {
  if (row == row_) return;
  bool valid = (row >= 1 && row <= item_count_) || (row == kNewRow && AllowAddNew);
  if (!valid) return;
  // Leaving a row commits its edit; a refused commit keeps the person on the row.
  if (edit_ && pending_) {
    by_user ? end_edit_by_user() : commit();
    // Still pending means that validation refused, the CommitEdit handler did not commit, or a
    // commit is already running; the row then stays current.
    if (edit_ && pending_) return;
  }
  // What remains here is a buffer with nothing to save, such as the blank one commit() opens on
  // the add-new row.
  if (edit_) drop_edit();
  int last_row = row_, last_col = col_;
  row_ = row;
  if (row_ == kNewRow) open_edit();
  if (by_user) {
    if (events.RowChangeHint) events.RowChangeHint(last_row, last_col);
    if (events.SelectionChange) events.SelectionChange();
  }
}

void Grid::set_row(int row) { move_to(row, false); }

void Grid::set_col(int col) {
  if (col >= 1 && col <= columns_count()) col_ = col;
}

void Grid::AddNew() {
  if (row_ != kNewRow) move_to(kNewRow, false);
  open_edit();
}

void Grid::Update() { commit(); }

void Grid::commit() {
  // committing_ stops a handler that calls Update() or changes the row during a commit from
  // starting a second one inside it.
  if (committing_ || !edit_ || !pending_) return;
  committing_ = true;
  add_cancelled_ = false;
  bool cancel = false;
  if (events.ValidateRow) events.ValidateRow(cancel);
  if (cancel) {  // the edit stays open
    // A refusal that also cleared the pending flag keeps nothing of what it refused: the row
    // shows (and a later edit starts from) what the grid holds.
    if (!pending_) edit_ = row_ == kNewRow ? RowValues(columns_.size()) : read_row(row_);
    committing_ = false;
    return;
  }
  // This path stores nothing and raises neither AfterUpdate nor on_edit_end.
  if (!pending_) {  // the handler dropped the edit
    drop_edit();
    committing_ = false;
    return;
  }
  // A copy, because a handler may call CancelAddNew(), which destroys edit_ while the handler
  // still reads the values.
  RowValues values = *edit_;
  bool was_new = row_ == kNewRow;
  if (was_new) {
    if (events.UnboundAddNew) events.UnboundAddNew(values);
  } else if (events.UnboundUpdate) {
    events.UnboundUpdate(row_, values);
  }
  // Adding to 3 rows makes the count 4, but it stays 3 when UnboundAddNew called CancelAddNew().
  // AfterUpdate is then skipped too, while on_edit_end still runs.
  bool stored = !(was_new && add_cancelled_);
  if (was_new && stored) ++item_count_;
  drop_edit();
  if (was_new) open_edit();  // a fresh add-new line
  // Lowered before the last two callbacks, so they can edit and commit again.
  committing_ = false;
  if (stored && events.AfterUpdate) events.AfterUpdate();
  if (on_edit_end) on_edit_end();
}

void Grid::end_edit_by_user() {
  // An open buffer is enough to raise CommitEdit, even with nothing pending.
  if (edit_ && events.CommitEdit) {
    events.CommitEdit();
  } else {
    commit();
  }
}

void Grid::user_enter() { end_edit_by_user(); }

void Grid::CancelAddNew() {
  if (row_ != kNewRow) return;
  // During a commit the drop alone would not tell commit() that the add was refused; this flag
  // does.
  if (committing_) add_cancelled_ = true;
  drop_edit();
}

void Grid::Refetch() { ++revision_; }

bool Grid::Delete() {
  if (!AllowDelete || row_ < 1 || row_ > item_count_) return false;
  drop_edit();
  --item_count_;
  // The row number stays, so the following row moves up under it. Deleting row 5 of 5 makes row 4
  // current, and deleting the only row gives 0. No event is raised.
  if (row_ > item_count_) row_ = item_count_;
  return true;
}

int Grid::HitTest(float x, float y) const {
  if (x < 0 || y < kHeaderHeight || x >= Width || y >= Height) return 0;
  // With 3 entries, y = 300 gives index 0 and so row 1, y = 555 gives row 2, and y = 1065 gives
  // index 3, the add-new line.
  int index = static_cast<int>((y - kHeaderHeight) / kRowHeight);
  if (index < item_count_) return index + 1;
  if (index == item_count_ && AllowAddNew) return kNewRow;
  return 0;
}

Grid::Rect Grid::cell_rect(int row, int col) const {
  Rect r{0, 0, 0, kRowHeight};
  for (int i = 1; i < col && i <= columns_count(); ++i)
    if (columns_[i - 1].visible) r.left += columns_[i - 1].width;
  if (col >= 1 && col <= columns_count()) r.width = columns_[col - 1].width;
  // The add-new row sits just below the entries. Tops agree with HitTest: row 2 starts at 300 +
  // 255 = 555.
  int position = row == kNewRow ? item_count_ : row - 1;
  r.top = kHeaderHeight + position * kRowHeight;
  return r;
}

void Grid::user_select_row(int row) { move_to(row, true); }

void Grid::user_type(const std::string& text) {
  if (!Enabled || row_ == 0 || col_ < 1 || col_ > columns_count()) return;
  if (!columns_[col_ - 1].editable) return;
  // Kept aside because a CellChanged handler may move col_, and AfterColEdit must name the same
  // column.
  int col = col_;
  // Cleared before the events, so a handler that calls EditCell() keeps its request.
  cell_editing_ = false;
  set_value(col, text);
  if (events.CellChanged) events.CellChanged(col);
  if (events.AfterColEdit) events.AfterColEdit(col);
}

bool Grid::checked(int col) const {
  const std::string text = value(col);
  return text.empty() ? EmptyCheckTicked : cell_checked(text);
}

void Grid::user_toggle(int col) {
  if (col < 1 || col > columns_count()) return;
  // user_type writes to the current column, so the toggled one must become current first.
  col_ = col;
  user_type(checked(col) ? "0" : "-1");
}

void Grid::user_escape() {
  if (row_ == kNewRow) {
    CancelAddNew();
    // The person stays on the add-new row, which needs a blank buffer again after the drop.
    open_edit();
    if (events.AddNewEscaped) events.AddNewEscaped();
  } else if (edit_) {
    drop_edit();
  }
}

void Grid::user_button(int col) {
  if (col < 1 || col > columns_count() || !columns_[col - 1].button || row_ == 0) return;
  col_ = col;
  if (events.ColButtonClick) events.ColButtonClick(col);
}

void Grid::user_right_click(float x, float y, int shift) {
  if (events.RightClickPopup) events.RightClickPopup(2, shift, x, y);
}

std::vector<GridRowView> Grid::render() {
  std::vector<GridRowView> rows;
  auto draw = [&](int row, int index, const RowValues& values) {
    GridRowView view;
    view.row = row;
    for (int c = 1; c <= columns_count(); ++c) view.cells.push_back(columns_[c - 1].display(values.value(c)));
    // A new buffer for each row, so styles set for one row do not carry over to the next.
    RowBuffer buffer;
    buffer.row_index = index;
    if (events.RowFormat) events.RowFormat(buffer);
    view.row_style = buffer.row_style;
    view.cell_style = buffer.cell_style;
    view.current = row == row_;
    view.editing = view.current && edit_.has_value() && pending_;
    rows.push_back(std::move(view));
  };
  // An edit the control dropped (no longer pending) is not drawn, even while its handler still runs.
  for (int r = 1; r <= item_count_; ++r) draw(r, r, r == row_ && edit_ && pending_ ? *edit_ : read_row(r));
  // The add-new line is formatted with index item_count_ + 1, though its view carries row -1.
  if (AllowAddNew)
    draw(kNewRow, item_count_ + 1, row_ == kNewRow && edit_ ? *edit_ : RowValues(columns_.size()));
  return rows;
}

}  // namespace ui
