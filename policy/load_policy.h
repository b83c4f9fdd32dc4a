// Loading one policy node with inheritance: the chain of files from the
// global policy down to the node, each read through the template into rows,
// merged key by key into the shown data.
#pragma once
#include <filesystem>
#include <string>

#include "policy/policy_files.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy {

// The file of a node and where it inherits from.
struct DataSource {
  std::string name;  // web0, web<N> or a URL policy name
  std::string parentWebId;
  std::string parentUrl;
  std::string parentName;
};

namespace config {

// The node's data source and parent; a URL without an entry of its own hangs
// below its nearest ancestor that has one (below the global policy when none
// does) and is named by a free file number.
DataSource GetDataSource(PolicyStore& store, PolicyFiles& files, const std::string& webId,
                         const std::string& url);
// One section of one file as rows, the template's static keys first.
SectionRows LoadSectionID(PolicyStore& store, PolicyFiles& files, const std::filesystem::path& file,
                          pugi::xml_node section);
// Loads the node as the shown node; false when the template is unusable.
bool LoadSites(PolicyStore& store, const Template& tmpl, const std::string& webId, const std::string& url);
// Rebuilds the chain for the node only (the shown data stays).
void LoadChildSite(PolicyStore& store, PolicyFiles& files, const Template& tmpl, const std::string& webId,
                   const std::string& url);
// Every template section of one file, without inheritance.
OrderedMap<SectionRows> LoadSiteUFN(PolicyStore& store, const Template& tmpl,
                                    const std::filesystem::path& file);
// The shown file's own keyword and method lists.
void LoadMSMS(PolicyStore& store, PolicyFiles& files);

}  // namespace config
}  // namespace policy
