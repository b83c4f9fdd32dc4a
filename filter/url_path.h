// The canonical form of a URL path, in which the URL policy is chosen.
#pragma once
#include <cstddef>

// Merges repeated '/', drops "." segments and resolves ".." segments of the
// terminated `path` in place, a ".." at the root staying at the root.
// Returns the new length. A path not starting with '/' is left as it is.
size_t canonical_url_path(char* path);
