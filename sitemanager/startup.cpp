// Start-up and shut-down: init1 (console, language, console properties),
// init2 (paths, policy folder, install-root key), init3 (tool pictures),
// LoadData (template, tree, sites, policy files, tabs, global policy shown),
// Cleanup, DisableComponent and the layout of the tabs and grid.
#include "sitemanager/manage_sites.h"

namespace sites {

std::string ManageSites::GetTitle() { return g_.gAppTitle; }

bool ManageSites::init1(const dispatch::Variant&) { return false; }

bool ManageSites::init2() { return false; }

bool ManageSites::init3(const dispatch::Variant&, const dispatch::Variant&) { return false; }

bool ManageSites::LoadData(const dispatch::Variant&) { return false; }

bool ManageSites::Cleanup() { return false; }

bool ManageSites::DisableComponent() { return false; }

dispatch::Variant ManageSites::GetOutlineImageList(int16_t) { return dispatch::Variant(ImageList1); }

void ManageSites::Layout() {}

}  // namespace sites
