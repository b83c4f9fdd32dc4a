// The four reference lists a site's conversion compares against: the
// methods and keywords of the new web0.ini and of the catalog
// AllSections.ini, each by upper-cased name. Reloaded for every site, as
// each site may add to the catalog.
//
//   importer::LoadReferenceLists(ctx);
//   const std::string* item = ctx.lists.web0Methods.find("GET");   // "3,1,GET"
#pragma once
#include <string>
#include <string_view>

#include "importer/upgrade_context.h"

namespace importer {

ReferenceList LoadWeb0Methods(UpgradeContext& ctx);
ReferenceList LoadAllMethods(UpgradeContext& ctx);
ReferenceList LoadWeb0Keywords(UpgradeContext& ctx);
ReferenceList LoadAllKeywords(UpgradeContext& ctx);
// All four, in that order, into ctx.lists.
void LoadReferenceLists(UpgradeContext& ctx);

// The field at `index` of a comma-separated value; the last one asked for
// runs to the end, so a name holding a comma stays whole. "" when missing.
std::string field_of(std::string_view value, size_t index, size_t count);

}  // namespace importer
