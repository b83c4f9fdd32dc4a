// The unbound grid: columns, a current row with an edit buffer, an add-new row, and the
// data and edit events in the one order the controls rely on. The grid keeps no rows.
//
// One edit of a cell by the person (`type_text`): CellChanged(col), then AfterColEdit(col).
// A commit (Enter, leaving the row, `Update()`): ValidateRow(cancel) -> a cancel keeps the edit
// open (holding the row's stored values again when the handler also cleared the pending-edit
// flag); a handler that cleared the pending-edit flag drops the edit; otherwise UnboundUpdate
// (an entry row) or UnboundAddNew (the add-new row), then AfterUpdate, then the end-of-edit hook.
// When the person ends an open row edit (Enter, leaving the row) and CommitEdit is set, the
// model raises CommitEdit instead of committing: the handler commits (`Update()`) or not.
// Rows are asked for through UnboundReadData for 1..ItemCount only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/widget.h"

namespace ui {

// A check-box cell holds "-1" (ticked) or "0" after a click; any text but "", "0" and
// "False" reads as ticked.
bool cell_checked(const std::string& text);

struct ValueListItem {
  std::string value;
  std::string text;
};

struct GridColumn {
  std::string caption;
  int kind1 = 0;  // cell kind of Add(caption, kind1, kind2, key)
  int kind2 = 0;
  std::string key;
  std::string tag;    // descriptor text the controls read ("OFF_ON", "LIST", "folders")
  int type_code = 0;  // 3 = check box
  bool visible = true;
  int width = 1200;  // twips
  bool auto_size = false;
  bool fixed_width = false;
  bool button = false;   // the cells show a button raising ColButtonClick
  bool editable = true;  // editable on the current row (RowFormat may change it)
  bool has_value_list = false;
  std::vector<ValueListItem> value_list;
  void value_list_add(std::string value, std::string text) {
    has_value_list = true;
    value_list.push_back({std::move(value), std::move(text)});
  }
  // The text a value-list column shows for a stored value; the value itself otherwise.
  std::string display(const std::string& value) const;
};

// Cell access of the row events, by 1-based column number.
class RowValues {
 public:
  explicit RowValues(size_t count = 0) : cells_(count) {}
  size_t count() const { return cells_.size(); }
  // Reading a column outside 1..count gives "".
  std::string value(int col) const;
  void set_value(int col, std::string text);  // ignored outside 1..count
  const std::vector<std::string>& cells() const { return cells_; }

 private:
  std::vector<std::string> cells_;
};

// What RowFormat sees and sets for one drawn row.
struct RowBuffer {
  int row_index = 0;
  std::string row_style;
  std::map<int, std::string> cell_style;  // column -> style name
};

struct FormatStyle {
  std::string name;
  long fore_color = 0;
};

struct GridEvents {
  std::function<void(int row, RowValues&)> UnboundReadData;
  std::function<void(int row, const RowValues&)> UnboundUpdate;
  std::function<void(const RowValues&)> UnboundAddNew;
  std::function<void(bool& cancel)> ValidateRow;
  std::function<void()> AfterUpdate;
  std::function<void(int col)> CellChanged;
  std::function<void(int col)> AfterColEdit;
  std::function<void(RowBuffer&)> RowFormat;
  std::function<void()> SelectionChange;
  std::function<void(int last_row, int last_col)> RowChangeHint;
  std::function<void(int button, int shift, float x, float y)> RightClickPopup;
  std::function<void(int col)> ColButtonClick;
  std::function<void()> AddNewEscaped;  // the person dropped the add-new row's edit (Esc)
  std::function<void()> CommitEdit;
};

// One drawn row, as a front-end shows it.
struct GridRowView {
  int row = 0;  // 1..ItemCount, or -1 for the add-new row
  std::vector<std::string> cells;
  std::string row_style;
  std::map<int, std::string> cell_style;
  bool current = false;
  bool editing = false;
};

class Grid : public Widget {
 public:
  Grid();
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  static constexpr int kNewRow = -1;
  static constexpr int kRowHeight = 255;     // twips
  static constexpr int kHeaderHeight = 300;  // twips

  GridEvents events;
  std::function<void()> on_edit_end;  // the host's end-of-edit hook (tool lists)

  std::string Tag;
  bool AllowDelete = true;
  bool AllowAddNew = true;  // the add-new line is shown
  bool Enabled = true;
  bool Visible = true;
  // An empty check-box cell is drawn and toggled as ticked, for controls that store it so.
  bool EmptyCheckTicked = false;
  bool checked(int col) const;
  ui::Font column_header_font;  // ColumnHeaderFont; the cell font is the widget's `font`
  int Left = 0, Top = 0, Width = 6000, Height = 3000;  // twips
  // The grid-wide settings the controls set; kept and shown, not interpreted.
  std::map<std::string, std::string> settings;

  // Columns.
  void columns_clear();
  GridColumn& columns_add(std::string caption, int kind1, int kind2, std::string key);
  int columns_count() const { return static_cast<int>(columns_.size()); }
  GridColumn& column(int i);  // 1-based; throws std::out_of_range
  const std::vector<GridColumn>& columns() const { return columns_; }

  FormatStyle& format_styles_add(std::string name);
  const FormatStyle* format_style(const std::string& name) const;
  const std::vector<FormatStyle>& format_styles() const { return styles_; }

  // Rows.
  int item_count() const { return item_count_; }
  void set_item_count(int n);  // the current row is kept within the new count
  int row() const { return row_; }
  void set_row(int row);  // by code: commits a pending edit of the row left, raises no selection event
  int col() const { return col_; }
  void set_col(int col);
  std::string value(int col) const;           // of the current row, the edit buffer first
  void set_value(int col, std::string text);  // by code: marks the row as pending
  bool pending() const { return pending_; }
  void set_pending(bool pending) { pending_ = pending; }
  bool editing() const { return edit_.has_value(); }

  // Methods.
  void SetFocus() { focused_ = true; }
  bool focused() const { return focused_; }
  void AddNew();        // moves to the add-new row with an empty edit buffer
  void Update();        // commits the pending edit (or closes the new row)
  void CancelAddNew();  // drops the add-new row's edit
  void Refetch();       // forget the edit buffer; the rows are read again when drawn
  void EditCell() { cell_editing_ = true; }
  // EditCell was called and the person has not yet finished that cell: a front-end opens
  // the current cell's editor, with the keyboard in it.
  bool cell_editing() const { return cell_editing_; }
  bool Delete();  // deletes the current entry row: false when not allowed or none
  // The row under a point (twips, relative to the grid): 1..ItemCount, -1 for the add-new
  // row, 0 for nothing.
  int HitTest(float x, float y) const;
  struct Rect {
    int left, top, width, height;
  };
  Rect cell_rect(int row, int col) const;
  void Refresh() { ++revision_; }
  int revision() const { return revision_; }

  // The person's actions.
  void user_select_row(int row);            // click or arrow: commits the row left, SelectionChange
  void user_type(const std::string& text);  // a finished cell edit in the current column
  void user_toggle(int col);                // a click on a check box
  void user_enter();
  void user_escape();
  void user_button(int col);  // ColButtonClick when the column has a button
  void user_right_click(float x, float y, int shift = 0);

  // The rows as drawn now: ReadData and RowFormat for every entry row, then the add-new row.
  std::vector<GridRowView> render();

 private:
  void commit();
  // The person ends the row edit: CommitEdit when set, else the commit.
  void end_edit_by_user();
  void drop_edit();
  RowValues read_row(int row);
  void open_edit();
  void move_to(int row, bool by_user);

  std::vector<GridColumn> columns_;
  std::vector<FormatStyle> styles_;
  int item_count_ = 0;
  int row_ = 0;  // 0 = none yet
  int col_ = 1;
  std::optional<RowValues> edit_;  // the current row's edit buffer
  bool pending_ = false;
  bool committing_ = false;
  bool add_cancelled_ = false;  // CancelAddNew called from UnboundAddNew
  bool focused_ = false;
  bool cell_editing_ = false;
  int revision_ = 0;
};

}  // namespace ui
