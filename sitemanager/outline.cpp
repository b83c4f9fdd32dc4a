// The outline of sites and folders: expanding a node into its folders and
// virtual directories, selecting a node (saving the node left), and showing
// the policy of a site or URL.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::ProcessExpandTree(int16_t, const dispatch::ObjectRef&) {}

void ManageSites::ProcessTreeEvent(int16_t, const dispatch::ObjectRef&) {}

void ManageSites::SelectAndDisplaySite(const std::string&, const std::string&) {}

bool ManageSites::AddFolders(const std::string&, const std::string&) { return false; }

}  // namespace sites
