// The edits of the shown policy node that are not written yet, and the
// procedures that record them.
#pragma once
#include <string>

#include "policy/ordered_map.h"
#include "policy/section_format.h"

namespace policy {

// A row whose key changed: the key and value its file holds, and the key and
// value it must be written with.
struct Modification {
  std::string oldKey;
  std::string newKey;
  std::string oldValue;
  std::string newValue;
};

template <typename V>
using BySection = OrderedMap<OrderedMap<V>>;  // section -> row key -> item

struct PendingChanges {
  BySection<std::string> additions;       // new row's key -> its value column
  BySection<Modification> modifications;  // new key -> record
  BySection<std::string> deletions;       // deleted row's key -> its value column
  BySection<Row> editedRows;              // row key -> the row as it must be written

  bool empty_of_edits() const { return editedRows.empty() && deletions.empty(); }
};

// A sub-map of a section, created when missing.
template <typename V>
OrderedMap<V>& section_of(BySection<V>& map, const std::string& section) {
  if (!map.contains(section)) map.insert(section, OrderedMap<V>());
  return *map.find(section);
}

}  // namespace policy
