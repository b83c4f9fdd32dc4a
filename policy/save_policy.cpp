// Writing the pending changes of the shown node.
#include "policy/save_policy.h"

#include <algorithm>
#include <set>

#include "policy/policy_lock.h"
#include "policy/url_entries.h"
#include "policy/write_rows.h"

namespace policy::config {
namespace {

enum class Found { equal, different, nowhere };

bool node_holds(const PolicyNode& node, const std::string& section, const std::string& key, const Row** row) {
  const SectionRows* rows = node.sections.find(section);
  *row = rows != nullptr ? rows->find(key) : nullptr;
  return *row != nullptr;
}

// The node asked whether a row exists: the site file's node for folders.
const PolicyNode* asked_node(const PolicyStore& store, const std::string& section) {
  size_t n = store.nodeChain.size();
  if (n == 0) return nullptr;
  if (lower_case(section) == "folders") return n >= 2 ? &store.nodeChain[n - 2] : nullptr;
  return &store.nodeChain[n - 1];
}

// The key a new folder row is written under. Its key was free in the site
// file when the row was added; another writer may have taken it since. The
// row keeps it unless the file (as read under the writer lock) holds another
// folder there, or this save placed a folder there already; then it takes
// the number above every key in use.
std::string placed_folder_key(PolicyFiles& files, const std::filesystem::path& siteFile, const Row& row,
                              const std::string& value, const OrderedMap<std::string>& added,
                              std::set<std::string>& placed) {
  std::vector<std::string> taken = files.keys(siteFile, "Folders");
  bool ours =
      !files.has_key(siteFile, "Folders", row.key) || files.value(siteFile, "Folders", row.key) == value;
  std::string key = row.key;
  if (!ours || placed.contains(key)) {
    int64_t highest = -1;
    for (const std::string& k : taken) highest = std::max(highest, leading_integer(k));
    for (const auto& [k, v] : added) highest = std::max(highest, leading_integer(k));
    for (const std::string& k : placed) highest = std::max(highest, leading_integer(k));
    key = std::to_string(highest + 1);
  }
  placed.insert(key);
  return key;
}

// The key under which the site file (as read under the writer lock) lists
// `folder` already, compared as the grid compares it; "" when it does not.
std::string listed_folder_key(PolicyFiles& files, const std::filesystem::path& siteFile,
                              const std::string& folder) {
  for (const std::string& key : files.keys(siteFile, "Folders")) {
    std::string value = files.value(siteFile, "Folders", key);
    if (equal_ignoring_case(value.substr(value.find(',') + 1), folder)) return key;
  }
  return "";
}

// The walk over the child URL policies loads each child in turn as the
// store's chain; the shown node's chain is put back however the save ends, so
// that a save that failed leaves the store as it was and can be done again.
class ShownNodeKept {
 public:
  explicit ShownNodeKept(PolicyStore& store)
      : store_(store),
        chain_(store.nodeChain),
        webId_(store.loadWebId),
        url_(store.loadUrl),
        file_(store.shownPolicyFile) {}
  ~ShownNodeKept() {
    store_.nodeChain = std::move(chain_);
    store_.loadWebId = std::move(webId_);
    store_.loadUrl = std::move(url_);
    store_.shownPolicyFile = std::move(file_);
  }
  ShownNodeKept(const ShownNodeKept&) = delete;
  ShownNodeKept& operator=(const ShownNodeKept&) = delete;

 private:
  PolicyStore& store_;
  std::vector<PolicyNode> chain_;
  std::string webId_;
  std::string url_;
  std::filesystem::path file_;
};

}  // namespace

SaveResult SaveCurrentSettings(PolicyStore& store, const Template& tmpl, const std::string& webId,
                               const std::string& url) {
  store.host.log("SaveCurrentSettings:enter:");
  if (store.pending.empty_of_edits()) {
    store.host.log("SCS:count:0:");
    return {};
  }
  // Every file is read and written under the lock, so a save never writes
  // back a file as it was before another console's save.
  PolicyWriteLock lock;
  if (!lock.held()) {
    store.host.log("SaveCurrentSettings:err:" + lock.error());
    return SaveResult{false, lock.error(), CommitFault::locked, {}};
  }
  ShownNodeKept shown(store);
  std::filesystem::path siteFile = store.site_file(webId);
  PolicyFiles files;
  std::vector<std::string> alreadyListed;
  // The children are taken before anything is written.
  std::vector<std::string> children;
  if (webId != "0") children = GetChildrens(files, siteFile, url, false);
  if (!store.pending.deletions.empty()) ApplyDCTTU(store, files, store.pending.deletions, siteFile);
  if (!store.pending.editedRows.empty()) {
    store.host.log("SCS:ApplyChanges:Root:" + siteFile.string());
    ApplyCTTU(store, files, tmpl, siteFile, &alreadyListed);
  }
  if (webId == "0") {
    for (const auto& [name, site] : store.webSites) {
      std::filesystem::path file = store.site_file(name);
      std::vector<std::string> all = GetChildrens(files, file, "/", true);
      if (!all.empty()) store.propagateToChildren(files, name, true, all, file);
    }
  } else if (!children.empty()) {
    store.propagateToChildren(files, webId, false, children, siteFile);
  }
  SaveResult result;
  if (!files.commit(result.failedFile)) {
    result.ok = false;
    result.fault = files.fault();
    result.file = files.fault_file();
    result.error = files.fault_error();
    result.notPutBack = files.not_put_back();
    store.host.log("SaveCurrentSettings:err:" + result.failedFile + " could not be written");
  } else {
    result.alreadyListed = std::move(alreadyListed);
  }
  return result;
}

void ApplyCTTU(PolicyStore& store, PolicyFiles& files, const Template& tmpl,
               const std::filesystem::path& siteFile, std::vector<std::string>* alreadyListed) {
  if (store.nodeChain.empty()) return;
  const Relationship own = store.nodeChain.back().relationship;
  const bool global = own.myUrl == "GLOBAL";
  WriteList writes;
  WriteList ownWrites;
  OrderedMap<std::string> dynamicSections;
  struct FileExist {
    std::string preset;
    Row row;
  };
  std::vector<FileExist> fileExist;
  std::set<std::string> placedFolders;  // the folder keys this save writes new rows under

  for (const auto& [section, rows] : store.pending.editedRows) {
    const OrderedMap<Modification>* records = store.pending.modifications.find(section);
    const OrderedMap<std::string>* added = store.pending.additions.find(section);
    const std::filesystem::path target = section == "Folders" ? siteFile : own.myIniFileName;
    std::string dynamic = text_of(find_section(tmpl, section), "dynamicsection");
    if (!dynamic.empty()) dynamicSections.set(section, dynamic);
    const bool switches = section == "Web Applications";

    for (const auto& [rowKey, row] : rows) {
      const std::string& key = row.key;
      if (const Modification* record = records != nullptr ? records->find(key) : nullptr) {
        files.erase(target, section, record->oldKey);
        if (!global) files.erase(target, "My" + section, record->oldKey);
        queue_write(writes, target, section, row);
        if (!global) queue_write(ownWrites, target, section, row);
        continue;
      }
      if (added != nullptr && added->contains(key)) {
        if (section == "Folders") {
          // Another console may have listed the same folder since this one
          // added it: a second entry would keep the folder allowed after
          // the first is switched off, so the first entry stays the only one.
          const std::string folder = row.values.size() > 1 ? row.values[1] : "";
          const std::string listed = listed_folder_key(files, target, folder);
          if (!listed.empty()) {
            store.host.log("SaveCurrentSettings:folder already listed under [Folders] " + listed +
                           ", not added again:" + folder);
            if (alreadyListed != nullptr) alreadyListed->push_back(folder);
            continue;
          }
          SectionFormat format;
          Row placed = row;
          if (SectionFormat::of(find_section(tmpl, section), format)) {
            placed.key = placed_folder_key(files, target, row, format.format(row), *added, placedFolders);
          }
          queue_write(writes, target, section, placed);
          continue;
        }
        queue_write(writes, target, section, row);
        if (!global && lower_case(section) != "folders") queue_write(ownWrites, target, section, row);
        continue;
      }
      // Where the entry is defined: the nearest node of the chain that holds it.
      Found found = Found::nowhere;
      size_t at = 0;
      bool ownHeldOlder = false;  // the own file holds an older value of the row
      for (size_t i = store.nodeChain.size(); i-- > 0;) {
        const Row* held = nullptr;
        if (!node_holds(store.nodeChain[i], section, key, &held)) continue;
        at = i;
        found = *held == row ? Found::equal : Found::different;
        if (found == Found::equal || i + 1 < store.nodeChain.size() || i == 0) break;
        ownHeldOlder = true;
        found = Found::nowhere;
      }
      // A row written back to the own file replaces the older value in place.
      bool toOwnFile =
          found == Found::nowhere || (found == Found::different && section != "Folders" && !switches);
      if ((ownHeldOlder && !toOwnFile) || (found == Found::equal && at + 1 < store.nodeChain.size())) {
        files.erase(own.myIniFileName, section, key);
      }
      const std::string preset = key == "FrontpageServerExtensions" ? "FPSE"
                                 : key == "OutlookWebAccess"        ? "OWA"
                                                                    : "";
      if (found == Found::equal) {
        if (switches && !preset.empty()) fileExist.push_back({preset, row});
      } else if (found == Found::different) {
        if (section == "Folders" || switches) {
          // A site's switches and folders never land in the global policy.
          std::filesystem::path file =
              own.myWebId != "0" ? siteFile : store.nodeChain[at].relationship.myIniFileName;
          queue_write(writes, file, section, row);
          if (switches && !preset.empty()) fileExist.push_back({preset, row});
        } else {
          queue_write(writes, own.myIniFileName, section, row);
        }
      } else {
        queue_write(writes, own.myIniFileName, section, row);
        if (section != "Folders" && !global) queue_write(ownWrites, own.myIniFileName, section, row);
      }
    }
  }
  AddNewETMS(files, ownWrites);
  AddNewETSI(store, files, writes, tmpl);
  for (const FileExist& request : fileExist)
    store.updateFileExist(files, request.preset, siteFile, request.row, own.myWebId);
  // The dynamic sections go first here, so the emptiness test below sees them.
  if (!dynamicSections.empty()) {
    UpdateDSection(store, files, tmpl, own.myWebId, own.myUrl, own.myIniFileName, dynamicSections);
  }
  if (files.exists(own.myIniFileName)) CleanUS(files, siteFile, own.myIniFileName, own.myUrl, own.myWebId);
  if (!global) UpdateURLSection(files, siteFile);
}

void ApplyDCTTU(PolicyStore& store, PolicyFiles& files, const BySection<std::string>& deletions,
                const std::filesystem::path& siteFile) {
  if (store.nodeChain.empty()) return;
  const Relationship own = store.nodeChain.back().relationship;
  std::vector<std::pair<std::string, std::string>> rowDeletes;  // section, key
  std::vector<std::pair<std::string, std::string>> ownDeletes;
  for (const auto& [section, keys] : deletions) {
    const PolicyNode* node = asked_node(store, section);
    for (const auto& [key, value] : keys) {
      const Row* held = nullptr;
      if (node == nullptr || !node_holds(*node, section, key, &held)) continue;
      rowDeletes.emplace_back(section, key);
      if (section != "Folders" && own.myUrl != "GLOBAL") ownDeletes.emplace_back("My" + section, key);
    }
  }
  for (const auto& [section, key] : ownDeletes) files.erase(own.myIniFileName, section, key);
  for (const auto& [section, key] : rowDeletes) {
    files.erase(section == "Folders" ? siteFile : own.myIniFileName, section, key);
  }
  if (files.exists(own.myIniFileName)) CleanUS(files, siteFile, own.myIniFileName, own.myUrl, own.myWebId);
  if (own.myUrl != "GLOBAL") UpdateURLSection(files, siteFile);
}

}  // namespace policy::config
