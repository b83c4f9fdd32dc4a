// Carrying a saved node's changes down to the URL policies below it: a child
// that defines a changed row itself keeps it, drops a redundant copy, or takes
// over a re-keyed row, and what it keeps is held back from its own subtree.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "policy/pending_changes.h"
#include "policy/policy_files.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy::config {

// Walks the children of one site (any order; ancestors are found by path
// prefix, as the [url] parents are). Each child gets the pending changes minus
// what its own ancestors held back; the pending sets stay as they are.
void ApplyChangesToChildrens(PolicyStore& store, PolicyFiles& files, const Template& tmpl,
                             const std::string& webId, const std::vector<std::string>& children,
                             const std::filesystem::path& siteFile);
// The deletions into the loaded child: a row it defines stays and enters its
// own list, and leaves `deletions` (the set its subtree gets).
void ApplyDCTCURL(PolicyStore& store, PolicyFiles& files, BySection<std::string>& deletions,
                  const std::filesystem::path& siteFile);
// The edited rows into the loaded child; rows it holds back leave `edited`.
void ApplyCTCU(PolicyStore& store, PolicyFiles& files, const Template& tmpl, BySection<Row>& edited,
               const BySection<Modification>& modifications, const BySection<std::string>& additions,
               const std::filesystem::path& siteFile);
// Fills the store's propagation hook with the walk above.
void install_propagation(PolicyStore& store, const Template& tmpl);

}  // namespace policy::config
