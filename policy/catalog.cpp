// The all-sections catalog and key allocation.
#include "policy/catalog.h"

#include <algorithm>
#include <cerrno>

#include "platform/profile.h"
#include "policy/policy_file_io.h"
#include "policy/policy_lock.h"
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

std::string free_key(const std::string& next, const std::vector<std::string>& taken) {
  // A [nextkeys] entry that is no number, or names a key in use, would hand
  // out that key and overwrite its entry.
  std::string current = trim_blanks(next);
  if (is_integer_text(current) && leading_integer(current) >= 0) {
    std::string key = std::to_string(leading_integer(current));
    if (std::find(taken.begin(), taken.end(), key) == taken.end()) return key;
  }
  return std::to_string(std::max<int64_t>(highest_numeric_key(taken) + 1, 1));
}

std::string NextKey(PolicyStore& store, const std::string& section) {
  const std::filesystem::path& file = store.allSectionsIni;
  return free_key(platform::profile_read(file, "nextkeys", section, ""),
                  platform::profile_keys(file, "All_" + section));
}

std::string WriteNewItem(PolicyStore& store, const std::string& section, bool allocate,
                         const std::string& key, const std::string& value, std::string* error,
                         CommitFault* fault, int* cause) {
  const std::filesystem::path& file = store.allSectionsIni;
  const std::string catalog = "All_" + section;
  auto fail = [&](const std::string& why, CommitFault kind) {
    const int system = kind == CommitFault::unwritable ? errno : 0;  // before the log's own calls
    store.host.log("WriteNewItem:err:" + why);
    if (error != nullptr) *error = why;
    if (fault != nullptr) *fault = kind;
    if (cause != nullptr) *cause = system;
    return std::string();
  };
  // Another console may have written the catalogue since this one read it:
  // the key is chosen from the catalogue as it stands under the lock, and
  // written before the lock goes, so no two writers ever take one key.
  PolicyWriteLock lock;
  if (!lock.held()) return fail(lock.error(), CommitFault::locked);
  const std::string index = catalog_index(value);
  std::vector<std::string> keys;
  std::string rowKey;  // the key the catalogue already holds the item under
  platform::profile_each_value(file.string(), catalog, [&](std::string_view k, std::string_view v) {
    keys.emplace_back(k);
    if (rowKey.empty() && catalog_index(std::string(v)) == index) rowKey = k;
  });
  if (rowKey.empty()) {
    std::string current = platform::profile_read(file, "nextkeys", section, "");
    // A given key that another writer took meanwhile gives way to the next free one.
    bool taken = std::find(keys.begin(), keys.end(), key) != keys.end();
    rowKey = allocate || taken ? free_key(current, keys) : key;
    // A given key at or above the next free one must not be handed out again.
    int64_t next = leading_integer(rowKey) + 1;
    if (is_integer_text(trim_blanks(current))) next = std::max(next, leading_integer(current) + 1);
    // The entry and the next key are written together, or neither is.
    platform::ProfileWriteBatch batch;
    if (rowKey.empty() || !write_policy_value(file, catalog, rowKey, value.c_str()) ||
        !write_policy_value(file, "nextkeys", section, std::to_string(next).c_str()) || !batch.commit()) {
      return fail(file.string() + ": [" + catalog + "] " + rowKey + " could not be written",
                  CommitFault::unwritable);
    }
  }
  OrderedMap<std::string>* rows = store.allSectionsData.find(section);
  if (rows == nullptr) {
    store.allSectionsData.insert(section, OrderedMap<std::string>());
    rows = store.allSectionsData.find(section);
  }
  if (!rows->insert(index, rowKey + "," + value)) {
    store.host.log("WriteNewItem:err:" + index + " is already in the catalog of " + section);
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
