// The canonical form of a decoded URL path, as the web server maps it and
// hands it to its filters.
#pragma once
#include <string>

namespace webhost {

// Merges repeated '/', drops "." segments and resolves ".." segments in
// place; false (path unchanged) when a ".." would climb above the root.
// A path that does not start with '/' is left as it is.
bool canonicalize_url_path(std::string& path);

}  // namespace webhost
