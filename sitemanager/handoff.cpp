// Taking over a policy dropped into the install root: merged into the global
// policy and the catalog, then applied to the running filter.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/resources.h"
#include "platform/atomic_file.h"
#include "policy/import_merge.h"
#include "policy/policy_file_io.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

constexpr const char* TAG = "ProcessNewSettings";
constexpr int STR_RECEIVED_LOST = 2130;

// The working copy is written whole before the received file may go: a
// failed copy never costs the received policy. A failure says which file and
// why, as a failed save does.
bool copy_whole(const std::string& from, const std::string& to, policy::SaveResult& failed) {
  std::string contents;
  failed = policy::SaveResult{false, "", policy::CommitFault::unwritable, to};
  if (!platform::read_whole_file(from, contents)) {
    failed.failedFile = from + " could not be read: " + std::strerror(errno);
    return false;
  }
  if (!policy::write_policy_file(to, contents)) {
    failed.error = errno;
    failed.failedFile = to + " could not be written: " + std::strerror(failed.error);
    return false;
  }
  return true;
}

}  // namespace

void ManageSites::register_handoff_members() {}

void ManageSites::ProcessNewSettings(bool saveCurrent, bool reloadSettings) {
  if (!store_ || !mTemplateDoc) {
    log(std::string(TAG) + ":err:no policy is loaded");
    return;
  }
  // Loading the node again replaces its pending edits: they must be written first.
  if (saveCurrent) {
    bool saved = false;
    step(TAG, [&] { saved = save_for_apply(TAG, false); });
    if (!saved) return;
  }

  const std::string& received = g_.gPolicyUpdateIni;
  const std::string& copy = g_.gPolicyUpdateFile;
  if (g_.gFSO->FileExists(received)) {
    // The hand-off file came after any working copy that is left (a run
    // ended before its merge): it is the newer policy and replaces it.
    if (g_.gFSO->FileExists(copy))
      log(std::string(TAG) + ":the working copy an earlier run left gives way to the newer hand-off:" + copy);
    // Only a complete fresh copy is merged.
    policy::SaveResult failed;
    if (!copy_whole(received, copy, failed)) {
      log(std::string(TAG) + ":err:" + failed.failedFile);
      report_failed_merge(failed);
      return;
    }
    step(TAG, [&] { g_.gFSO->DeleteFile(received); });
  } else if (g_.gFSO->FileExists(copy)) {
    // A run that ended in its merge window (killed while it waited for the
    // writer lock) left the received policy only here.
    log(std::string(TAG) + ":merging the working copy an earlier run left:" + copy);
  } else {
    log(std::string(TAG) + ":file not found:" + received);
    return;
  }
  if (!g_.gFSO->FileExists(copy)) {
    // Removed by another program since it was written: the run says so by its status.
    log(std::string(TAG) + ":file not found:" + copy);
    unsavedMerge_ = common::GetResourceString(g_, STR_RECEIVED_LOST) + copy;
    return;
  }

  policy::SaveResult merged{false, copy};
  step(TAG, [&] { merged = policy::config::CreateChangesAndApply(*store_, *mTemplateDoc, copy); });
  if (merged.ok) {
    unsavedMerge_.clear();
    step(TAG, [&] {
      if (g_.gFSO->FileExists(copy)) g_.gFSO->DeleteFile(copy);
    });
  } else {
    // Nobody sends the same policy again: it waits for the next hand-off,
    // unless a newer one has arrived meanwhile.
    log(std::string(TAG) + ":err:" + merged.failedFile);
    report_failed_merge(merged);
    step(TAG, [&] {
      if (g_.gFSO->FileExists(received)) {
        g_.gFSO->DeleteFile(copy);
        return;
      }
      std::error_code renamed;
      std::filesystem::rename(copy, received, renamed);
      if (renamed) dispatch::raise(dispatch::err::PermissionDenied, received + ": " + renamed.message());
    });
  }

  // The merge leaves the global policy loaded: the shown node is loaded and
  // shown again, so that the next edit is filed under it.
  if (reloadSettings) {
    g_.gCurrentWebID = "0";
    g_.gCurrentURL = "GLOBAL";
  }
  step(TAG, [&] { SelectAndDisplaySite(g_.gCurrentWebID, g_.gCurrentURL); });
  step(TAG, [&] { ApplyChangesAndRefreshFilter(false); });
}

}  // namespace sites
