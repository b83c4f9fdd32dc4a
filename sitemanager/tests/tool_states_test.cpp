// The row tools and Apply through vg-console on the demo root: each is enabled exactly when
// it would do something (on All Web Sites with a tab it cannot show, on a row being added,
// after a refused and an accepted value), and a disabled Add is refused as a step.
#include "sitemanager/tests/demo_root_fixture.h"

namespace sites {
namespace {

using testing::DemoRootTest;

class ToolStatesTest : public DemoRootTest {};

TEST_F(ToolStatesTest, EachToolIsEnabledExactlyWhenItWouldDoSomething) {
  const std::string allWebs = "expand DetectedComputerName\nselect allwebs\n";
  // Web1's Folders or Web Applications tab stays shown, disabled, when All Web Sites is selected.
  auto leftShown = [](const char* tab) {
    return "expand DetectedComputerName\nselect Web1\ntab \"" + std::string(tab) + "\"\nselect allwebs\n";
  };
  struct Case {
    const char* label;
    std::string steps;
    bool add, del, apply;
  };
  const Case cases[] = {
      {"All Web Sites on the Folders tab", leftShown("Folders"), false, false, false},
      {"All Web Sites on the Web Applications tab", leftShown("Web Applications"), false, false, false},
      {"All Web Sites, an own keyword", allWebs + "tab Keywords\nrow 1\n", true, true, false},
      {"a keyword row being added", allWebs + "tab Keywords\ntool ID_VGRD_AddNewItem\n", false, false, false},
      {"the row being added dropped with Esc", allWebs + "tab Keywords\ntool ID_VGRD_AddNewItem\nescape\n", true,
       false, false},
      // Buffers takes neither new rows nor deletions.
      {"a refused size", allWebs + "tab Buffers\nrow 1\ncol 4\ntype abc\ncommit\n", false, false, false},
      {"an accepted size", allWebs + "tab Buffers\nrow 1\ncol 4\ntype 4096\ncommit\n", false, false, true},
      {"an accepted size, then a refused one",
       allWebs + "tab Buffers\nrow 1\ncol 4\ntype 4096\ncommit\nrow 2\ncol 4\ntype abc\ncommit\n", false,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(run_console(c.steps + "dump tools\n"), 0) << console_output();
    nlohmann::json state = dump("tools");
    EXPECT_EQ(tool_enabled(state, "ID_VGRD_AddNewItem"), c.add);
    EXPECT_EQ(tool_enabled(state, "ID_VGRD_DeleteItem"), c.del);
    EXPECT_EQ(tool_enabled(state, "ID_VGRD_ApplyChanges"), c.apply);
  }
}

// Add on a tab that All Web Sites cannot show is refused, and Web1's Folders keep no blank row.
TEST_F(ToolStatesTest, AddOnADisabledTabLeavesNoRow) {
  const std::string steps = "expand DetectedComputerName\nselect Web1\ntab Folders\ndump before\nselect allwebs\n";
  EXPECT_NE(run_console(steps + "tool ID_VGRD_AddNewItem\n"), 0);
  EXPECT_NE(console_output().find("is disabled"), std::string::npos) << console_output();
  ASSERT_EQ(run_console(steps + "select Web1\ndump after\n"), 0) << console_output();
  EXPECT_EQ(grid_of(dump("after"))["rows"], grid_of(dump("before"))["rows"]);
}

}  // namespace
}  // namespace sites
