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
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

struct ScriptArg {
  std::string text;
  bool quoted = false;  // written in quotes: always text
};

struct ScriptStep {
  int line = 0;
  std::string verb;  // lower case
  std::vector<ScriptArg> args;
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
