// The import merge of a received global policy.
#include "policy/import_merge.h"

#include "platform/profile.h"
#include "policy/catalog.h"
#include "policy/load_policy.h"
#include "policy/policy_files.h"
#include "policy/policy_lock.h"
#include "policy/record_changes.h"
#include "policy/text_rules.h"

namespace policy::config {
namespace {

constexpr const char* TAG = "CreateChangesAndApply:err:";

// One catalog section: its entries in file order (the old ones, then the new),
// the item -> key map, and what the next new item's key comes from.
struct CatalogList {
  std::string section;  // as [nextkeys] names it
  std::vector<std::pair<std::string, std::string>> entries;
  OrderedMap<std::string> keyOf;  // upper-cased item -> key
  std::vector<std::string> taken;  // every key of the file's section, and each one handed out
  std::string next;                // [nextkeys] as read, then the number after the last key handed out

  // New items take keys by the rule the console's adds follow.
  std::string next_key() const { return webs::free_key(next, taken); }
  std::string add(const std::string& item) {
    std::string key = next_key();
    next = std::to_string(leading_integer(key) + 1);
    taken.push_back(key);
    keyOf.insert(item, key);
    entries.emplace_back(key, item);
    return key;
  }
};

CatalogList read_catalog(PolicyStore& store, const std::string& section) {
  const std::filesystem::path& file = store.allSectionsIni;
  CatalogList list;
  list.section = section;
  list.next = platform::profile_read(file, "nextkeys", lower_case(section), "");
  for (const std::string& key : platform::profile_keys(file, "All_" + section)) {
    std::string value = upper_case(platform::profile_read(file, "All_" + section, key, ""));
    // A dropped entry's key stays taken: rows of the policies may still use it.
    list.taken.push_back(key);
    if (!list.keyOf.insert(webs::catalog_index(value), key)) {
      store.host.log(std::string(TAG) + "[All_" + section + "] " + key + " repeats " +
                     webs::catalog_index(value));
      continue;
    }
    list.entries.emplace_back(key, value);
  }
  return list;
}

// The received items of a catalog section, raw, get keys when they are new.
void add_received_items(PolicyStore& store, CatalogList& list, const std::filesystem::path& file) {
  const size_t field = list.section == "methods" ? 1 : 2;
  for (const std::string& key : platform::profile_keys(file, list.section)) {
    std::vector<std::string> fields = split(platform::profile_read(file, list.section, key, ""), ',');
    if (fields.size() <= field) {
      store.host.log(std::string(TAG) + "[" + list.section + "] " + key + " holds no item");
      continue;
    }
    std::string item = upper_case(fields[field]);
    if (!list.keyOf.contains(item)) list.add(item);
  }
}

std::string section_name(const std::string& catalog) {
  if (catalog == "keywords") return "Keywords";
  if (catalog == "methods") return "Methods";
  return catalog;
}

// The received rows under the catalog's keys, upper-cased.
SectionRows rekey(PolicyStore& store, CatalogList& list, const SectionRows& rows) {
  SectionRows rekeyed;
  for (const auto& [key, row] : rows) {
    Row upper{upper_case(row.key), {}};
    for (const std::string& value : row.values) upper.values.push_back(upper_case(value));
    if (upper.values.size() > 1) {
      const std::string& item = upper.values[1];
      const std::string* catalogKey = list.keyOf.find(item);
      upper.key = catalogKey != nullptr ? *catalogKey : list.add(item);
    }
    if (!rekeyed.insert(upper.key, upper))
      store.host.log(std::string(TAG) + "[" + list.section + "] " + upper.key + " is received twice");
  }
  return rekeyed;
}

bool stays_local(const Template& tmpl, const std::string& section) {
  std::string name = upper_case(section);
  if (name == "ERRORS" || name == "RESTRICTED PATHS") return true;
  return number_of(find_section(tmpl, section), "AllSection") != 0;
}

void merge_section(PolicyStore& store, const std::string& section, const SectionRows& received) {
  store.currentSection = section;
  const SectionRows* local = store.siteData.find(section);
  for (const auto& [key, row] : received) {
    const Row* old = local != nullptr ? local->find(key) : nullptr;
    if (old == nullptr) {
      AddAttributes(store, row.key, row);
      UpdateChanges(store, section, ChangeOp::add, row.key, row.values.size() > 1 ? row.values[1] : "");
    } else if (!(*old == row)) {
      AddAttributes(store, row.key, row);
    }
  }
  if (local == nullptr) return;
  for (const auto& [key, row] : *local) {
    if (!received.contains(key))
      UpdateChanges(store, section, ChangeOp::remove, row.key, row.values.size() > 1 ? row.values[1] : "");
  }
}

}  // namespace

SaveResult CreateChangesAndApply(PolicyStore& store, const Template& tmpl,
                                 const std::filesystem::path& file) {
  // The catalog is read, extended and written, and the global policy saved,
  // with no other writer in between.
  PolicyWriteLock lock;
  if (!lock.held()) {
    store.host.log(std::string(TAG) + lock.error());
    return SaveResult{false, lock.error(), CommitFault::locked, {}};
  }
  OrderedMap<SectionRows> received = LoadSiteUFN(store, tmpl, file);
  if (!LoadSites(store, tmpl, "0", "GLOBAL")) return SaveResult{false, store.web0Ini.string()};

  std::vector<CatalogList> catalogs;
  for (const std::string& section : platform::profile_keys(store.allSectionsIni, "nextkeys")) {
    catalogs.push_back(read_catalog(store, section));
    add_received_items(store, catalogs.back(), file);
  }
  for (CatalogList& list : catalogs) {
    std::string name = section_name(list.section);
    const SectionRows* rows = received.find(name);
    received.set(name, rekey(store, list, rows != nullptr ? *rows : SectionRows()));
  }
  // The catalog is replaced whole, in one write.
  PolicyFiles catalogFile;
  for (const CatalogList& list : catalogs) {
    catalogFile.replace_section(store.allSectionsIni, "All_" + list.section, list.entries);
    catalogFile.set(store.allSectionsIni, "nextkeys", list.section, list.next_key());
  }
  std::string failed;
  if (!catalogFile.commit(failed)) {
    store.host.log(std::string(TAG) + failed + " could not be written");
    SaveResult result{false, failed, catalogFile.fault(), catalogFile.fault_file()};
    result.error = catalogFile.fault_error();
    result.notPutBack = catalogFile.not_put_back();
    return result;
  }

  for (const auto& [section, rows] : received) {
    if (!stays_local(tmpl, section)) merge_section(store, section, rows);
  }
  return SaveCurrentSettings(store, tmpl, "0", "GLOBAL");
}

}  // namespace policy::config
