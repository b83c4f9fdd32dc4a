// The control's surface and its members as the console calls them by name:
// child controls, the member table with the fixed results, by-reference
// arguments written back, and no error ever reaching the console.
#include "platform/dispatch/client.h"
#include "platform/ui/tool_pictures.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

using dispatch::Args;
using dispatch::Variant;

// An argument the console leaves out reads as "", 0 or false in these helpers, so members can be
// called with fewer arguments. A conversion that raises is caught by the guarded wrapper of the
// member.
std::string text_arg(Args& a, size_t i) { return dispatch::CStr(dispatch::optional_arg(a, i, Variant(""))); }
int16_t int_arg(Args& a, size_t i) { return dispatch::CInt(dispatch::optional_arg(a, i, Variant(0))); }
bool bool_arg(Args& a, size_t i) { return dispatch::CBool(dispatch::optional_arg(a, i, Variant(false))); }
// Anything that is not an object becomes null, so ProcessTreeEvent and ProcessExpandTree can be
// handed a null node.
dispatch::ObjectRef object_arg(Args& a, size_t i) {
  Variant v = dispatch::optional_arg(a, i);
  return v.is_object() ? v.object() : nullptr;
}

}  // namespace

// The order matters: the child controls and image lists come first, because the registration calls
// below capture or dereference them.
ManageSites::ManageSites() : Widget("ManageSites") {
  tabSectionTabs = add_new_control<ui::TabControl>("tabSectionTabs");
  grid = add_new_control<ui::Grid>("grid");
  // A check box left empty is stored as on, so it is drawn ticked.
  grid->EmptyCheckTicked = true;
  // Position gives a picture its number: Arm is 1, Delete is 5, and the two drawn ones hold places
  // 6 and 7 so that Policies stays 8.
  imgToolbarImages = add_new_control<ui::ImageList>("imgToolbarImages");
  // Pictures 6 and 7 belong to no tool.
  for (ui::Picture picture :
       {ui::tool_picture(ui::ToolPicture::Arm), ui::tool_picture(ui::ToolPicture::Disarm),
        ui::tool_picture(ui::ToolPicture::Apply), ui::tool_picture(ui::ToolPicture::Add),
        ui::tool_picture(ui::ToolPicture::Delete), ui::Picture::drawn(6), ui::Picture::drawn(7),
        ui::tool_picture(ui::ToolPicture::Policies)})
    imgToolbarImages->add(0, "", std::move(picture));
  ImageList1 = add_new_control<ui::ImageList>("ImageList1");
  // The outline's pictures, by the numbers its nodes carry.
  // Number 5 is no node's.
  const char* outlinePictures[] = {"computer", "folder",         "secured site", "virtual directory",
                                   "",         "unsecured site", "all web sites"};
  // Numbers start at 1: i = 0 draws picture 1, the computer, and i = 6 draws picture 7, all web
  // sites. The empty entry keeps the unsecured site at 6.
  for (int i = 0; i < 7; ++i) ImageList1->add(0, "", ui::Picture::drawn(i + 1, outlinePictures[i]));
  register_members();
  register_handoff_members();
  register_switch_members();
  register_grid_events();
  register_editing_members();  // wraps the tab click, so after the display events
  Layout();
}

ManageSites::~ManageSites() = default;

// Every member runs under a handler: an error is logged with the member's
// name and ":err:", and the member gives its failure result.
void ManageSites::register_members() {
  // Registers body under the given name, with failure as the answer when it raises. The name is
  // kept as a bare pointer, so it must outlive the control; string literals do.
  auto guarded = [this](const char* member, Variant failure, std::function<Variant(Args&)> body) {
    method(member, [this, member, failure, body](Args& a) {
      // Replaced only when body finishes, so an error at any point, argument conversion included,
      // returns the failure value.
      Variant result = failure;
      dispatch::DispatchError e = dispatch::attempt([&] { result = body(a); });
      if (e) log(std::string(member) + ":err:" + e.description);
      return result;
    });
  };
  guarded("GetTitle", Variant(""), [this](Args&) { return Variant(GetTitle()); });
  guarded("HasOEMResource", Variant(false), [this](Args&) { return Variant(HasOEMResource()); });
  guarded("init1", Variant(false), [this](Args& a) { return Variant(init1(dispatch::optional_arg(a, 0))); });
  guarded("init2", Variant(false), [this](Args&) { return Variant(init2()); });
  guarded("init3", Variant(false), [this](Args& a) {
    return Variant(init3(dispatch::optional_arg(a, 0), dispatch::optional_arg(a, 1)));
  });
  guarded("LoadData", Variant(false),
          [this](Args& a) { return Variant(LoadData(dispatch::optional_arg(a, 0))); });
  // The failure result is true here and for HasToolbar; the other Boolean members answer false on
  // an error.
  guarded("FinalizeLoad", Variant(true), [this](Args&) { return Variant(FinalizeLoad()); });
  guarded("Cleanup", Variant(false), [this](Args&) { return Variant(Cleanup()); });
  guarded("UnsavedFailure", Variant(""), [this](Args&) { return Variant(UnsavedFailure()); });
  guarded("DisableComponent", Variant(false), [this](Args&) { return Variant(DisableComponent()); });
  guarded("HasToolbar", Variant(true), [this](Args&) { return Variant(HasToolbar()); });
  guarded("GetDisabledTools", Variant(""), [this](Args&) { return Variant(GetDisabledTools()); });
  guarded("GetCheckedTools", Variant(""), [this](Args&) { return Variant(GetCheckedTools()); });
  guarded("GetGlobalCommands", Variant(""), [this](Args&) { return Variant(GetGlobalCommands()); });
  // The failure value is taken now, at registration, so ImageList1 must already exist. On an error
  // the console still gets a usable picture list.
  guarded("GetOutlineImageList", Variant(ImageList1),
          [this](Args& a) { return GetOutlineImageList(int_arg(a, 0)); });
  // The comma runs the command and then yields a fixed false, so the console cannot tell success
  // from an error by the result; an error shows only in the log.
  guarded("ProcessToolCommand", Variant(false),
          [this](Args& a) { return ProcessToolCommand(text_arg(a, 0)), Variant(false); });
  guarded("ProcessTreeEvent", Variant(),
          [this](Args& a) { return ProcessTreeEvent(int_arg(a, 0), object_arg(a, 1)), Variant(); });
  guarded("ProcessExpandTree", Variant(),
          [this](Args& a) { return ProcessExpandTree(int_arg(a, 0), object_arg(a, 1)), Variant(); });
  // Accepted and ignored: the name is registered so that a console calling it finds a member.
  guarded("ProcessGBCommand", Variant(), [](Args&) { return Variant(); });
  guarded("GetHostName", Variant(""), [this](Args&) { return Variant(GetHostName()); });
  guarded("SelectAndDisplaySite", Variant(),
          [this](Args& a) { return SelectAndDisplaySite(text_arg(a, 0), text_arg(a, 1)), Variant(); });
  guarded("GetTabIndex", Variant(int16_t{0}),
          [this](Args& a) { return Variant(GetTabIndex(text_arg(a, 0))); });
  guarded("SelectCurrentTab", Variant(), [this](Args&) { return SelectCurrentTab(), Variant(); });
  guarded("LoadNewSection", Variant(), [this](Args& a) { return LoadNewSection(int_arg(a, 0)), Variant(); });
  guarded("SelectGrid", Variant(false), [this](Args& a) { return Variant(SelectGrid(int_arg(a, 0))); });
  guarded("AddFolders", Variant(false),
          [this](Args& a) { return Variant(AddFolders(text_arg(a, 0), text_arg(a, 1))); });
  guarded("EnableForAddAndDelete", Variant(),
          [this](Args& a) { return EnableForAddAndDelete(text_arg(a, 0)), Variant(); });
  // The two flags go in and come back through the argument list. If the call raises, the
  // write-back is skipped and the caller's arguments stay as they were.
  guarded("GetStateForAddAndDelete", Variant(), [this](Args& a) {
    bool deleteAllowed = bool_arg(a, 1), addAllowed = bool_arg(a, 2);
    GetStateForAddAndDelete(text_arg(a, 0), deleteAllowed, addAllowed);
    // Makes room for the write-back when fewer arguments came: a call with only the first grows
    // from 1 to 3, while a longer list keeps its size.
    a.resize(std::max<size_t>(a.size(), 3));
    a[1] = Variant(deleteAllowed);
    a[2] = Variant(addAllowed);
    return Variant();
  });
  guarded("DisplayDetailInfo", Variant(false),
          [this](Args& a) { return Variant(DisplayDetailInfo(text_arg(a, 0))); });
  guarded("GetNextKey", Variant(), [this](Args& a) { return GetNextKey(text_arg(a, 0)); });
  guarded("AddNewItem", Variant(false), [this](Args&) { return Variant(AddNewItem()); });
  guarded("DeleteItem", Variant(false), [this](Args&) { return Variant(DeleteItem()); });
  guarded("ArmVeyrguard", Variant(), [this](Args&) { return ArmVeyrguard(), Variant(); });
  guarded("DisArmVeyrguard", Variant(), [this](Args&) { return DisArmVeyrguard(), Variant(); });
  // Omitted values start at 0 here, not at the 15 and 1000 that ArmVeyrguard passes. Both are
  // written back even when the answer is false, since IsFilterArmed handles its own errors.
  guarded("IsFilterArmed", Variant(false), [this](Args& a) {
    int16_t retry = int_arg(a, 0), pause = int_arg(a, 1);
    bool armed = IsFilterArmed(retry, pause);
    a.resize(std::max<size_t>(a.size(), 2));
    a[0] = Variant(retry);
    a[1] = Variant(pause);
    return Variant(armed);
  });
  // Without an argument displayMessage is false, so a failed handshake is logged but no message is
  // shown.
  guarded("ApplyChangesAndRefreshFilter", Variant(),
          [this](Args& a) { return ApplyChangesAndRefreshFilter(bool_arg(a, 0)), Variant(); });
  guarded("RemoveAttributes", Variant(), [this](Args& a) { return RemoveAttributes(text_arg(a, 0)); });
  guarded("EnterAddMode", Variant(), [this](Args&) { return EnterAddMode(), Variant(); });
  guarded("ExitAddMode", Variant(), [this](Args&) { return ExitAddMode(), Variant(); });
  guarded("ProcessNewSettings", Variant(),
          [this](Args& a) { return ProcessNewSettings(bool_arg(a, 0), bool_arg(a, 1)), Variant(); });
  guarded("ExportPolicy", Variant(false), [this](Args&) { return Variant(ExportPolicy()); });
  // The last two arguments go through CDbl to keep their fractions: 12.5 arrives as 12.5, where
  // int_arg would make it a whole number.
  guarded("ProcessRightClick", Variant(), [this](Args& a) {
    return ProcessRightClick(int_arg(a, 0), int_arg(a, 1), int_arg(a, 2),
                             static_cast<float>(dispatch::CDbl(dispatch::optional_arg(a, 3, Variant(0)))),
                             static_cast<float>(dispatch::CDbl(dispatch::optional_arg(a, 4, Variant(0))))),
           Variant();
  });
  guarded("EnableVFEChecking", Variant(),
          [this](Args& a) { return EnableVFEChecking(text_arg(a, 0)), Variant(); });
}

// The display events and the tab click reach the control's handlers (the
// editing events are wired with the editing members).
void ManageSites::register_grid_events() {
  grid->events.UnboundReadData = [this](int row, ui::RowValues& values) {
    grid_UnboundReadData(row, values);
  };
  grid->events.RowFormat = [this](ui::RowBuffer& buffer) { grid_RowFormat(buffer); };
  // Click holds a single handler. Assigning it after register_editing_members would throw away the
  // wrapper put around it there.
  tabSectionTabs->Click = [this] { tabSectionTabs_Click(); };
}

}  // namespace sites
