// Editing policy rows in the grid: edited and new rows into the row store and
// the pending changes, row validation, add mode, the INI key of a row, and
// the selection, cell-change, folder-button and commit events.
#include <filesystem>

#include "common/resources.h"
#include "common/system_api.h"
#include "platform/dispatch/raise.h"
#include "policy/catalog.h"
#include "policy/record_changes.h"
#include "policy/text_rules.h"
#include "policy/typed_values.h"
#include "policy/web_sites.h"
#include "sitemanager/manage_sites.h"
#include "sitemanager/row_text.h"

namespace sites {
namespace {

constexpr int STR_SIZE_REFUSED = 2171;
constexpr int STR_FLAG_REFUSED = 2172;
constexpr int STR_LIST_ENTRY_REFUSED = 2173;
constexpr int STR_TEXT_TOO_LONG = 2174;
constexpr int STR_TEXT_UNREADABLE = 2175;
constexpr int STR_ENTRY_LOCKED = 2118;
constexpr int STR_ENTRY_UNWRITABLE = 2119;

bool folder_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

// A check box is stored as "1" unless it holds "0" (or "False"); an empty
// box counts as ticked, as the model draws it.
std::string check_box_value(const std::string& cell) {
  return cell == "0" || policy::equal_ignoring_case(cell, "False") ? "0" : "1";
}

// The message that names why a typed value is refused.
int refusal_message(policy::ValueFault fault) {
  switch (fault) {
    case policy::ValueFault::size:
      return STR_SIZE_REFUSED;
    case policy::ValueFault::flag:
      return STR_FLAG_REFUSED;
    case policy::ValueFault::listEntry:
      return STR_LIST_ENTRY_REFUSED;
    case policy::ValueFault::tooLong:
      return STR_TEXT_TOO_LONG;
    default:
      return STR_TEXT_UNREADABLE;
  }
}

// The sections whose rows keep their key when their value changes.
bool keeps_key(const std::string& lowerSection) {
  return lowerSection == "variables" || lowerSection == "folders" || lowerSection == "errors";
}

}  // namespace

void ManageSites::register_editing_members() {
  grid->events.UnboundUpdate = [this](int row, const ui::RowValues& values) {
    grid_UnboundUpdate(row, values);
  };
  grid->events.UnboundAddNew = [this](const ui::RowValues& values) { grid_UnboundAddNew(values); };
  grid->events.ValidateRow = [this](bool& cancel) { grid_ValidateRow(cancel); };
  grid->events.SelectionChange = [this] { grid_SelectionChange(); };
  grid->events.CellChanged = [this](int col) { grid_CellChanged(col); };
  grid->events.AfterColEdit = [this](int) { grid_AfterEditWebApp(); };
  grid->events.ColButtonClick = [this](int col) { grid_ColButtonClick(col); };
  grid->events.CommitEdit = [this] { grid_CommitEdit(); };
  // Esc on the row being added drops it: Add and the row's tools come back.
  grid->events.AddNewEscaped = [this] {
    if (mAddMode) step("grid_AddNewEscaped", [&] { forget_new_row(); });
  };
  // A tab click first ends the row edit; the shown section's handler follows.
  tabSectionTabs->Click = [this] { section_tab_clicked(); };
  // A static value column stays read-only on every row, owned or not.
  grid->events.RowFormat = [this, display = grid->events.RowFormat](ui::RowBuffer& buffer) {
    if (display) display(buffer);
    step("grid_RowFormat", [&] {
      if (grid->columns_count() >= 3 && value_column_static()) grid->column(3).editable = false;
    });
  };
}

bool ManageSites::value_column_static() {
  if (staticSection_ != g_.gCurrentSection || !mTemplateDoc) {
    staticSection_ = g_.gCurrentSection;
    valueColumnStatic_ = false;
    if (!mTemplateDoc) return false;
    int col = 1;  // the mark's column comes first
    for (pugi::xml_node field :
         policy::find_section(*mTemplateDoc, staticSection_).child("fields").children()) {
      if (!field.child("displaywidth")) continue;
      if (++col == 3) {
        valueColumnStatic_ = policy::text_of(field, "displaytype") == "static";
        break;
      }
    }
  }
  return valueColumnStatic_;
}

// The row text of the grid's cells under `key`: check boxes as "1" or "0",
// and the value column as it was checked and keyed, without outer blanks.
static std::string row_text_of(ui::Grid& grid, const std::string& key, const ui::RowValues& values,
                               int valueColumn) {
  std::string text = key;
  for (int col = 2; col <= static_cast<int>(values.count()); ++col) {
    std::string cell = values.value(col);
    if (col == valueColumn) cell = policy::trim_blanks(cell);
    if (col <= grid.columns_count() && grid.column(col).type_code == 3) cell = check_box_value(cell);
    text += NUL + cell;
  }
  return text;
}

void ManageSites::grid_UnboundUpdate(int row, const ui::RowValues& values) {
  step("grid_UnboundUpdate", [&] {
    if (!mGridReady) return;
    // A row the store does not hold has no key to update.
    if (!g_.gGridRows->exists(dispatch::Variant(std::to_string(row)))) return;
    std::string oldText = StoredRow(row);
    std::string oldKey = row_field(oldText, 0);
    std::string oldValue = row_field(oldText, 2);
    std::string newValue = policy::trim_blanks(values.value(3));
    std::string section = shown_section();
    bool rekeyed = false;
    std::string key = oldKey;
    if (!keeps_key(policy::lower_case(section)) && newValue != oldValue) {
      key = GetIniKey(true, oldKey, newValue);
      rekeyed = true;
    }
    std::string text = row_text_of(*grid, key, values, 3);
    g_.gGridRows->set(dispatch::Variant(std::to_string(row)), dispatch::Variant(text));
    policy::config::AddAttributes(*store_, key, row_of_text(text));
    if (rekeyed) {
      policy::config::UpdateChanges(*store_, section, policy::config::ChangeOp::modify, oldKey, "",
                                    policy::Modification{oldKey, key, oldValue, newValue});
    }
  });
}

void ManageSites::grid_UnboundAddNew(const ui::RowValues& values) {
  step("grid_UnboundAddNew", [&] {
    int newRow = row_store_count() + 1;
    std::string value = policy::trim_blanks(values.value(mKeyColumn));
    if (mPickingFolder) return;
    std::string section = shown_section();
    bool folders = policy::lower_case(section) == "folders";
    // A row that AddNewItem did not start has no reserved key.
    auto discard = [&] {
      grid->CancelAddNew();
      forget_new_row();
      grid->Refetch();
    };
    if (mNewRowKey.empty() || value.empty() || RowValueExists(mKeyColumn, value) ||
        (folders && !folder_exists(value))) {
      discard();
      return;
    }
    std::string key = mNewRowKey;
    if (!folders) {
      // A row the catalogue cannot key is dropped, not stored without a key.
      dispatch::DispatchError e = dispatch::attempt([&] { key = GetIniKey(false, mNewRowKey, value); });
      if (e) {
        discard();
        dispatch::raise(e);
      }
    }
    std::string text = row_text_of(*grid, key, values, mKeyColumn);
    g_.gGridRows->set(dispatch::Variant(std::to_string(newRow)), dispatch::Variant(text));
    g_.gGridRowCount = static_cast<int16_t>(row_store_count());
    mNewRowKey.clear();
    policy::config::AddAttributes(*store_, key, row_of_text(text));
    policy::config::UpdateChanges(*store_, section, policy::config::ChangeOp::add, key, value);
    ExitAddMode();
    EnableTool(TOOL_APPLY, true);
    mSettingsChanged = true;
  });
}

void ManageSites::grid_ValidateRow(bool& cancel) {
  step("grid_ValidateRow", [&] {
    int p = grid->row();
    if (grid->Tag.rfind("folders", 0) == 0) {
      if (!folder_exists(grid->value(3))) {
        common::ShowMessage(g_, common::GetResourceString(g_, 2170));
        mRowRefused = true;
        grid->set_pending(false);
        ExitAddMode();
        cancel = true;
        return;
      }
      cancel = RefuseTypedValues(p);
      return;
    }
    std::string newValue = policy::trim_blanks(grid->value(3));
    std::string oldText = p >= 1 ? StoredRow(p) : std::string();
    if (oldText.empty()) {
      cancel = false;
    } else if (newValue.empty() || (row_field(oldText, 2) != newValue && RowValueExists(3, newValue))) {
      grid->set_pending(false);
      cancel = true;
      return;
    }
    cancel = RefuseTypedValues(p);
  });
  rowCancelled_ = cancel;
  if (cancel && changedBeforeRowEdit_) {
    mSettingsChanged = *changedBeforeRowEdit_;
    EnableTool(TOOL_APPLY, mSettingsChanged);
  }
  changedBeforeRowEdit_.reset();
}

// A value the filter would read otherwise than typed is refused at the row,
// with a message, before it reaches the row store or the pending changes:
// the edit is dropped (a new row with its reserved key and mark).
bool ManageSites::RefuseTypedValues(int row) {
  if (!mTemplateDoc) return false;
  std::vector<std::string> cells;
  for (int col = 2; col <= grid->columns_count(); ++col)
    cells.push_back(col == 3 ? policy::trim_blanks(grid->value(col)) : grid->value(col));
  std::vector<std::string> before;
  if (std::string stored = row >= 1 ? StoredRow(row) : std::string(); !stored.empty()) {
    before = policy::split(stored, NUL);
    before.erase(before.begin());  // the INI key is no cell
  }
  policy::RowFault fault =
      policy::check_typed_row(policy::find_section(*mTemplateDoc, shown_section()), cells, before);
  if (fault.fault == policy::ValueFault::none) return false;
  log("grid_ValidateRow:refused:col=" + std::to_string(fault.cell + 2));
  // Dropped before the message: while it is read, the row shows what it holds.
  grid->set_pending(false);
  if (mAddMode) forget_new_row();
  common::ShowMessage(g_, common::GetResourceString(g_, refusal_message(fault.fault)));
  return true;
}

void ManageSites::grid_SelectionChange() {
  if (mAddMode) return;
  step("grid_SelectionChange", [&] {
    if (StoredMark(grid->row()) == "1") {
      EnableTool(TOOL_DELETE, false);
    } else {
      EnableForAddAndDelete(g_.gCurrentSection);
    }
  });
}

void ManageSites::grid_CellChanged(int col) {
  if (mAddMode) return;
  // An error here must not reach the grid: in a hosted control it ends the console.
  step("grid_CellChanged", [&] {
    if (!changedBeforeRowEdit_) changedBeforeRowEdit_ = mSettingsChanged;
    EnableTool(TOOL_APPLY, true);
    mSettingsChanged = true;
    const std::string& section = g_.gCurrentSection;
    bool presetSection =
        section == "Methods" || section == "Buffers" || section == "Folders" || section == "Shellcode";
    if (col != 2 || !presetSection) return;
    int16_t state = dispatch::CInt(dispatch::Variant(grid->value(2)));
    if (IsFPSEEnabled() && CheckFPSEPreset(state))
      common::ShowMessage(g_, common::GetResourceString(g_, 2200));
    if (IsOWAEnabled() && CheckOWAPreset(state)) common::ShowMessage(g_, common::GetResourceString(g_, 2201));
  });
}

void ManageSites::grid_AfterEditWebApp() {
  step("grid_AfterEditWebApp", [&] {
    if (grid->col() == 2) return;
    if (IsOWAEnabled() && CheckOWABuffers()) common::ShowMessage(g_, common::GetResourceString(g_, 2201));
  });
}

void ManageSites::grid_ColButtonClick(int col) {
  step("grid_ColButtonClick", [&] {
    if (grid->column(col).tag.find("folders") == std::string::npos) return;
    std::string path;
    mPickingFolder = true;
    dispatch::DispatchError e = dispatch::attempt(
        [&] { path = policy::config::GNF(*store_, grid->value(3), common::GetResourceString(g_, 1910)); });
    mPickingFolder = false;
    if (e) dispatch::raise(e);
    if (path.empty()) return;
    grid->set_value(3, path);
    grid->Update();
  });
}

void ManageSites::grid_CommitEdit() {
  step("grid_CommitEdit", [&] {
    if (grid->pending() && !mPickingFolder) grid->Update();
    if (tabSectionTabs->selected_tab() != g_.gCurrentTab && mRowRefused) {
      mRowRefused = false;
      tabSectionTabs_Click();
    }
  });
}

bool ManageSites::end_row_edit() {
  rowCancelled_ = false;
  if (grid->pending() && !mPickingFolder) grid->Update();
  if (rowCancelled_) return false;
  if (mAddMode) {
    // The add-new row was not stored: it must not outlive its section.
    grid->CancelAddNew();
    forget_new_row();
  }
  return true;
}

void ManageSites::forget_new_row() {
  dispatch::Variant mark(std::to_string(row_store_count() + 1));
  if (g_.gRowOwners->exists(mark)) g_.gRowOwners->remove(mark);
  mNewRowKey.clear();
  ExitAddMode();
}

void ManageSites::section_tab_clicked() {
  const int asked = tabSectionTabs->selected_tab();
  if (asked == g_.gCurrentTab) return tabSectionTabs_Click();
  // While the row edit ends (a refusal's message may be open meanwhile) the
  // tabs mark the section whose rows are shown.
  tabSectionTabs->set_selected_tab(g_.gCurrentTab);
  bool ended = false;
  step("tabSectionTabs_Click", [&] { ended = end_row_edit(); });
  // A refused folder row runs the click once it is committed; any other
  // refused row keeps the shown tab.
  if (!ended && !mRowRefused) return;
  tabSectionTabs->set_selected_tab(asked);
  if (ended) tabSectionTabs_Click();
}

void ManageSites::EnterAddMode() {
  mAddMode = true;
  dispatch::attempt([&] {
    EnableTool(TOOL_ADD, false);
    EnableTool(TOOL_DELETE, false);
  });
}

void ManageSites::ExitAddMode() {
  mAddMode = false;
  EnableForAddAndDelete(g_.gCurrentSection);
}

dispatch::Variant ManageSites::RemoveAttributes(const std::string& iniKey) {
  step("RemoveAttributes", [&] {
    if (auto* rows = store_->pending.editedRows.find(store_->currentSection)) rows->erase(iniKey);
  });
  return {};
}

bool ManageSites::RowValueExists(int col, const std::string& value) {
  int count = row_store_count();
  for (int row = 1; row <= count; ++row) {
    if (policy::equal_ignoring_case(row_field(StoredRow(row), static_cast<size_t>(col - 1)), value))
      return true;
  }
  return false;
}

std::string ManageSites::GetIniKey(bool newKey, const std::string& oldKey, const std::string& value) {
  std::string key;
  std::string why;
  policy::CommitFault fault = policy::CommitFault::none;
  int cause = 0;
  step("GetIniKey", [&] {
    std::string section = policy::lower_case(shown_section());
    if (section != "folders") {
      if (const auto* catalogue = store_->allSectionsData.find(section)) {
        if (const std::string* entry = catalogue->find(value)) {
          key = entry->substr(0, entry->find(','));
          return;
        }
      }
    }
    key = policy::webs::WriteNewItem(*store_, section, newKey, oldKey, value, &why, &fault, &cause);
  });
  // A row without a key would be written as "=value": the edit is dropped,
  // and the operator told why.
  if (key.empty()) {
    const std::string reason = "no key for \"" + value + "\" in the catalogue: " + why;
    log("GetIniKey:err:" + reason);
    common::ShowMessage(g_, fault == policy::CommitFault::locked
                                ? common::GetResourceString(g_, STR_ENTRY_LOCKED)
                                : common::GetResourceString(g_, STR_ENTRY_UNWRITABLE) +
                                      store_->allSectionsIni.string() + write_cause(cause));
    dispatch::raise(dispatch::err::PermissionDenied, reason);
  }
  return key;
}

}  // namespace sites
