// The console's tool bar: tool states, the tool commands, adding and deleting
// a policy row, the section rights, the section help page and the next key.
#include <algorithm>
#include <cmath>

#include "common/service_procedures.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/raise.h"
#include "policy/catalog.h"
#include "policy/record_changes.h"
#include "policy/text_rules.h"
#include "sitemanager/manage_sites.h"
#include "sitemanager/row_text.h"

namespace sites {
namespace {

// A right is granted when its entry holds a number that rounds to non-zero;
// a text that is no number raises, as the conversion would.
bool granted(const policy::OrderedMap<std::string>& rights, const char* name) {
  // A missing entry means no right and does not raise; an entry that is present but blank does
  // raise.
  const std::string* value = rights.find(name);
  if (value == nullptr) return false;
  std::string text = policy::trim_blanks(*value);
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1x" leaves end on the x and raises
  // instead of counting as 1.
  if (text.empty() || end == nullptr || *end != '\0')
    dispatch::raise(dispatch::err::TypeMismatch, name + std::string(" right \"") + *value + "\"");
  // Under the default rounding mode halves go to the even number: "0.5" gives 0 and no right,
  // "1.5" gives 2 and grants it, and so does "-1".
  return std::nearbyint(number) != 0;
}

// The separator goes between ids and not after the last, so a list with nothing disabled stays
// empty.
void append(std::string& list, const char* id) {
  if (!list.empty()) list += NUL;
  list += id;
}

}  // namespace

int ManageSites::row_store_count() { return static_cast<int>(g_.gGridRows->count()); }

// gCurrentTab counts from 1 and gTabSections from 0. A tab number out of range gives "", which
// RowToolStates and AddNewItem take as no section.
std::string ManageSites::shown_section() {
  if (g_.gCurrentTab < 1 || g_.gCurrentTab > static_cast<int>(g_.gTabSections.size())) return "";
  return g_.gTabSections[g_.gCurrentTab - 1];
}

// The range is checked first, so the tab strip is not asked for a tab it does not have.
bool ManageSites::shown_tab_enabled() {
  int tab = g_.gCurrentTab;
  return tab >= 1 && tab <= tabSectionTabs->tabs_count() && tabSectionTabs->tab(tab).enabled;
}

// Each row tool is on exactly when it would do something: the section grants it on a shown
// (enabled) tab, no row is being added, Add has default values to start a row from, and
// Delete stands on a stored row of the shown node's own.
void ManageSites::RowToolStates(const std::string& section, bool& deleteAllowed, bool& addAllowed) {
  // Both are cleared first, so the early return leaves both tools off.
  deleteAllowed = addAllowed = false;
  if (section.empty() || !shown_tab_enabled() || mAddMode) return;
  // The rights set the starting point; the checks after this can only take a permission away.
  GetStateForAddAndDelete(section, deleteAllowed, addAllowed);
  int row = grid->row();
  // The row range is tested before StoredMark, so the mark is read only for a row number within
  // the store.
  if (row < 1 || row > row_store_count() || StoredMark(row) == "1") deleteAllowed = false;
  if (!mTemplateDoc || !policy::find_section(*mTemplateDoc, section).child("adddefaultvalues")) addAllowed = false;
}

std::string ManageSites::GetDisabledTools() {
  std::string list;
  dispatch::DispatchError e = dispatch::attempt([&] {
    common::DetectFilter(g_);  // repairs a half-done registration
    int16_t retry = 3, pause = 500;
    // One of the pair is always listed: an armed filter disables Arm and leaves Disarm usable, and
    // the reverse.
    append(list, IsFilterArmed(retry, pause) ? TOOL_ARM : TOOL_DISARM);
    if (!g_.gTabSections.empty()) {
      bool deleteAllowed = false, addAllowed = false;
      RowToolStates(shown_section(), deleteAllowed, addAllowed);
      if (!deleteAllowed) append(list, TOOL_DELETE);
      if (!addAllowed) append(list, TOOL_ADD);
    }
    if (!mSettingsChanged) append(list, TOOL_APPLY);
  });
  // After a failure the ids gathered so far are dropped, and the empty list reports no tool as
  // disabled.
  return e ? std::string() : list;
}

std::string ManageSites::GetCheckedTools() { return TOOL_EXPORT; }

// A failure to set the pointer is dropped, so it cannot stop the command that asked for it.
void ManageSites::set_mouse_pointer(int pointer) {
  if (!has_console()) return;
  dispatch::attempt([&] {
    dispatch::put(dispatch::object_of(dispatch::get(console(), "Screen")), "MousePointer", pointer);
  });
}

// Errors from a command end inside attempt, so the pointer is reset below whether or not the
// command succeeded. An unknown id runs nothing, and the result is false in each case.
bool ManageSites::ProcessToolCommand(const std::string& toolId) {
  dispatch::attempt([&] {
    if (toolId == TOOL_ARM) {
      set_mouse_pointer(11);
      log("Arm Veyrguard...");
      ArmVeyrguard();
      log("Arm Veyrguard...Done");
    } else if (toolId == TOOL_DISARM) {
      set_mouse_pointer(11);
      log("Disarm Veyrguard...");
      DisArmVeyrguard();
      log("Disarm Veyrguard...Done");
    } else if (toolId == TOOL_APPLY) {
      set_mouse_pointer(11);
      ApplyChangesAndRefreshFilter(true);
    } else if (toolId == TOOL_ADD) {
      AddNewItem();
    } else if (toolId == TOOL_DELETE) {
      DeleteItem();
    } else if (toolId == TOOL_EXPORT) {
      ExportPolicy();
    }
  });
  set_mouse_pointer(0);
  return false;
}

// The template's adddefaultvalues list supplies the new row: its first item is the key, the others
// fill the columns from 2 on. With "k,NewItem,5" the key is k, column 2 is opened for typing and
// column 3 gets "5".
bool ManageSites::AddNewItem() {
  step("Apply Changes", [&] {
    mRowRefused = false;
    std::string section = shown_section();
    // A disabled tab's section takes no row: the grid still shows another.
    if (!mTemplateDoc || section.empty() || !shown_tab_enabled()) return;
    pugi::xml_node node = policy::find_section(*mTemplateDoc, section).child("adddefaultvalues");
    if (!node) return;
    std::vector<std::string> defaults = policy::split(node.text().get(), ',');
    std::string key = defaults.front();
    // The placeholder asks for a generated key. GetNextKey turns a failure into an empty key.
    if (key == "%%NEXTKEY%%") {
      key = policy::lower_case(section) == "folders" ? policy::config::GetNRKey(*store_, section)
                                                     : dispatch::CStr(GetNextKey(section));
    }
    mNewRowKey = key;
    grid->SetFocus();
    grid->AddNew();
    // The new row gets its owner mark at once, under the next number: after 4 marks it is "5". The
    // mark "0" differs from the "1" that DeleteItem refuses.
    g_.gRowOwners->set(dispatch::Variant(std::to_string(g_.gRowOwners->count() + 1)), dispatch::Variant("0"));
    EnterAddMode();
    // Stays false while the cells are filled from code and is set again once the key cell is open
    // for editing.
    mGridReady = false;
    grid->set_value(1, "0");
    for (size_t i = 1; i < defaults.size(); ++i) {
      // Item 0 is the key and column 1 was set above, so item 1 belongs in column 2.
      int col = static_cast<int>(i) + 1;
      if (policy::lower_case(defaults[i]) == "newitem") {
        mKeyColumn = static_cast<int16_t>(col);
      } else {
        grid->set_value(col, defaults[i]);
      }
    }
    // The key column must be current and editable before EditCell opens the cell.
    grid->set_col(mKeyColumn);
    grid->column(mKeyColumn).editable = true;
    grid->EditCell();
    mGridReady = true;
  });
  return false;
}

bool ManageSites::DeleteItem() {
  step("Apply Changes", [&] {
    int idx = grid->row();
    int count = row_store_count();
    // Only a row of the store can be deleted.
    if (idx < 1 || idx > count) return;
    if (StoredMark(idx) == "1") return;
    // Key and value are read before the loop below overwrites this row; the change record needs
    // them at the end.
    std::string text = StoredRow(idx);
    std::string key = row_field(text, 0);
    std::string value = row_field(text, 2);
    // Rows are stored under their numbers as text, so the later ones move down to close the gap.
    // Deleting row 2 of 4 copies 3 to 2 and 4 to 3, then removes "4". The marks move along, or a
    // row would take on its neighbour's owner.
    for (int i = idx; i < count; ++i) {
      g_.gGridRows->set(dispatch::Variant(std::to_string(i)), dispatch::Variant(StoredRow(i + 1)));
      g_.gRowOwners->set(dispatch::Variant(std::to_string(i)), dispatch::Variant(StoredMark(i + 1)));
    }
    dispatch::Variant last(std::to_string(count));
    if (g_.gGridRows->exists(last)) g_.gGridRows->remove(last);
    if (g_.gRowOwners->exists(last)) g_.gRowOwners->remove(last);
    g_.gGridRowCount = static_cast<int16_t>(row_store_count());
    // The grid permits deletion just for this one call.
    grid->AllowDelete = true;
    grid->set_row(idx);
    grid->Delete();
    grid->AllowDelete = false;
    RemoveAttributes(key);
    policy::config::UpdateChanges(*store_, shown_section(), policy::config::ChangeOp::remove, key, value);
    EnableTool(TOOL_APPLY, true);
    // GetDisabledTools reads this flag, so Apply stays available when the list is next asked for.
    mSettingsChanged = true;
  });
  return false;
}

// Uses the same RowToolStates as GetDisabledTools, so both ways of setting the tool bar follow one
// rule. The section decides the rights, while the tab and row checks look at what is shown now.
void ManageSites::EnableForAddAndDelete(const std::string& section) {
  step("EnableAddDelete", [&] {
    bool deleteAllowed = false, addAllowed = false;
    RowToolStates(section, deleteAllowed, addAllowed);
    EnableTool(TOOL_DELETE, deleteAllowed);
    EnableTool(TOOL_ADD, addAllowed);
  });
}

void ManageSites::GetStateForAddAndDelete(const std::string& section, bool& deleteAllowed, bool& addAllowed) {
  deleteAllowed = false;
  addAllowed = false;
  step("GetStateAddDelete", [&] {
    const auto* rights = store_ ? store_->sectionRights.find(section) : nullptr;
    if (rights == nullptr) return;
    // Both rights are read before either result is set, so a malformed "Add" entry leaves both off
    // and not Delete alone on.
    bool del = granted(*rights, "Delete");
    bool add = granted(*rights, "Add");
    deleteAllowed = del;
    addAllowed = add;
  });
}

bool ManageSites::DisplayDetailInfo(const std::string& section) {
  step("DisplayDetailInfo", [&] {
    std::string file = dispatch::CStr(g_.gHelpFiles->item(dispatch::Variant(section)));
    // The folder and file name are joined as they stand, with no separator put between them.
    dispatch::call(dispatch::object_of(dispatch::get(console(), "Detail")), "DisplayFile",
                   {dispatch::Variant(0), dispatch::Variant(g_.gDocPath + file)});
  });
  return false;
}

// A failure is not passed on: key is then still empty, and the caller gets an empty string.
dispatch::Variant ManageSites::GetNextKey(const std::string& section) {
  std::string key;
  dispatch::attempt([&] { key = policy::webs::NextKey(*store_, section); });
  return dispatch::Variant(key);
}

}  // namespace sites
