// The IIS web sites from the metabase, and their nodes in the outline.
#pragma once
#include <functional>
#include <string>

#include "policy/policy_store.h"

namespace policy::webs {

// Takes one site found: description, name (site id) and root folder.
using SiteReceiver =
    std::function<void(const std::string& description, const std::string& name, const std::string& path)>;

// Hands each web server below the metabase path to `receive` (empty: the
// store's own AddWebSite); true when at least one was found and nothing failed.
bool GetWebSites(PolicyStore& store, const SiteReceiver& receive = {});
// Adds a secured site unless its name is present (the first one stays).
void AddWebSite(PolicyStore& store, const std::string& description, const std::string& name,
                const std::string& path);
// Adds the all-web-sites node, then a node and a placeholder per site, and
// sets each site's Secure from [unsecured webs] of option.ini.
bool LoadWebSites(PolicyStore& store, const std::string& computerName);

}  // namespace policy::webs

namespace policy::config {

// A node description: the five texts when not empty, then both images.
NodeDictionary GetNodeDictionary(const std::string& relative, const std::string& relation,
                                 const std::string& key, const std::string& tag, const std::string& text,
                                 int16_t image, int16_t selectedImage);
// Asks for a text in a fresh modal prompt: the entered text, or "" after Cancel.
std::string GNF(PolicyStore& store, const std::string& start, const std::string& caption);

}  // namespace policy::config
