// Canonical URL paths: the form in which a path is mapped and seen by
// filters, so that "/./a", "//a" and "/b/../a" are all "/a".
#include "platform/webhost/url_path.h"

#include <string_view>
#include <vector>

namespace webhost {

bool canonicalize_url_path(std::string& path) {
  if (path.empty() || path.front() != '/') return true;
  std::vector<std::string_view> segments;
  std::string_view rest(path);
  bool endsInFolder = false;  // the path names a folder: keep its final '/'
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the '/'
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    endsInFolder = segment.empty() || segment == "." || segment == "..";
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string canonical;
  canonical.reserve(path.size());
  for (std::string_view segment : segments) canonical.append("/").append(segment);
  if (canonical.empty() || endsInFolder) canonical.push_back('/');
  path = std::move(canonical);
  return true;
}

}  // namespace webhost
