// The web-application presets: switching FrontPage Server Extensions or
// Outlook Web Access on relaxes the rows the application needs, and saving a
// switch gives its URL paths a policy without the file-existence check.
#pragma once
#include <filesystem>
#include <string>

#include "policy/policy_files.h"
#include "policy/policy_store.h"

namespace policy::config {

// Edit the loaded rows as if by hand: only existing rows, only the state
// field (and the Authorization size), recorded as pending edited rows.
void EnableFPSE(PolicyStore& store);
void EnableOWA(PolicyStore& store);
// The URL policies of a preset's paths ("FPSE" or "OWA") in a site file: the
// check switched off while `row` is on, the override removed when it is off.
// For the global policy (web id "0") every site without its own switch.
void UFVES(PolicyStore& store, PolicyFiles& files, const std::string& preset,
           const std::filesystem::path& siteFile, const Row& row, const std::string& webId);
// Fills the store's preset hooks with the procedures above.
void install_presets(PolicyStore& store);

}  // namespace policy::config
