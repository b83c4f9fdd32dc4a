// A grid row as the row store keeps it: the INI key, then the cells of grid
// columns 2..n, joined by NUL; and the conversions to and from a store row.
#pragma once
#include <string>
#include <vector>

#include "policy/section_format.h"

namespace sites {

// The fields of a row text: field 0 the key, field k the cell of column k + 1.
inline std::vector<std::string> row_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\0', start);
    fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Field `k` of a row text, "" when the text has fewer.
inline std::string row_field(const std::string& text, size_t k) {
  std::vector<std::string> fields = row_fields(text);
  return k < fields.size() ? fields[k] : std::string();
}

inline policy::Row row_of_text(const std::string& text) {
  std::vector<std::string> fields = row_fields(text);
  policy::Row row;
  row.key = fields.front();
  row.values.assign(fields.begin() + 1, fields.end());
  return row;
}

inline std::string text_of_row(const policy::Row& row) {
  std::string text = row.key;
  for (const std::string& value : row.values) text += '\0' + value;
  return text;
}

}  // namespace sites
