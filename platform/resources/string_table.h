// String tables of the resource servers: UTF-8 lines "number=text" with the
// escapes \n, \t and \\; a line whose first non-blank character is '#' is a
// comment, blank lines are skipped. A bad number, a repeated number, a bad
// escape or invalid UTF-8 refuses the whole table, naming file and line.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace resources {

struct TableLoad {
  bool ok = false;
  std::string error;  // "<file>:<line>: <reason>" when refused
};

// Parses `text` (read from `fileName`, named in errors) into `texts`; on a
// refusal `texts` is left empty.
TableLoad parse_string_table(std::string_view text, const std::string& fileName,
                             std::map<int32_t, std::string>& texts);

// Reads and parses a table file.
TableLoad load_string_table(const std::string& path, std::map<int32_t, std::string>& texts);

}  // namespace resources
