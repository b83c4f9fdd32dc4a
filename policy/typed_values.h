// The values a person types into a policy row, held against what the filter
// reads back from the policy file: a value it would read otherwise than
// typed is refused before anything is stored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace policy {

// The filter reads each policy value into a 1024-character buffer, its
// terminator included; a longer line loses its end.
constexpr size_t MAX_POLICY_VALUE = 1023;
// The filter keeps a size as a 32-bit limit.
constexpr uint64_t MAX_POLICY_SIZE = 4294967295ULL;

enum class ValueFault {
  none,
  size,        // not a decimal number from 0 to MAX_POLICY_SIZE
  flag,        // a check box holding something other than on or off
  listEntry,   // not one of the entries of a drop-down list
  tooLong,     // the row's value line would not fit the filter's buffer
  unreadable,  // a control character, or a separator that splits the value
};

struct RowFault {
  ValueFault fault = ValueFault::none;
  size_t cell = 0;  // index into the cells of the row
};

// Checks the cells of one row of `section` (in display order, as grid
// columns 2..n show them). `before` holds the row as stored, empty for a new
// row: a cell left as it was is not judged again, so a row read from an
// older file can still have its other cells edited.
RowFault check_typed_row(pugi::xml_node section, const std::vector<std::string>& cells,
                         const std::vector<std::string>& before);

}  // namespace policy
