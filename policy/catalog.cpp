// The all-sections catalog and key allocation.
#include "policy/catalog.h"

#include <algorithm>

#include "platform/profile.h"
#include "policy/policy_file_io.h"
#include "policy/text_rules.h"

namespace policy {
namespace {

// The highest key that is a whole number, or -1 when none is.
int64_t highest_numeric_key(const std::vector<std::string>& keys) {
  int64_t highest = -1;
  for (const std::string& key : keys) {
    if (is_integer_text(key)) highest = std::max(highest, leading_integer(key));
  }
  return highest;
}

}  // namespace

namespace webs {

std::string catalog_index(const std::string& value) { return value.substr(value.rfind(',') + 1); }

bool LDData(PolicyStore& store) {
  store.host.log("LDData:enter");
  const std::filesystem::path& file = store.allSectionsIni;
  for (const std::string& section : platform::profile_keys(file, "nextkeys")) {
    std::string name = lower_case(section);
    if (store.allSectionsData.contains(name)) {
      store.host.log("LDData:err:section " + section + " is already loaded");
      continue;
    }
    OrderedMap<std::string> rows;
    for (const std::string& key : platform::profile_keys(file, "All_" + section)) {
      std::string value = platform::profile_read(file, "All_" + section, key, "");
      if (!rows.insert(catalog_index(value), key + "," + value)) {
        store.host.log("LDData:err:[All_" + section + "] " + key + " repeats the entry " +
                       catalog_index(value));
      }
    }
    store.allSectionsData.insert(name, std::move(rows));
  }
  store.allSectionsLoaded = true;
  store.host.log("LDData:exit:ok");
  return true;
}

std::string NextKey(PolicyStore& store, const std::string& section) {
  const std::filesystem::path& file = store.allSectionsIni;
  std::string current = trim_blanks(platform::profile_read(file, "nextkeys", section, ""));
  std::vector<std::string> keys = platform::profile_keys(file, "All_" + section);
  // A [nextkeys] entry that is no number, or names a key in use, would hand
  // out that key and overwrite its entry.
  bool usable = is_integer_text(current) && leading_integer(current) >= 0;
  if (usable) {
    std::string key = std::to_string(leading_integer(current));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return key;
  }
  return std::to_string(std::max<int64_t>(highest_numeric_key(keys) + 1, 1));
}

std::string WriteNewItem(PolicyStore& store, const std::string& section, bool allocate,
                         const std::string& key, const std::string& value) {
  const std::filesystem::path& file = store.allSectionsIni;
  const std::string catalog = "All_" + section;
  std::string current = platform::profile_read(file, "nextkeys", section, "");
  std::string rowKey = allocate ? NextKey(store, section) : key;
  if (rowKey.empty() || !write_policy_value(file, catalog, rowKey, value.c_str())) {
    store.host.log("WriteNewItem:err:[" + catalog + "] " + rowKey + " could not be written");
    return {};
  }
  OrderedMap<std::string>* rows = store.allSectionsData.find(section);
  if (rows == nullptr) {
    store.allSectionsData.insert(section, OrderedMap<std::string>());
    rows = store.allSectionsData.find(section);
  }
  if (!rows->insert(catalog_index(value), rowKey + "," + value)) {
    store.host.log("WriteNewItem:err:" + catalog_index(value) + " is already in the catalog of " + section);
  }
  // A given key at or above the next free one must not be handed out again.
  int64_t next = leading_integer(rowKey) + 1;
  if (is_integer_text(trim_blanks(current))) next = std::max(next, leading_integer(current) + 1);
  if (!write_policy_value(file, "nextkeys", section, std::to_string(next).c_str())) {
    store.host.log("WriteNewItem:err:[nextkeys] " + section + " could not be written");
    return {};
  }
  return rowKey;
}

}  // namespace webs

namespace config {

std::string GetNRKey(PolicyStore& store, const std::string& section) {
  return NextFolderKey(store, store.site_file(store.currentWebId), section);
}

std::string NextFolderKey(PolicyStore& store, const std::filesystem::path& siteFile,
                          const std::string& section) {
  // Both the keys pending in the section and those the file holds are taken.
  std::vector<std::string> keys = platform::profile_keys(siteFile, "Folders");
  if (const auto* added = store.pending.additions.find(section)) {
    for (const auto& [key, value] : *added) keys.push_back(key);
  }
  int64_t highest = -1;
  for (const std::string& key : keys) highest = std::max(highest, leading_integer(key));
  return std::to_string(keys.empty() ? 0 : highest + 1);
}

}  // namespace config
}  // namespace policy
