// The importer's state for one run: its Globals record (computer name,
// metabase path, site table, logging through the upgrade log's host) and
// the source and destination folders found at start-up.
#pragma once
#include <string>

#include "common/globals.h"

namespace importer {

struct UpgradeContext {
  common::Globals g;
  std::string sourceRoot;
  std::string sourcePolicies;  // the old policies folder, ending in "/"
  std::string destRoot;
  std::string destPolicies;  // the new policies folder, ending in "/"
  bool run = false;
};

}  // namespace importer
