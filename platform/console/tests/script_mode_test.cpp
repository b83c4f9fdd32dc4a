// Script mode through the real vg-console: a walk through the test control compared with
// its checked-in state, unanswered dialogs, bad scripts and the start options.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/console/tests/console_fixture.h"

namespace {

using consoletest::ConsoleTest;
using nlohmann::json;

std::string read_file(const std::string& path) { return testsupport::read_text(path); }

// The dump with the test's own folders replaced by $ROOT, so it compares with the checked-in one.
json normalised(std::string text, const std::string& root) {
  // The replacement works on the raw text before parsing, so a path is found wherever it stands in
  // a string. The search starts over from the front each time and ends because $ROOT does not
  // contain the root; an empty root would match at 0 for ever.
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "$ROOT");
  return json::parse(text);
}

TEST_F(ConsoleTest, WalkthroughMatchesTheCheckedInState) {
  auto r = run_script(read_file(VG_CONSOLE_TESTDATA "/walkthrough.script"));
  // Stops here on failure, since the state file read next is only worth comparing after a run that
  // went through.
  ASSERT_EQ(r.status, 0) << r.err;
  json state = normalised(read_file(out_dir() + "/state.json"), root());
  json expected = json::parse(read_file(VG_CONSOLE_TESTDATA "/walkthrough.json"));
  EXPECT_EQ(state, expected) << state.dump(2);

  // The host never calls what the control lacks, and ends with Cleanup.
  std::string members = calls();
  // The control records a member's name before it looks the member up, so even a failed call to
  // one it lacks would leave its name in this list.
  EXPECT_EQ(members.find("FinalizeLoad"), std::string::npos);
  EXPECT_EQ(members.find("GetCheckedTools"), std::string::npos);
  // "Cleanup\n" is 8 characters long, so its last occurrence must start 8 before the end: nothing
  // may be called after it.
  EXPECT_EQ(members.rfind("Cleanup\n"), members.size() - 8);
  // Three init lines of 6 characters and "LoadData\n" with 9 make the 27 compared: 3 * 6 + 9. No
  // other call may come between or before them.
  EXPECT_EQ(members.substr(0, 27), "init1\ninit2\ninit3\nLoadData\n");
  EXPECT_NE(debug_log().find("\ncleanup\n"), std::string::npos);

  // The chart files.
  std::string svg = read_file(out_dir() + "/chart.svg");
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // text begins with "<svg".
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  // Cairo hands back a surface even when the file cannot be read, with the error in its status.
  // The status is therefore checked before the size, and the surface is destroyed in either case.
  cairo_surface_t* png = cairo_image_surface_create_from_png((out_dir() + "/chart.png").c_str());
  EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // The control makes its chart 6000 wide and 1500 high; at 15 units to a pixel that gives 400 by
  // 100.
  EXPECT_EQ(cairo_image_surface_get_width(png), 400);
  EXPECT_EQ(cairo_image_surface_get_height(png), 100);
  cairo_surface_destroy(png);
}

TEST_F(ConsoleTest, UnansweredDialogFailsTheStepAtOnce) {
  struct Case {
    const char* script;
    const char* line;
  } cases[] = {
      {"expand root\nselect a\ntool ID_Ask\ndump $OUT/after.json\n",
       "script line 3 (tool): no answer for the message box"},
      {"expand root\nrightclick A\ndump $OUT/after.json\n",
       "script line 2 (rightclick): no answer for the menu dialog"},
      {"answer ok\ntool ID_Ask\ndump $OUT/after.json\n", "script line 2 (tool): \"answer ok\" does not fit"},
      {"expand root\nmenu Gone\nrightclick A\ndump $OUT/after.json\n",
       "script line 3 (rightclick): menu item \"Gone\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // A file left by the case before would look like a dump made after the failing step.
    std::filesystem::remove(out_dir() + "/after.json");
    auto r = run_script(c.script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out_dir() + "/after.json"));  // nothing after the failing step
    EXPECT_NE(calls().rfind("Cleanup\n"), std::string::npos);
  }
}

// Status 2 means the script could not be parsed, status 1 that a step failed while running. The
// other rows rest on what the control loads: a1 sits under nodes not yet expanded, only "a" and
// not "A" has a child, ID_Delete is disabled while root is selected, and the grid has two rows.
TEST_F(ConsoleTest, FailingStepsNameTheirLine) {
  struct Case {
    const char* script;
    int status;
    const char* message;
  } cases[] = {{"select a\nfly away\n", 2, "script line 2: unknown step"},
               {"select nowhere\n", 1, "script line 1 (select): no node with the key \"nowhere\""},
               {"select a1\n", 1, "node \"a1\" is not shown"},
               {"expand A\n", 1, "node \"A\" has no children"},
               {"tool ID_Delete\n", 1, "tool \"ID_Delete\" is disabled"},
               {"tool ID_None\n", 1, "no tool \"ID_None\""},
               {"tab Cookies\n", 1, "no tab \"Cookies\""},
               {"row 9\n", 1, "the grid has no row 9"},
               {"cellbutton 2\n", 1, "column 2 has no cell button"},
               {"call FinalizeLoad\n", 1, "the control has no member FinalizeLoad"},
               {"chart 3 svg $OUT/x.svg\n", 1, "no chart 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_script(c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A start-up step that returns False fails the run, even with no step after
// it; the run still ends with Cleanup.
TEST_F(ConsoleTest, AStartUpStepReturningFalseFailsTheRun) {
  for (const char* step : {"init1", "init2", "LoadData"}) {
    SCOPED_TRACE(step);
    // The control reads this file from its Root folder and returns False from the step named in
    // it.
    testsupport::write_text(std::filesystem::path(root()) / "fail-step", step);
    // The call log is appended to, so it is removed to let the last-line check below see this run
    // alone. The control creates the folder again.
    std::filesystem::remove_all(sysroot.path() / "testcontrol");
    auto r = run_script("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("vg-console: start-up: ") + step + " failed\n"), std::string::npos)
        << r.err;
    std::string members = calls();
    EXPECT_EQ(members.rfind("Cleanup\n"), members.size() - 8);
  }
}

// A step that names its cell lands there, wherever the grid's current row went meanwhile (as
// another page of the same console moves it); it is refused, and writes nothing, once the console
// shows another node, tab or row set.
TEST_F(ConsoleTest, CellStepsLandInTheCellTheyName) {
  // Row 1 is current when the first cell step commits "two" in row 2. Then "one" is typed in row 1
  // and stored by the move to row 2, and the last two steps go back to row 1, where the toggle
  // turns "-1" into "0".
  auto r = run_script(
      "expand root\nselect a\nrow 1\n"
      "at a 1 grid 2 2 commit \"two\"\n"
      "at a 1 grid 1 2 type \"one\"\nrow 2\n"
      "at a 1 grid 1 1 toggle\nat a 1 grid 1 1 commit\n"
      "dump\n");
  ASSERT_EQ(r.status, 0) << r.err;
  json grid;
  const json state = json::parse(r.out);
  for (const auto& w : state["widgets"])
    if (w["type"] == "grid") grid = w;
  EXPECT_EQ(grid["rows"][0]["cells"], json::array({"0", "one"})) << grid.dump();
  EXPECT_EQ(grid["rows"][1]["cells"], json::array({"0", "two"})) << grid.dump();
  std::string log = debug_log();
  // The log shows only the name column, so the toggle of row 1 appears as a second "update:1:one".
  EXPECT_NE(log.find("update:2:two\nupdate:1:one\nupdate:1:one"), std::string::npos) << log;

  // A step that names its row by the cells shown lands there: a cell whose bytes are not
  // UTF-8 matches as the page shows it.
  std::filesystem::remove(sysroot.path() / "console" / "debug.log");
  // The byte C9 is stored as it was sent, while the page shows it as the two bytes C3 89. The
  // second step names the row by that shown form, and its update must still carry the single byte.
  auto guarded = run_script(
      "at root 1 grid 2 2 showing 2 \"0\" \"union\" commit \"uni\xC9\"\n"
      "at root 1 grid 2 1 showing 2 \"0\" \"uni\xC3\x89\" toggle\nat root 1 grid 2 1 commit\ndump\n");
  ASSERT_EQ(guarded.status, 0) << guarded.err;
  // Cleared so that a dump without a grid cannot pass on the grid of the first run.
  grid = nullptr;
  const json after = json::parse(guarded.out);
  for (const auto& w : after["widgets"])
    if (w["type"] == "grid") grid = w;
  EXPECT_EQ(grid["rows"][1]["cells"], json::array({"-1", "uni\xC3\x89"})) << grid.dump();
  EXPECT_NE(debug_log().find("update:2:uni\xC9\nupdate:2:uni\xC9"), std::string::npos) << debug_log();

  // The rows start as ("-1", "select") and ("0", "union"), so each "showing" list here differs
  // from its row in a cell or in the number of cells. In the last case the empty name typed in row
  // 1 is turned down by the control's row check, so the grid cannot leave for row 2.
  struct Case {
    const char* script;
    const char* message;
  } refused[] = {
      {"expand root\nselect a\nat A 1 grid 2 2 commit \"x\"\n",
       "that cell is no longer shown: the console shows the node \"Site a\" now"},
      {"expand root\nselect a\ntab Methods\nat a 1 grid 2 2 commit \"x\"\n",
       "that cell is no longer shown: the console shows the tab \"Methods\" now"},
      {"at root 1 grid 7 2 commit \"x\"\n", "the console shows no row 7 now"},
      {"at root 1 grid -1 2 commit \"x\"\n", "the console shows no new row now"},
      // Another row has come to the place the page named: its cells are not those shown.
      {"at root 1 grid 2 2 showing 2 \"-1\" \"select\" commit \"x\"\n",
       "that cell is no longer shown: the console shows another row as row 2 now"},
      {"at root 1 grid 1 1 showing 2 \"-1\" \"union\" toggle\n",
       "the console shows another row as row 1 now"},
      {"at root 1 grid 2 2 showing 2 \"0\" \"select\" commit \"x\"\n",
       "the console shows another row as row 2 now"},
      {"at root 1 grid 1 2 showing 1 \"-1\" commit \"x\"\n", "the console shows another row as row 1 now"},
      {"at root 1 chart 1 2 commit \"x\"\n", "the console shows no grid \"chart\" now"},
      {"at root 1 grid 1 2 type \"\"\nat root 1 grid 2 2 commit \"x\"\n", "the grid stays on row 1"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.script);
    // Without this an update logged by an earlier run would fail the check that nothing was
    // written.
    std::filesystem::remove(sysroot.path() / "console" / "debug.log");
    auto failed = run_script(c.script);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
    EXPECT_EQ(debug_log().find("update:"), std::string::npos) << debug_log();
  }
}

TEST_F(ConsoleTest, ControlErrorsAreShownAndLoggedAndTheHostGoesOn) {
  // The control raises error 5 inside the tool command. The run still ends with status 0 and
  // reaches the dump, which lists the error.
  auto r = run_script("call ProcessToolCommand ID_Boom\ndump\n");
  ASSERT_EQ(r.status, 0) << r.err;
  json state = json::parse(r.out);
  ASSERT_EQ(state["errors"].size(), 1u);
  EXPECT_EQ(state["errors"][0], "ProcessToolCommand: error 5: Invalid procedure call or argument: boom");
  EXPECT_NE(debug_log().find("vg-console: ProcessToolCommand: error 5"), std::string::npos);
}

TEST_F(ConsoleTest, StartOptionsAndFolderNames) {
  // Root and docpath come from console.ini unless the options give them.
  testsupport::write_text(sysroot.path() / "console" / "console.ini",
                          "[FolderNames]\nRoot=" + root() + "/\ndocpath=Docs\n");
  auto file = sysroot.path() / "s.txt";
  testsupport::write_text(file, "call GetDisabledTools\ndump\n");
  // No --root is given here, so the folder can only come from the ini file written above.
  auto r = run({"--sysroot", sysroot.path().string(), "--control", "VG_Test.Control", "--locale", "c0a",
                "--quiet", "--update-request", "--script", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  json state = json::parse(r.out);
  // The control appends "/help.htm" to Root itself, so a separator left on Root would show up as
  // two slashes.
  EXPECT_EQ(state["detail"]["file"], root() + "/help.htm");  // the trailing separator went
  // The tool names are separated by a NUL character, added as a char because a string literal
  // would end at it. ID_Delete is listed as no node other than root has been selected.
  EXPECT_EQ(state["last_call"]["result"], std::string("ID_Export") + '\0' + "ID_Delete");
  EXPECT_NE(debug_log().find("init1:locale=c0a:quiet=True:policypath=Policies"), std::string::npos);
  EXPECT_NE(debug_log().find("LoadData:update=True"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } usage[] = {
      {{"--control", "VG_Test.Control", "--script", file.string(), "--root", ""}, "no Root folder"},
      {{"--control", "VG_Test.Control", "--script", file.string(), "--locale", "12345"}, "hex digits"},
      {{"--script", file.string()}, "--control"},
      {{"--control", "VG_Test.Control"}, "either --script"},
      {{"--control", "VG_Test.Control", "--script", file.string(), "--bogus"}, "unknown option"}};
  for (const auto& u : usage) {
    auto bad = run(u.args);
    EXPECT_EQ(bad.status, 2) << u.message;
    EXPECT_NE(bad.err.find(u.message), std::string::npos) << bad.err;
  }
  std::filesystem::remove(sysroot.path() / "console" / "console.ini");
  auto no_root = run({"--control", "VG_Test.Control", "--script", file.string()});
  EXPECT_EQ(no_root.status, 2);
  // The options are complete this time; it is creating the control that fails, hence status 1 and
  // not 2.
  auto unknown = run({"--control", "VG_Nothing.Here", "--root", root(), "--script", file.string()});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("cannot create VG_Nothing.Here"), std::string::npos) << unknown.err;
}

TEST_F(ConsoleTest, ScriptFromStandardInput) {
  auto r = run({"--control", "VG_Test.Control", "--root", root(), "--script", "-"},
               "expand root\nselect A\ndump\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The control has both "a" and "A", so this also shows that keys are matched by case.
  EXPECT_EQ(json::parse(r.out)["outline"]["selected"], "A");
}

}  // namespace
