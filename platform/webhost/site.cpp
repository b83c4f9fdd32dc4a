/*
 * Maps a URL path to a folder on disk by the longest matching prefix: with "/scripts" on "/srv/s",
 * "/scripts/a.htm" gives "/srv/s/a.htm".
 */
#include "platform/webhost/site.h"

namespace webhost {

std::string map_url_to_path(const SiteConfig& site, const std::string& urlPath) {
  const VirtualDirectory* best = nullptr;
  size_t bestLength = 0;
  for (const VirtualDirectory& dir : site.directories) {
    std::string prefix = dir.urlPrefix;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    bool matches;
    if (prefix == "/" || prefix.empty()) {
      matches = true;
      prefix = "";
    } else {
      // The prefix must end where a segment ends, so "/scripts" takes "/scripts/a" but not
      // "/scriptsold".
      matches = urlPath.compare(0, prefix.size(), prefix) == 0 &&
                (urlPath.size() == prefix.size() || urlPath[prefix.size()] == '/');
    }
    // Strictly longer, so of two equal prefixes the first one listed wins.
    if (matches && (best == nullptr || prefix.size() > bestLength)) {
      best = &dir;
      bestLength = prefix.size();
    }
  }
  if (best == nullptr) return {};
  std::string rest = urlPath.substr(bestLength);
  std::string path = best->path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (rest.empty()) return path + "/";
  if (rest.front() != '/') rest.insert(rest.begin(), '/');
  return path + rest;
}

}  // namespace webhost
