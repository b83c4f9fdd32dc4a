// One INI file held in memory: sections and keys in file order, names
// compared without case (the first of a name wins, as for every reader),
// written back whole with CR LF line ends.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/ordered_map.h"

namespace policy {

class IniDocument {
 public:
  static IniDocument parse(std::string_view text);
  std::string text() const;

  std::vector<std::string> sections() const;
  std::vector<std::string> keys(std::string_view section) const;
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  bool has_keys() const;

  void set(std::string_view section, std::string_view key, std::string value);
  void erase(std::string_view section, std::string_view key);
  void erase_section(std::string_view section);
  void replace_section(std::string_view section,
                       const std::vector<std::pair<std::string, std::string>>& pairs);

 private:
  using Section = OrderedMap<std::string>;
  // Section name as first written -> its keys; both looked up without case.
  OrderedMap<Section> sections_{KeyCase::ignore};
};

}  // namespace policy
