// The upgrade run: every web site that has a previous-version policy file is
// converted into the current policy file set, after web0.ini and
// AllSections.ini are rebuilt from the new install's settings template.
// Nothing is rolled back; option.ini is not written and no filter signalled.
//
//   importer::UpgradeContext ctx;   // folders set by the start procedure
//   bool clean = importer::PerformUpgrade(ctx);
#pragma once
#include <string>

#include "importer/upgrade_context.h"
#include "platform/dispatch/dictionary.h"

namespace importer {

// True when every step and every site succeeded.
bool PerformUpgrade(UpgradeContext& ctx);

// A site record (DESCRIPTION, NAME, PATH) in the site table; a second site
// of one id is logged and not added.
void AddWebSite(UpgradeContext& ctx, const std::string& description, const std::string& name,
                const std::string& path);
// The policy-file table: each old file whose name less ".ini" is a site id.
bool GIFN(UpgradeContext& ctx);
// web0.ini deleted and rebuilt from the template, which stays loaded.
bool CreateWeb0(UpgradeContext& ctx);
// AllSections.ini deleted and rebuilt from the loaded template.
bool CreateAllSection(UpgradeContext& ctx);
// One site: its site file and its root URL policy.
bool CreateNewPolicy(UpgradeContext& ctx, const std::string& siteId, dispatch::Dictionary& policy);
// The site file's name, folders, next folder key and root URL entry.
bool CreateRootIni(UpgradeContext& ctx, const std::string& siteId, const std::string& siteFile,
                   dispatch::Dictionary& policy);

}  // namespace importer
