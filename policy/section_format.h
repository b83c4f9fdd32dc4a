// How one template section turns an INI value into grid columns and back:
// the value parts belong, by position, to the names of the read/write format
// (a "+" group packs bit fields into one number, "chars" takes the rest of
// the value); the columns follow the display format.
#pragma once
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "policy/ordered_map.h"

namespace policy {

// One entry of a section: its INI key and its column values in display order.
struct Row {
  std::string key;
  std::vector<std::string> values;
  bool operator==(const Row&) const = default;
};
using SectionRows = OrderedMap<Row>;

class SectionFormat {
 public:
  // False when the section has no "key=fields" read/write format.
  static bool of(pugi::xml_node section, SectionFormat& format);

  const std::vector<std::string>& display_names() const { return displayNames_; }
  const std::string& key_field() const { return keyField_; }
  // The column of a display name, or -1.
  int column(const std::string& name) const;

  // The row of INI key `key` with `value`; the key's own column shows `keyText`.
  Row parse(const std::string& key, const std::string& value, const std::string& keyText) const;
  // The INI value of a row.
  std::string format(const Row& row) const;

 private:
  struct Field {
    std::string name;  // lower-cased
    std::string type;
    int bitval = 0;
  };
  const Field* field(const std::string& name) const;

  std::string keyField_;
  std::vector<std::vector<std::string>> valueFields_;  // each a name or the names of a "+" group
  std::vector<std::string> displayNames_;
  std::vector<Field> fields_;
};

}  // namespace policy
