// One hosted control: start-up order, routing of the person's actions, tool lists.
#include "platform/console/session.h"

#include <strings.h>

#include <cctype>

#include "platform/atomic_file.h"
#include "platform/console/node_dictionary.h"
#include "platform/console/page_text.h"
#include "platform/console/state_json.h"
#include "platform/dispatch/conversions.h"
#include "platform/dispatch/create_object.h"
#include "platform/ui/chart.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/grid.h"
#include "platform/ui/image_list.h"
#include "platform/ui/pump.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/tab_strip.h"
#include "platform/ui/timer.h"

namespace console {

using dispatch::Args;
using dispatch::Variant;

namespace {

// The file-monitor manager's right-click member takes no outline index.
bool right_click_without_index(const std::string& prog_id) {
  // Compared without regard to case, so the spelling used to start the control does not matter.
  return strcasecmp(prog_id.c_str(), "Norvane_QMV.PathsCtrl") == 0;
}

// A tool list: ids split at Chr(0), empty pieces dropped.
std::vector<std::string> split_tool_list(const std::string& list) {
  std::vector<std::string> ids;
  size_t start = 0;
  // The list holds NUL characters inside it, so it is searched by its full length: a, NUL, NUL, b
  // gives a and b.
  while (start <= list.size()) {
    size_t end = list.find('\0', start);
    std::string id = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!id.empty()) ids.push_back(std::move(id));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ids;
}

// Digits only, without a sign, and at most nine of them, so atoi cannot overflow on an accepted
// text.
bool is_number(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Depth first, each widget before the ones inside it. The starting widget is not listed, and this
// order decides which grid or tab bar counts as first.
void collect(const std::shared_ptr<ui::Widget>& w, std::vector<std::shared_ptr<ui::Widget>>& out) {
  for (const auto& child : w->controls) {
    out.push_back(child);
    collect(child, out);
  }
}

// True when the grid shows `row` as a page showed it: the page names a row by its place, and
// another page's delete or add can bring another row there. Every column counts, the one the
// step is for too: rows may differ only there (keywords), and a value another page stored
// there since is not overwritten unseen.
bool row_shows(ui::Grid& grid, int row, const std::vector<std::string>& shown) {
  for (const auto& view : grid.render()) {
    if (view.row != row) continue;
    // A different number of cells is already another row, and the check keeps the loop below
    // inside view.cells.
    if (view.cells.size() != shown.size()) return false;
    for (size_t c = 0; c < shown.size(); ++c)
      if (!shown_as(view.cells[c], shown[c])) return false;
    return true;
  }
  // A row that the grid does not render cannot be confirmed, so it counts as not matching.
  return false;
}

}  // namespace

ConsoleSession::ConsoleSession(HostConfig settings, std::string prog_id, ConsolePresenter& presenter)
    : host_(std::make_shared<Console>(std::move(settings))),
      prog_id_(std::move(prog_id)),
      presenter_(presenter) {
  // The session keeps only a reference to the presenter, and this makes it the current one for the
  // whole ui layer, so it must outlive the session.
  ui::set_current_presenter(&presenter_);
  // "Let the message loop run once": the host repaints, nothing else happens.
  ui::set_pump_handler([host = host_] { host->touch(); });
}

ConsoleSession::~ConsoleSession() {
  // Clears what the constructor set, so that no later ui call reaches this session's presenter. It
  // also lets go of the handler's share of the host.
  ui::set_pump_handler({});
  ui::set_current_presenter(nullptr);
}

// Call this before start; until a control exists, invoke fails with ObjectNotSet and has answers
// false.
bool ConsoleSession::create(std::string& error) {
  dispatch::DispatchError e = dispatch::create_object(prog_id_, control_);
  if (e) {
    error = "cannot create " + prog_id_ + ": " + e.description;
    return false;
  }
  return true;
}

bool ConsoleSession::has(const char* member) const { return control_ && control_->has_member(member); }

// The one path for method calls on the control. An error is logged and kept in errors_ rather than
// thrown, and the caller gets an empty Variant, so failed is what tells an error from an empty
// result.
Variant ConsoleSession::invoke(const std::string& member, Args args, bool* failed) {
  Variant result;
  dispatch::DispatchError e = control_ ? control_->Invoke(member, dispatch::CallKind::Method, args, result)
                                       : dispatch::make_error(dispatch::err::ObjectNotSet);
  if (failed) *failed = e.failed();
  if (e) {
    std::string text = member + ": error " + std::to_string(e.number) + ": " + e.description;
    host_->log("vg-console: " + text);
    errors_.push_back(text);
    return Variant();
  }
  host_->touch();
  return result;
}

// Runs the start-up members in order and records each outcome. A step succeeds only if the call
// works and its result converts to true.
bool ConsoleSession::start() {
  struct Step {
    const char* member;
    Args args;
    bool optional;
  };
  std::vector<Step> steps = {{"init1", {Variant(std::static_pointer_cast<dispatch::Object>(host_))}, false},
                             {"init2", {}, false},
                             {"init3", {Variant(host_->form()), Variant(host_->image_list())}, false},
                             {"LoadData", {Variant(host_->status_label())}, false},
                             {"FinalizeLoad", {}, true}};
  bool all = true;
  for (auto& s : steps) {
    // Only a step marked optional may be absent; it is then left out of start_steps_ and does not
    // count as a failure.
    if (s.optional && !has(s.member)) continue;
    bool failed = false;
    Variant r = invoke(s.member, s.args, &failed);
    bool ok = false;
    if (!failed && dispatch::to_bool(r, ok).failed()) ok = false;
    // Recorded before the loop stops, so after a failed start the last entry is the step that
    // failed; script mode names it from there.
    start_steps_.push_back({s.member, ok});
    if (!ok) {
      all = false;
      break;  // each step relies on the ones before it
    }
  }
  // Whether the control needs the console's tree and its detail pane.
  for (auto [member, shown] :
       {std::pair{"NeedOutline", &need_outline_}, std::pair{"NeedDetail", &need_detail_}}) {
    bool need = true;
    // When the member is absent or its answer is no boolean, the flag keeps the value it had.
    // These questions are asked even after a failed step.
    if (has(member) && !dispatch::to_bool(invoke(member, {}), need).failed()) *shown = need;
  }
  if (has("GetTitle")) dispatch::to_text(invoke("GetTitle", {}), title_);
  // The control's pictures for its nodes' IMAGE and SELECTED_IMAGE numbers.
  if (has("GetOutlineImageList")) {
    Variant list = invoke("GetOutlineImageList", {0});
    // Anything other than an image list becomes null, and state then reports no pictures.
    outline_images_ = std::dynamic_pointer_cast<ui::ImageList>(list.is_object() ? list.object() : nullptr);
  }
  started_ = true;
  refresh_tools();
  return all;
}

bool ConsoleSession::cleanup() {
  if (cleaned_up_ || !control_) return false;
  // Set before the call, so that cleanup entered again while the control is cleaning up does not
  // call it twice.
  cleaned_up_ = true;
  bool ok = false;
  bool failed = false;
  Variant r = invoke("Cleanup", {}, &failed);
  if (!failed) dispatch::to_bool(r, ok);
  return ok;
}

// Script mode asks this after cleanup, so that saves which failed during cleanup are reported too.
// The control's text is split at line feeds and empty lines are dropped.
std::vector<std::string> ConsoleSession::unsaved_failures() {
  std::vector<std::string> lines;
  if (!has("UnsavedFailure")) return lines;
  std::string text;
  if (dispatch::to_text(invoke("UnsavedFailure", {}), text).failed()) return lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Called after actions that may change what the control allows. Grids are looked up each time, so
// one created since the last call gets its handler here; a handler already set is left alone.
void ConsoleSession::refresh_tools() {
  // Grids end their edits on their own (Enter, a row change): the same refresh follows.
  for (const auto& w : widgets())
    if (auto grid = std::dynamic_pointer_cast<ui::Grid>(w); grid && !grid->on_edit_end)
      grid->on_edit_end = [this] { refresh_tools(); };
  // Sets one flag on every tool from the control's list. With "save" as the only disabled tool,
  // save gets enabled = false and all others true, so a tool that has left the list is switched
  // back.
  auto apply = [&](const char* member, bool ToolState::*flag, bool listed_value) {
    if (!has(member)) return;
    std::string list;
    if (dispatch::to_text(invoke(member, {}), list).failed()) return;
    auto ids = split_tool_list(list);
    for (const auto& id : ids) host_->tool(id);  // an id first met here joins the bar
    for (const auto& t : host_->tools()) {
      bool listed = std::find(ids.begin(), ids.end(), t.id) != ids.end();
      // The host gives out its tools as const, and the cast lets this one place write the flag.
      const_cast<ToolState&>(t).*flag = listed ? listed_value : !listed_value;
    }
  };
  apply("GetDisabledTools", &ToolState::enabled, false);
  apply("GetCheckedTools", &ToolState::checked, true);
  // Comes last, when both flags are already up to date.
  if (has("UpdateToolBarAndMenu")) invoke("UpdateToolBarAndMenu", {});
  host_->touch();
}

void ConsoleSession::select_node(const std::string& key) {
  // Selecting the same node again sends no second tree event.
  if (host_->tree().selected() == key) return;
  // The selection changes before the event, so a control that looks at the tree while handling it
  // finds the new node. The key must be in the tree, as the result of find below is used
  // unchecked; select and right_click check it first.
  host_->tree().select(key);
  host_->touch();
  if (has("ProcessTreeEvent"))
    invoke("ProcessTreeEvent", {0, Variant(node_dictionary(*host_->tree().find(key)))});
}

bool ConsoleSession::select(const std::string& named, std::string& error) {
  // A page sends the key as it was shown, and this turns it back into the stored one.
  const std::string key = host_->tree().stored_key(named);
  int x = 0, y = 0;
  if (!host_->tree().find(key)) return error = "no node with the key \"" + key + "\"", false;
  // A node under a collapsed parent has no row and so no point to click; it must be expanded into
  // view first.
  if (!host_->tree().point_of(key, x, y)) return error = "node \"" + key + "\" is not shown", false;
  select_node(key);
  // The click is sent even when the node was already selected, unlike the tree event.
  if (has("ProcessClick")) invoke("ProcessClick", {0, 1, 0, x, y});
  refresh_tools();
  return true;
}

bool ConsoleSession::right_click(const std::string& named, int shift, std::string& error) {
  const std::string key = host_->tree().stored_key(named);
  int x = 0, y = 0;
  if (!host_->tree().find(key)) return error = "no node with the key \"" + key + "\"", false;
  if (!host_->tree().point_of(key, x, y)) return error = "node \"" + key + "\" is not shown", false;
  // The node becomes the selected one before the click is reported, so a menu the control opens
  // belongs to it.
  select_node(key);
  if (has("ProcessRightClick")) {
    if (right_click_without_index(prog_id_))
      invoke("ProcessRightClick", {2, shift, x, y});
    else
      invoke("ProcessRightClick", {0, 2, shift, x, y});
  } else if (has("ProcessClick")) {
    invoke("ProcessClick", {0, 2, shift, x, y});
  }
  refresh_tools();
  return true;
}

// Works on a node that is itself hidden, since no point is needed. Unlike select, it does not
// change the selection.
bool ConsoleSession::expand(const std::string& named, std::string& error) {
  const std::string key = host_->tree().stored_key(named);
  OutlineNode* node = host_->tree().find(key);
  if (!node) return error = "no node with the key \"" + key + "\"", false;
  if (node->children.empty()) return error = "node \"" + key + "\" has no children", false;
  node->expanded = true;
  host_->touch();
  if (has("ProcessExpandTree")) {
    // Everything needed from node is read before the call, because a control that adds nodes while
    // handling it can move them and leave the pointer dangling.
    auto d = node_dictionary(*node);
    d->set("CHILD_KEY", node->children.front());
    invoke("ProcessExpandTree", {0, Variant(d)});
  }
  refresh_tools();
  return true;
}

bool ConsoleSession::collapse(const std::string& named, std::string& error) {
  const std::string key = host_->tree().stored_key(named);
  OutlineNode* node = host_->tree().find(key);
  if (!node) return error = "no node with the key \"" + key + "\"", false;
  // No event goes to the control. Nodes below keep their own expanded flags, so they come back as
  // they were when this one is expanded again.
  node->expanded = false;
  host_->touch();
  return true;
}

bool ConsoleSession::tool(const std::string& id, std::string& error) {
  const ToolState* t = host_->find_tool(id);
  if (!t) return error = "no tool \"" + id + "\"", false;
  // This is the flag from the last refresh_tools, which is why actions end with that call.
  if (!t->enabled) return error = "tool \"" + id + "\" is disabled", false;
  if (has("ProcessToolCommand")) invoke("ProcessToolCommand", {id});
  refresh_tools();
  return true;
}

bool ConsoleSession::resize(int width, int height, std::string& error) {
  if (width <= 0 || height <= 0) return error = "a size must be positive", false;
  if (!control_ || !has("Width") || !has("Height")) return true;  // a control of fixed size
  // Sizes arrive in pixels and the control takes twips. These are property puts made directly on
  // the control, so a failure is returned in error and not added to errors_.
  for (auto [member, pixels] : {std::pair{"Width", width}, std::pair{"Height", height}}) {
    Args args{Variant(pixels * Console::kTwipsPerPixel)};
    Variant unused;
    if (auto e = control_->Invoke(member, dispatch::CallKind::Put, args, unused))
      return error = std::string(member) + ": " + e.description, false;
  }
  host_->touch();
  return true;
}

std::vector<std::shared_ptr<ui::Widget>> ConsoleSession::widgets() const {
  std::vector<std::shared_ptr<ui::Widget>> out;
  // A control that is not a widget itself yields an empty list, and the grid and tab steps then
  // report that nothing is shown.
  if (auto surface = std::dynamic_pointer_cast<ui::Widget>(control_)) collect(surface, out);
  return out;
}

template <class T>
std::shared_ptr<T> ConsoleSession::first_visible() const {
  // The first in widgets order wins, so with several grids visible the plain grid steps act on
  // that one; an at step picks its grid by name.
  for (const auto& w : widgets())
    if (auto t = std::dynamic_pointer_cast<T>(w); t && t->Visible) return t;
  return nullptr;
}

bool ConsoleSession::tab(const std::string& which, std::string& error) {
  if (auto tabs = first_visible<ui::TabControl>()) {
    int pos = 0;
    // A number is taken as a 1-based position, even if some caption consists of the same digits.
    if (is_number(which)) pos = std::atoi(which.c_str());
    // Each search stops once pos is set: an exact caption comes first, then one that differs only
    // in case.
    for (int i = 1; i <= tabs->tabs_count() && !pos; ++i)
      if (tabs->tab(i).caption == which) pos = i;
    for (int i = 1; i <= tabs->tabs_count() && !pos; ++i)
      if (strcasecmp(tabs->tab(i).caption.c_str(), which.c_str()) == 0) pos = i;
    if (pos < 1 || pos > tabs->tabs_count()) return error = "no tab \"" + which + "\"", false;
    if (!tabs->user_click(pos)) return error = "tab \"" + which + "\" is disabled", false;
  } else if (auto strip = first_visible<ui::TabStrip>()) {
    int pos = is_number(which) ? std::atoi(which.c_str()) : 0;
    for (int i = 1; i <= strip->tabs_count() && !pos; ++i)
      if (strcasecmp(strip->tab_caption(i).c_str(), which.c_str()) == 0) pos = i;
    if (!strip->user_click(pos)) return error = "no tab \"" + which + "\"", false;
  } else {
    return error = "the control shows no tabs", false;
  }
  refresh_tools();
  return true;
}

// A col of 0 means the caller names no column, and the range check is skipped.
std::shared_ptr<ui::Grid> ConsoleSession::shown_grid(std::string& error, int col) const {
  auto grid = first_visible<ui::Grid>();
  if (!grid) {
    error = "the control shows no grid";
  } else if (col != 0 && (col < 1 || col > grid->columns_count())) {
    error = "the grid has no column " + std::to_string(col);
    grid = nullptr;
  }
  return grid;
}

bool ConsoleSession::grid_row(int row, std::string& error) {
  auto grid = shown_grid(error);
  if (!grid) return false;
  // The new row is a place to go only while the grid accepts additions; other rows count from 1.
  bool valid = (row >= 1 && row <= grid->item_count()) || (row == ui::Grid::kNewRow && grid->AllowAddNew);
  if (!valid) return error = "the grid has no row " + std::to_string(row), false;
  grid->user_select_row(row);  // a refused commit keeps the current row; the state shows it
  host_->touch();
  return true;
}

bool ConsoleSession::grid_col(int col, std::string& error) {
  auto grid = shown_grid(error, col);
  if (!grid) return false;
  grid->set_col(col);
  host_->touch();
  return true;
}

bool ConsoleSession::type_into(ui::Grid& grid, const std::string& text, std::string& error) {
  // Typing goes to the grid's current cell, so callers place the column first. Each refusal is
  // given before the cell is touched.
  if (grid.row() == 0) return error = "the grid has no current row", false;
  if (!grid.Enabled) return error = "the grid is disabled", false;
  if (!grid.column(grid.col()).editable)
    return error = "column " + std::to_string(grid.col()) + " is read-only here", false;
  const int col = grid.col();
  std::string foreign;
  // Read before user_type replaces the value, because the note below needs the old text and its
  // bytes.
  const std::string before = page_text(grid.value(col), &foreign);
  grid.user_type(text);
  // The page showed bytes that are not UTF-8 as windows-1252; what was typed is stored as UTF-8.
  if (!foreign.empty())
    notes_.push_back(grid.column(col).caption + ": \"" + before +
                     "\" was stored in bytes that are not UTF-8 (" + foreign +
                     "); it is now stored as typed, in UTF-8");
  host_->touch();
  return true;
}

// True means that Enter was passed on, not that the row was accepted. No refresh is made here,
// because the grid's on_edit_end handler does it.
bool ConsoleSession::commit_row(ui::Grid& grid) {
  grid.user_enter();
  host_->touch();
  return true;
}

bool ConsoleSession::escape_edit(ui::Grid& grid) {
  grid.user_escape();
  refresh_tools();
  return true;
}

bool ConsoleSession::press_button(ui::Grid& grid, int col, std::string& error) {
  // The column must exist; grid_button and cell_step have it checked by shown_grid and aim.
  if (!grid.column(col).button) return error = "column " + std::to_string(col) + " has no cell button", false;
  grid.user_button(col);
  refresh_tools();
  return true;
}

bool ConsoleSession::grid_type(const std::string& text, std::string& error) {
  auto grid = shown_grid(error);
  return grid && type_into(*grid, text, error);
}

bool ConsoleSession::grid_toggle(int col, std::string& error) {
  auto grid = shown_grid(error, col);
  if (!grid) return false;
  // type_into works on the current column, so it is moved first. A checked cell is then typed as 0
  // and an unchecked one as -1, which gives toggling the same read-only checks and notes as
  // typing.
  grid->set_col(col);
  return type_into(*grid, grid->checked(col) ? "0" : "-1", error);
}

bool ConsoleSession::grid_commit(std::string& error) {
  auto grid = shown_grid(error);
  return grid && commit_row(*grid);
}

bool ConsoleSession::grid_escape(std::string& error) {
  auto grid = shown_grid(error);
  return grid && escape_edit(*grid);
}

bool ConsoleSession::grid_button(int col, std::string& error) {
  auto grid = shown_grid(error, col);
  return grid && press_button(*grid, col, error);
}

// Looks for a tab control before a tab strip, in the same order as tab, so both speak of the same
// tabs. The 0 for no tabs is what an at step names in that case.
std::pair<int, std::string> ConsoleSession::shown_tab() const {
  if (auto tabs = first_visible<ui::TabControl>()) {
    int pos = tabs->selected_tab();
    return {pos, pos >= 1 && pos <= tabs->tabs_count() ? tabs->tab(pos).caption : ""};
  }
  if (auto strip = first_visible<ui::TabStrip>()) return {strip->selected_index(), strip->selected_caption()};
  return {0, ""};
}

// Makes the named cell current, or returns null with a reason. It never switches node or tab to
// get there: a page that is out of date gets an error instead of an edit in the wrong place.
std::shared_ptr<ui::Grid> ConsoleSession::aim(const CellAddress& at, std::string& error) {
  // What the console shows in the place of that cell, when it no longer shows it.
  std::string instead;
  const std::string& node = host_->tree().selected();
  const auto [tab, caption] = shown_tab();
  std::shared_ptr<ui::Grid> grid;
  for (const auto& w : widgets())
    if (auto g = std::dynamic_pointer_cast<ui::Grid>(w); g && g->Visible && g->name == at.grid) grid = g;
  // The order matters: node and tab come first, so that the message names the widest difference,
  // and the missing grid comes before the tests that use it.
  if (node != at.node) {
    const OutlineNode* shown = host_->tree().find(node);
    instead = "the node \"" + (shown && !shown->text.empty() ? shown->text : node) + "\"";
  } else if (tab != at.tab) {
    instead = "the tab \"" + caption + "\"";
  } else if (!grid) {
    instead = "no grid \"" + at.grid + "\"";
  } else if (at.row == ui::Grid::kNewRow ? grid->row() != ui::Grid::kNewRow
                                         : at.row < 1 || at.row > grid->item_count()) {
    instead = at.row == ui::Grid::kNewRow ? "no new row" : "no row " + std::to_string(at.row);
  } else if (at.shows && !row_shows(*grid, at.row, *at.shows)) {
    instead = "another row as row " + std::to_string(at.row);
  }
  if (!instead.empty()) {
    error = "that cell is no longer shown: the console shows " + instead + " now";
    return nullptr;
  }
  if (at.col < 1 || at.col > grid->columns_count()) {
    error = "the grid has no column " + std::to_string(at.col);
    return nullptr;
  }
  // Selecting a row commits the one being left, so this is done only when the row really differs.
  if (grid->row() != at.row) {
    grid->user_select_row(at.row);  // as a click there: the row left is committed
    host_->touch();
    // The grid may refuse to leave its row. Going on would then put the step's text into the wrong
    // row.
    if (grid->row() != at.row) {
      error = "the grid stays on row " + std::to_string(grid->row()) + ": its edit there was refused";
      return nullptr;
    }
  }
  grid->set_col(at.col);
  return grid;
}

bool ConsoleSession::cell_step(const CellAddress& at, const std::string& verb, const std::string* text,
                               std::string& error) {
  auto grid = aim(at, error);
  if (!grid) return false;
  if (verb == "type") return text && type_into(*grid, *text, error);
  // The row is committed only if the text was accepted, so a read-only column does not commit what
  // was there before.
  if (verb == "commit") return (!text || type_into(*grid, *text, error)) && commit_row(*grid);
  if (verb == "toggle") return type_into(*grid, grid->checked(at.col) ? "0" : "-1", error);
  if (verb == "escape") return escape_edit(*grid);
  if (verb == "cellbutton") return press_button(*grid, at.col, error);
  error = "\"" + verb + "\" is no grid step";
  return false;
}

bool ConsoleSession::call(const std::string& member, Args args, std::string& error) {
  if (!has(member.c_str())) return error = "the control has no member " + member, false;
  // A call that fails still returns true: the step was carried out, and the failure shows as a
  // null last result and in errors_. False means only that there is no such member.
  bool failed = false;
  Variant r = invoke(member, std::move(args), &failed);
  last_call_ = member;
  last_result_ = failed ? nlohmann::json() : variant_json(r);
  refresh_tools();
  return true;
}

void ConsoleSession::wait(long ms) {
  // Moves the ui clock forward by that much; nothing here sleeps.
  ui::ui_clock().advance(ms);
  host_->touch();
}

bool ConsoleSession::chart(int n, const std::string& format, const std::string& file, std::string& error) {
  std::vector<std::shared_ptr<ui::Chart>> charts;
  // Charts are numbered from 0 in widgets order, and hidden ones count too.
  for (const auto& w : widgets())
    if (auto c = std::dynamic_pointer_cast<ui::Chart>(w)) charts.push_back(c);
  if (n < 0 || n >= static_cast<int>(charts.size())) return error = "no chart " + std::to_string(n), false;
  const auto& c = charts[n];
  // Twips become pixels, with at least 1 each way, so that a chart without a size still gives a
  // valid picture.
  int w = std::max(c->Width / Console::kTwipsPerPixel, 1),
      h = std::max(c->Height / Console::kTwipsPerPixel, 1);
  if (format == "png") return c->write_png(file, w, h, error);
  if (!platform::write_file_atomically(file, c->svg(w, h))) return error = "cannot write " + file, false;
  return true;
}

nlohmann::json ConsoleSession::state() {
  // The shared part comes from state_json; the fields only the session knows are added to it
  // below.
  nlohmann::json j = state_json(*this);
  j["title"] = title_;
  j["started"] = started_;
  j["outline"]["shown"] = need_outline_;
  j["detail"]["shown"] = need_detail_;
  j["outline"]["images"] = outline_images_ ? outline_images_->count() : 0;
  // What each picture shows, by the name it was drawn as, for a front-end that draws its own.
  j["outline"]["pictures"] = nlohmann::json::array();
  if (outline_images_)
    for (const auto& image : outline_images_->images())
      j["outline"]["pictures"].push_back(image.picture.source);
  j["dialogs"] = presenter_.dialogs_json();
  for (const std::string& note : presenter_.notes()) j["notes"].push_back(note);
  j["start"] = nlohmann::json::array();
  for (const auto& s : start_steps_) j["start"].push_back({{"member", s.member}, {"result", s.result}});
  // Left out until a call was made, so a page can tell no call from one with a null result.
  if (!last_call_.empty()) j["last_call"] = {{"member", last_call_}, {"result", last_result_}};
  return j;
}

}  // namespace console
