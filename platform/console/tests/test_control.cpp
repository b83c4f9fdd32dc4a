// A small control for the console host's tests: a tree of three levels (with keys "a" and
// "A"), three tools, two section tabs, a grid over a row store, a popup menu and a
// question box. It has no FinalizeLoad and no GetCheckedTools. Every member the host
// calls is written to <sysroot>/testcontrol/calls.log; a step named in <Root>/fail-step
// returns False.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/client.h"
#include "platform/dispatch/create_object.h"
#include "platform/dispatch/member_table.h"
#include "platform/ui/chart.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/grid.h"
#include "platform/ui/image_list.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/timer.h"

namespace {

using dispatch::Args;
using dispatch::ObjectRef;
using dispatch::Variant;

// A dictionary object as the outline takes and returns it: the console reads and writes entries
// through Item, while node() fills the list directly. Keys are compared exactly, so case matters.
class Node : public dispatch::TableObject {
 public:
  Node() : TableObject("Dictionary") {
    property(
        "Item", [this](Args& a) { return item(dispatch::CStr(dispatch::arg(a, 0))); },
        [this](Args& i, const Variant& v) { items.emplace_back(dispatch::CStr(dispatch::arg(i, 0)), v); });
    // Existence is judged by the value: a key that is absent yields an empty Variant, and so would
    // one stored with an empty value.
    method("Exists",
           [this](Args& a) { return Variant(!item(dispatch::CStr(dispatch::arg(a, 0))).is_empty()); });
  }
  Variant item(const std::string& key) const {
    for (const auto& [k, v] : items)
      if (k == key) return v;
    return {};
  }
  std::vector<std::pair<std::string, Variant>> items;
};

// A node without a parent gets no RELATIVE or RELATION, and one without text gets no TEXT entry at
// all. node("a1", "a", "", 3) holds RELATIVE "a", RELATION "CHILD", KEY "a1" and "3" for both
// images.
std::shared_ptr<Node> node(const std::string& key, const std::string& parent, const std::string& text,
                           int image) {
  auto n = std::make_shared<Node>();
  if (!parent.empty()) {
    n->items.emplace_back("RELATIVE", parent);
    n->items.emplace_back("RELATION", "CHILD");
  }
  n->items.emplace_back("KEY", key);
  if (!text.empty()) n->items.emplace_back("TEXT", text);
  n->items.emplace_back("IMAGE", std::to_string(image));
  n->items.emplace_back("SELECTED_IMAGE", std::to_string(image));
  return n;
}

// The control under test. define() fills the member table with lambdas that work on this object.
// init1 has to be called first, as it stores the console and the Root folder that logging and the
// step results depend on; LoadData then fills the outline and the sections, and the Process
// members answer the user's actions.
class TestControl : public ui::Widget {
 public:
  TestControl() : Widget("UserControl") {
    name = "TestControl";
    tabs = std::make_shared<ui::TabControl>();
    tabs->name = "tabSections";
    grid = std::make_shared<ui::Grid>();
    grid->name = "grid";
    chart = std::make_shared<ui::Chart>();
    chart->name = "chart";
    chart->Width = 6000;
    chart->Height = 1500;
    timer = std::make_shared<ui::Timer>();
    timer->name = "refresh";
    add_control(tabs);
    add_control(grid);
    add_control(chart);
    add_control(timer);
    define();
  }

  dispatch::DispatchError Invoke(std::string_view member, dispatch::CallKind kind, Args& args,
                                 Variant& result) noexcept override {
    // Recorded before the lookup, so that a call to a member the control lacks is listed too.
    record(std::string(member));
    return TableObject::Invoke(member, kind, args, result);
  }

 private:
  // Does nothing when the variable is not set. The folder is made on every call because a test may
  // delete it between runs, and the stream is closed at the end of its statement, so each line is
  // written out before the member runs.
  void record(const std::string& line) {
    const char* root = std::getenv("VEYRGUARD_SYSROOT");
    if (!root) return;
    std::filesystem::create_directories(std::filesystem::path(root) / "testcontrol");
    std::ofstream(std::filesystem::path(root) / "testcontrol" / "calls.log", std::ios::app) << line << "\n";
  }
  // Goes through the console and so ends up in its debug log, which the tests search. It needs the
  // console_ that init1 stores.
  void log(const std::string& text) { dispatch::call(console_, "WriteDebugInfo", {text}); }
  bool step_result(const std::string& step) {
    // Without the file the loop does not run and every step succeeds. The file may name several
    // steps, separated by white space.
    std::ifstream in(std::filesystem::path(root_) / "fail-step");
    std::string failing;
    while (in >> failing)
      if (failing == step) return false;
    return true;
  }

  void define() {
    method("init1", [this](Args& a) {
      // These come before the first log() and step_result(), which use console_ and root_.
      console_ = dispatch::object_of(dispatch::arg(a, 0));
      auto folders = dispatch::object_of(dispatch::get(console_, "FolderNames"));
      root_ = dispatch::CStr(dispatch::get(folders, "Item", {"Root"}));
      log("init1:locale=" + dispatch::CStr(dispatch::get(console_, "LocalID")) +
          ":quiet=" + dispatch::CStr(dispatch::get(console_, "QuietMode")) +
          ":policypath=" + dispatch::CStr(dispatch::get(folders, "Item", {"policypath"})));
      dispatch::put(console_, "ProductName", "Test Control");
      dispatch::put(console_, "ComponentVersion", "1.2.3");
      dispatch::call(console_, "UseOutline", {1});
      dispatch::call(console_, "UseDetail", {1});
      return Variant(step_result("init1"));
    });
    method("init2", [this](Args&) { return Variant(step_result("init2")); });
    method("init3", [this](Args& a) {
      auto images = dispatch::object_of(dispatch::arg(a, 1));
      auto list = dispatch::object_of(dispatch::get(images, "ListImages"));
      log("init3:images=" + dispatch::CStr(dispatch::get(list, "Count")));
      dispatch::call(console_, "SetToolsImageID", {"ID_Add", 1, 0, 0, 0});
      dispatch::call(console_, "SetToolsImageID", {"ID_Delete", 2, 0, 0, 0});
      dispatch::call(console_, "SetToolsImageID", {"ID_Ask", 3, 0, 0, 0});
      dispatch::call(console_, "EnableTool", {"ID_Export", false});  // first met here: text only
      return Variant(step_result("init3"));
    });
    method("LoadData", [this](Args& a) {
      dispatch::put(dispatch::object_of(dispatch::arg(a, 0)), "Caption", "Loading");
      auto outline = dispatch::object_of(dispatch::get(console_, "Outline"));
      // Parents come before their children, since a child names its parent by key. The keys "a"
      // and "A" differ only in case, and "a1" has no text of its own.
      for (auto n : {node("root", "", "Computer", 1), node("a", "root", "Site a", 2),
                     node("A", "root", "Site A", 2), node("a1", "a", "", 3)})
        dispatch::call(outline, "AddNode", {0, Variant(n)});
      // The key "a" is taken, so this call is meant to fail. attempt() turns the error into a
      // value, which lets LoadData go on and log its number.
      dispatch::DispatchError dup = dispatch::attempt([&] {
        dispatch::call(outline, "AddNode", {0, Variant(node("a", "root", "again", 2))});
      });
      log("LoadData:dup=" + std::to_string(dup.number));
      dispatch::call(outline, "MakeNodeSelected", {0, "root"});
      dispatch::call(dispatch::object_of(dispatch::get(console_, "Detail")), "DisplayFile",
                     {0, root_ + "/help.htm"});
      log("LoadData:update=" + dispatch::CStr(dispatch::get(console_, "UpdateRequest")));
      load_sections();
      return Variant(step_result("LoadData"));
    });
    method("GetOutlineImageList", [this](Args&) {
      // The pictures are drawn on the first call only; later calls return the same list instead of
      // adding four more. The nodes use images 1 to 3.
      if (outline_images->count() == 0) outline_images->add_drawn(4);
      return Variant(outline_images);
    });
    method("GetDisabledTools", [this](Args&) {
      // Export is never available; nothing can be deleted on the computer node.
      std::string list = "ID_Export";
      // The separator is a one-character string because the literal "\0" would count as empty and
      // add nothing. selected_ is empty until the first tree event, and that is treated like the
      // root node.
      if (selected_ == "root" || selected_.empty()) list += std::string(1, '\0') + "ID_Delete";
      return Variant(list);
    });
    method("ProcessTreeEvent", [this](Args& a) {
      auto n = dispatch::object_of(dispatch::arg(a, 1));
      // Kept for GetDisabledTools, whose answer depends on the node selected last.
      selected_ = dispatch::CStr(dispatch::get(n, "Item", {"KEY"}));
      log("tree:" + selected_ + ":tag=" + dispatch::CStr(dispatch::get(n, "Item", {"TAG"})));
      return Variant();
    });
    method("ProcessClick", [this](Args& a) {
      log("click:" + dispatch::CStr(dispatch::arg(a, 1)));
      return Variant();
    });
    method("ProcessExpandTree", [this](Args& a) {
      auto n = dispatch::object_of(dispatch::arg(a, 1));
      log("expand:" + dispatch::CStr(dispatch::get(n, "Item", {"KEY"})) +
          ":child=" + dispatch::CStr(dispatch::get(n, "Item", {"CHILD_KEY"})));
      return Variant();
    });
    method("ProcessRightClick", [this](Args& a) {
      auto outline = dispatch::object_of(dispatch::get(console_, "Outline"));
      // The outline is asked which node lies at the point passed in. A miss is logged as
      // "(nothing)", and the menu is shown all the same.
      Variant hit = dispatch::call(outline, "HitTest", {0, dispatch::arg(a, 3), dispatch::arg(a, 4)});
      std::string key =
          hit.is_nothing() ? "(nothing)" : dispatch::CStr(dispatch::get(hit.object(), "Item", {"KEY"}));
      log("rightclick:" + key);
      ui::PopupMenu menu("mnuPopup");
      menu.add("mnuRename", "Rename").Click = [this] { log("menu:rename"); };
      // Disabled on purpose: a script that answers the menu with Gone must fail at the step that
      // opened it.
      menu.add("mnuGone", "Gone").enabled = false;
      menu.show();
      return Variant();
    });
    method("ProcessToolCommand", [this](Args& a) {
      std::string id = dispatch::CStr(dispatch::arg(a, 0));
      log("tool:" + id);
      if (id == "ID_Add") {
        // Opens a new row and moves to the name column, which ValidateRow requires to be filled.
        grid->AddNew();
        grid->set_col(2);
      } else if (id == "ID_Ask") {
        ui::Answer answer =
            ui::current_presenter().show({"Delete everything?", "Test Control", ui::Buttons::YesNo});
        log(std::string("ask:") + (answer == ui::Answer::Yes ? "yes" : "no"));
      } else if (id == "ID_Boom") {
        // Leaves the member as an error, so the return below is not reached. The host has to
        // report it and carry on.
        dispatch::raise(dispatch::err::InvalidCall, "boom");
      }
      return Variant(false);
    });
    method("Cleanup", [this](Args&) {
      log("cleanup");
      return Variant(false);
    });
  }

  void load_sections() {
    tabs->tabs_add(1, "keywords", "Keywords");
    tabs->tabs_add(2, "methods", "Methods");
    tabs->tabs_remove(3);
    // Set before Click is assigned, so the first selection on loading logs no "tab:" line.
    tabs->set_selected_tab(1);
    tabs->Click = [this] { log("tab:" + tabs->tab(tabs->selected_tab()).key); };
    grid->columns_clear();
    grid->columns_add("", 3, 0, "Enabled").type_code = 3;
    grid->columns_add("Name", 0, 0, "Name");
    grid->format_styles_add("Owner").fore_color = 0;
    grid->format_styles_add("Inherited").fore_color = 0x808080;
    auto& e = grid->events;
    // Rows count from 1 and the store from 0: row 2 reads store[1], which starts as "0" and
    // "union". Value 1 is the Enabled column and value 2 the Name column.
    e.UnboundReadData = [this](int row, ui::RowValues& v) {
      v.set_value(1, store[row - 1].first);
      v.set_value(2, store[row - 1].second);
    };
    // Both cells are written back whichever was edited, and the log names the row by its second
    // cell.
    e.UnboundUpdate = [this](int row, const ui::RowValues& v) {
      store[row - 1] = {v.value(1), v.value(2)};
      log("update:" + std::to_string(row) + ":" + v.value(2));
    };
    e.UnboundAddNew = [this](const ui::RowValues& v) {
      // The new name is compared with every stored one before anything is added. On a match the
      // add is cancelled and the store stays as it was.
      for (const auto& r : store)
        if (r.second == v.value(2)) {
          grid->CancelAddNew();  // a duplicate simply disappears
          log("addnew:duplicate");
          return;
        }
      // A row whose first cell was left untouched is stored with "0".
      store.emplace_back(v.value(1).empty() ? "0" : v.value(1), v.value(2));
      log("addnew:" + v.value(2));
    };
    // Only ever sets cancel. With an empty name the grid stays on the row, which is how a script's
    // move to another row comes to fail.
    e.ValidateRow = [this](bool& cancel) {
      if (grid->value(2).empty()) cancel = true;  // no empty names: the edit stays open
    };
    e.RowFormat = [this](ui::RowBuffer& b) {
      // Rows outside the store have no entry and get no style. The two names must match the format
      // styles added above.
      if (b.row_index >= 1 && b.row_index <= static_cast<int>(store.size()))
        b.cell_style[2] = b.row_index == 1 ? "Inherited" : "Owner";
    };
    // The handlers are in place by now, so any read that the new count sets off finds them.
    grid->set_item_count(static_cast<int>(store.size()));
    for (int v : {3, 8, 5}) add_point(v);
    // The value is twice the number of points held before the new one: with 3 points the tick adds
    // 6.
    timer->OnTimer = [this] { add_point(static_cast<int>(chart->points().size()) * 2); };
    timer->set_interval(10000);
    timer->set_enabled(true);
  }

  // Each value goes in as a block of one by one: opened, filled at 0, 0 and closed in scrolling
  // mode.
  void add_point(int value) {
    chart->open_data(ui::Chart::kOpenValues, 1, 1);
    chart->set_value(0, 0, value);
    chart->close_data(ui::Chart::kCloseScrolling);
  }

  ObjectRef console_;
  std::string root_;
  std::string selected_;
  std::shared_ptr<ui::TabControl> tabs;
  std::shared_ptr<ui::Grid> grid;
  std::shared_ptr<ui::Chart> chart;
  std::shared_ptr<ui::ImageList> outline_images = std::make_shared<ui::ImageList>();
  std::shared_ptr<ui::Timer> timer;
  // The grid's data: the first string is the Enabled cell, "-1" or "0", and the second the name.
  // The grid's handlers read and change it, and the tests rely on these two starting rows.
  std::vector<std::pair<std::string, std::string>> store{{"-1", "select"}, {"0", "union"}};
};

}  // namespace

// Exported with C linkage so that it can be found by its plain name. It is noexcept, so an
// exception from the constructor has to be turned into result.error here; letting it out would end
// the process.
extern "C" __attribute__((visibility("default"))) void VG_CreateTestControl(
    const dispatch::CreateRequest&, dispatch::CreateResult& result) noexcept {
  try {
    result.object = std::make_shared<TestControl>();
  } catch (...) {
    result.error = dispatch::current_error();
  }
}
