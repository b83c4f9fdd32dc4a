// Start-up validation of the policy file set.
#include "policy/validate_policies.h"

#include <algorithm>

#include "platform/profile.h"
#include "policy/catalog.h"
#include "policy/folders.h"
#include "policy/generate_files.h"
#include "policy/policy_file_io.h"
#include "policy/text_rules.h"

namespace policy::webs {
namespace {

class Progress {
 public:
  explicit Progress(PolicyStore& store) : store_(store) {}
  void log(const std::string& line) { store_.host.log("Validate Policies:" + line); }
  void caption(int text, const std::string& suffix = {}) {
    store_.host.set_status(store_.resourceString(text) + suffix);
    store_.host.pump();
  }

 private:
  PolicyStore& store_;
};

// [webs]: every site not named in [unsecured webs], in metabase order.
std::vector<std::pair<std::string, std::string>> protected_sites(const PolicyStore& store) {
  std::vector<std::pair<std::string, std::string>> webs;
  for (const auto& [name, site] : store.webSites) {
    if (platform::profile_read(store.optionIni, "unsecured webs", name, "").empty())
      webs.emplace_back(name, "1");
  }
  return webs;
}

// Appends the folders that appeared in the metabase since the site file was written.
bool add_new_folders(PolicyStore& store, const Template& tmpl, const WebSite& site, Progress& progress) {
  progress.log("Load existing Virtual");
  LoadExistingVitual(store, tmpl);
  store.newFolders.clear();
  progress.log("get new virtual");
  GNVF(store, store.metabasePath + "/" + site.name + "/Root", true);
  bool ok = true;
  for (const auto& [index, folder] : store.newFolders) {
    std::string key = config::NextFolderKey(store, store.currentWebIni, "folders");
    std::string value = folder.state + "," + folder.path;
    if (!write_policy_value(store.currentWebIni, "folders", key, value.c_str())) {
      progress.log("err:[folders] " + key + "=" + value + " could not be written to " +
                   store.currentWebIni.string());
      ok = false;
    }
  }
  return ok;
}

// The sites' files, new ones and added folders alike, are gathered and written
// a group of sites at a time (platform::ProfileWriteBatch): a group's files are
// flushed to disk together, one wait for the disk instead of two per file, and
// the policy folder does not change while a group is checked, so its listing
// (names are found without regard to case) is read once, not after every new
// file. Each file is still written whole or not at all, and a site file that
// another process made meanwhile stays as it is.
constexpr size_t SITES_PER_WRITE = 1024;  // bounds what a group holds in memory

class SiteFileWrites {
 public:
  explicit SiteFileWrites(Progress& progress) : progress_(progress) {}
  // An error raised in the loop still writes, and logs, what was gathered.
  ~SiteFileWrites() {
    try {
      commit();
    } catch (...) {  // nothing more can be told
    }
  }
  SiteFileWrites(const SiteFileWrites&) = delete;
  SiteFileWrites& operator=(const SiteFileWrites&) = delete;

  void created(const std::filesystem::path& path, const std::string& name) {
    created_.push_back(NewFile{path, name, false});
  }

  // Writes the group's files and logs each new one as created or failed by
  // name; false when a file that had folders added could not be written.
  bool commit() {
    std::vector<std::filesystem::path> failed;
    batch_.commit(&failed);
    bool foldersWritten = true;
    for (const std::filesystem::path& path : failed) {
      auto created = std::find_if(created_.begin(), created_.end(), [&](const NewFile& file) {
        return equal_ignoring_case(file.path.string(), path.string());
      });
      if (created != created_.end()) {
        created->failed = true;
      } else {
        progress_.log("err:" + path.string() + " could not be written");
        foldersWritten = false;
      }
    }
    for (const NewFile& file : created_)
      progress_.log((file.failed ? "create:failed:" : "create:ok:") + file.name);
    created_.clear();
    return foldersWritten;
  }

 private:
  struct NewFile {
    std::filesystem::path path;
    std::string name;
    bool failed;
  };

  Progress& progress_;
  platform::ProfileWriteBatch batch_;
  std::vector<NewFile> created_;
};

}  // namespace

bool ValidatePolicies(PolicyStore& store, const Template& tmpl) {
  Progress progress(store);
  progress.log("enter");
  progress.log("options:step1");
  if (!platform::exists_nocase(store.optionIni)) {
    progress.log("options:new");
    if (!CreateOption(store, store.optionIni)) {
      remove_policy_file(store.optionIni);
      progress.log("options:new:failed");
      progress.log("exit:failed");
      return false;
    }
  }
  progress.log("web0:step1");
  if (!platform::exists_nocase(store.web0Ini)) {
    progress.caption(TEXT_GENERATING_GLOBAL);
    progress.log("web0:step2");
    if (!BuildWeb(store, store.web0Ini, WebSite{GLOBAL_SITE_NAME, "", "", false}, tmpl)) {
      progress.log("web0:step2:failed:");
      progress.log("exit:failed");
      remove_policy_file(store.web0Ini);
      return false;
    }
  }
  progress.log("allsections");
  if (!platform::exists_nocase(store.allSectionsIni) && !BuildAllSections(store, tmpl)) {
    progress.log("web0:BuildAllSections:failed:");
    progress.log("exit:failed");
    remove_policy_file(store.allSectionsIni);
    return false;
  }
  progress.log("load restricted");
  LoadRestricted(store, tmpl);

  // The protected-site list is replaced in one write before any site is
  // looked at, so a failure below never leaves a site out of it.
  progress.log("clear webs");
  bool ok = true;
  if (!replace_policy_section(store.optionIni, "webs", protected_sites(store))) {
    progress.log("err:[webs] of " + store.optionIni.string() + " could not be written");
    ok = false;
  }

  progress.log("verify all sites");
  SiteFileWrites writes(progress);
  BuildOptions newSiteFile;
  newSiteFile.newFileOnly = true;
  size_t sitesInGroup = 0;
  for (const auto& [name, site] : store.webSites) {
    std::string file = "web" + name + ".ini";
    progress.log("verify:" + file);
    store.currentWebIni = store.site_file(name);
    store.existingFolders.clear();
    if (!platform::exists_nocase(store.currentWebIni)) {
      progress.log("create:" + file);
      progress.caption(TEXT_GENERATING_SITE, site.description);
      if (BuildWeb(store, store.currentWebIni, site, tmpl, newSiteFile)) {
        writes.created(store.currentWebIni, file);  // logged once written
      } else {
        remove_policy_file(store.currentWebIni);
        progress.log("create:failed:" + file);
      }
    } else {
      progress.log("exist:" + file);
      progress.caption(TEXT_CHECKING_FOLDERS, site.description);
      if (!add_new_folders(store, tmpl, site, progress)) ok = false;
    }
    progress.log("web:ok:" + name);
    if (++sitesInGroup == SITES_PER_WRITE) {
      if (!writes.commit()) ok = false;
      sitesInGroup = 0;
    }
  }
  if (!writes.commit()) ok = false;
  progress.log(ok ? "exit:ok" : "exit:failed");
  return ok;
}

}  // namespace policy::webs
