// Right-click switches on the outline: secured and unsecured sites, RFC
// checking of a site and file-existence checking of a URL.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::register_switch_members() {}

void ManageSites::ProcessRightClick(int16_t, int16_t, int16_t, float, float) {}

void ManageSites::mnuSecureSite_Click() {}

void ManageSites::EnableVFEChecking(const std::string&) {}

}  // namespace sites
