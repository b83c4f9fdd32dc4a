// The web-application presets as the grid's edits meet them: whether the
// FrontPage and Outlook Web Access switches are on, and whether an edit goes
// against what they need.
#include "sitemanager/manage_sites.h"

namespace sites {

bool ManageSites::IsFPSEEnabled() { return false; }

bool ManageSites::CheckFPSEPreset(int16_t) { return false; }

bool ManageSites::IsOWAEnabled() { return false; }

bool ManageSites::CheckOWAPreset(int16_t) { return false; }

bool ManageSites::CheckOWABuffers() { return false; }

}  // namespace sites
