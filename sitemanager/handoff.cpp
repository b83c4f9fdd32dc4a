// Taking over a policy dropped into the install root: merged into the global
// policy and the catalog, then applied to the running filter.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::register_handoff_members() {}

void ManageSites::ProcessNewSettings(bool, bool) {}

}  // namespace sites
