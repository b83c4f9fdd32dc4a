// The export tool: the shown node saved, the global policy handed to the
// store's export step, the node reloaded.
#include "sitemanager/manage_sites.h"

namespace sites {

bool ManageSites::ExportPolicy() { return false; }

}  // namespace sites
