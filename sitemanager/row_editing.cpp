// Editing policy rows in the grid: edited and new rows into the row store and
// the pending changes, row validation, add mode, the INI key of a row, and
// the selection, cell-change, folder-button and commit events.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::register_editing_members() {}

void ManageSites::grid_UnboundUpdate(int, const ui::RowValues&) {}

void ManageSites::grid_UnboundAddNew(const ui::RowValues&) {}

void ManageSites::grid_ValidateRow(bool&) {}

void ManageSites::grid_SelectionChange() {}

void ManageSites::grid_CellChanged(int) {}

void ManageSites::grid_AfterEditWebApp() {}

void ManageSites::grid_ColButtonClick(int) {}

void ManageSites::grid_CommitEdit() {}

void ManageSites::EnterAddMode() {}

void ManageSites::ExitAddMode() {}

dispatch::Variant ManageSites::RemoveAttributes(const std::string&) { return {}; }

bool ManageSites::RowValueExists(int, const std::string&) { return false; }

std::string ManageSites::GetIniKey(bool, const std::string& oldKey, const std::string&) { return oldKey; }

}  // namespace sites
