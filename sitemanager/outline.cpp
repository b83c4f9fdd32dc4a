// The outline of sites and folders: expanding a node into its folders and
// virtual directories, selecting a node (saving the node left), and showing
// the policy of a site or URL.
#include <algorithm>
#include <filesystem>

#include "common/system_api.h"
#include "common/web_classes.h"
#include "platform/dispatch/client.h"
#include "policy/folders.h"
#include "policy/load_policy.h"
#include "policy/node_dictionary.h"
#include "policy/save_policy.h"
#include "policy/text_rules.h"
#include "policy/web_sites.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

using dispatch::Variant;

constexpr const char* PLACEHOLDER = "_Dummy";
constexpr int16_t HAS_CHILDREN = 1000;  // an item image above this gets a placeholder
constexpr int16_t FOLDER_IMAGE = 2;

// An absent item reads as an empty string, so callers test for empty text rather than for an empty
// Variant.
std::string item_text(const dispatch::ObjectRef& node, const char* name) {
  Variant value = dispatch::get(node, "Item", {name});
  return value.is_empty() ? std::string() : dispatch::CStr(value);
}

dispatch::ObjectRef outline_of(const dispatch::ObjectRef& console) {
  return dispatch::object_of(dispatch::get(console, "Outline"));
}

}  // namespace

// Adds one node under the node whose key is `relative`. The same image is passed for both image
// arguments of the dictionary.
void ManageSites::add_node(int16_t index, const std::string& relative, const std::string& key,
                           const std::string& tag, const std::string& text, int16_t image) {
  policy::NodeDictionary node =
      policy::config::GetNodeDictionary(relative, "CHILD", key, tag, text, image, image);
  dispatch::call(outline_of(console()), "AddNode", {index, Variant(policy::node_object(node))});
}

// Replaces a node's placeholder with its real children. Folders are gathered into gSubfolders
// first and web items are looked up after them. The web items are then added to the outline,
// followed by the folders, and both collections are emptied for the next expansion.
void ManageSites::ProcessExpandTree(int16_t index, const dispatch::ObjectRef& node) {
  const char* tag = "ProcessExpandTree";
  std::string childKey, key, folder;
  step(tag, [&] { childKey = item_text(node, "CHILD_KEY"); });
  // A node without any child gives an empty CHILD_KEY and also stops here, so only a node still
  // holding its placeholder is read.
  if (childKey.find(PLACEHOLDER) == std::string::npos) return;  // expanded before
  step(tag, [&] { dispatch::call(outline_of(console()), "RemoveNode", {index, childKey}); });
  step(tag, [&] {
    key = item_text(node, "KEY");
    folder = item_text(node, "TAG");
  });
  step(tag, [&] { AddFolders(folder, key); });
  step(tag, [&] {
    // This return leaves only the lambda: a node outside the web sites skips the metabase, yet the
    // loops below still add its folders.
    if (key.rfind("Web", 0) != 0) return;
    std::string slashed = policy::replace_all(key, std::string(1, DEL), "/");
    // The site id lies between "Web" and the first separator. With key parts Web3, docs and img,
    // `slashed` is "Web3/docs/img" and the id is "3"; for plain "Web3" the rest of the string is
    // taken.
    std::string siteId =
        slashed.substr(3, slashed.find('/') == std::string::npos ? std::string::npos : slashed.find('/') - 3);
    std::string path = g_.gMetabasePath + "/" + siteId + "/Root";
    // The parts after the site follow "/Root": Web3, docs, img gives ".../3/Root/docs/img", while
    // the site's own key leaves the path at "/Root".
    if (size_t first = key.find(DEL); first != std::string::npos)
      path += "/" + policy::replace_all(key.substr(first + 1), std::string(1, DEL), "/");
    log("Hpath:" + path + ":" + key);
    policy::webs::HandlePath(*store_, path, "True", key);
    log("Hpath:DONE:" + path + ":" + key);
  });
  // A named pair, not a structured binding: lambdas capture it with every compiler.
  for (const auto& named : store_->metabaseItems) {
    const auto& item = named.second;
    // A name already found on disk is added by the folder loop below; adding it here too would
    // show it twice.
    if (g_.gSubfolders->exists(named.first)) continue;
    int16_t image = static_cast<int16_t>(item.image - HAS_CHILDREN);
    step(tag, [&] { add_node(index, item.parentKey, item.key, item.path, item.itemName, image); });
    // Every web item added gets a placeholder without looking inside it, so its own expansion
    // finds out whether it has children.
    step(tag, [&] { add_node(index, item.key, item.key + DEL + PLACEHOLDER, "", "", image); });
  }
  for (const Variant& entry : g_.gSubfolders->items()) {
    auto item = std::static_pointer_cast<common::CWebItem>(entry.object());
    // Undoes the encoding of AddFolders: 1002 becomes image 2 with a placeholder, while a plain 2
    // stays 2 and gets none.
    bool placeholder = item->Image > HAS_CHILDREN;
    int16_t image = placeholder ? static_cast<int16_t>(item->Image - HAS_CHILDREN) : item->Image;
    step(tag, [&] { add_node(index, item->ParentKey, item->Key, item->Path, item->ItemName, image); });
    if (placeholder)
      step(tag, [&] { add_node(index, item->Key, item->Key + PLACEHOLDER, "", "", FOLDER_IMAGE); });
  }
  // Both collections are shared between expansions. Names left behind would be added under the
  // next expanded node as well, and would make same-named folders there be skipped.
  store_->metabaseItems.clear();
  g_.gSubfolders->clear();
}

// Collects the direct subfolders of `path` in gSubfolders, keyed by name, without touching the
// outline. It returns false, with nothing collected, when the path is empty, is no directory or
// cannot be listed to the end.
bool ManageSites::AddFolders(const std::string& path, const std::string& parentKey) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (path.empty() || !fs::is_directory(path, error)) return false;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    // An entry whose kind cannot be read counts as no folder and does not stop the listing,
    // because its error is kept apart from the iterator's.
    if (it->is_directory(kind)) folders.push_back(it->path());
  }
  if (error) {
    log("AddFolders:err:" + error.message());
    return false;
  }
  // Directory iteration has no guaranteed order, so the folders are sorted by name before they are
  // collected.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const fs::path& folder : folders) {
    step("AddFolders", [&] {
      int count = 0;
      std::error_code inner;
      for (fs::directory_iterator it(folder, inner), end; !inner && it != end; it.increment(inner)) {
        std::error_code kind;
        if (it->is_directory(kind)) ++count;
      }
      // A folder that cannot be listed raises before its item is made, so it is not collected.
      if (inner) dispatch::raise(dispatch::err::PathNotFound, folder.string() + ": " + inner.message());
      std::string folderName = folder.filename().string();
      if (g_.gSubfolders->exists(folderName)) return;
      auto item = std::make_shared<common::CWebItem>();
      item->ItemName = folderName;
      item->Path = folder.string();
      item->ParentKey = parentKey;
      // Child keys grow by one DEL part per level; ProcessTreeEvent later splits them back into
      // site and URL.
      item->Key = parentKey + DEL + folderName;
      // One subfolder is enough for the placeholder: 1000 + 2 = 1002, against 2 for a folder
      // without subfolders.
      item->Image = count >= 1 ? static_cast<int16_t>(HAS_CHILDREN + FOLDER_IMAGE) : FOLDER_IMAGE;
      g_.gSubfolders->add(folderName, Variant(item));
    });
  }
  return true;
}

// Turns the selected node's key into a site id and URL and shows that policy. The node being left
// must be saved before gCurrentWebID and gCurrentURL change, because SaveShownNode saves under
// those two values.
void ManageSites::ProcessTreeEvent(int16_t, const dispatch::ObjectRef& node) {
  const char* tag = "ProcessTreeEvent";
  std::string key;
  step(tag, [&] { key = item_text(node, "KEY"); });
  std::string lower = policy::lower_case(key);
  log("PTE:enter:k=" + lower);
  if (key.empty()) {
    log("PTE:process:ex1");
    return;
  }
  // This node has no policy of its own: the shown node stays current and nothing is saved.
  if (lower == "detectedcomputername") {
    log("PTE:process:ex2");
    return;
  }
  if (lower == "allwebs") {
    if (!SaveShownNode(tag)) return;
    g_.gCurrentWebID = "0";
    g_.gCurrentURL = "GLOBAL";
    step(tag, [&] { SelectAndDisplaySite("0", "GLOBAL"); });
    log("PTE:process:ex3");
    return;
  }
  log("PTE:process:k=" + lower);
  std::vector<std::string> parts = policy::split(key, DEL);
  log("PTE:process:w=" + parts[0]);
  std::string webId = policy::replace_all(parts[0], "Web", "");
  log("PTE:process:wid=" + webId);
  std::string url;
  // Key parts Web3, docs, img give id "3" and URL "/docs/img"; the site's own key gives "/".
  for (size_t i = 1; i < parts.size(); ++i) url += "/" + parts[i];
  if (url.empty()) url = "/";
  log("PTE:process:url=" + url);
  // Selecting the shown node again neither saves nor reloads, so its pending edits stay as they
  // are.
  if (webId == g_.gCurrentWebID && url == g_.gCurrentURL) {
    log("PTE:process:url=" + url);
    log("PTE:process:ex4");
    return;
  }
  if (!SaveShownNode(tag)) return;
  g_.gCurrentWebID = webId;
  g_.gCurrentURL = url;
  step(tag, [&] { SelectAndDisplaySite(webId, url); });
  log("PTE:process:done");
}

// Loading another node replaces the pending edits: when they could not be
// written, the shown node stays shown (and selected) with its edits pending.
// The row being edited belongs to the shown node: it is committed first (as
// leaving the grid commits it), an add-new row that could not be stored is
// dropped; a row the grid refuses keeps the node shown.
bool ManageSites::SaveShownNode(const char* tag) {
  bool ended = true;
  step(tag, [&] { ended = end_row_edit(); });
  // A row still pending after the edit was ended counts as refused too, since saving now would
  // leave it out.
  if (!ended || grid->pending()) {
    log(std::string(tag) + ":err:the edited row was refused");
    ReselectShownNode();
    return false;
  }
  step(tag, [&] { UpdateShownSection(g_.gCurrentTab); });
  policy::SaveResult result;
  step(tag, [&] {
    result = policy::config::SaveCurrentSettings(*store_, *mTemplateDoc, g_.gCurrentWebID, g_.gCurrentURL);
  });
  if (result.ok) {
    unsavedEdits_.clear();
    report_listed_folders(result, true);
    return true;
  }
  report_failed_save(tag, result, true, true);
  ReselectShownNode();
  return false;
}

// Rebuilds the outline key from the current id and URL, the reverse of ProcessTreeEvent: "3" with
// "/docs/img" gives the parts Web3, docs, img. The empty parts around slashes are skipped, so "/"
// gives just "Web3", and id "0" gives "allwebs".
void ManageSites::ReselectShownNode() {
  std::string key = "allwebs";
  if (g_.gCurrentWebID != "0") {
    key = "Web" + g_.gCurrentWebID;
    for (const std::string& part : policy::split(g_.gCurrentURL, '/'))
      if (!part.empty()) key += DEL + part;
  }
  step("ProcessTreeEvent", [&] { dispatch::call(outline_of(console()), "MakeNodeSelected", {0, key}); });
}

// Loads the policy of a site or URL and shows it, keeping the operator on the same section where
// possible. The tabs are updated after the load and before a tab is chosen, because the choice
// depends on gTabCount and the tab sections.
void ManageSites::SelectAndDisplaySite(const std::string& webId, const std::string& url) {
  const char* tag = "Display Site";
  log("Display Site:enter:" + webId);
  log("Display Site:LoadSiteinfo:" + webId);
  step(tag, [&] {
    policy::config::LoadSites(*store_, *mTemplateDoc, webId, url);
    store_->currentUrl = url;
  });
  step(tag, [&] { UpdateTabs(); });
  step(tag, [&] {
    if (g_.gCurrentTab <= 0 || g_.gCurrentTab > g_.gTabCount) g_.gCurrentTab = 1;
    // The section is followed by name, since its tab number may differ between nodes. If it has no
    // valid tab here, the first tab is taken.
    if (policy::lower_case(g_.TabSection(g_.gCurrentTab)) != mCurrentSectionKey) {
      g_.gCurrentTab = GetTabIndex(mCurrentSectionKey);
      if (g_.gCurrentTab <= 0 || g_.gCurrentTab > g_.gTabCount) g_.gCurrentTab = 1;
    }
    tabSectionTabs->set_selected_tab(g_.gCurrentTab);
    SelectCurrentTab();
  });
  step(tag, [&] { SetDeleteToolFromRow(); });
  log("Display Site:exit:ok" + webId);
}

}  // namespace sites
