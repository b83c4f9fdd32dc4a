// The script of vg-console's script mode: one step a line, `#` starts a comment line.
// A word may be written in double quotes (with \" and \\) to hold blanks; the last
// argument of the steps that take text is the rest of the line as written.
//
//   select <key>            expand <key>            collapse <key>    rightclick <key> [shift]
//   tool <id>               tab <n|caption>         row <n>       col <n>
//   type <text>             toggle <col>            commit        escape
//   cellbutton <col>        menu <caption>          wait <ms>     dump [FILE]
//   answer ok|yes|no|cancel | answer text <t> | answer file <path>
//          | answer click <control> | answer set <control>=<value> | answer menu <caption>
//   call <member> [args]    chart <n> svg|png FILE
//   resize <width> <height>  (the control's area in pixels, as the page measures it)
//   at <node> <tab> <grid> <row> <col> [showing <n> <cell>...] type <text> | commit [text] | toggle
//      | escape | cellbutton
//     the grid step aimed at one cell: the node selected, the tab shown (1-based, 0 where the
//     control shows none), the grid by name, the row (-1 the add-new row) and the column, and
//     optionally the row's n cells as the page showed them. It is refused when the console no
//     longer shows that cell: a row there that shows other texts is another row. `commit <text>`
//     types and commits at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

struct ScriptArg {
  std::string text;
  bool quoted = false;  // written in quotes: always text
};

// The cell an `at` step names.
struct CellAddress {
  std::string node;
  int tab = 0;
  std::string grid;
  int row = 0;
  int col = 0;
  // The row's cells as the page showed them (`showing`): they tell the row from one that has
  // since come to its place.
  std::optional<std::vector<std::string>> shows;
};

struct ScriptStep {
  int line = 0;
  std::string verb;  // lower case
  std::vector<ScriptArg> args;
  std::optional<CellAddress> cell;  // given with `at`: the verb's cell
  std::string arg(size_t i) const { return i < args.size() ? args[i].text : ""; }
};

struct ScriptParse {
  std::vector<ScriptStep> steps;
  int error_line = 0;  // 0 = no error
  std::string error;
  bool ok() const { return error_line == 0; }
};

// Parses a whole script; the first bad line stops it with its number and reason.
ScriptParse parse_script(std::string_view text);

// One line; false with a reason for a bad step. Blank and comment lines give an empty verb.
bool parse_step(std::string_view line, ScriptStep& step, std::string& error);

}  // namespace console
