// Converting one site's imported policy into its root URL policy file
// web<N>-0.ini: only what differs from the new web0.ini, with new methods
// and keywords registered in the catalog, web-application switches in the
// site file and their own small URL policies.
//
//   importer::LoadReferenceLists(ctx);
//   bool ok = importer::CreateURLIni(ctx, "1", ctx.destPolicies + "web1.ini", policy);
#pragma once
#include <string>

#include "importer/upgrade_context.h"
#include "platform/dispatch/dictionary.h"

namespace importer {

// Writes web<site>-0.ini (deleted first); false when any step or write failed.
bool CreateURLIni(UpgradeContext& ctx, const std::string& siteId, const std::string& siteFile,
                  dispatch::Dictionary& policy);

// A method or keyword web0.ini does not list, under its catalog key (reused,
// or allocated from [nextkeys]); false when a write failed or no key could be had.
bool AddNewMethod(UpgradeContext& ctx, const std::string& urlFile, const std::string& key,
                  const std::string& value);
bool AddNewKeyword(UpgradeContext& ctx, const std::string& urlFile, const std::string& key,
                   const std::string& value);

// The URL entries of a web-application switch that is on ("FrontPage" or
// "OWA"), each with a URL policy that turns the file-existence check off;
// false when a write failed.
bool UFVES(UpgradeContext& ctx, const std::string& kind, const std::string& siteId,
           const std::string& siteFile);

}  // namespace importer
