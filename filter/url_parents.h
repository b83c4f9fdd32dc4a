// The parent keys of a site's [url] entries: which entries' parents lead back
// to themselves.
#pragma once
#include <cstdint>
#include <vector>

// `parents[k]` is the parent key of entry k (1 .. n; 0 or a key outside 1 .. n
// ends the chain, as does index 0). True at k when following parent keys from
// k comes back to k: the entry names itself, or a cycle, as its parent.
std::vector<bool> entries_in_parent_cycles(const std::vector<int64_t>& parents);
