// PathsCtrl created by its ProgID and driven through dispatch as the console
// drives it, and its grids driven as a person edits them.
#include "filemonitor/paths_ctrl.h"

#include "filemonitor/monitor_service.h"
#include "filemonitor/tests/fmon_fixture.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/create_object.h"
#include "platform/registry.h"

namespace fmon {
namespace {

using dispatch::Variant;

// Fixture for both ways of reaching the control. created() goes through registration and dispatch
// as the console does, while tests that need the grids or the state build a PathsCtrl directly on
// the same library folder.
class PathsCtrlTest : public testing::FmonTest {
 protected:
  // Links the built library into the test's own folder and registers the link, so that the policy
  // is looked for beside the link and not in the build tree. Call it once per test: making the
  // link a second time throws.
  dispatch::ObjectRef created() {
    std::filesystem::path link = libraryFolder() / "libFendral.so";
    std::filesystem::create_symlink(VG_FENDRAL_LIBRARY, link);
    EXPECT_TRUE(dispatch::register_class(PROG_ID, link.string(), "VG_CreatePathsCtrl"));
    return dispatch::CreateObject(PROG_ID);
  }
  // Builds the list form GetDisabledTools returns, with a zero byte between names and none at the
  // end: "A" and "B" give three characters. The separator is built by count because a "\0" literal
  // would convert to an empty string.
  static std::string nul_joined(std::initializer_list<const char*> ids) {
    std::string out;
    for (const char* id : ids) out += (out.empty() ? "" : std::string(1, '\0')) + id;
    return out;
  }
};

// The calls follow the console's order: init1 hands over the console, init2 follows, init3 brings
// the image list, and LoadData reads the policy. The later checks rely on all four having
// succeeded.
TEST_F(PathsCtrlTest, ConsoleStartUpThroughDispatch) {
  dispatch::ObjectRef ctrl = created();
  EXPECT_EQ(dispatch::call(ctrl, "init1", {Variant(consoleObject)}), Variant(true));
  EXPECT_EQ(dispatch::call(ctrl, "init2"), Variant(true));
  EXPECT_EQ(dispatch::call(ctrl, "init3", {Variant(nullptr), Variant(imageList)}), Variant(true));
  EXPECT_EQ(dispatch::call(ctrl, "LoadData", {Variant()}), Variant(true));
  EXPECT_EQ(dispatch::call(ctrl, "GetTitle"), Variant("Veyrguard File Monitor"));
  EXPECT_EQ(consoleObject->written("ComponentVersion"), Variant("2.0.4"));
  EXPECT_TRUE(consoleObject->written("StringResources").is_object());
  for (const char* line :
       {"Version 2.0.4", "Initializing component - stage 1.", "Initializing component - stage 2.",
        "Initializing component - stage 3.", "Initializion complete.", "Loading data complete."})
    EXPECT_TRUE(logged(line)) << line;
  // The policy beside the library, published to the service's key.
  EXPECT_TRUE(std::filesystem::exists(policyPath()));
  std::string ini;
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
  EXPECT_EQ(ini, policyPath().string());
  // Pictures appended after the console's 31, tools bound to base + 1, + 2 and + 4.
  EXPECT_EQ(imageList->images->added, (std::vector<int32_t>{32, 33, 34, 35}));
  // Four pictures are added but only three tools are bound. With 31 pictures already there the
  // bound numbers are 32, 33 and 35, so 34 has no tool.
  std::vector<int64_t> bound;
  for (const auto& call : consoleObject->calls())
    if (call.member == "SetToolsImageID") bound.push_back(call.args[1].integer());
  EXPECT_EQ(bound, (std::vector<int64_t>{32, 33, 35}));
  // Service not installed, folders in the default policy.
  EXPECT_EQ(dispatch::call(ctrl, "GetDisabledTools"), Variant(nul_joined({"ID_QMV_DisArm"})));
  // An id in lower case must not start arming: the call returns false and the log shows no
  // attempt.
  EXPECT_EQ(dispatch::call(ctrl, "ProcessToolCommand", {Variant("id_qmv_arm")}), Variant(false));
  EXPECT_FALSE(logged("Arming QMV."));
  for (const char* member : {"HasToolbar"}) EXPECT_EQ(dispatch::call(ctrl, member), Variant(true));
  for (const char* member : {"NeedOutline", "NeedDetail", "DisableComponent"})
    EXPECT_EQ(dispatch::call(ctrl, member), Variant(false));
  EXPECT_EQ(dispatch::call(ctrl, "GetGlobalCommands"), Variant(""));
  // A trailing slash is dropped except from the root, which would otherwise become an empty path.
  EXPECT_EQ(dispatch::call(ctrl, "UnqualifyPath", {Variant("/data/")}), Variant("/data"));
  EXPECT_EQ(dispatch::call(ctrl, "UnqualifyPath", {Variant("/")}), Variant("/"));
  // False is also what Cleanup returns when nothing was loaded, so the result does not tell
  // whether the policy was written.
  EXPECT_EQ(dispatch::call(ctrl, "Cleanup"), Variant(false));
  EXPECT_TRUE(logged("Component exit."));
}

TEST_F(PathsCtrlTest, ToolPicturesWithoutAnImageListStillBindTheTools) {
  write_policy("");
  auto ctrl = std::make_shared<PathsCtrl>(libraryFolder().string());
  ASSERT_TRUE(ctrl->init1(Variant(consoleObject)));
  ASSERT_TRUE(ctrl->init2());
  // An image list without ListImages: each picture step fails and is skipped.
  EXPECT_TRUE(ctrl->init3(Variant(), Variant(std::make_shared<dispatch::TableObject>("ImageList"))));
  std::vector<int64_t> bound;
  for (const auto& call : consoleObject->calls())
    if (call.member == "SetToolsImageID") bound.push_back(call.args[1].integer());
  // Without a picture count the base is 0, so the offsets 1, 2 and 4 are themselves the numbers
  // bound. The failed picture steps must not keep init3 from succeeding.
  EXPECT_EQ(bound, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_TRUE(logged("Initializion complete."));
}

// Invoke is called directly so that the failure can be examined as a result. Methods that need the
// console fail before init1, while the plain queries at the end already answer, the title with an
// empty string.
TEST_F(PathsCtrlTest, BeforeInit1TheWorkingMethodsRaise) {
  dispatch::ObjectRef ctrl = created();
  Variant result;
  for (const char* member : {"init2", "LoadData", "Cleanup"}) {
    dispatch::Args args;
    EXPECT_TRUE(ctrl->Invoke(member, dispatch::CallKind::Method, args, result).failed()) << member;
  }
  dispatch::Args init3{Variant(nullptr), Variant(imageList)};
  EXPECT_TRUE(ctrl->Invoke("init3", dispatch::CallKind::Method, init3, result).failed());
  dispatch::Args arm{Variant("ID_QMV_Arm")};
  EXPECT_TRUE(ctrl->Invoke("ProcessToolCommand", dispatch::CallKind::Method, arm, result).failed());
  EXPECT_EQ(dispatch::call(ctrl, "GetTitle"), Variant(""));
  EXPECT_EQ(dispatch::call(ctrl, "HasToolbar"), Variant(true));
  EXPECT_EQ(dispatch::call(ctrl, "NeedOutline"), Variant(false));
}

// Writing lists that were never loaded would replace the user's entries with nothing. Cleanup must
// therefore leave the file byte for byte as it was and log why.
TEST_F(PathsCtrlTest, CleanupWithoutALoadKeepsTheFile) {
  write_policy("[Dirs]\r\n/keep=11111\r\n");
  auto ctrl = std::make_shared<PathsCtrl>(libraryFolder().string());
  ASSERT_TRUE(ctrl->init1(Variant(consoleObject)));
  ASSERT_TRUE(ctrl->init3(Variant(), Variant(imageList)));
  EXPECT_FALSE(ctrl->Cleanup());
  EXPECT_EQ(policy(), "[Dirs]\r\n/keep=11111\r\n");
  EXPECT_TRUE(logged("Policy not written: not loaded."));
}

TEST_F(PathsCtrlTest, AddARowLeaveItAndRefuseABadOne) {
  write_policy("[Dirs]\r\n[Files]\r\n");
  auto ctrl = started_control();
  std::string data = folder("data");
  ui::Grid& grid = *ctrl->GridEX1;
  type_new_path(grid, data);
  // Column 1 is the Enabled box and chooses the section, and columns 3 to 7 are the five flags in
  // order. Ticking 1 and 3 therefore stores the folder under [Dirs] as 10000.
  grid.user_toggle(1);
  grid.user_toggle(3);
  grid.user_enter();
  // The file began with two sections, but saving writes all four, the empty ones included.
  EXPECT_EQ(policy(), "[Dirs]\r\n" + data + "=10000\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n");
  EXPECT_TRUE(logged("Adding new folder - " + data));
  EXPECT_TRUE(logged("Folder added - " + data));
  EXPECT_EQ(grid.item_count(), 1);
  // A path that does not exist: the box, the log line, nothing stored.
  std::string before = policy();
  // No Enter is pressed this time: selecting row 1 leaves the typed line, and that alone must set
  // off the check.
  grid.set_col(2);
  grid.user_type(data + "/missing");
  grid.user_select_row(1);
  EXPECT_EQ(policy(), before);
  ASSERT_FALSE(presenter.shown().empty());
  EXPECT_EQ(presenter.shown().back().text, "The path does not exist.");
  EXPECT_EQ(ctrl->state().Dirs->Count(), 1);
  // Unticking Enabled on the entry row commits at once, without the rules.
  grid.user_toggle(1);
  // The entry changes section and keeps its flags, so ticking Enabled again loses no setting.
  EXPECT_EQ(policy(), "[Dirs]\r\n[Dirs-Disabled]\r\n" + data + "=10000\r\n[Files]\r\n[Files-Disabled]\r\n");
}

// The two paths differ only in case and count as the same entry, so the second must change neither
// the file nor the list.
TEST_F(PathsCtrlTest, TwinDisabledRowIsRefused) {
  std::string lower = folder("data"), upper = (sysroot.path() / "DATA").string();
  write_policy("[Dirs-Disabled]\r\n" + lower + "=00000\r\n");
  auto ctrl = started_control();
  std::string before = policy();
  type_new_path(*ctrl->GridEX1, upper);  // disabled like the other, and not even an existing folder
  ctrl->GridEX1->user_enter();
  EXPECT_EQ(policy(), before);
  EXPECT_EQ(ctrl->state().Dirs->Count(), 1);
}

// Row numbers start at 1, so row 2 is /b. Only that entry may go, and the other two must keep
// their order.
TEST_F(PathsCtrlTest, DeleteTheSecondOfThreeAfterANo) {
  write_policy("[Dirs]\r\n/a=00000\r\n/b=00000\r\n/c=00000\r\n[Files]\r\n");
  auto ctrl = started_control();
  ctrl->GridEX1->user_select_row(2);
  EXPECT_EQ(consoleObject->tool_state("ID_QMV_DeleteItem"), 1);
  std::string before = policy();
  // The answer is queued before the command because the question is asked while the command runs.
  // After a No the row stays selected, so the same command can be given again.
  presenter.answer(ui::Answer::No);
  ctrl->ProcessToolCommand("ID_QMV_DeleteItem");
  EXPECT_EQ(policy(), before);
  presenter.answer(ui::Answer::Yes);
  ctrl->ProcessToolCommand("ID_QMV_DeleteItem");
  EXPECT_EQ(policy(), "[Dirs]\r\n/a=00000\r\n/c=00000\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n");
  EXPECT_TRUE(logged("Deleting folder - /b"));
  EXPECT_EQ(ctrl->GridEX1->item_count(), 2);
  EXPECT_EQ(presenter.shown().back().text, "Remove the selected entry from the watch list?");
}

TEST_F(PathsCtrlTest, TabSwitchCommitsAHalfTypedRow) {
  write_policy("");
  auto ctrl = started_control();
  std::string data = folder("data");
  ui::Grid& grid = *ctrl->GridEX1;
  type_new_path(grid, data);
  // Tabs count from 1, so this is the file tab. The typed row was never confirmed, and the switch
  // itself must store it before the folder grid is hidden. Enabled was not ticked, so it lands in
  // the disabled section.
  ASSERT_TRUE(ctrl->tabSectionTabs->user_click(2));
  EXPECT_FALSE(ctrl->GridEX1->Visible);
  EXPECT_TRUE(ctrl->GridEX2->Visible);
  EXPECT_EQ(policy(), "[Dirs]\r\n[Dirs-Disabled]\r\n" + data + "=00000\r\n[Files]\r\n[Files-Disabled]\r\n");
  // The file tab with no files: delete is among the disabled tools.
  EXPECT_EQ(ctrl->GetDisabledTools(), nul_joined({"ID_QMV_DisArm", "ID_QMV_DeleteItem"}));
}

// The stored path ends in a slash, and the chosen folder replaces it whole. The entry keeps its
// section and flags, and the file is written without the row being left.
TEST_F(PathsCtrlTest, FolderButtonStoresTheChosenFolderOnAnEntryRow) {
  std::string data = folder("Data"), other = folder("Other");
  write_policy("[Dirs-Disabled]\r\n" + data + "/=00000\r\n");
  auto ctrl = started_control();
  // Queued before the button is pressed, since the dialog takes its reply at once. The missed
  // count of 0 below shows that the reply was there when it was asked for.
  presenter.reply({"file", other});
  ctrl->GridEX1->user_select_row(1);
  ctrl->GridEX1->user_button(2);
  EXPECT_EQ(presenter.missed(), 0u);
  EXPECT_EQ(policy(), "[Dirs]\r\n[Dirs-Disabled]\r\n" + other + "=00000\r\n[Files]\r\n[Files-Disabled]\r\n");
}

// Without LoadData there is no list to store into, so the commit fails with error 91. The row must
// then leave the grid again, or it would show an entry that was never stored, and no policy file
// may appear.
TEST_F(PathsCtrlTest, ANewRowThatCannotBeStoredLeavesNoEmptyEntry) {
  auto ctrl = std::make_shared<PathsCtrl>(libraryFolder().string());
  ASSERT_TRUE(ctrl->init1(Variant(consoleObject)));
  ASSERT_TRUE(ctrl->init3(Variant(), Variant(imageList)));  // no LoadData: no lists
  std::string data = folder("data");
  type_new_path(*ctrl->GridEX1, data);
  ctrl->GridEX1->user_enter();
  EXPECT_TRUE(logged("ERROR 210 - 91 - Object variable or With block variable not set"));
  EXPECT_FALSE(logged("Folder added - " + data));
  EXPECT_EQ(ctrl->GridEX1->item_count(), 0);
  EXPECT_FALSE(std::filesystem::exists(policyPath()));
}

// The tables are removed before the control is built. init1 then has to stop early: it shows one
// box, returns false and leaves ComponentVersion unwritten on the console.
TEST_F(PathsCtrlTest, WithoutLanguageTablesInit1ShowsTheMessageAndFails) {
  std::filesystem::remove_all(sysroot.path() / "resources");
  auto ctrl = std::make_shared<PathsCtrl>(libraryFolder().string());
  EXPECT_FALSE(ctrl->init1(Variant(consoleObject)));
  ASSERT_EQ(presenter.shown().size(), 1u);
  EXPECT_EQ(presenter.shown()[0].text, "Cannot locate language resource file.");
  EXPECT_TRUE(logged("Error loading localized resources."));
  EXPECT_TRUE(consoleObject->written("ComponentVersion").is_empty());
}

TEST_F(PathsCtrlTest, OpenFileDialogStartsInTheFilesFolder) {
  write_policy("");
  auto ctrl = started_control();
  // Both strings are passed by reference and may be changed: a full path is cut to its folder,
  // which also becomes the dialog's start folder, while a bare name has no folder part and stays
  // as it is.
  std::string path = "/srv/www/index.htm", bare = "index.htm";
  presenter.reply({"cancel", ""});
  EXPECT_EQ(ctrl->ShowOpenFileDialog("t", "*.* (All files)", path), "");
  EXPECT_EQ(path, "/srv/www");
  EXPECT_EQ(ctrl->dlgCommonDialog.InitDir, "/srv/www");
  presenter.reply({"cancel", ""});
  EXPECT_EQ(ctrl->ShowOpenFileDialog("t", "*.* (All files)", bare), "");
  EXPECT_EQ(bare, "index.htm");
  EXPECT_EQ(presenter.missed(), 0u);
  EXPECT_EQ(ctrl->dlgCommonDialog.Flags, 0x1004);
}

// The event is raised directly with button, shift and position. The position is taken from the
// cell's rectangle plus 10, so that it falls inside row 1.
TEST_F(PathsCtrlTest, PopupDeleteOnlyForARightClickOnARow) {
  write_policy("[Files]\r\n/a.txt=00111\r\n");
  auto ctrl = started_control();
  ASSERT_TRUE(ctrl->tabSectionTabs->user_click(2));
  ctrl->GridEX2->user_select_row(1);
  ui::Grid::Rect cell = ctrl->GridEX2->cell_rect(1, 2);
  ctrl->GridEX2->events.RightClickPopup(1, 0, cell.left + 10, cell.top + 10);  // left button: no menu
  EXPECT_EQ(presenter.missed(), 0u);
  // Queued only now: during the left click nothing was waiting, so a menu opened by mistake would
  // have counted as missed. The right click uses up both, first the menu choice and then the
  // confirmation.
  presenter.reply({"menu", "Delete"});
  presenter.answer(ui::Answer::Yes);
  ctrl->GridEX2->events.RightClickPopup(2, 0, cell.left + 10, cell.top + 10);
  EXPECT_EQ(presenter.missed(), 0u);
  EXPECT_TRUE(logged("Deleting file - /a.txt"));
  EXPECT_EQ(policy(), "[Dirs]\r\n[Dirs-Disabled]\r\n[Files]\r\n[Files-Disabled]\r\n");
}

TEST_F(PathsCtrlTest, LayoutPlacesGridsBelowTheTabsAndHintsOverTheNewRow) {
  write_policy("");
  auto ctrl = started_control();
  EXPECT_EQ(ctrl->tabSectionTabs->Height, 25 * 15);
  EXPECT_EQ(ctrl->GridEX1->Top, 20 * 15);
  // The grid fills what is left below its top edge: with a ScaleHeight of 6000 it would be 5700
  // high.
  EXPECT_EQ(ctrl->GridEX1->Height, ctrl->ScaleHeight - 20 * 15);
  ui::Grid::Rect cell = ctrl->GridEX1->cell_rect(ui::Grid::kNewRow, 2);
  // The cell's position is relative to the grid, so the grid's own top is added to place the hint
  // on the control. It sits 30 units lower and is 15 narrower than the cell.
  EXPECT_EQ(ctrl->Text1->Top, ctrl->GridEX1->Top + cell.top + 30);
  EXPECT_EQ(ctrl->Text1->Width, cell.width - 15);
  EXPECT_EQ(ctrl->Text1->Text, "Click here to add an item.");
  // The console is told which cell each hint lies over, so that its page draws it there.
  for (auto [hint, grid] : {std::pair{ctrl->Text1, "GridEX1"}, std::pair{ctrl->Text2, "GridEX2"}}) {
    // Ends the test when the value is missing, because the lines below dereference it.
    ASSERT_TRUE(hint->over.has_value()) << grid;
    EXPECT_EQ(hint->over->grid, grid);
    EXPECT_EQ(hint->over->row, ui::Grid::kNewRow);
    EXPECT_EQ(hint->over->col, 2);
  }
  // The hint gives way while the add-new line is the current row.
  ctrl->GridEX1->user_select_row(ui::Grid::kNewRow);
  EXPECT_FALSE(ctrl->Text1->Visible);
  // At so small a width resize must leave the layout alone. The odd Top of 7 is a marker: a layout
  // pass would set it back to 300.
  ctrl->ScaleWidth = 90;
  ctrl->GridEX1->Top = 7;
  ctrl->resize();
  EXPECT_EQ(ctrl->GridEX1->Top, 7);
}

}  // namespace
}  // namespace fmon
