// The export tool: the shown node saved, the global policy handed to the
// store's export step, the node reloaded.
#include "common/system_api.h"
#include "policy/load_policy.h"
#include "policy/record_changes.h"
#include "sitemanager/manage_sites.h"

namespace sites {

bool ManageSites::ExportPolicy() {
  const char* tag = "ExportPolicy";
  if (!store_ || !mTemplateDoc) {
    log("ExportPolicy:err:no policy is loaded");
    return false;
  }
  // Loading the node again would drop edits that could not be written.
  policy::SaveResult saved = write_shown_node(tag);
  if (!saved.ok) {
    common::ReportError(g_, {}, "ExportPolicy:err:" + saved.failedFile);
    return false;
  }
  step(tag, [&] { policy::config::ExportCP(g_.gWeb0Ini); });
  step(tag, [&] { policy::config::LoadSites(*store_, *mTemplateDoc, g_.gCurrentWebID, g_.gCurrentURL); });
  return false;
}

}  // namespace sites
