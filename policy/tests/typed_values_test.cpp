// Typed cells of the shipped template's sections against what the filter
// reads back: the edges of each rule, and cells left as an older file had them.
#include "policy/typed_values.h"

#include <gtest/gtest.h>

#include "policy/settings_template.h"

namespace {

using policy::ValueFault;
using Cells = std::vector<std::string>;

TEST(TypedValues, EachRuleAtItsEdges) {
  policy::Template tmpl;
  ASSERT_TRUE(tmpl.load_file(VG_POLICY_TEMPLATE));
  struct Case {
    const char* section;
    Cells cells;
    Cells before;  // empty: a new row
    ValueFault fault;
    size_t cell = 0;
  };
  const std::string fits(1018, 'K');  // with "1,15," the 1023 characters the filter reads
  const Case cases[] = {
      {"Buffers", {"1", "Query", "1024"}, {}, ValueFault::none},
      {"Buffers", {"1", "Query", " 0 "}, {}, ValueFault::none},
      {"Buffers", {"1", "Query", "4294967295"}, {}, ValueFault::none},
      {"Buffers", {"1", "Query", "4294967296"}, {}, ValueFault::size, 2},
      {"Buffers", {"1", "Query", "99999999999999999999999"}, {}, ValueFault::size, 2},
      {"Buffers", {"1", "Query", "1O24"}, {}, ValueFault::size, 2},
      {"Buffers", {"1", "Query", ""}, {}, ValueFault::size, 2},
      {"Buffers", {"1", "Query", "+5"}, {}, ValueFault::size, 2},
      // An older file's value is not judged again when another cell changes.
      {"Buffers", {"0", "Query", "abc"}, {"1", "Query", "abc"}, ValueFault::none},
      {"Buffers", {"2", "Query", "1024"}, {}, ValueFault::flag, 0},
      {"Buffers", {"-1", "Query", "1024"}, {}, ValueFault::none},
      {"Buffers", {"False", "Query", "1024"}, {}, ValueFault::none},
      {"Keywords", {"1", fits, "1", "1", "1", "1"}, {}, ValueFault::none},
      {"Keywords", {"1", fits + "K", "1", "1", "1", "1"}, {}, ValueFault::tooLong, 1},
      {"Keywords", {"1", "UNION,SELECT", "1", "0", "0", "0"}, {}, ValueFault::unreadable, 1},
      {"Keywords", {"1", "a\r\nb", "1", "0", "0", "0"}, {}, ValueFault::unreadable, 1},
      {"Keywords", {"1", "<%", "yes", "0", "0", "0"}, {}, ValueFault::flag, 2},
      {"Methods", {"1", "PROPFIND"}, {}, ValueFault::none},
      {"Methods", {"1", "GET,PUT"}, {}, ValueFault::unreadable, 1},
      {"Errors", {"1", "406file", "2", "/blocked.htm"}, {}, ValueFault::none},
      {"Errors", {"1", "406file", "3", "/blocked.htm"}, {}, ValueFault::listEntry, 2},
      {"Errors", {"1", "406file", "2", "/a,b"}, {}, ValueFault::unreadable, 3},
      // The filter reads a variable's value whole: two addresses stay two.
      {"Variables", {"EMAIL", "a@example.com,b@example.com"}, {}, ValueFault::none},
      {"Variables", {"EMAIL", "a\nb"}, {}, ValueFault::unreadable, 1},
      {"Variables", {"EMAIL", "security@example.com"}, {}, ValueFault::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + ": " + c.cells[c.cell].substr(0, 40));
    pugi::xml_node section = policy::find_section(tmpl, c.section);
    ASSERT_TRUE(section);
    policy::RowFault fault = policy::check_typed_row(section, c.cells, c.before);
    EXPECT_EQ(fault.fault, c.fault);
    if (c.fault != ValueFault::none) {
      EXPECT_EQ(fault.cell, c.cell);
    }
  }
}

}  // namespace
