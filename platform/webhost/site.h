// One web site as the web host serves it: instance number, bindings and
// virtual directories (URL prefix -> folder).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace webhost {

struct VirtualDirectory {
  std::string urlPrefix;  // "/" for the site root, "/scripts" for a child
  std::string path;       // folder on disk
};

struct Binding {
  std::string address;  // "127.0.0.1"
  uint16_t port = 0;
  std::string hostName;  // empty: any
};

struct SiteConfig {
  uint32_t instanceId = 0;
  std::string serverComment;
  std::vector<Binding> bindings;
  std::vector<VirtualDirectory> directories;
};

// The physical path a URL path maps to under the site's virtual
// directories (longest prefix at a '/' boundary); empty when none matches.
std::string map_url_to_path(const SiteConfig& site, const std::string& urlPath);

}  // namespace webhost
