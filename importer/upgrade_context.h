// The importer's state for one run: its Globals record (computer name,
// metabase path, site table, logging through the upgrade log's host), the
// source and destination folders found at start-up, and what the upgrade
// run sets: the old file of each site, the global files, the template and
// the reference lists of the site being converted.
#pragma once
#include <memory>
#include <string>

#include "common/globals.h"
#include "policy/ordered_map.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace importer {

// Upper-cased method or keyword -> "<key>,<value>" of web0.ini or of the catalog.
using ReferenceList = policy::OrderedMap<std::string>;

struct ReferenceLists {
  ReferenceList web0Methods;
  ReferenceList allMethods;
  ReferenceList web0Keywords;
  ReferenceList allKeywords;
};

struct UpgradeContext {
  common::Globals g;
  std::string sourceRoot;
  std::string sourcePolicies;  // the old policies folder, ending in "/"
  std::string destRoot;
  std::string destPolicies;  // the new policies folder, ending in "/"
  bool run = false;

  policy::OrderedMap<std::string> policyFiles;  // site id -> its old policy file
  std::string web0Ini;
  std::string allSectionsIni;
  std::unique_ptr<policy::Template> templateDocument;
  std::unique_ptr<policy::PolicyStore> store;  // the policy store's builders, on the destination
  ReferenceLists lists;
  int nextUrlKey = 2;
};

}  // namespace importer
