// The all-sections catalog (AllSections.ini): every row ever defined per
// list section, and the allocation of keys for new rows.
#pragma once
#include <filesystem>
#include <string>

#include "policy/policy_store.h"

namespace policy::webs {

// Loads the catalog into the store's cache (created once). A duplicate index
// is logged and the first entry kept; true when the file could be read.
bool LDData(PolicyStore& store);
// The next free key of a catalog section: its [nextkeys] number while that
// is a whole number no key of [All_<section>] holds, else the next number
// above all of them (1 at least).
std::string NextKey(PolicyStore& store, const std::string& section);
// Writes [All_<section>] key = value and advances [nextkeys]; the key is
// allocated (NextKey) when `allocate`, else the one given. "" when a write
// failed.
std::string WriteNewItem(PolicyStore& store, const std::string& section, bool allocate,
                         const std::string& key, const std::string& value);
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
