// The URL entries a web-application switch adds to a site: each a URL policy
// below the site's root whose only content turns the file-existence check off.
#include "importer/ini_file.h"
#include "importer/url_policy.h"

namespace importer {
namespace {

// [url] k = web<site>-<k-1>,1,<path> and that policy's [IfFileExist] Check=0.
bool add_url(UpgradeContext& ctx, const std::string& siteId, const IniFile& site, int k, const char* path) {
  std::string name = "web" + siteId + "-" + std::to_string(k - 1);
  bool ok = site.write("url", std::to_string(k), name + ",1," + path);
  return IniFile(ctx.g, ctx.destPolicies + name + ".ini").write("IfFileExist", "Check", "0") && ok;
}

}  // namespace

bool UFVES(UpgradeContext& ctx, const std::string& kind, const std::string& siteId,
           const std::string& siteFile) {
  IniFile site(ctx.g, siteFile);
  bool ok = true;
  if (kind == "FrontPage") {
    ok = add_url(ctx, siteId, site, ctx.nextUrlKey++, "/_vti_bin");
  } else if (kind == "OWA") {
    ok = add_url(ctx, siteId, site, ctx.nextUrlKey++, "/exchange");
    ok = add_url(ctx, siteId, site, ctx.nextUrlKey++, "/mbx") && ok;
  }
  if (!ok) ctx.g.log("UFVES:err:" + kind + " URL entries not fully written to " + siteFile);
  return ok;
}

}  // namespace importer
