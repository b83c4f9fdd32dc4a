// The upgrade run and the global and site files it writes.
#include "importer/upgrade_run.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "importer/ini_file.h"
#include "importer/legacy_policy.h"
#include "importer/reference_lists.h"
#include "importer/url_policy.h"
#include "platform/dispatch/raise.h"
#include "platform/profile.h"
#include "platform/regular_file.h"
#include "policy/generate_files.h"
#include "policy/web_sites.h"

namespace importer {
namespace {

// The importer has no folders of its own to give web0.ini.
void GetVirtual(policy::PolicyStore&, const std::string&, bool) {}

// Both BuildWeb and BuildAllSections get these options, so the two global files are built on the
// same terms.
constexpr policy::webs::BuildOptions IMPORTER_BUILD{true, &GetVirtual, true};
// Counts converted sites only. With 70 sites that all convert, the groups are 32, 32 and 6, the
// last one committed after the loop.
constexpr int SITES_PER_WRITE = 32;

// The policy store's builders, working on the destination policies folder.
policy::PolicyStore& store_of(UpgradeContext& ctx) {
  // The paths are handed over only when the store is made, so web0Ini and allSectionsIni must be
  // set in the context before the first call of a run.
  if (!ctx.store) {
    ctx.store = std::make_unique<policy::PolicyStore>(*ctx.g.gHost, ctx.destRoot, ctx.g.gComputerName);
    ctx.store->policyPath = ctx.destPolicies;
    ctx.store->web0Ini = ctx.web0Ini;
    ctx.store->allSectionsIni = ctx.allSectionsIni;
    ctx.store->metabasePath = ctx.g.gMetabasePath;
  }
  return *ctx.store;
}

// Runs `body`; an error in it is logged under `tag` and ends it with false.
bool guarded(UpgradeContext& ctx, const char* tag, const std::function<bool()>& body) {
  bool result = false;
  // An error raised in the body skips the assignment, so the result stays false.
  dispatch::DispatchError error = dispatch::attempt([&] { result = body(); });
  if (error) ctx.g.log(std::string(tag) + ":err:" + error.description);
  return result && !error;
}

// The returned reference points into the record held by the site table and is good only while the
// table keeps it. The cast relies on AddWebSite, which stores a Dictionary under each id; an entry
// holding no object raises instead.
dispatch::Dictionary& site_record(UpgradeContext& ctx, const std::string& siteId) {
  dispatch::Variant record = ctx.g.gWebSites->item(siteId);
  if (!record.is_object() || !record.object()) dispatch::raise(dispatch::err::ElementNotFound, siteId);
  return static_cast<dispatch::Dictionary&>(*record.object());
}

}  // namespace

// The key is the name, which serves as the site id that GIFN matches file names against. An error
// ends here in the log, so the caller is not told.
void AddWebSite(UpgradeContext& ctx, const std::string& description, const std::string& name,
                const std::string& path) {
  dispatch::DispatchError error = dispatch::attempt([&] {
    auto record = std::make_shared<dispatch::Dictionary>();
    record->add("DESCRIPTION", description);
    record->add("NAME", name);
    record->add("PATH", path);
    ctx.g.gWebSites->add(name, dispatch::Variant(record));
  });
  if (error) ctx.g.log("AddWebSite:Err:" + error.description);
}

bool GIFN(UpgradeContext& ctx) {
  return guarded(ctx, "GIFN", [&] {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(ctx.sourcePolicies, ec)) {
      // A separate code per entry: a failed type check must not set ec, which would make the whole
      // scan fail.
      std::error_code typeError;
      if (item.is_regular_file(typeError)) {
        files.push_back(item.path());
      } else if (std::string kind = platform::kind_of_entry(item.path().string());
                 !kind.empty() && item.path().extension() == ".ini") {
        // A FIFO, a device or a folder in a policy file's place is never read, and said so.
        ctx.g.log("GIFN:err:" + platform::refusal_text(item.path().string(), kind));
      }
    }
    // A folder that cannot be opened gives an empty loop, not an exception, so the code is tested
    // here to keep it apart from a folder without files.
    if (ec) dispatch::raise(dispatch::err::PathNotFound, ctx.sourcePolicies + ": " + ec.message());
    // One order on every run: by name.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      // For example "3.ini" gives "3", which is kept only if site 3 is in the table; GetWebSites
      // must therefore have run first. Files of other sites are passed over without a log line.
      std::string base = policy::replace_all(file.filename().string(), ".ini", "");
      if (ctx.g.gWebSites->exists(base)) ctx.policyFiles.insert(base, file.string());
    }
    // True even when nothing matched; PerformUpgrade tests for an empty table itself.
    return true;
  });
}

bool CreateWeb0(UpgradeContext& ctx) {
  ctx.g.log("CreateWeb:enter");
  bool created = guarded(ctx, "CreateWeb0", [&] {
    // Raising here stops the step before anything is built on top of an old file that would not
    // go.
    if (!platform::remove_nocase(ctx.web0Ini))  // read-only or not; true when none is left
      dispatch::raise(dispatch::err::PermissionDenied, ctx.web0Ini + " could not be deleted");
    ctx.g.log("CreateWeb0:step2");
    std::string templatePath = ctx.destRoot + "/veyrguard.settings";
    ctx.g.log("CreateWeb0:config file:" + templatePath);
    // Kept in the context because CreateAllSection builds from the same document, which is why
    // this step has to come before it.
    ctx.templateDocument = policy::config::LXMLT(*ctx.g.gHost, templatePath);
    if (!ctx.templateDocument) {
      ctx.g.log("loaddata:config file:failed");
      return false;
    }
    policy::WebSite global{policy::webs::GLOBAL_SITE_NAME, "", "", true};
    if (!policy::webs::BuildWeb(store_of(ctx), ctx.web0Ini, global, *ctx.templateDocument, IMPORTER_BUILD)) {
      ctx.g.log("CreateWeb0:step2:failed");
      return false;
    }
    return true;
  });
  ctx.g.log(created ? "CreateWeb0:exit:ok" : "CreateWeb0:exit:failed");
  return created;
}

bool CreateAllSection(UpgradeContext& ctx) {
  bool created = guarded(ctx, "CreateAllSection", [&] {
    if (!platform::remove_nocase(ctx.allSectionsIni))
      dispatch::raise(dispatch::err::PermissionDenied, ctx.allSectionsIni + " could not be deleted");
    ctx.g.log("CreateAllSection:step2");
    // The null test comes first, since the template is dereferenced in the call after it.
    if (!ctx.templateDocument ||
        !policy::webs::BuildAllSections(store_of(ctx), *ctx.templateDocument, IMPORTER_BUILD)) {
      ctx.g.log("CreateWeb0:step2:failed");
      ctx.g.log("CreateWeb0:exit:failed");
      return false;
    }
    return true;
  });
  if (!created) ctx.g.log("CreateAllSection:exit:failed");
  return created;
}

bool CreateRootIni(UpgradeContext& ctx, const std::string& siteId, const std::string& siteFile,
                   dispatch::Dictionary& policy) {
  ctx.g.log("CreateRootIni:enter:" + siteFile);
  IniFile site(ctx.g, siteFile);
  bool ok = true;
  // Each step on its own: a failed one is logged and the next one runs.
  auto step = [&](const std::function<bool()>& body) {
    // The body stands left of && so that it runs even after an earlier failure. If it raises, the
    // assignment is skipped and ok is cleared below.
    dispatch::DispatchError error = dispatch::attempt([&] { ok = body() && ok; });
    if (error) {
      ctx.g.log("CreateRootIni:err:" + error.description + ":" + siteFile);
      ok = false;
    }
  };
  step([&] {
    return site.write("Web", "Name", dispatch::CStr(site_record(ctx, siteId).item("DESCRIPTION")));
  });
  // Declared outside the steps because the count of folders is also the next free key: three
  // folders take keys 0, 1 and 2, and rootnextkeys gets 3.
  int folders = 0;
  step([&] {
    bool written = true;
    dispatch::Dictionary& items = section(policy, "Folders");
    for (const dispatch::Variant& key : items.keys()) {
      std::string item = dispatch::CStr(items.item(key));
      // An item is a flag and a path parted by a NUL: "1", NUL, "/docs" is written as "1,/docs".
      // Without a NUL the whole item is the flag and the path is empty, giving "1,".
      size_t nul = item.find('\0');
      std::string flag = item.substr(0, nul);
      std::string path = nul == std::string::npos ? "" : item.substr(nul + 1);
      // The write comes before && so that one failed folder does not keep the others from being
      // written.
      written = site.write("Folders", std::to_string(folders++), flag + "," + path) && written;
    }
    return written;
  });
  step([&] { return site.write("rootnextkeys", "Folders", std::to_string(folders)); });
  // For site 3 this is "web3-0,0,/", naming the web3-0.ini that CreateURLIni fills. Key 1 is taken
  // here, so further URL entries are numbered from nextUrlKey, which starts at 2.
  step([&] { return site.write("url", "1", "web" + siteId + "-0,0,/"); });
  if (!ok) {
    ctx.g.log("CreateRootIni:exit:failed:" + siteFile);
    return false;
  }
  ctx.g.log("CreateRootIni:ok:" + siteFile);
  return true;
}

bool CreateNewPolicy(UpgradeContext& ctx, const std::string& siteId, dispatch::Dictionary& policy) {
  // A failure to load the lists is logged but does not fail the site. CreateURLIni treats a method
  // or keyword absent from the web0 lists as new.
  dispatch::DispatchError error = dispatch::attempt([&] { LoadReferenceLists(ctx); });
  if (error) ctx.g.log("CreateNewPolicy:err:" + error.description);
  std::string siteFile = ctx.destPolicies + "web" + siteId + ".ini";
  // The site file comes first; if it fails, the URL policy is not started. CreateURLIni later adds
  // its web application entries to this same file.
  if (!CreateRootIni(ctx, siteId, siteFile, policy)) {
    ctx.g.log("CreateNewPolicy:CreateRootIni:err:" + siteFile);
    return false;
  }
  if (!CreateURLIni(ctx, siteId, siteFile, policy)) {
    ctx.g.log("CreateNewPolicy:CreateURLIni:err:" + siteFile);
    return false;
  }
  return true;
}

// The steps up to AllSections.ini are gates: a failure in one ends the run, as each feeds what
// follows. After them a failed site is only counted and the next one is tried, so a false result
// can still leave converted sites on disk.
bool PerformUpgrade(UpgradeContext& ctx) {
  ctx.policyFiles.clear();
  // Dropping the store makes store_of build a new one with the paths set just below.
  ctx.store.reset();
  ctx.web0Ini = ctx.destPolicies + "web0.ini";
  ctx.allSectionsIni = ctx.destPolicies + "AllSections.ini";
  bool found = guarded(ctx, "PerformUpgrade", [&] {
    return policy::webs::GetWebSites(
        store_of(ctx), [&](const std::string& description, const std::string& name, const std::string& path) {
          AddWebSite(ctx, description, name, path);
        });
  });
  if (!found || ctx.g.gWebSites->count() == 0) {
    ctx.g.log("PerformUpgrade:GetWebSites:No Site found or error retrieving site info.");
    return false;
  }
  if (!GIFN(ctx) || ctx.policyFiles.empty()) {
    ctx.g.log("PerformUpgrade:GIFN:No policy file found or error processing policy files.");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(ctx.destPolicies, ec);
  // Only logged; whether the run can go on is decided by the result of CreateWeb0.
  if (ec) ctx.g.log("PerformUpgrade:err:" + ctx.destPolicies + ": " + ec.message());
  if (!CreateWeb0(ctx)) {
    ctx.g.log("PerformUpgrade:CreateWeb0:Err:creating/validintg web0.ini");
    return false;
  }
  if (!CreateAllSection(ctx)) {
    ctx.g.log("PerformUpgrade:CreateAllSection:failed");
    ctx.g.log("PerformUpgrade:exit:failed");
    return false;
  }
  int failedSites = 0;
  // The sites' files are written a group of sites at a time, flushed to disk
  // together: one wait for the disk per group instead of two per value. The
  // files a group reads (web0.ini, the catalog, the old files) are each
  // opened once for the group.
  platform::ProfileWriteBatch batch;
  // Optional so that the snapshot can be ended and a new one begun between groups. The first
  // starts after both global files are built, so the sites are compared with the new web0.ini.
  std::optional<platform::ProfileSnapshot> reads;
  reads.emplace();
  int sitesInGroup = 0;
  auto commit_group = [&] {
    std::vector<std::filesystem::path> failed;
    if (!batch.commit(&failed)) {
      for (const std::filesystem::path& file : failed) ctx.g.log("PerformUpgrade:write:err:" + file.string());
      // The whole group counts as failed, even if one file was at fault: a bad commit of 32 sites
      // adds 32.
      failedSites += sitesInGroup;  // not known to be whole
    }
    sitesInGroup = 0;
    reads.reset();
    reads.emplace();
  };
  for (const auto& site : ctx.policyFiles) {
    const std::string& siteId = site.first;  // named, not bound: lambdas take it (clang)
    const std::string& oldFile = site.second;
    // A new dictionary for each site, so no value of one site reaches the next.
    dispatch::Dictionary policy;
    if (!LoadIF(ctx.g, oldFile, policy)) {
      ctx.g.log("PerformUpgrade:LoadIF:err:" + oldFile);
      ++failedSites;
    } else if (!guarded(ctx, "PerformUpgrade", [&] { return CreateNewPolicy(ctx, siteId, policy); })) {
      ++failedSites;
    } else {
      // Sites that failed are left out, as they are already in failedSites and a failed commit
      // would count them twice.
      ++sitesInGroup;
    }
    if (sitesInGroup == SITES_PER_WRITE) commit_group();
  }
  // Writes the last, partly filled group, along with anything a failed site wrote since the
  // previous commit. It must come before failedSites is tested, because it can still add to it.
  commit_group();
  if (failedSites != 0) {
    ctx.g.log("PerformUpgrade:exit:failed:" + std::to_string(failedSites) + " sites");
    return false;
  }
  ctx.g.log("PerformUpgrade:exit:ok");
  return true;
}

}  // namespace importer
