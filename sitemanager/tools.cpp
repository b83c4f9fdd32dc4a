// The console's tool bar: tool states, the tool commands, adding and deleting
// a policy row, the section rights, the section help page and the next key.
#include "sitemanager/manage_sites.h"

namespace sites {

std::string ManageSites::GetDisabledTools() { return ""; }

std::string ManageSites::GetCheckedTools() { return ""; }

bool ManageSites::ProcessToolCommand(const std::string&) { return false; }

bool ManageSites::AddNewItem() { return false; }

bool ManageSites::DeleteItem() { return false; }

void ManageSites::EnableForAddAndDelete(const std::string&) {}

void ManageSites::GetStateForAddAndDelete(const std::string&, bool&, bool&) {}

bool ManageSites::DisplayDetailInfo(const std::string&) { return false; }

dispatch::Variant ManageSites::GetNextKey(const std::string&) { return {}; }

}  // namespace sites
