// Recording the edits of the shown node.
#include "policy/record_changes.h"

namespace policy::config {
namespace {

// Keeps the pending changes of the shown node in step with the edits made in the grid, merging
// repeated edits of one row. UpdateChanges sorts each edit into additions, modifications or
// deletions, while AddAttributes stores the full row in editedRows. UpdateSection carries the
// grid's rows over into siteData and the own list. GetChanges and GetDeleteChanges hand out
// copies, so the walk over the child policies can shrink them and leave the pending sets alone.
template <typename V>
void drop(BySection<V>& map, const std::string& section, const std::string& key) {
  OrderedMap<V>* rows = map.find(section);
  if (rows == nullptr) return;
  rows->erase(key);
  if (rows->empty()) map.erase(section);
}

// The edited row follows its new key; a row already recorded under the new
// key (the grid records the edit before it reports the new key) is the newer.
void move_edited_row(PolicyStore& store, const std::string& section, const std::string& from,
                     const std::string& to) {
  OrderedMap<Row>* rows = store.pending.editedRows.find(section);
  if (rows == nullptr || from == to) return;
  const Row* row = rows->find(from);
  if (row == nullptr) return;
  if (!rows->contains(to)) {
    // Copied first, because row points into the map that set is about to change.
    Row moved = *row;
    moved.key = to;
    rows->set(to, std::move(moved));
  }
  rows->erase(from);
}

}  // namespace

void UpdateChanges(PolicyStore& store, const std::string& section, ChangeOp op, const std::string& key,
                   const std::string& value, const Modification& record) {
  PendingChanges& pending = store.pending;
  OrderedMap<std::string>* added = pending.additions.find(section);
  switch (op) {
    case ChangeOp::add:
      if (!section_of(pending.additions, section).insert(key, value)) {
        store.host.log("UpdateChanges:err:" + section + " " + key + " is already a new row");
      }
      return;
    case ChangeOp::modify: {
      // Done for new and existing rows alike, so that editedRows uses the same key as the change
      // recorded below.
      move_edited_row(store, section, record.oldKey, record.newKey);
      // A row the file does not hold yet stays an addition: N1 changed to N2 leaves the addition
      // N2 and no modification record, as there is no old row to replace.
      if (added != nullptr && added->contains(record.oldKey)) {
        added->erase(record.oldKey);
        added->set(record.newKey, record.newValue);
        return;
      }
      OrderedMap<Modification>& records = section_of(pending.modifications, section);
      // A row edited before keeps the key and value its file still holds.
      Modification merged = record;
      // K1 changed to K2 and then to K3 finds the record under K2 and ends as one record from K1
      // to K3. Records are stored by new key, which is why the earlier one must be erased.
      for (const std::string& earlier : {record.oldKey, record.newKey}) {
        if (const Modification* prior = records.find(earlier)) {
          merged.oldKey = prior->oldKey;
          merged.oldValue = prior->oldValue;
          records.erase(earlier);
          break;
        }
      }
      records.set(merged.newKey, merged);
      return;
    }
    case ChangeOp::remove: {
      // Adding a row and then removing it cancels out; no deletion is recorded for it.
      if (added != nullptr && added->contains(key)) {
        drop(pending.additions, section, key);
        drop(pending.editedRows, section, key);
        return;
      }
      OrderedMap<Modification>* records = pending.modifications.find(section);
      if (const Modification* prior = records != nullptr ? records->find(key) : nullptr) {
        // The file still holds the row under its original key.
        Modification original = *prior;
        drop(pending.modifications, section, key);
        drop(pending.editedRows, section, key);
        drop(pending.editedRows, section, original.oldKey);
        // If K1 was changed to K2 and K2 is now removed, the deletion names K1 with its original
        // value.
        section_of(pending.deletions, section).set(original.oldKey, original.oldValue);
        return;
      }
      drop(pending.editedRows, section, key);
      section_of(pending.deletions, section).set(key, value);
      return;
    }
  }
}

void AddAttributes(PolicyStore& store, const std::string& key, const Row& row) {
  section_of(store.pending.editedRows, store.currentSection).set(key, row);
}

bool UpdateSection(PolicyStore& store, size_t tabIndex) {
  if (tabIndex >= store.tabSections.size()) {
    store.host.log("UpdateSection:err:no tab " + std::to_string(tabIndex));
    return false;
  }
  const std::string section = store.tabSections[tabIndex];
  SectionRows before;
  // A copy, since the section is replaced below and the switches at the end are compared with the
  // old rows.
  if (const SectionRows* rows = store.siteData.find(section)) before = *rows;
  store.siteData.erase(section);
  std::string list = lower_case(section);
  OrderedMap<std::string> own;
  if (const auto* found = store.ownLists.find(list)) own = *found;
  SectionRows after;
  for (size_t i = 0; i < store.grid.rows.size(); ++i) {
    const Row& row = store.grid.rows[i];
    // A row without a mark counts as not own.
    bool mine = i < store.grid.marks.size() && store.grid.marks[i] == "0";
    // Own rows are listed by their row key, as the file lists them.
    if (mine && store.currentUrl != "GLOBAL" && !own.contains(row.key)) {
      own.insert(row.key, row.values.size() > 1 ? row.values[1] : std::string());
    }
    after.set(row.key, row);
  }
  store.siteData.insert(section, after);
  if (!own.empty()) store.ownLists.set(list, own);
  if (list == "web applications") {
    for (const char* key : {"FrontpageServerExtensions", "OutlookWebAccess"}) {
      const Row* now = after.find(key);
      const Row* then = before.find(key);
      bool changed = now != nullptr && (then == nullptr || !(*now == *then));
      // Runs only for a switch that is new or altered and whose first value is now 1, so an
      // unchanged switch does not trigger its preset again. By this point siteData and ownLists
      // already hold the new state for the hook.
      if (changed && !now->values.empty() && now->values[0] == "1") store.enablePreset(key);
    }
  }
  return false;
}

void GetChanges(const PolicyStore& store, BySection<Row>& edited, BySection<std::string>& added) {
  // Assignment replaces whatever the caller's sets held before.
  edited = store.pending.editedRows;
  added = store.pending.additions;
}

void GetDeleteChanges(const PolicyStore& store, BySection<std::string>& deleted) {
  deleted = store.pending.deletions;
}

bool ExportCP(const std::string& globalFile) {
  (void)globalFile;
  return false;
}

}  // namespace policy::config
