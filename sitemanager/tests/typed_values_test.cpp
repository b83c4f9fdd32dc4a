// Typed values through vg-console on the demo root: a value the filter would
// read otherwise than typed is refused at the row with its message, and the
// policy files stay as they were, byte for byte; and the Delete tool on
// inherited and own rows.
#include "sitemanager/tests/demo_root_fixture.h"

namespace sites {
namespace {

using testing::DemoRootTest;

class TypedValuesTest : public DemoRootTest {
 protected:
  int messages(int number) {
    int count = 0;
    for (const auto& line : debug_lines()) count += line == testing::english(number) ? 1 : 0;
    return count;
  }
};

// A refused value leaves every policy file as it was, byte for byte; a value
// at the edge of what the filter reads is stored as typed.
TEST_F(TypedValuesTest, ValuesAreStoredOnlyWhenTheFilterReadsThemAsTyped) {
  struct Case {
    const char* label;
    const char* folder;  // "" for the site's "/"; the global policy when `global`
    bool global;
    const char* tab;
    int row;
    int col;
    std::string text;
    int message;  // 0: stored
    const char* file = "";
    const char* section = "";
    const char* key = "";
    std::string stored = "";
  };
  const std::string longest(1018, 'K');  // "1,11," and the keyword fill the filter's 1023 characters
  const Case cases[] = {
      {"size with a letter O", "scripts", false, "Buffers", 2, 4, "1O24", 2171},
      {"size that is no number", "scripts", false, "Buffers", 2, 4, "abc", 2171},
      {"size past the filter's 32 bits", "", false, "Buffers", 1, 4, "4294967296", 2171},
      {"negative size", "", false, "Buffers", 1, 4, "-5", 2171},
      {"check box holding a word", "scripts", false, "Buffers", 2, 2, "yes", 2172},
      {"keyword past the filter's buffer", "", true, "Keywords", 1, 3, std::string(2000, 'K'), 2174},
      {"keyword one past the filter's buffer", "", true, "Keywords", 5, 3, longest + "K", 2174},
      {"keyword holding a comma", "", true, "Keywords", 1, 3, "UNION,SELECT", 2175},
      {"method holding a comma", "", true, "Methods", 1, 3, "GET,PUT", 2175},
      {"response not in the list", "scripts", false, "Errors", 2, 4, "3", 2173},
      {"size at the top of the range", "", true, "Buffers", 1, 4, "4294967295", 0, "web0.ini", "Buffers",
       "URL", "1,4294967295"},
      {"keyword that just fits", "", true, "Keywords", 5, 3, longest, 0, "web0.ini", "Keywords", "",
       "1,11," + longest},
  };
  ASSERT_EQ(run_console("dump first\n"), 0) << console_output();  // start-up completes the file set
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::map<std::string, std::string> before = policy_files();
    clear_log();
    std::string steps = c.global ? "expand DetectedComputerName\nselect allwebs\n" : show(c.folder);
    steps += "tab " + std::string(c.tab) + "\nrow " + std::to_string(c.row) + "\ncol " +
             std::to_string(c.col) + "\ntype \"" + c.text +
             "\"\ncommit\ndump typed\nselect Web2\n";  // leaving the node saves it
    ASSERT_EQ(run_console(steps), 0) << console_output();
    EXPECT_FALSE(grid_of(dump("typed"))["pending"].get<bool>());
    if (c.message != 0) {
      EXPECT_EQ(messages(c.message), 1);
      EXPECT_TRUE(policy_files() == before);
      continue;
    }
    bool found = false;
    for (const std::string& key : ini_keys(c.file, c.section))
      found = found || ((*c.key == 0 || key == c.key) && ini(c.file, c.section, key) == c.stored);
    EXPECT_TRUE(found);
  }
}

TEST_F(TypedValuesTest, DeleteIsOffOnAnInheritedRowAndOnOnAnOwnOne) {
  struct Case {
    const char* label;
    std::string steps;
    bool deleteEnabled;
  };
  const Case cases[] = {
      {"inherited method in the scripts folder", show("scripts") + "tab Methods\nrow 1\n", false},
      {"inherited keyword in the scripts folder", show("scripts") + "tab Keywords\nrow 1\n", false},
      {"the scripts folder's own keyword, after the inherited ones",
       show("scripts") + "tab Keywords\nrow 23\n", true},
      {"the global policy's own method", "expand DetectedComputerName\nselect allwebs\ntab Methods\nrow 1\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(run_console(c.steps + "dump tools\n"), 0) << console_output();
    nlohmann::json state = dump("tools");
    EXPECT_EQ(tool_enabled(state, "ID_VGRD_DeleteItem"), c.deleteEnabled);
  }
}

}  // namespace
}  // namespace sites
