// Tool states the display keeps in step: one tool enabled or disabled on the
// console's tool bar, and the Delete tool from the current row's mark.
#include "platform/dispatch/client.h"
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::EnableTool(const std::string& toolId, bool enabled) {
  step("EnableTool", [&] { dispatch::call(console(), "EnableTool", {toolId, enabled}); });
}

void ManageSites::SetDeleteToolFromRow() {
  if (StoredMark(grid->row()) == "1")
    EnableTool(TOOL_DELETE, false);
  else
    EnableForAddAndDelete(g_.gCurrentSection);
}

}  // namespace sites
