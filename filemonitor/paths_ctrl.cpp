// PathsCtrl's console side: start-up, data load, clean-up, tool states and
// the arm, disarm and delete commands.
#include "filemonitor/paths_ctrl.h"

#include "common/registry_helpers.h"
#include "common/resources.h"
#include "filemonitor/local_paths.h"
#include "filemonitor/monitor_service.h"
#include "filemonitor/policy_file.h"
#include "platform/dispatch/client.h"
#include "platform/ui/tool_pictures.h"

namespace fmon {
namespace {

using dispatch::Args;
using dispatch::Variant;

// Runs the file-monitor page of the console: it registers the members the console calls by name,
// loads and saves the watched folders and files, and turns tool commands into service actions.
// Order matters at start-up: init1 stores the console and the string resources, init3 uses them
// for captions and sets the policy path, and LoadData then loads the policy. Cleanup writes it
// back. These calls share s_, whose folder and file lists stand behind the two grids and also
// decide whether the delete tool is enabled.
constexpr int VERSION_MAJOR = 2, VERSION_MINOR = 0, VERSION_REVISION = 4;
const char* const TOOL_ARM = "ID_QMV_Arm";
const char* const TOOL_DISARM = "ID_QMV_DisArm";
const char* const TOOL_DELETE = "ID_QMV_DeleteItem";
const char* const POPUP_DELETE = "ID_Delete";

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

std::string version_text() {
  return std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR) + "." +
         std::to_string(VERSION_REVISION);
}

}  // namespace

PathsCtrl::PathsCtrl(std::string libraryFolder)
    : Widget("PathsCtrl"), libraryFolder_(std::move(libraryFolder)) {
  tabSectionTabs = add_new_control<ui::TabStrip>("tabSectionTabs");
  GridEX1 = add_new_control<ui::Grid>("GridEX1");
  GridEX2 = add_new_control<ui::Grid>("GridEX2");
  Text1 = add_new_control<ui::TextBox>("Text1");
  Text2 = add_new_control<ui::TextBox>("Text2");
  Text1->Text = Text2->Text = "Click here to add an item.";  // until the resources name it
  SSActiveToolBars1 = add_new_control<ui::ToolBar>("SSActiveToolBars1");
  imgToolbarImages = add_new_control<ui::ImageList>("imgToolbarImages");
  // Picture 3 belongs to no tool.
  for (ui::Picture picture :
       {ui::tool_picture(ui::ToolPicture::Arm), ui::tool_picture(ui::ToolPicture::Disarm),
        ui::Picture::drawn(3), ui::tool_picture(ui::ToolPicture::Delete)})
    imgToolbarImages->add(0, "", std::move(picture));
  // Tab 1 goes with the folder grid and tab 2 with the file grid. Both captions stay empty until
  // init3 sets them.
  tabSectionTabs->tabs_add("");
  tabSectionTabs->tabs_add("");
  SSActiveToolBars1->tools_add(POPUP_DELETE, "");
  SSActiveToolBars1->popup_define("ID_Popup", {POPUP_DELETE});
  register_members();
  register_grid_events();
}

// The error handler of init1, init3 and LoadData: log and go on.
template <class Step>
void PathsCtrl::step(int code, Step&& body) {
  // attempt hands the error back instead of letting it out, so a failed step does not stop the
  // next one. The code in the log tells the stage: 210 for init1, 230 for init3, 240 for LoadData.
  dispatch::DispatchError e = dispatch::attempt(body);
  if (e) s_.log("ERROR " + std::to_string(code) + " - " + std::to_string(e.number) + " - " + e.description);
}

// Ties the names the console calls to the methods here, converting arguments on the way in and
// wrapping results in a Variant. Where a method returns nothing, the comma operator runs it first
// and then yields the Variant. The lambdas hold this, so they must not outlive the control.
void PathsCtrl::register_members() {
  method("GetTitle", [this](Args&) { return Variant(s_.res(1)); });
  method("init1", [this](Args& a) { return Variant(init1(dispatch::optional_arg(a, 0))); });
  method("init2", [this](Args&) { return Variant(init2()); });
  method("init3", [this](Args& a) {
    return Variant(init3(dispatch::optional_arg(a, 0), dispatch::optional_arg(a, 1)));
  });
  method("LoadData", [this](Args&) { return Variant(LoadData()); });
  method("DisableComponent", [this](Args&) {
    GridEX1->Visible = GridEX2->Visible = tabSectionTabs->Visible = false;
    return Variant(false);
  });
  method("Cleanup", [this](Args&) { return Variant(Cleanup()); });
  method("GetGlobalCommands", [](Args&) { return Variant(""); });
  method("HasToolbar", [](Args&) { return Variant(true); });
  method("NeedOutline", [](Args&) { return Variant(false); });
  method("NeedDetail", [](Args&) { return Variant(false); });
  method("GetDisabledTools", [this](Args&) { return Variant(GetDisabledTools()); });
  method("ProcessToolCommand",
         [this](Args& a) { return Variant(ProcessToolCommand(dispatch::CStr(dispatch::arg(a, 0)))); });
  method("UpdateToolBarAndMenu", [this](Args&) { return UpdateToolBarAndMenu(), Variant(); });
  method("UpdateToolBarAndMenu_Delete", [this](Args&) { return UpdateToolBarAndMenu_Delete(), Variant(); });
  for (const char* nothing :
       {"ProcessTreeEvent", "ProcessExpandTree", "ProcessRightClick", "ProcessGBCommand"})
    method(nothing, [](Args&) { return Variant(); });
  method("InitContextMenu", [this](Args&) { return InitContextMenu(), Variant(false); });
  method("InitText", [this](Args&) { return InitText(), Variant(false); });
  method("initGrids", [this](Args&) { return initGrids(), Variant(false); });
  method("BrowseForFolderByPath",
         [this](Args& a) { return Variant(BrowseForFolderByPath(dispatch::CStr(dispatch::arg(a, 0)))); });
  // Takes a path, just like BrowseForFolderByPath; GetPIDLFromPath answers 0 whatever it is given.
  method("BrowseForFolderByPIDL",
         [this](Args& a) { return Variant(BrowseForFolderByPath(dispatch::CStr(dispatch::arg(a, 0)))); });
  method("GetPIDLFromPath", [](Args&) { return Variant(0); });
  method("IsWinNT", [](Args&) { return Variant(true); });
  method("UnqualifyPath",
         [](Args& a) { return Variant(UnqualifyPath(dispatch::CStr(dispatch::arg(a, 0)))); });
}

// The last resort, language 409. A non-zero result from CreateResourceServer is a failure; the
// message is then a fixed English text, since there is no resource table to take it from.
bool PathsCtrl::LoadDefaultResources() {
  s_.languageId = "409";
  if (!common::CreateResourceServer(RESOURCE_PREFIX, "409", s_.resources)) return true;
  s_.resources = nullptr;
  s_.message("Cannot locate language resource file.");
  return false;
}

// The console's LocalID picks the language. If reading it or opening its resources fails, the
// attempt ends and the default is loaded, which also replaces a languageId already stored.
bool PathsCtrl::LoadLanguageResources() {
  dispatch::DispatchError e = dispatch::attempt([&] {
    s_.languageId = dispatch::CStr(dispatch::get(s_.console, "LocalID"));
    dispatch::check(common::CreateResourceServer(RESOURCE_PREFIX, s_.languageId, s_.resources));
  });
  return e ? LoadDefaultResources() : true;
}

// Returns false only when even the default resources fail; other failed steps are just logged. The
// resources must be loaded before the title is read from them and before they are handed to the
// console.
bool PathsCtrl::init1(const Variant& console) {
  s_.console = console.is_object() ? console.object() : nullptr;
  bool result = true;
  step(210, [&] { s_.log("Version " + version_text()); });
  step(210, [&] { s_.log("Initializing component - stage 1."); });
  if (!LoadLanguageResources()) {
    step(210, [&] { s_.log("Error loading localized resources."); });
    return false;
  }
  // The control keeps its own font: the language tables carry no font.
  step(210, [&] {
    dispatch::put(s_.console, "ComponentVersion", version_text());
    dispatch::put(s_.console, "ComponentVersionLevel", "");
    dispatch::put(s_.console, "ComponentVersionLevelNumber", "");
  });
  step(210, [&] { s_.appTitle = s_.res(1); });
  step(210, [&] { dispatch::put(s_.console, "StringResources", Variant(s_.resources)); });
  return result;
}

bool PathsCtrl::init2() {
  s_.log("Initializing component - stage 2.");
  return true;
}

bool PathsCtrl::init3(const Variant& form, const Variant& imageList) {
  step(230, [&] { s_.DirEditIndex = s_.FileEditIndex = 1; });
  step(230, [&] {
    tabSectionTabs->tab_caption(1) = s_.res(40);
    tabSectionTabs->tab_caption(2) = s_.res(41);
  });
  step(230, [&] { initGrids(); });
  step(230, [&] { InitContextMenu(); });
  step(230, [&] { InitText(); });
  step(230, [&] { s_.PolicyPath = libraryFolder_ + "/qmv.ini"; });
  step(230, [&] {
    common::FileMonitorRegistry reg(nullptr);
    Variant logPath = reg.ReadRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane", "LogPath");
    // The text is cut at its first zero byte before the folder is taken: "/var/log/a.log" gives
    // "/var/log". A value that is not text leads to an empty folder.
    std::string text = logPath.is_text() ? logPath.text() : "";
    s_.ReportLogFolder = parent_folder(text.substr(0, text.find('\0')));
  });
  step(230, [&] { s_.consoleForm = form.is_object() ? form.object() : nullptr; });
  step(230, [&] { s_.log("Initializing component - stage 3."); });
  step(230, [&] { RegisterToolImages(dispatch::object_of(imageList)); });
  // Needs the PolicyPath and ReportLogFolder set in the steps above, so it must stay below them.
  step(230, [&] { PublishMonitorSettings(s_); });
  step(230, [&] { s_.log("Initializion complete."); });
  return true;
}

// The row counts are taken from the state after LoadPolicy has run, so that step must stay first.
// The result is true even if a step failed; the errors are in the log.
bool PathsCtrl::LoadData() {
  step(240, [&] { s_.log("Loading data."); });
  step(240, [&] { LoadPolicy(s_); });
  step(240, [&] {
    GridEX1->set_item_count(s_.DirCount);
    GridEX2->set_item_count(s_.FileCount);
  });
  step(240, [&] { tab_click(); });
  step(240, [&] { resize(); });
  step(240, [&] { s_.log("Loading data complete."); });
  step(240, [&] { GridEX1->Update(); });
  return true;
}

// No step guards these calls, so an error here goes out to the caller. The grids are updated
// before WritePolicy so that whatever this changes in the lists is still saved.
bool PathsCtrl::Cleanup() {
  s_.log("Starting cleanup.");
  GridEX1->Update();
  GridEX2->Update();
  WritePolicy(s_);
  s_.log("Component exit.");
  return false;
}

bool PathsCtrl::file_tab_shown() const {
  // The tab is known by its caption, not its number, so init3 must caption tab 2 with the same
  // resource 41.
  return upper(tabSectionTabs->selected_caption()) == upper(s_.res(41));
}

std::string PathsCtrl::GetDisabledTools() {
  std::string list;
  dispatch::DispatchError e = dispatch::attempt([&] {
    list = IsMonitorRunning() ? TOOL_ARM : TOOL_DISARM;
    bool empty =
        file_tab_shown() ? (!s_.Files || s_.Files->Count() == 0) : (!s_.Dirs || s_.Dirs->Count() == 0);
    // The zero byte between names is built by count, because the literal "\0" would be read as an
    // empty string. With the monitor running and an empty list, the result is ID_QMV_Arm, a zero
    // byte, ID_QMV_DeleteItem.
    if (empty) list += std::string(1, '\0') + TOOL_DELETE;
  });
  // After an error a half-built list is dropped, so no tool is named as disabled.
  return e ? "" : list;
}

bool PathsCtrl::ProcessToolCommand(const std::string& toolId) {
  if (toolId == TOOL_ARM)
    ArmQMV();
  else if (toolId == TOOL_DISARM)
    DisarmQMV();
  else if (toolId == TOOL_DELETE)
    DeleteItem();
  return false;
}

void PathsCtrl::EnableTool(const std::string& id, bool enabled) {
  dispatch::call(s_.console, "EnableTool", {Variant(id), Variant(enabled)});
}

void PathsCtrl::UpdateToolBarAndMenu() {
  UpdateToolBarAndMenu_Delete();
  bool running = IsMonitorRunning();
  EnableTool(TOOL_ARM, !running);
  EnableTool(TOOL_DISARM, running);
}

void PathsCtrl::UpdateToolBarAndMenu_Delete() {
  dispatch::attempt([&] {
    bool fileTab = file_tab_shown();
    const ui::Grid& grid = fileTab ? *GridEX2 : *GridEX1;
    int32_t count = fileTab ? (s_.Files ? s_.Files->Count() : 0) : (s_.Dirs ? s_.Dirs->Count() : 0);
    // The grid's row for a new entry has no list entry behind it, so there is nothing to delete; a
    // null list counts as 0.
    bool enabled = grid.row() != ui::Grid::kNewRow && count > 0;
    if (ui::Tool* tool = SSActiveToolBars1->tool(POPUP_DELETE)) tool->enabled = enabled;
    EnableTool(TOOL_DELETE, enabled);
  });
}

void PathsCtrl::RegisterToolImages(const dispatch::ObjectRef& imageList) {
  // The console's image list may already hold pictures, so numbering goes on from its count. With
  // 10 there, the four pictures get 11 to 14, and arm, disarm and delete use 11, 12 and 14.
  int32_t base = 0;
  dispatch::ObjectRef listImages;
  dispatch::attempt([&] {
    listImages = dispatch::object_of(dispatch::get(imageList, "ListImages"));
    base = dispatch::CLng(dispatch::get(listImages, "Count"));
  });
  for (int i = 1; i <= 4; ++i) {
    dispatch::attempt([&] {
      const ui::ListImage* image = imgToolbarImages->item(i);
      if (!image) dispatch::raise(dispatch::err::SubscriptOutOfRange);
      dispatch::call(
          listImages, "Add",
          {Variant(base + i), Variant(), Variant(std::make_shared<ui::PictureObject>(image->picture))});
    });
  }
  for (auto [id, offset] : {std::pair{TOOL_ARM, 1}, std::pair{TOOL_DISARM, 2}, std::pair{TOOL_DELETE, 4}}) {
    // Each tool is attempted by itself, so one that the console refuses does not cost the others
    // their picture.
    dispatch::attempt([&, id = id, offset = offset] {
      dispatch::call(s_.console, "SetToolsImageID", {Variant(id), Variant(base + offset), 0, 0, 0});
    });
  }
}

void PathsCtrl::InitContextMenu() {
  if (ui::Tool* tool = SSActiveToolBars1->tool(POPUP_DELETE)) {
    tool->caption = s_.res(31);
    tool->picture = 4;
  }
}

void PathsCtrl::InitText() { Text1->Text = Text2->Text = s_.res(104); }

// The screen's mouse pointer (11 the hourglass, 0 the default), where the console has one.
void PathsCtrl::set_pointer(int pointer) {
  dispatch::attempt([&] {
    dispatch::put(dispatch::object_of(dispatch::get(s_.console, "Screen")), "MousePointer", pointer);
  });
}

void PathsCtrl::ArmQMV() {
  s_.log("Arming QMV.");
  set_pointer(11);
  if (ArmMonitor(s_) == 0) {
    s_.log("QMV Armed.");
    UpdateToolBarAndMenu();
  } else {
    // The hourglass is taken away before the message appears, not after the user has answered it.
    set_pointer(0);
    s_.message(s_.res(1008));
  }
  set_pointer(0);
}

void PathsCtrl::DisarmQMV() {
  s_.log("Disarming QMV.");
  set_pointer(11);
  uint32_t status = DisarmMonitor(s_);
  // A service that was already stopped is disarmed all the same.
  if (status == 0 || status == 1) {
    s_.log("QMV Disarmed.");
    UpdateToolBarAndMenu();
  } else {
    set_pointer(0);
    s_.message(s_.res(1009));
  }
  set_pointer(0);
}

void PathsCtrl::DeleteItem() {
  if (file_tab_shown()) {
    if (s_.Files) delete_entry(*GridEX2, *s_.Files, "Deleting file - ");
  } else if (s_.Dirs) {
    delete_entry(*GridEX1, *s_.Dirs, "Deleting folder - ");
  }
}

template <class Coll>
void PathsCtrl::delete_entry(ui::Grid& grid, Coll& list, const char* logText) {
  if (s_.message(s_.res(100), ui::Buttons::YesNo) == ui::Answer::Yes) {
    int32_t row = grid.row();
    // The path must be logged before Remove, while the entry is still at this row.
    s_.log(logText + list.at(row).path);
    list.Remove(Variant(row));
    // Deleting is switched on for this one call, so that the grid row goes together with its list
    // entry.
    grid.AllowDelete = true;
    grid.Delete();
    grid.AllowDelete = false;
    // Saved at once, so the deletion does not depend on a later Cleanup.
    WritePolicy(s_);
  }
  // Runs after a No as well; once the last entry is gone it turns the delete tool off.
  UpdateToolBarAndMenu_Delete();
}

}  // namespace fmon
