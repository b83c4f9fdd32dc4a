// What the operator is told when the policies could not be saved, and what
// stays unsaved when the control ends: the tagged line goes to the debug log,
// the message says what happened and what to do. Also what a save left as
// another console wrote it (a folder it had listed first).
#include <cerrno>
#include <cstring>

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
constexpr int STR_FOLDER_LISTED = 2121;
constexpr int STR_CAUSE_FULL = 2122;
constexpr int STR_CAUSE_READ_ONLY = 2123;
constexpr int STR_CAUSE_DENIED = 2124;
constexpr int STR_KEPT_FULL = 2125;
constexpr int STR_KEPT_READ_ONLY = 2126;
constexpr int STR_KEPT_OTHER = 2127;
constexpr int STR_NOT_PUT_BACK = 2128;

// What the system said kept a file from being written, in the operator's
// words (0: in the system's own), and what the operator can do about it.
struct WriteCause {
  int said;
  int kept;
};

WriteCause cause_of(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return {STR_CAUSE_FULL, STR_KEPT_FULL};
    case EROFS:
      return {STR_CAUSE_READ_ONLY, STR_KEPT_READ_ONLY};
    case EACCES:
    case EPERM:
      return {STR_CAUSE_DENIED, STR_KEPT_UNWRITABLE};
    default:
      return {0, STR_KEPT_OTHER};
  }
}

}  // namespace

std::string ManageSites::write_cause(int error) {
  if (error == 0) return "";
  const int said = cause_of(error).said;
  return " (" + (said != 0 ? common::GetResourceString(g_, said) : std::string(std::strerror(error))) + ")";
}

std::string ManageSites::failed_save_reason(const policy::SaveResult& saved) {
  auto text = [&](int number) { return common::GetResourceString(g_, number); };
  std::string reason = text(STR_SAVE_FAILED);
  switch (saved.fault) {
    case policy::CommitFault::locked:
      reason = text(STR_SAVE_LOCKED);
      break;
    case policy::CommitFault::changed:
      reason = text(STR_SAVE_CHANGED) + saved.file.string();
      break;
    case policy::CommitFault::unwritable:
      reason = text(STR_SAVE_UNWRITABLE) + saved.file.string() + write_cause(saved.error);
      break;
    case policy::CommitFault::none:
      break;
  }
  // A save is whole or not at all, unless a file could not get its text back.
  if (!saved.notPutBack.empty()) {
    reason += " " + text(STR_NOT_PUT_BACK);
    for (size_t i = 0; i < saved.notPutBack.size(); ++i)
      reason += (i > 0 ? ", " : "") + saved.notPutBack[i].string();
  }
  return reason;
}

void ManageSites::report_failed_save(const char* tag, const policy::SaveResult& saved, bool displayMessage,
                                     bool nodeChange) {
  log(std::string(tag) + ":err:" + saved.failedFile);
  std::string text = failed_save_reason(saved);
  // What the operator can do depends on what kept the save from writing.
  const int kept = saved.fault == policy::CommitFault::locked       ? STR_KEPT_LOCKED
                   : saved.fault == policy::CommitFault::changed    ? STR_KEPT_CHANGED
                   : saved.fault == policy::CommitFault::unwritable ? cause_of(saved.error).kept
                                                                    : 0;
  if (kept != 0) text += "\r\n" + common::GetResourceString(g_, kept);
  if (nodeChange) text += "\r\n" + common::GetResourceString(g_, STR_NODE_STAYS);
  unsavedEdits_ = failed_save_reason(saved);
  if (displayMessage) common::ShowMessage(g_, text);
}

void ManageSites::report_failed_merge(const policy::SaveResult& merged) {
  unsavedMerge_ = failed_save_reason(merged) + " " + common::GetResourceString(g_, STR_MERGE_KEPT);
}

void ManageSites::report_listed_folders(const policy::SaveResult& saved, bool displayMessage) {
  for (const std::string& folder : saved.alreadyListed) {
    std::string text = common::GetResourceString(g_, STR_FOLDER_LISTED) + folder;
    if (displayMessage) {
      common::ShowMessage(g_, text);
    } else {
      log(text);
    }
  }
}

std::string ManageSites::UnsavedFailure() const {
  std::string lines;
  for (const std::string* line : {&unsavedRegistry_, &unsavedEdits_, &unsavedMerge_}) {
    if (line->empty()) continue;
    if (!lines.empty()) lines += "\n";
    lines += *line;
  }
  return lines;
}

}  // namespace sites
