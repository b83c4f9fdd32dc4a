// Parsing console scripts: every step form, quoting, and the line of the first bad step.
#include "platform/console/script.h"

#include <gtest/gtest.h>

namespace {

// Puts a step into one string for the tables below. An empty argument still adds its bar, so
// "type|" (one empty argument) differs from "commit" (none).
std::string joined(const console::ScriptStep& s) {
  std::string out = s.verb;
  for (const auto& a : s.args) out += "|" + a.text;
  return out;
}

// The verb is matched in either case and comes out in lower case. Unquoted text loses its outer
// blanks but keeps the inner ones, and quotes keep both: "  SELECT  Default Web Site  " gives
// "select|Default Web Site". "answer ok" carries an empty second argument.
TEST(Script, StepsAndTheirArguments) {
  struct {
    const char* line;
    const char* parsed;
  } cases[] = {
      {"select allwebs", "select|allwebs"},
      {"  SELECT  Default Web Site  ", "select|Default Web Site"},
      {"select \"a \\\"b\\\" c\"", "select|a \"b\" c"},
      {"rightclick site1", "rightclick|site1"},
      {"rightclick \"my site\" 1", "rightclick|my site|1"},
      {"tool ID_VGRD_ApplyChanges", "tool|ID_VGRD_ApplyChanges"},
      {"tab Keywords", "tab|Keywords"},
      {"tab 3", "tab|3"},
      {"row -1", "row|-1"},
      {"type  two  blanks", "type|two  blanks"},
      {"type \"\"", "type|"},
      {"commit", "commit"},
      {"answer ok", "answer|ok|"},
      {"answer text hello world", "answer|text|hello world"},
      {"answer text \"  padded \"", "answer|text|  padded "},
      {"answer file /tmp/x.ini", "answer|file|/tmp/x.ini"},
      {"answer set txtName=web 1", "answer|set|txtName=web 1"},
      {"menu Enable", "menu|Enable"},
      {"call GetTabIndex \"keywords\" 3", "call|GetTabIndex|keywords|3"},
      {"wait 10000", "wait|10000"},
      {"dump", "dump"},
      {"dump out.json", "dump|out.json"},
      {"chart 0 svg /tmp/c.svg", "chart|0|svg|/tmp/c.svg"},
      {"# a comment", ""},
      {"", ""},
      {"commit\r", "commit"},
  };
  for (const auto& c : cases) {
    console::ScriptStep step;
    std::string error;
    ASSERT_TRUE(console::parse_step(c.line, step, error)) << c.line << ": " << error;
    // Comments and blank lines parse without error and leave the verb empty, which is how a caller
    // can tell that there is nothing to run.
    EXPECT_EQ(step.verb.empty() ? "" : joined(step), c.parsed) << c.line;
  }
}

// A grid step aimed at a cell: the cell's five words, then the step, whose column is the cell's.
TEST(Script, CellStepsNameTheirCell) {
  // Only steps that take a column get one from the cell: toggle at column 1 becomes "toggle|1",
  // while escape stays bare. A commit without text has no argument, but a commit of "" has an
  // empty one, so the two can be told apart.
  struct {
    const char* line;
    const char* parsed;
    const char* cell;
  } cases[] = {
      {"at Web1 3 grid 2 4 commit \"5555\"", "commit|5555", "Web1|3|grid|2|4"},
      {"at \"Web1\x7fscripts\" 1 grid -1 3 type two  words", "type|two  words",
       "Web1\x7fscripts|1|grid|-1|3"},
      {"AT \"\" 0 grid 1 2 COMMIT", "commit", "|0|grid|1|2"},
      {"at a 2 grid 1 1 toggle", "toggle|1", "a|2|grid|1|1"},
      {"at a 2 grid 1 4 cellbutton", "cellbutton|4", "a|2|grid|1|4"},
      {"at a 2 grid 1 4 escape", "escape", "a|2|grid|1|4"},
      {"at a 2 grid 1 4 commit \"\"", "commit|", "a|2|grid|1|4"},
  };
  for (const auto& c : cases) {
    console::ScriptStep step;
    std::string error;
    ASSERT_TRUE(console::parse_step(c.line, step, error)) << c.line << ": " << error;
    EXPECT_EQ(joined(step), c.parsed) << c.line;
    ASSERT_TRUE(step.cell) << c.line;
    const auto& at = *step.cell;
    EXPECT_EQ(at.node + "|" + std::to_string(at.tab) + "|" + at.grid + "|" + std::to_string(at.row) + "|" +
                  std::to_string(at.col),
              c.cell)
        << c.line;
  }
  console::ScriptStep plain;
  std::string error;
  ASSERT_TRUE(console::parse_step("commit", plain, error));
  // Without the "at" words the step must carry no cell at all, rather than one filled with zeros.
  EXPECT_FALSE(plain.cell);
  // The row as the page showed it: as many cells as `showing` says, any of them quoted or empty.
  struct {
    // The count alone decides where the cells end. In "showing 1 commit toggle" the word commit is
    // a cell's text and toggle is the step.
    const char* line;
    const char* parsed;
    std::vector<std::string> shows;
  } showing[] = {
      {"at a 2 grid 3 2 showing 3 \"-1\" \"\" \"two words\" commit \"x\"",
       "commit|x",
       {"-1", "", "two words"}},
      {"at a 2 grid 3 1 SHOWING 1 commit toggle", "toggle|1", {"commit"}},
      {"at a 2 grid 3 1 showing 0 escape", "escape", {}},
  };
  for (const auto& c : showing) {
    console::ScriptStep step;
    ASSERT_TRUE(console::parse_step(c.line, step, error)) << c.line << ": " << error;
    EXPECT_EQ(joined(step), c.parsed) << c.line;
    // The list must be set even for "showing 0", where it holds no cells.
    ASSERT_TRUE(step.cell && step.cell->shows) << c.line;
    EXPECT_EQ(*step.cell->shows, c.shows) << c.line;
  }
  // "showing 2 a commit" takes commit as the second cell and is left without a step; "showing 1 a
  // \"b\" commit" has a cell too many where the step should begin. "toggle 3" is refused because
  // the column already comes from the cell.
  for (const char* line :
       {"at a 1 grid 2", "at a x grid 2 3 commit", "at a 1 grid 2 3 select b", "at a 1 grid 2 3 type",
        "at a 1 grid 2 3 toggle 3", "at a 1 grid 2 3", "at a 1 grid 2 3 showing",
        "at a 1 grid 2 3 showing x a commit", "at a 1 grid 2 3 showing -1 commit",
        "at a 1 grid 2 3 showing 2 a commit", "at a 1 grid 2 3 showing 1 a \"b\" commit"}) {
    console::ScriptStep step;
    EXPECT_FALSE(console::parse_step(line, step, error)) << line;
  }
}

// Numbers are checked for range as well as form: "wait -5" is refused although "row -1" is valid,
// and 99999999999 does not fit a 32-bit int. A closing quote must end its word, so "a"b is refused
// too.
TEST(Script, BadStepsAreRefused) {
  const char* bad[] = {"jump 3",           "select",          "row x",         "row 1 2",
                       "wait -5",          "chart 0 gif f",   "chart 0 svg",   "answer maybe",
                       "answer ok please", "answer file",     "select \"open", "select \"a\"b",
                       "commit now",       "rightclick k no", "type",          "col 99999999999"};
  for (const char* line : bad) {
    console::ScriptStep step;
    std::string error;
    EXPECT_FALSE(console::parse_step(line, step, error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(Script, WholeScriptNamesTheBadLine) {
  auto ok = console::parse_script("# start\nselect a\n\nexpand b\ndump");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.steps.size(), 3u);
  EXPECT_EQ(ok.steps[0].line, 2);
  EXPECT_EQ(ok.steps[2].line, 5);
  auto bad = console::parse_script("select a\nexpand b\nfly\ndump");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error_line, 3);
  // The good steps before the bad line are not handed out either, so a caller cannot run half a
  // script.
  EXPECT_TRUE(bad.steps.empty());
}

}  // namespace
