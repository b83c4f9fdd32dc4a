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

bool CreateOption(PolicyStore& store, const std::filesystem::path& path);
bool BuildWeb(PolicyStore& store, const std::filesystem::path& path, const WebSite& site,
              const Template& tmpl);
bool BuildAllSections(PolicyStore& store, const Template& tmpl);
// The lines of the companion section `name`, each ended by CR LF; "" when
// the template has none. `baseLines` maps a base line's key to its value.
std::string BuildDynamicSection(PolicyStore& store, const Template& tmpl, const std::string& name,
                                const OrderedMap<std::string>& baseLines);

// 128..255 without the accented letters of the language (id upper-cased).
std::string HighBitNumbers(const std::string& localId);

}  // namespace policy::webs
