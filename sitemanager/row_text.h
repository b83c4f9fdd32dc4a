// One field of a row text (the INI key, then the cells of grid columns 2..n,
// joined by NUL): field 0 is the key, field k the cell of column k + 1.
#pragma once
#include <string>
#include <vector>

#include "policy/text_rules.h"

namespace sites {

// Field `k` of a row text, "" when the text has fewer.
inline std::string row_field(const std::string& text, size_t k) {
  std::vector<std::string> fields = policy::split(text, '\0');
  return k < fields.size() ? fields[k] : std::string();
}

}  // namespace sites
