// Writing the pending changes of the shown node into the policy files: its
// deletions, then its added and edited rows into the file that must hold
// each, its own lists, its [url] entry and its dynamic sections. All files
// of one save are staged and written at the end, each whole.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "policy/policy_files.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy {

struct SaveResult {
  bool ok = true;
  std::string failedFile;  // the first file that could not be written (and why), or the lock not taken
  CommitFault fault = CommitFault::none;
  std::filesystem::path file;  // the file `fault` is about; empty for the lock
  // New folders that the site file listed already by the time of the save
  // (another console added them): their first entry is kept, no second written.
  std::vector<std::string> alreadyListed;
  int error = 0;  // for `unwritable`: the cause the system gave (an errno value)
  // Files written before the failure that could not get their text back.
  std::vector<std::filesystem::path> notPutBack;
};

namespace config {

SaveResult SaveCurrentSettings(PolicyStore& store, const Template& tmpl, const std::string& webId,
                               const std::string& url);
// `alreadyListed` gets the new folders the site file lists already.
void ApplyCTTU(PolicyStore& store, PolicyFiles& files, const Template& tmpl,
               const std::filesystem::path& siteFile, std::vector<std::string>* alreadyListed = nullptr);
void ApplyDCTTU(PolicyStore& store, PolicyFiles& files, const BySection<std::string>& deletions,
                const std::filesystem::path& siteFile);

}  // namespace config
}  // namespace policy
