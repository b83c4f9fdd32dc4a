// The policy grid's display: the row store (row number -> INI key and cells
// joined by NUL, and the own/inherited marks), the read and row-format
// events, and the columns of a section's layout.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::grid_UnboundReadData(int, ui::RowValues&) {}

void ManageSites::grid_RowFormat(ui::RowBuffer&) {}

void ManageSites::ApplyGridLayout(const policy::GridLayout&) {}

void ManageSites::FillRowStore() {}

void ManageSites::SyncRowsToStore() {}

void ManageSites::EnableTool(const std::string&, bool) {}

void ManageSites::SetDeleteToolFromRow() {}

}  // namespace sites
