// Generation of the policy file set from its defaults and the settings
// template: option.ini, web0.ini, a site's web<N>.ini and AllSections.ini.
// Each file is built in memory and written whole, or not at all.
#pragma once
#include <filesystem>
#include <string>

#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy::webs {

// The site name that makes BuildWeb write the global policy.
inline constexpr const char* GLOBAL_SITE_NAME = "WEB0";

// Where a build's folders come from for GETVIRTUALFOLDERS: it fills the
// store's new-folder table from the metabase path.
using VirtualFolderSource = void (*)(PolicyStore& store, const std::string& adsPath, bool examineSelf);

// How a build differs between the programs that run it: the policy importer
// writes the full high-bit list whatever the language, takes its folders
// from a source of its own and logs under its own tags.
struct BuildOptions {
  bool fullHighBitList = false;
  VirtualFolderSource virtualFolders = nullptr;  // null: the metabase walk (GetVirtual)
  bool importerLog = false;
  // The file is written only where none is there when it is written
  // (create_policy_file): start-up gathers the new site files this way.
  bool newFileOnly = false;
};

bool CreateOption(PolicyStore& store, const std::filesystem::path& path);
bool BuildWeb(PolicyStore& store, const std::filesystem::path& path, const WebSite& site,
              const Template& tmpl, const BuildOptions& options = {});
bool BuildAllSections(PolicyStore& store, const Template& tmpl, const BuildOptions& options = {});
// The lines of the companion section `name`, each ended by CR LF; "" when
// the template has none. `baseLines` maps a base line's key to its value.
std::string BuildDynamicSection(PolicyStore& store, const Template& tmpl, const std::string& name,
                                const OrderedMap<std::string>& baseLines);

// 128..255 without the accented letters of the language (id upper-cased).
std::string HighBitNumbers(const std::string& localId);

}  // namespace policy::webs
