// The policy grid's display: the row store (row number -> INI key and cells
// joined by NUL, and the own/inherited marks), the read and row-format
// events, and the columns of a section's layout.
#include "platform/dispatch/client.h"
#include "policy/text_rules.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

// Keeps the shown section's rows as text under their row numbers and feeds them to the grid on
// request. After a section load, FillRowStore copies the policy store's rows and marks into two
// dictionaries, and ApplyGridLayout builds the matching columns. The grid's read event turns
// stored codes into display text, and its format event styles rows by their mark. SyncRowsToStore
// carries the rows back before the section is updated, so both directions must agree on the
// numbering from 1.
constexpr const char* OWNER_STYLE = "Owner";
constexpr const char* INHERITED_STYLE = "Inherited";
constexpr int VALUE_COLUMN = 3;

// Val: the leading decimal number, 0 for none, rounded to 16 bits.
int16_t val(const std::string& text) { return policy::leading_number_as_int16(text).value_or(0); }

// Item `index` of a list, or error 9 as an array subscript out of range.
const std::string& item_at(const std::vector<std::string>& items, int index) {
  // The index is worked out from stored text and can fall off either end: a drop-down cell holding
  // "0" asks for item -1.
  if (index < 0 || static_cast<size_t>(index) >= items.size())
    dispatch::raise(dispatch::err::SubscriptOutOfRange);
  return items[static_cast<size_t>(index)];
}

}  // namespace

// A row with key "k" and values "a" and "b" becomes k, NUL, a, NUL, b. No value may contain NUL
// itself, or row_of_text would split it into two cells.
std::string row_text(const policy::Row& row) {
  std::string text = row.key;
  for (const std::string& value : row.values) text += NUL + value;
  return text;
}

policy::Row row_of_text(const std::string& text) {
  std::vector<std::string> fields = policy::split(text, NUL);
  policy::Row row;
  row.key = fields.empty() ? std::string() : fields.front();
  // A row with only a key keeps an empty value list. The test also keeps begin() + 1 from running
  // past the end of an empty vector.
  if (fields.size() > 1) row.values.assign(fields.begin() + 1, fields.end());
  return row;
}

std::string ManageSites::StoredRow(int row) {
  dispatch::Variant text = g_.gGridRowKeys->item(std::to_string(row));  // never adds an entry
  return text.is_empty() ? std::string() : dispatch::CStr(text);
}

// A missing mark and an empty one both come back as ""; HasMark tells them apart.
std::string ManageSites::StoredMark(int row) {
  dispatch::Variant mark = g_.gGridRowMarks->item(std::to_string(row));
  return mark.is_empty() ? std::string() : dispatch::CStr(mark);
}

bool ManageSites::HasMark(int row) { return g_.gGridRowMarks->exists(std::to_string(row)); }

// Column 1 shows the mark, and field k goes to column k + 1, so the INI key in field 0 is not
// displayed. Each cell runs in its own step: a bad code is logged and leaves that one cell unset
// while the others are still filled.
void ManageSites::grid_UnboundReadData(int row, ui::RowValues& values) {
  if (!mGridReady) return;
  std::vector<std::string> fields;
  step("grid_UnboundReadData", [&] {
    fields = policy::split(StoredRow(row), NUL);
    values.set_value(1, StoredMark(row));
  });
  for (size_t k = 1; k < fields.size(); ++k) {
    step("grid_UnboundReadData", [&] {
      int col = static_cast<int>(k) + 1;
      // A row may hold more cells than the layout has columns; the extra ones are logged instead
      // of being looked up.
      if (col > grid->columns_count()) dispatch::raise(dispatch::err::SubscriptOutOfRange);
      const ui::GridColumn& column = grid->column(col);
      const std::string& field = fields[k];
      if (column.has_value_list) {
        std::vector<std::string> listed;
        for (const ui::ValueListItem& entry : column.value_list) listed.push_back(entry.value);
        // Stored positions count from 1, so "2" takes the entry at index 1.
        values.set_value(col, item_at(listed, val(field) - 1));
      } else if (column.tag.find("OFF_ON") != std::string::npos) {
        // The choices sit in the tag, parted by NUL. The code is shifted by one: "0" shows the
        // part at index 1 and "1" the part at index 2.
        values.set_value(col, item_at(policy::split(column.tag, NUL), val(field) + 1));
      } else if (column.tag.find("LIST") != std::string::npos) {
        // Here the code is the index itself, so "1" shows the part at index 1.
        values.set_value(col, item_at(policy::split(column.tag, NUL), val(field)));
      } else {
        values.set_value(col, field);
      }
    });
  }
}

void ManageSites::grid_RowFormat(ui::RowBuffer& buffer) {
  step("grid_RowFormat", [&] {
    // A row number without a mark keeps the grid's own formatting.
    if (!HasMark(buffer.row_index)) return;
    bool current = grid->row() == buffer.row_index;
    // The mark "0" means the row is the node's own; any other mark is styled as inherited.
    bool owned = StoredMark(buffer.row_index) == "0";
    buffer.cell_style[VALUE_COLUMN] = owned ? OWNER_STYLE : INHERITED_STYLE;
    if (owned) buffer.row_style = OWNER_STYLE;
    // Editable belongs to the whole column, not to a cell, so only the current row may set it.
    // Otherwise, the last row painted would decide whether the current one can be edited.
    if (current && grid->columns_count() >= VALUE_COLUMN) grid->column(VALUE_COLUMN).editable = owned;
  });
}

void ManageSites::ApplyGridLayout(const policy::GridLayout& layout) {
  // The old columns go first, since the new ones are appended.
  grid->columns_clear();
  grid->Tag = layout.tag;
  for (size_t i = 0; i < std::size(layout.gridSettings); ++i)
    grid->settings["setting" + std::to_string(i + 1)] = std::to_string(layout.gridSettings[i]);
  for (const policy::GridColumn& from : layout.columns) {
    ui::GridColumn& column = grid->columns_add(from.caption, from.codes[0], from.codes[1], from.caption);
    column.type_code = from.codes[0];
    column.visible = from.visible;
    column.auto_size = from.autoSize;
    // Layout widths are in pixels and the grid's in twips: 100 becomes 1500. An auto-sized column
    // gets no width here.
    if (!from.autoSize) column.width = from.width * kTwipsPerPixel;
    column.button = from.button;
    column.tag = from.tag;
    // A drop-down cell stores the position of its entry, from 1.
    for (size_t n = 0; n < from.valueList.size(); ++n)
      column.value_list_add(std::to_string(n + 1), from.valueList[n]);
  }
}

// Both dictionaries are emptied first, so no row of the previous section survives. A row without a
// mark in the store gets "1" and is displayed as inherited.
void ManageSites::FillRowStore() {
  g_.gGridRowKeys->clear();
  g_.gGridRowMarks->clear();
  const policy::GridRows& rows = store_->grid;
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    std::string number = std::to_string(i + 1);
    g_.gGridRowKeys->add(number, row_text(rows.rows[i]));
    g_.gGridRowMarks->add(number, i < rows.marks.size() ? rows.marks[i] : std::string("1"));
  }
  g_.gGridRowCount = static_cast<int16_t>(rows.rows.size());
}

void ManageSites::SyncRowsToStore() {
  policy::GridRows rows;
  // Stops at the first missing number, so the keys must run from 1 without gaps for the whole
  // section to be copied back.
  for (int n = 1; g_.gGridRowKeys->exists(std::to_string(n)); ++n) {
    rows.rows.push_back(row_of_text(StoredRow(n)));
    rows.marks.push_back(StoredMark(n));
  }
  // The finished list replaces the store's rows in one move, so rows no longer in the row store
  // disappear there too.
  store_->grid = std::move(rows);
}

}  // namespace sites
