// The policy level of the global policy file, raised once per start-up.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::UpgradePolicyLevel() {}

}  // namespace sites
