// Merging a received global policy into the local policy file set: the
// catalog gains the received items, received rows take the local catalog
// keys, and the differences are saved as edits of the global policy.
#pragma once
#include <filesystem>

#include "policy/policy_store.h"
#include "policy/save_policy.h"
#include "policy/settings_template.h"

namespace policy::config {

// Merges `file` (in the layout of web0.ini) into web0.ini and everything
// that inherits from it. [Errors], [Restricted Paths] and the catalog
// sections stay local.
SaveResult CreateChangesAndApply(PolicyStore& store, const Template& tmpl, const std::filesystem::path& file);

}  // namespace policy::config
