// The full console object's members, as the hosted controls call them.
#include "platform/console/console_object.h"

#include <array>

#include <cstdio>
#include <system_error>

#include "platform/console/debug_log.h"
#include "platform/console/node_dictionary.h"
#include "platform/dispatch/client.h"

namespace console {

using dispatch::Args;
using dispatch::Variant;

namespace {

// The most entries log_tail_ keeps; the 201st pushes out the oldest.
constexpr size_t kLogTail = 200;

// A small object from a table, for the host's sub-objects.
class HostPart : public dispatch::TableObject {
 public:
  // The using declarations below make both members public, so that Console::define_members can
  // fill the table from outside.
  explicit HostPart(std::string name) : TableObject(std::move(name)) {}
  using TableObject::method;
  using TableObject::property;
};

// The names written_properties() looks up; a property missing here is not reported even when a
// control has written it.
const char* const kWrittenProperties[] = {"StringResources",
                                          "OEMResources",
                                          "FontName",
                                          "FontSize",
                                          "ComponentVersion",
                                          "ComponentVersionLevel",
                                          "ComponentVersionLevelNumber",
                                          "ParentProduct",
                                          "ProductName"};

// The outline of the core, which records AddNode, with the tree and the other members.
class ConsoleOutline : public Outline {
 public:
  using TableObject::method;
};

}  // namespace

// One of the console's own 16x16 pictures, row by row: '#' the frame, 'o' the ink, any other
// character clear.
static ui::Picture art(std::string name, uint32_t ink, const std::array<const char*, 16>& rows) {
  // The frame colour is the same for all pictures; only the ink differs.
  return ui::Picture::from_rows(std::move(name), rows, {{'#', 0xff404040u}, {'o', ink}});
}

// Builds the picture list first, then the member tables. The 4 taken from kHostImages must equal
// the number of add() calls below (export, shown, hidden, chosen), or the list no longer has
// kHostImages pictures.
Console::Console(HostConfig config) : ConsoleHost(std::move(config)) {
  images_ = std::make_shared<ui::ImageList>();
  // The last four are the console's own: a picture for Export, which its control leaves
  // without one, and the states of a toggle (a chart shown, hidden, a time frame chosen).
  images_->add_drawn(kHostImages - 4);
  images_->add(0, "", art("export", 0xff1c7c1c, {"                ", " ########       ",
                                                  " #      #       ", " #      #   o   ",
                                                  " #      #   oo  ", " #   oooooooooo ",
                                                  " #   ooooooooooo", " #   oooooooooo ",
                                                  " #      #   oo  ", " #      #   o   ",
                                                  " #      #       ", " #      #       ",
                                                  " ########       ", "                ",
                                                  "                ", "                "}));
  // An empty frame with a clear margin of one pixel: rows 1 and 14 are its edges, columns 1 and 14
  // its sides.
  const char* box[16] = {"                ", " ############## ", " #            # ", " #            # ",
                         " #            # ", " #            # ", " #            # ", " #            # ",
                         " #            # ", " #            # ", " #            # ", " #            # ",
                         " #            # ", " #            # ", " ############## ", "                "};
  // Copies the frame and replaces whole rows by number. A replacement must therefore be 16
  // characters wide and repeat the '#' of both sides; "shown" replaces rows 4 to 10 with a tick.
  auto boxed = [&](const char* name, uint32_t ink, std::initializer_list<std::pair<int, const char*>> inner) {
    std::array<const char*, 16> rows;
    std::copy(std::begin(box), std::end(box), rows.begin());
    // The row number is not checked, so it must stay within 0 to 15.
    for (const auto& [y, row] : inner) rows[y] = row;
    return art(name, ink, rows);
  };
  images_->add(0, "", boxed("shown", 0xff1c7c1c, {{4, " #          oo# "}, {5, " #         oo # "},
                                                  {6, " #        oo  # "}, {7, " # oo    oo   # "},
                                                  {8, " #  oo  oo    # "}, {9, " #   oooo     # "},
                                                  {10, " #    oo      # "}}));
  // The bare frame has no 'o', so the ink value is never used.
  images_->add(0, "", boxed("hidden", 0, {}));
  images_->add(0, "", boxed("chosen", 0xff0a246a, {{5, " #    oooo    # "}, {6, " #   oooooo   # "},
                                                   {7, " #   oooooo   # "}, {8, " #   oooooo   # "},
                                                   {9, " #   oooooo   # "}, {10, " #    oooo    # "}}));
  define_members();
}

// The debug log receives the text as given, while the tail keeps the escaped form, oldest entry
// first.
void Console::log(std::string_view text) {
  write_debug_entry(text);
  log_tail_.push_back(escape_debug_text(text));
  if (log_tail_.size() > kLogTail) log_tail_.erase(log_tail_.begin());
  touch();
}

// Finds the tool or creates it, so SetToolsImageID and EnableTool may name a tool in either order.
// Use the reference at once and don't keep it: a later call may add another entry to tools_.
ToolState& Console::tool(const std::string& id) {
  for (auto& t : tools_)
    if (t.id == id) return t;
  tools_.push_back(ToolState{id, 0, 0, true, false, true});
  touch();
  return tools_.back();
}

// Unlike tool(), a lookup here adds nothing; an unknown id gives nullptr.
const ToolState* Console::find_tool(const std::string& id) const {
  for (const auto& t : tools_)
    if (t.id == id) return &t;
  return nullptr;
}

// Properties whose value is empty are left out, so a missing name means that there is no value to
// show.
std::map<std::string, Variant> Console::written_properties() const {
  std::map<std::string, Variant> out;
  for (const char* name : kWrittenProperties)
    if (Variant v = written(name); !v.is_empty()) out[name] = v;
  return out;
}

// The handlers capture `this` and change the console's own state, so they must not be called once
// the console is gone. The outline's handlers take their operands from argument 1 on; argument 0
// is read only by AddNode, which records it.
void Console::define_members() {
  method("WriteDebugInfo", [this](Args& a) {
    log(dispatch::CStr(dispatch::optional_arg(a, 0)));
    return Variant();
  });
  method("UseOutline", [this](Args& a) {
    // Recorded before the argument is converted, so the call is on record whatever the conversion
    // does.
    record("UseOutline", a);
    use_outline_ = dispatch::CLng(dispatch::arg(a, 0));
    touch();
    return Variant();
  });
  method("UseDetail", [this](Args& a) {
    record("UseDetail", a);
    use_detail_ = dispatch::CLng(dispatch::arg(a, 0));
    touch();
    return Variant();
  });
  method("SetToolsImageID", [this](Args& a) {
    ToolState& t = tool(dispatch::CStr(dispatch::arg(a, 0)));
    t.image = dispatch::CLng(dispatch::arg(a, 1));
    // Argument 2 is not read. A call with only an id and image 5 sets image to 5 and image2 to 0.
    t.image2 = dispatch::CLng(dispatch::optional_arg(a, 3, 0));
    t.text_only = false;
    touch();
    return Variant();
  });
  method("EnableTool", [this](Args& a) {
    ToolState& t = tool(dispatch::CStr(dispatch::arg(a, 0)));
    t.enabled = dispatch::CBool(dispatch::arg(a, 1));
    touch();
    return Variant();
  });

  auto outline = std::make_shared<ConsoleOutline>();
  // Captures a plain pointer because the handler is stored in the outline itself: a shared_ptr
  // here would make the object own itself and never be freed.
  outline->method("AddNode", [this, core = outline.get()](Args& a) {
    dispatch::ObjectRef given = dispatch::object_of(dispatch::arg(a, 1));
    OutlineNode node = node_from_dictionary(given);
    std::string error;
    // Tested before the tree is touched, so a refused node leaves no trace.
    if (node.key.empty()) dispatch::raise(dispatch::err::InvalidCall, "a node needs a KEY");
    if (!tree_.add(std::move(node), error)) {
      // The error code is chosen from the wording of the tree's message. Changing the word
      // "already" there would turn DuplicateKey into InvalidCall for the calling control.
      bool duplicate = error.find("already") != std::string::npos;
      dispatch::raise(duplicate ? dispatch::err::DuplicateKey : dispatch::err::InvalidCall, error);
    }
    // Reached only for nodes the tree accepted, so `added` lists them in the order they went in.
    core->added.push_back({dispatch::CLng(dispatch::arg(a, 0)), given});
    touch();
    return Variant();
  });
  outline->method("MakeNodeSelected", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 1));
    if (!tree_.select(key)) dispatch::raise(dispatch::err::InvalidCall, "no node with the key " + key);
    touch();
    return Variant();
  });
  outline->method("RemoveNode", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 1));
    if (!tree_.remove(key)) dispatch::raise(dispatch::err::InvalidCall, "no node with the key " + key);
    touch();
    return Variant();
  });
  // The node is named by its key, or by the INDEX that HitTest gave it (its
  // row among the shown nodes), which is what a control carries from a click.
  outline->method("SetImage", [this](Args& a) {
    Variant which = dispatch::arg(a, 1);
    std::string key = dispatch::CStr(which);
    // Rows count from 1: with five nodes shown, 2 means rows[1], while 0 or 6 gives an empty key,
    // which AddNode never lets in. The rows are worked out afresh, so an index holds only while
    // the same nodes are shown.
    if (which.is_number()) {
      auto rows = tree_.visible_rows();
      long row = dispatch::CLng(which);
      key = row >= 1 && row <= static_cast<long>(rows.size()) ? rows[row - 1].node->key : "";
    }
    OutlineNode* node = tree_.find(key);
    if (!node) dispatch::raise(dispatch::err::InvalidCall, "no node at " + dispatch::CStr(which));
    node->image = dispatch::CLng(dispatch::arg(a, 2));
    // Both images are set, so the node shows the new picture whether it is selected or not.
    node->selected_image = node->image;
    touch();
    return Variant();
  });
  outline->method("ExpandAll", [this](Args&) {
    tree_.expand_all();
    touch();
    return Variant();
  });
  outline->method("HitTest", [this](Args& a) {
    std::string key = tree_.hit(dispatch::CLng(dispatch::arg(a, 1)), dispatch::CLng(dispatch::arg(a, 2)));
    // A point that hits no node is a normal answer, returned as a null object rather than raised
    // as an error.
    if (key.empty()) return Variant(nullptr);
    auto rows = tree_.visible_rows();
    auto d = node_dictionary(*tree_.find(key));
    // INDEX is the position among the shown nodes, counted from 1 and stored as text: the third
    // shown row gets "3".
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].node->key == key) d->set("INDEX", std::to_string(i + 1));
    return Variant(d);
  });
  outline_ = outline;

  auto detail = std::make_shared<HostPart>("Detail");
  detail->method("DisplayFile", [this](Args& a) {
    detail_file_ = dispatch::CStr(dispatch::arg(a, 1));
    touch();
    return Variant();
  });
  detail_ = detail;
  property("Detail", [this](Args&) { return Variant(detail_); });

  // Screen.MousePointer and the console form's: 11 shows the busy cursor.
  auto pointer = [this](HostPart& part, int& value) {
    // `value` refers to a field of the console, not to a local, so capturing it by reference stays
    // valid as long as the console lives. Screen and form each have their own field and don't
    // affect each other.
    part.property(
        "MousePointer", [&value](Args&) { return Variant(value); },
        [this, &value](Args&, const Variant& v) {
          value = dispatch::CLng(v);
          touch();
        });
  };
  auto screen = std::make_shared<HostPart>("Screen");
  pointer(*screen, screen_pointer_);
  screen->property("TwipsPerPixelX", [](Args&) { return Variant(kTwipsPerPixel); });
  screen->property("TwipsPerPixelY", [](Args&) { return Variant(kTwipsPerPixel); });
  screen_ = screen;
  property("Screen", [this](Args&) { return Variant(screen_); });

  auto form = std::make_shared<HostPart>("ConsoleForm");
  pointer(*form, form_pointer_);
  // The folder picker's owner window: any non-zero id.
  form->property("hWnd", [](Args&) { return Variant(int32_t{0x10010}); });
  // Detail and Screen are also published as properties of the console; the form and the label are
  // only stored in their fields here.
  form_ = form;

  auto label = std::make_shared<HostPart>("Label");
  label->property(
      "Caption", [this](Args&) { return Variant(status_); },
      [this](Args&, const Variant& v) {
        status_ = dispatch::CStr(v);
        // Counts every write, even one that repeats the same caption.
        ++repaints_;  // the console repaints the label at once
        touch();
      });
  status_label_ = label;
}

}  // namespace console
