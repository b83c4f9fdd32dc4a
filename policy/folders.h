// Folders and virtual directories of a site: the restricted paths of the
// global policy, the folders a site file lists, the folders the metabase
// holds, and the children of an outline node.
#pragma once
#include <string>

#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy::webs {

// New restricted-path table from web0.ini [Restricted Paths].
void LoadRestricted(PolicyStore& store, const Template& tmpl);
// The existing-folder table emptied, then filled from [folders] of the current site file.
void LoadExistingVitual(PolicyStore& store, const Template& tmpl);
// True when some restricted path with state "1" occurs in `path` (letters
// compared without case).
bool IsRestrictedPath(const PolicyStore& store, const std::string& path);

// Collects into the new-folder table the folders of the object (when
// `examineSelf`) and its descendants that neither table lists yet.
void GNVF(PolicyStore& store, const std::string& adsPath, bool examineSelf);
// The same walk for a new site file: listed folders are taken too.
void GetVirtual(PolicyStore& store, const std::string& adsPath, bool examineSelf);
// The physical folder of a metabase directory; "" when none can be found.
std::string GP(PolicyStore& store, const std::string& adsPath);

// Lists the children of an expanded node into the metabase-item table.
void HandlePath(PolicyStore& store, const std::string& adsPath, const std::string& flag,
                const std::string& parentKey);
// Adds an item unless its name is present (the first wins); always true.
bool AddWebItem(OrderedMap<WebItem>& items, const std::string& name, const std::string& path,
                const std::string& parentKey, const std::string& key, int16_t image);

// The registry key whose values map virtual roots to folders.
inline constexpr const char* VIRTUAL_ROOTS_KEY =
    "System\\CurrentControlSet\\Services\\W3Svc\\Parameters\\Virtual Roots";

}  // namespace policy::webs
