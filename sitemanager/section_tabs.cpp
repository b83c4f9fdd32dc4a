// The section tabs: built once from the template's tab order, enabled per
// shown node, switched by click, and the grid set up for one section.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::FillSectionTabs() {}

void ManageSites::UpdateTabs() {}

void ManageSites::tabSectionTabs_Click() {}

void ManageSites::SelectCurrentTab() {}

void ManageSites::LoadNewSection(int16_t) {}

bool ManageSites::SelectGrid(int16_t) { return false; }

int16_t ManageSites::GetTabIndex(const std::string&) { return 0; }

void ManageSites::UpdateShownSection(int16_t) {}

}  // namespace sites
