// Loading a policy node with inheritance.
#include "policy/load_policy.h"

#include "policy/url_entries.h"

namespace policy {
namespace {

// Finds the file and parent of a policy node and loads the chain from web0.ini down to it.
// GetDataSource resolves one step up, and load_chain recurses on that step before adding its own
// node, so ancestors come first in store.nodeChain. add_node reads a file through LoadSectionID
// and, when merging, lays its rows over store.siteData, where the nearer node wins. The walk also
// sets store.shownPolicyFile, which LoadMSMS needs afterwards.
constexpr int MAX_DEPTH = 1024;  // a guard only: each step up takes a shorter path

// Returns the key itself unless the key field has displayvalue "tag". Then the title is the string
// resource numbered by the matching static item's tagid, and the key again serves when no item
// matches or the resource is empty.
std::string key_text(PolicyStore& store, pugi::xml_node section, const SectionFormat& format,
                     const std::string& key) {
  pugi::xml_node field = find_field(section, format.key_field());
  if (text_of(field, "displayvalue") != "tag") return key;
  for (pugi::xml_node item : section.child("staticitems").children("item")) {
    if (text_of(item, "key") != key) continue;
    std::string title = store.resourceString(item.child("key").attribute("tagid").as_int());
    return title.empty() ? key : title;
  }
  return key;
}

void add_node(PolicyStore& store, PolicyFiles& files, const Template& tmpl, const std::filesystem::path& file,
              Relationship relationship, bool merge) {
  PolicyNode node;
  node.relationship = std::move(relationship);
  // A node whose file does not exist is still pushed, without sections, so the chain keeps its
  // place in the inheritance.
  if (files.exists(file)) {
    // When "/" is loaded, both the site file and the node's own file match. The own file is added
    // later, so it replaces the site file here if it exists.
    if (node.relationship.myUrl == store.loadUrl && node.relationship.myWebId == store.loadWebId) {
      store.shownPolicyFile = file;
    }
    for (pugi::xml_node section : sections_of(tmpl)) {
      std::string name = text_of(section, "sectionname");
      SectionRows rows = config::LoadSectionID(store, files, file, section);
      if (merge) {
        if (!store.siteData.contains(name)) store.siteData.insert(name, SectionRows());
        SectionRows& merged = *store.siteData.find(name);
        // Rows are replaced whole, not field by field: with a and b from the parent and b and c
        // from the child, a stays the parent's while b and c are the child's.
        for (const auto& [key, row] : rows) merged.set(key, row);
      }
      // The move empties rows, so it has to follow the merge above.
      node.sections.set(name, std::move(rows));
    }
  }
  store.nodeChain.push_back(std::move(node));
}

// Loads the chain above the node, then the node itself.
void load_chain(PolicyStore& store, PolicyFiles& files, const Template& tmpl, const std::string& webId,
                const std::string& url, bool withSiteFile, bool merge, int depth) {
  if (webId == "0") {
    add_node(store, files, tmpl, store.web0Ini, Relationship{store.web0Ini, "GLOBAL", "0", "", "", ""},
             merge);
    return;
  }
  DataSource source = config::GetDataSource(store, files, webId, url);
  // Ends the climb at the global policy, at a node that names itself as parent, or at the depth
  // limit; in each case web0.ini becomes the top of the chain.
  if (source.parentUrl == "GLOBAL" || source.parentUrl == url || depth >= MAX_DEPTH) {
    add_node(store, files, tmpl, store.web0Ini, Relationship{store.web0Ini, "GLOBAL", "0", "", "", ""},
             merge);
    // The site file's switches and folders belong to the top of the site only.
    if (withSiteFile) {
      std::filesystem::path siteFile = store.site_file(webId);
      add_node(store, files, tmpl, siteFile, Relationship{siteFile, "/", webId, "", "", ""}, merge);
    }
  } else {
    // The parent goes first so that its rows are already merged when this node's rows override
    // them.
    load_chain(store, files, tmpl, source.parentWebId, source.parentUrl, withSiteFile, merge, depth + 1);
  }
  std::filesystem::path file = store.policy_file(source.name);
  add_node(store, files, tmpl, file,
           Relationship{file, url, webId, source.parentName, source.parentUrl, source.parentWebId}, merge);
}

void start_load(PolicyStore& store, const std::string& webId, const std::string& url) {
  store.nodeChain.clear();
  store.loadWebId = webId;
  store.loadUrl = url;
  store.shownPolicyFile.clear();
}

}  // namespace

namespace config {

DataSource GetDataSource(PolicyStore& store, PolicyFiles& files, const std::string& webId,
                         const std::string& url) {
  DataSource source;
  if (webId == "0") return DataSource{"web0", "0", "GLOBAL", ""};
  const DataSource global{"", "0", "GLOBAL", "web0"};
  std::filesystem::path siteFile = store.site_file(webId);
  if (auto own = FindURL(files, siteFile, url)) {
    source = global;
    source.name = own->name;
    // Parent key "0" means directly below the global policy. Another key leads to a "url" value of
    // three comma-separated parts, of which the first serves as the parent's name and the third as
    // its path. For "/a/b", a third part "/a" is accepted, being shorter and a prefix; "/c" is
    // not.
    if (own->parentKey != "0") {
      std::vector<std::string> parent = split(files.value(siteFile, "url", own->parentKey), ',');
      // A parent must hold a shorter path that begins this one, so every walk
      // up ends; one that is missing or malformed leaves the entry below the
      // global policy.
      bool above = parent.size() == 3 && parent[2].size() < url.size() &&
                   url.compare(0, parent[2].size(), parent[2]) == 0;
      if (above) source = DataSource{own->name, webId, parent[2], parent[0]};
    }
    return source;
  }
  source = global;
  // The nearest ancestor with an entry wins, hence the break; if none has one, source stays at the
  // global policy.
  for (std::string above = parent_url(url); !above.empty(); above = parent_url(above)) {
    if (auto entry = FindURL(files, siteFile, above)) {
      source = DataSource{"", webId, above, entry->name};
      break;
    }
  }
  // Fills the name left blank in both outcomes above; site 3 with free number 2 gives "web3-2".
  source.name = "web" + webId + "-" + std::to_string(GetNWFID(files, siteFile, webId));
  return source;
}

SectionRows LoadSectionID(PolicyStore& store, PolicyFiles& files, const std::filesystem::path& file,
                          pugi::xml_node section) {
  SectionRows rows;
  std::string name = text_of(section, "sectionname");
  SectionFormat format;
  // A section without a usable format is logged and comes back empty, so the other sections still
  // load.
  if (!SectionFormat::of(section, format)) {
    store.host.log("LoadSectionID:err:section " + name + " has no key=fields format");
    return rows;
  }
  std::vector<std::string> staticKeys;
  for (pugi::xml_node item : section.child("staticitems").children("item"))
    staticKeys.push_back(text_of(item, "key"));
  for (const std::string& key : OrderKeysByTemplate(staticKeys, files.keys(file, name))) {
    rows.insert(key, format.parse(key, files.value(file, name, key), key_text(store, section, format, key)));
  }
  return rows;
}

bool LoadSites(PolicyStore& store, const Template& tmpl, const std::string& webId, const std::string& url) {
  store.host.log("LoadSites:enter");
  // Must be emptied before the walk, because add_node merges into whatever siteData already holds.
  store.siteData.clear();
  store.loadedSections.clear();
  store.ownLists.clear();
  start_load(store, webId, url);
  PolicyFiles files;
  store.host.log("LoadSites:LoadSite");
  load_chain(store, files, tmpl, webId, url, url == "/", true, 0);
  store.host.log("LoadSites:LoadMSections");
  LoadMSMS(store, files);
  for (const auto& [name, rows] : store.siteData) store.loadedSections.insert(name, name);
  // Unwritten edits belong to the node shown before and are dropped here, so a caller that wants
  // them must save before loading.
  store.pending = PendingChanges();
  store.host.log("LoadSites:exit:ok");
  return true;
}

// Passes merge as false, so siteData, ownLists and pending stay as they are. The chain, loadWebId,
// loadUrl and shownPolicyFile are still reset to this node.
void LoadChildSite(PolicyStore& store, PolicyFiles& files, const Template& tmpl, const std::string& webId,
                   const std::string& url) {
  start_load(store, webId, url);
  load_chain(store, files, tmpl, webId, url, url == "/", false, 0);
}

OrderedMap<SectionRows> LoadSiteUFN(PolicyStore& store, const Template& tmpl,
                                    const std::filesystem::path& file) {
  OrderedMap<SectionRows> sections;
  PolicyFiles files;
  for (pugi::xml_node section : sections_of(tmpl)) {
    sections.set(text_of(section, "sectionname"), LoadSectionID(store, files, file, section));
  }
  return sections;
}

void LoadMSMS(PolicyStore& store, PolicyFiles& files) {
  store.ownLists.clear();
  // The path is empty when no file matching the loaded node existed; the lists then stay cleared.
  if (store.shownPolicyFile.empty()) return;
  for (const auto& [section, list] :
       {std::pair{"mykeywords", "keywords"}, std::pair{"mymethods", "methods"}}) {
    OrderedMap<std::string> own;
    for (const std::string& key : files.keys(store.shownPolicyFile, section)) {
      own.insert(key, files.value(store.shownPolicyFile, section, key));
    }
    // A list with no keys gets no entry, so finding a name in ownLists means that the file has
    // keys of its own for it.
    if (!own.empty()) store.ownLists.insert(list, std::move(own));
  }
}

}  // namespace config
}  // namespace policy
