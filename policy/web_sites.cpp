// Web sites from the metabase and their outline nodes.
#include "policy/web_sites.h"

#include "platform/dispatch/raise.h"
#include "platform/profile.h"

namespace policy {
namespace webs {

// Reads the web servers below the metabase path and shows them in the outline. GetWebSites passes
// each server to the receiver or, without one, through AddWebSite into store.webSites.
// LoadWebSites turns that map into nodes, so the map has to be filled first; it also refreshes
// each site's secure flag from option.ini. GetNodeDictionary builds the description of each node,
// and GNF is a separate text prompt.
bool GetWebSites(PolicyStore& store, const SiteReceiver& receive) {
  store.host.log("GetWebSites:enter");
  store.host.log("GetWebSites:get:" + store.metabasePath);
  DirectoryObject service;
  std::string error;
  if (!store.metabase.bind(store.metabasePath, service, error)) {
    store.host.log("GetWebSites:Err:" + error);
    store.host.log("GetWebSites:exit:failed");
    return false;
  }
  store.host.log("GetWebSites:get:ok:" + store.metabasePath);
  bool found = false;
  for (const DirectoryObject& server : service.children()) {
    // Children of other classes are skipped silently and do not count as found.
    if (upper_case(server.class_name()) != "IISWEBSERVER") continue;
    found = true;
    std::string description;
    // The result is not checked: a server without a comment is still handled, since only its root
    // and Path are required.
    server.get("ServerComment", description);
    std::string name = server.name();
    std::string rootPath = store.metabasePath + "/" + name + "/Root";
    store.host.log("GetWebSites:getsite:" + rootPath);
    DirectoryObject root;
    std::string path;
    // One site without a readable root ends the whole walk with false; sites handed over before it
    // stay with the receiver or in the store.
    if (!store.metabase.bind(rootPath, root, error) || !root.get("Path", path)) {
      // Reading Path yields no error text of its own, so one is made here for the log.
      if (error.empty()) error = rootPath + " has no Path";
      store.host.log("GetWebSites:Err:" + error);
      store.host.log("GetWebSites:exit:failed");
      return false;
    }
    store.host.log("GetWebSites:getsite:ok:" + rootPath);
    std::string info = description + ":" + name + ":" + path;
    store.host.log("GetWebSites:addinfo:" + info);
    // A given receiver replaces the store's own list, which then stays unchanged.
    if (receive) {
      receive(description, name, path);
    } else {
      AddWebSite(store, description, name, path);
    }
    store.host.log("GetWebSites:addinfo:ok" + info);
  }
  if (!found) {
    store.host.log("GetWebSites:no site found");
    return false;
  }
  store.host.log("GetWebSites:exit:ok");
  return true;
}

void AddWebSite(PolicyStore& store, const std::string& description, const std::string& name,
                const std::string& path) {
  // The insert refuses a name already present, so a duplicate is only logged. The final true marks
  // the site secured until LoadWebSites reads the real state.
  if (!store.webSites.insert(name, WebSite{name, description, path, true})) {
    store.host.log("AddWebSite:Err:the site " + name + " is listed twice; the first entry holds");
  }
}

bool LoadWebSites(PolicyStore& store, const std::string& computerName) {
  (void)computerName;  // the sites always hang below the computer node
  store.host.log("LoadWebSites:enter");
  store.host.log("LoadWebSites:step 1");
  store.host.add_outline_node(node_object(
      config::GetNodeDictionary("DetectedComputerName", "CHILD", "allwebs", "", store.allWebsText, 7, 7)));
  store.host.log("LoadWebSites:step 2");
  for (size_t i = 0; i < store.webSites.size(); ++i) {
    const std::string& name = store.webSites.at(i).first;
    // The name comes from the same map, so the lookup succeeds; it gives access to the stored
    // site, whose flag is changed below.
    WebSite& site = *store.webSites.find(name);
    std::string text = site.description + " (" + site.name + ")";
    std::string nodeKey = "Web" + site.name;
    // Any non-empty value under the site's name makes it unsecured; a missing or empty one leaves
    // it secured.
    site.secure = platform::profile_read(store.optionIni, "unsecured webs", site.name, "").empty();
    int16_t image = site.secure ? 3 : 6;
    store.host.log("LoadWebSites:add:" + site.path + ":" + text);
    // The site's root folder travels as the node's tag. This node has to be added before its
    // placeholder, which names it as its relative: site 3 gives "Web3" and then "Web3_Dummy".
    store.host.add_outline_node(node_object(
        config::GetNodeDictionary("DetectedComputerName", "CHILD", nodeKey, site.path, text, image, image)));
    store.host.add_outline_node(node_object(
        config::GetNodeDictionary(nodeKey, "CHILD", nodeKey + "_Dummy", "", store.allWebsText, 7, 7)));
    store.host.pump();
    store.host.log("LoadWebSites:add:ok" + site.path + ":" + text);
  }
  store.host.log("LoadWebSites:exit:ok");
  return true;
}

}  // namespace webs

namespace config {

NodeDictionary GetNodeDictionary(const std::string& relative, const std::string& relation,
                                 const std::string& key, const std::string& tag, const std::string& text,
                                 int16_t image, int16_t selectedImage) {
  NodeDictionary node;
  const std::pair<const char*, const std::string*> texts[] = {
      {"RELATIVE", &relative}, {"RELATION", &relation}, {"KEY", &key}, {"TAG", &tag}, {"TEXT", &text}};
  // Empty texts are left out rather than stored as "", so a reader has to expect missing names.
  // The "allwebs" node, for example, has no TAG, but it does have both images, as the string "7".
  for (const auto& [name, value] : texts) {
    if (!value->empty()) node.insert(name, *value);
  }
  node.insert("IMAGE", std::to_string(image));
  node.insert("SELECTED_IMAGE", std::to_string(selectedImage));
  return node;
}

// Cancel, an empty entry and an error raised by the prompt all return "", so a caller cannot tell
// them apart; only the error is logged.
std::string GNF(PolicyStore& store, const std::string& start, const std::string& caption) {
  std::string answer;
  dispatch::DispatchError e =
      dispatch::attempt([&] { answer = store.promptText(caption, start).value_or(std::string()); });
  if (e) store.host.log("GNF:err:" + e.description);
  return e ? std::string() : answer;
}

}  // namespace config
}  // namespace policy
