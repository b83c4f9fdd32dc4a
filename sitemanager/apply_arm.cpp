// Arming and disarming the filter on the web server, and applying the
// pending edits with the refresh handshake.
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::ArmVeyrguard() {}

bool ManageSites::IsFilterArmed(int16_t&, int16_t&) { return false; }

void ManageSites::DisArmVeyrguard() {}

void ManageSites::ApplyChangesAndRefreshFilter(bool) {}

}  // namespace sites
