// What the operator is told when the policies could not be saved, and what
// stays unsaved when the control ends: the tagged line goes to the debug log,
// the message says what happened and what to do.
#include "common/resources.h"
#include "common/system_api.h"
#include "policy/save_policy.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

constexpr int STR_SAVE_LOCKED = 2110;
constexpr int STR_SAVE_CHANGED = 2111;
constexpr int STR_SAVE_UNWRITABLE = 2112;
constexpr int STR_SAVE_FAILED = 2113;
constexpr int STR_KEPT_LOCKED = 2114;
constexpr int STR_KEPT_CHANGED = 2115;
constexpr int STR_KEPT_UNWRITABLE = 2116;
constexpr int STR_NODE_STAYS = 2117;
constexpr int STR_MERGE_KEPT = 2120;

}  // namespace

std::string ManageSites::failed_save_reason(const policy::SaveResult& saved) {
  auto text = [&](int number) { return common::GetResourceString(g_, number); };
  switch (saved.fault) {
    case policy::CommitFault::locked:
      return text(STR_SAVE_LOCKED);
    case policy::CommitFault::changed:
      return text(STR_SAVE_CHANGED) + saved.file.string();
    case policy::CommitFault::unwritable:
      return text(STR_SAVE_UNWRITABLE) + saved.file.string();
    case policy::CommitFault::none:
      break;
  }
  return text(STR_SAVE_FAILED);
}

void ManageSites::report_failed_save(const char* tag, const policy::SaveResult& saved, bool displayMessage,
                                     bool nodeChange) {
  log(std::string(tag) + ":err:" + saved.failedFile);
  std::string text = failed_save_reason(saved);
  // What the operator can do depends on what kept the save from writing.
  const int kept = saved.fault == policy::CommitFault::locked       ? STR_KEPT_LOCKED
                   : saved.fault == policy::CommitFault::changed    ? STR_KEPT_CHANGED
                   : saved.fault == policy::CommitFault::unwritable ? STR_KEPT_UNWRITABLE
                                                                    : 0;
  if (kept != 0) text += "\r\n" + common::GetResourceString(g_, kept);
  if (nodeChange) text += "\r\n" + common::GetResourceString(g_, STR_NODE_STAYS);
  unsavedEdits_ = failed_save_reason(saved);
  if (displayMessage) common::ShowMessage(g_, text);
}

void ManageSites::report_failed_merge(const policy::SaveResult& merged) {
  unsavedMerge_ = failed_save_reason(merged) + " " + common::GetResourceString(g_, STR_MERGE_KEPT);
}

std::string ManageSites::UnsavedFailure() const {
  if (unsavedEdits_.empty()) return unsavedMerge_;
  return unsavedMerge_.empty() ? unsavedEdits_ : unsavedEdits_ + "\n" + unsavedMerge_;
}

}  // namespace sites
