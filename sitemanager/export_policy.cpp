// The export tool: the shown node saved, the global policy handed to the
// store's export step, the node reloaded.
#include "policy/record_changes.h"
#include "sitemanager/manage_sites.h"

namespace sites {

bool ManageSites::ExportPolicy() {
  const char* tag = "ExportPolicy";
  if (!store_ || !mTemplateDoc) {
    log("ExportPolicy:err:no policy is loaded");
    return false;
  }
  // The save reloads the node only once it is written: edits that could not
  // be written stay pending.
  bool saved = false;
  step(tag, [&] { saved = save_for_apply(tag, true); });
  if (!saved) return false;
  step(tag, [&] { policy::config::ExportCP(g_.gWeb0Ini); });
  return false;
}

}  // namespace sites
