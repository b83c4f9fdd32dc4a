// The all-sections catalog (AllSections.ini): every row ever defined per
// list section, and the allocation of keys for new rows.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "policy/policy_store.h"

namespace policy::webs {

// Loads the catalog into the store's cache (created once). A duplicate index
// is logged and the first entry kept; true when the file could be read.
bool LDData(PolicyStore& store);
// The key rule of every new catalog entry: `next` (a [nextkeys] value)
// while it is a whole number that no key of `taken` is, else the number
// above all of them (1 at least).
std::string free_key(const std::string& next, const std::vector<std::string>& taken);
// The next free key of a catalog section by that rule, as the file stands.
std::string NextKey(PolicyStore& store, const std::string& section);
// Writes [All_<section>] key = value and advances [nextkeys], under the
// policy writer lock; the key is allocated (NextKey) when `allocate`, else
// the one given unless another entry holds it by now. An item the file
// already catalogues keeps its key and nothing is written. "" when the lock
// or a write failed, with the reason in `error`, its kind in `fault` and, for
// a write, the cause the system gave (an errno value) in `cause` when given.
std::string WriteNewItem(PolicyStore& store, const std::string& section, bool allocate,
                         const std::string& key, const std::string& value, std::string* error = nullptr,
                         CommitFault* fault = nullptr, int* cause = nullptr);
// The catalog index of a row text: the text after its last comma.
std::string catalog_index(const std::string& value);

}  // namespace policy::webs

namespace policy::config {

// The next free numeric key of the shown site's folder list: the highest of
// its pending additions and its [Folders] keys plus 1, 0 when there is none.
std::string GetNRKey(PolicyStore& store, const std::string& section);
// The same for the folder list of a given site file (start-up validation
// walks the sites without showing them).
std::string NextFolderKey(PolicyStore& store, const std::filesystem::path& siteFile,
                          const std::string& section);

}  // namespace policy::config
