// The console's state as JSON: outline, tools, widgets of the control, dialogs, log.
#include "platform/console/state_json.h"

#include <map>

#include "platform/console/session.h"
#include "platform/console/tool_captions.h"
#include "platform/dispatch/conversions.h"
#include "platform/ui/chart.h"
#include "platform/ui/grid.h"
#include "platform/ui/image_list.h"
#include "platform/ui/picture.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/tab_strip.h"
#include "platform/ui/text_box.h"
#include "platform/ui/timer.h"
#include "platform/ui/tool_bar.h"
#include "platform/ui/web_browser.h"

namespace console {

using nlohmann::json;

// Reads the live session and its host into one JSON tree, without calling the control's commands.
// state_json takes the host's fields first, walks the outline from its roots through node_json,
// then passes each surface widget to widget_json, which hands grids to grid_json. Values of
// unknown type, such as written properties and members read by name, go through variant_json,
// which calls itself for arrays. Several keys are written only when there is something to say, so
// a reader must treat a missing key as a normal case.
json variant_json(const dispatch::Variant& v) {
  using K = dispatch::Variant::Kind;
  switch (v.kind()) {
    case K::Empty:
      return nullptr;
    case K::Boolean:
      return v.integer() != 0;
    case K::Integer:
      return v.integer();
    case K::Double:
      return v.real();
    case K::Text:
      return v.text();
    case K::Object:
      return v.object() ? "[object " + v.object()->class_name() + "]" : "Nothing";
    case K::Array: {
      json a = json::array();
      for (const auto& item : v.items()) a.push_back(variant_json(item));
      return a;
    }
  }
  return nullptr;
}

namespace {

// Nodes hold the keys of their children, not the children themselves, so each level is looked up
// in the tree and nested by recursion. A child key the tree cannot find is left out without an
// error.
json node_json(const OutlineTree& tree, const OutlineNode& n) {
  json j{{"key", n.key},
         {"text", n.text},
         {"tag", n.tag},
         {"image", n.image},
         {"selected_image", n.selected_image},
         {"expanded", n.expanded},
         {"children", json::array()}};
  for (const auto& child : n.children)
    if (const OutlineNode* c = tree.find(child)) j["children"].push_back(node_json(tree, *c));
  return j;
}

// Takes the grid by non-const reference, which is why widget_json casts const away before it gets
// here.
json grid_json(ui::Grid& g) {
  json j{
      {"type", "grid"}, {"name", g.name},          {"visible", g.Visible},   {"enabled", g.Enabled},
      {"row", g.row()}, {"col", g.col()},          {"pending", g.pending()}, {"item_count", g.item_count()},
      {"tag", g.Tag},   {"add_new", g.AllowAddNew}, {"empty_check_ticked", g.EmptyCheckTicked},
      {"edit_cell", g.cell_editing()}};
  j["columns"] = json::array();
  for (const auto& c : g.columns()) {
    json col{{"caption", c.caption},  {"key", c.key},       {"visible", c.visible},
             {"width", c.width},      {"button", c.button}, {"check", c.type_code == 3},
             {"editable", c.editable}};
    // The key depends on the flag, not on the count: a column with a value list that has no items
    // gives an empty array, a column without one gives no key.
    if (c.has_value_list) {
      col["value_list"] = json::array();
      for (const auto& item : c.value_list)
        col["value_list"].push_back({{"value", item.value}, {"text", item.text}});
    }
    j["columns"].push_back(std::move(col));
  }
  // Maps each style name to its CSS colour. Rows and cells below carry style names, so a page
  // looks the colour up here; when two styles share a name, the later one wins.
  j["styles"] = json::object();
  for (const auto& s : g.format_styles()) j["styles"][s.name] = ui::css_color(s.fore_color);
  j["rows"] = json::array();
  for (auto& r : g.render()) {
    json row{{"row", r.row}, {"cells", r.cells}, {"current", r.current}, {"editing", r.editing}};
    if (!r.row_style.empty()) row["style"] = r.row_style;
    // JSON object keys must be strings, so the column number becomes text: a style on column 2 is
    // stored under "2". Rows with no styled cell have no such key.
    if (!r.cell_style.empty()) {
      row["cell_styles"] = json::object();
      for (const auto& [col, style] : r.cell_style) row["cell_styles"][std::to_string(col)] = style;
    }
    j["rows"].push_back(std::move(row));
  }
  return j;
}

}  // namespace

// Tries one widget class after another and returns at the first match, so a class derived from
// another listed here must be tested before its base. chart_index is used by the chart branch
// alone.
json widget_json(const ui::Widget& cw, int chart_index) {
  auto& w = const_cast<ui::Widget&>(cw);
  if (auto* g = dynamic_cast<ui::Grid*>(&w)) return grid_json(*g);
  if (auto* t = dynamic_cast<ui::TabControl*>(&w)) {
    json tabs = json::array();
    for (const auto& tab : t->tabs())
      tabs.push_back({{"key", tab.key}, {"caption", tab.caption}, {"enabled", tab.enabled}});
    return {{"type", "tabs"},
            {"name", t->name},
            {"visible", t->Visible},
            {"selected", t->selected_tab()},
            {"tabs", tabs}};
  }
  if (auto* s = dynamic_cast<ui::TabStrip*>(&w))
    return {{"type", "tabstrip"},
            {"name", s->name},
            {"visible", s->Visible},
            {"selected", s->selected_index()},
            {"tabs", s->captions()}};
  if (auto* b = dynamic_cast<ui::ToolBar*>(&w)) {
    json tools = json::array();
    for (const auto& t : b->tools())
      tools.push_back({{"id", t.id}, {"caption", t.caption}, {"enabled", t.enabled}});
    return {{"type", "toolbar"}, {"name", b->name}, {"tools", tools}};
  }
  if (auto* c = dynamic_cast<ui::Chart*>(&w)) {
    json j{{"type", "chart"},
           {"name", c->name},
           {"index", chart_index},
           {"visible", c->Visible},
           {"points", c->points().size()},
           {"max", c->axis(0).max},
           {"left", c->Left},
           {"top", c->Top},
           {"width", c->Width},
           {"height", c->Height}};
    // Calling back() on an empty list is undefined, so a chart without points gets no "last" key.
    if (!c->points().empty()) j["last"] = c->points().back();
    return j;
  }
  if (auto* b = dynamic_cast<ui::WebBrowser*>(&w))
    return {{"type", "browser"}, {"name", b->name}, {"visible", b->Visible}, {"url", b->location()}};
  if (auto* p = dynamic_cast<ui::PictureBox*>(&w))
    return {{"type", "picture"}, {"name", p->name}, {"visible", p->Visible}, {"source", p->picture.source}};
  if (auto* t = dynamic_cast<ui::Timer*>(&w))
    return {{"type", "timer"}, {"name", t->name}, {"interval", t->interval()}, {"enabled", t->enabled()}};
  if (auto* t = dynamic_cast<ui::TextBox*>(&w)) {
    json j{{"type", "textbox"}, {"name", t->name}, {"visible", t->Visible}, {"text", t->Text},
           {"left", t->Left},   {"top", t->Top},   {"width", t->Width},     {"height", t->Height}};
    // Present only while the text box is tied to a grid cell; it names that grid, row and column.
    if (t->over) j["over"] = {{"grid", t->over->grid}, {"row", t->over->row}, {"col", t->over->col}};
    return j;
  }
  if (auto* l = dynamic_cast<ui::ImageList*>(&w))
    return {{"type", "images"}, {"name", l->name}, {"count", l->count()}};
  json j{{"type", "widget"}, {"class", w.class_name()}, {"name", w.name}};
  // A frame or label of the control's own surface: its caption, whether it
  // shows and its place, read by member name as a console reads any control.
  for (auto [member, key] :
       {std::pair{"Caption", "caption"}, std::pair{"Visible", "visible"}, std::pair{"Left", "left"},
        std::pair{"Top", "top"}, std::pair{"Width", "width"}, std::pair{"Height", "height"}}) {
    dispatch::Args none;
    dispatch::Variant value;
    // Invoke runs only for members the widget has, and a nonzero return means the read failed. In
    // both cases the key is left out, so a missing "width" is not a width of 0.
    if (w.has_member(member) && !w.Invoke(member, dispatch::CallKind::Get, none, value))
      j[key] = variant_json(value);
  }
  return j;
}

json state_json(ConsoleSession& session) {
  Console& host = session.host();
  json j;
  j["control"] = session.prog_id();
  j["cursor"] = host.busy() ? "wait" : "default";
  j["status"] = host.status();
  json nodes = json::array();
  for (const auto& root : host.tree().roots())
    if (const OutlineNode* n = host.tree().find(root)) nodes.push_back(node_json(host.tree(), *n));
  j["outline"] = {{"selected", host.tree().selected()}, {"nodes", nodes}};
  j["tools"] = json::array();
  for (const auto& t : host.tools()) {
    json tool{{"id", t.id},           {"image", t.image},     {"image2", t.image2},
              {"enabled", t.enabled}, {"checked", t.checked}, {"text_only", t.text_only}};
    // A tool id with no entry in the caption table keeps the host's fields and gets neither
    // "caption" nor "tip".
    if (const ToolCaption* c = tool_caption(t.id)) {
      tool["caption"] = c->caption;
      tool["tip"] = c->tip;
      // A text-only tool whose table entry has a picture is reported as an image tool. Just the
      // JSON changes; the host's own tool stays text-only.
      if (t.text_only && c->picture) tool["image"] = c->picture, tool["text_only"] = false;
    }
    j["tools"].push_back(std::move(tool));
  }
  j["detail"] = {{"file", host.detail_file()}};
  j["properties"] = json::object();
  for (const auto& [name, value] : host.written_properties()) j["properties"][name] = variant_json(value);
  j["use"] = {{"outline", host.use_outline()}, {"detail", host.use_detail()}};
  j["widgets"] = json::array();
  int charts = 0;
  const auto widgets = session.widgets();
  // Filled in a full pass before any widget is written, so a container is known wherever it stands
  // in the list. The raw pointers serve as lookup keys, and the widgets vector keeps its entries
  // alive meanwhile.
  std::map<const ui::Widget*, std::string> containers;  // a widget inside another: that one's name
  for (const auto& w : widgets)
    for (const auto& child : w->controls) containers[child.get()] = w->name;
  for (const auto& w : widgets) {
    bool is_chart = dynamic_cast<ui::Chart*>(w.get()) != nullptr;
    // Charts are numbered from 0 in surface order and the counter moves on after use: grid, chart,
    // label, chart gives -1, 0, -1, 1. Skipping or reordering widgets here would shift the numbers
    // a caller uses to name a chart.
    json item = widget_json(*w, is_chart ? charts : -1);
    if (auto in = containers.find(w.get()); in != containers.end()) item["container"] = in->second;
    j["widgets"].push_back(std::move(item));
    if (is_chart) ++charts;
  }
  j["log"] = host.log_tail();
  if (j["log"].size() > 20)
    j["log"] = json(std::vector<std::string>(host.log_tail().end() - 20, host.log_tail().end()));
  j["errors"] = session.errors();
  // Unlike "errors", which is written even when empty, "notes" appears only when there is at least
  // one.
  if (!session.notes().empty()) j["notes"] = session.notes();
  return j;
}

}  // namespace console
