// The canonical form of a URL path, in which the URL policy is chosen, and
// the request-target forms a URL may take.
#pragma once
#include <cstddef>

// Merges repeated '/', drops "." segments and resolves ".." segments of the
// terminated `path` in place, a ".." at the root staying at the root.
// Returns the new length. A path not starting with '/' is left as it is.
size_t canonical_url_path(char* path);

// The path whose URL policy governs `path` (`length` bytes, terminated, with
// room for one byte more): canonical, and rooted at '/' when it was not, so
// that "SCRIPTS/X", "./SCRIPTS/X" and "SCRIPTS//X" are held against the
// policy of "/SCRIPTS/X" rather than one they are not under. Returns the
// new length.
size_t url_policy_path(char* path, size_t length);

// True for a URL in origin form (a path from '/'), and for "*" with the
// method OPTIONS; both upper-cased.
bool is_origin_form(const char* url, const char* method);
