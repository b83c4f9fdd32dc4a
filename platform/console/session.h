// One hosted control: creates it by ProgID, hands it the console object, calls its start-up
// members in their order, routes the person's actions to it (tree, tools, tabs, grid,
// timers) and asks for its tool lists after every action that ends an edit or runs a
// command. A member the control lacks is never called; an error the control raises is
// logged and shown, never ends the host.
//
//   console::ConsoleSession session(settings, "VGRD_Sites.ManageSites", presenter);
//   if (!session.create(error)) ...;
//   session.start();                 // init1, init2, init3, LoadData, FinalizeLoad
//   session.select("allwebs", error);
//   nlohmann::json state = session.state();
//   session.cleanup();
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/console/console_object.h"
#include "platform/console/console_presenter.h"
#include "platform/console/script.h"
#include "platform/dispatch/object.h"
#include "platform/ui/grid.h"
#include "platform/ui/image_list.h"
#include "platform/ui/widget.h"

namespace console {

struct StartStep {
  std::string member;
  bool result = false;
};

class ConsoleSession {
 public:
  ConsoleSession(HostConfig settings, std::string prog_id, ConsolePresenter& presenter);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Creates the control; false with the reason (error 429) when it cannot be created.
  bool create(std::string& error);
  // init1(host), init2, init3(form, image list), LoadData(status label), FinalizeLoad where
  // the control has it; then the title, outline pictures and tool lists. True when every
  // step returned True.
  bool start();
  const std::vector<StartStep>& start_steps() const { return start_steps_; }
  // Cleanup, once; its result.
  bool cleanup();
  // After cleanup: what the control could not save and nothing saved later (a control
  // with an UnsavedFailure member says it), one line each; empty when all was saved.
  std::vector<std::string> unsaved_failures();

  // The person's actions. False with a reason when the action is not possible here. A node
  // is named by its key or by the text a page shows for it.
  bool select(const std::string& named, std::string& error);
  bool right_click(const std::string& named, int shift, std::string& error);
  bool expand(const std::string& named, std::string& error);
  bool collapse(const std::string& named, std::string& error);
  bool tool(const std::string& id, std::string& error);
  bool tab(const std::string& which, std::string& error);
  bool grid_row(int row, std::string& error);
  bool grid_col(int col, std::string& error);
  bool grid_type(const std::string& text, std::string& error);
  bool grid_toggle(int col, std::string& error);
  bool grid_commit(std::string& error);
  bool grid_escape(std::string& error);
  bool grid_button(int col, std::string& error);
  // A grid step (type, commit, toggle, escape, cellbutton) on the cell `at` names, where the
  // page opened its editor: the grid is moved back to that row and column when another page
  // moved it; refused when the console no longer shows that node, tab or row. `text` (may be
  // null) is typed first.
  bool cell_step(const CellAddress& at, const std::string& verb, const std::string* text, std::string& error);
  bool call(const std::string& member, dispatch::Args args, std::string& error);
  void wait(long ms);
  // Writes chart n (0-based, in the control's order) as svg or png.
  bool chart(int n, const std::string& format, const std::string& file, std::string& error);
  // The area the console gives the control, in pixels: a control with Width and Height is
  // sized to it (in twips).
  bool resize(int width, int height, std::string& error);

  // The whole visible state (documented in STATE.md).
  nlohmann::json state();
  Console& host() { return *host_; }
  const dispatch::ObjectRef& control() const { return control_; }
  const std::string& prog_id() const { return prog_id_; }
  // Errors the control raised to the host, as shown.
  const std::vector<std::string>& errors() const { return errors_; }
  // What the console told the person of their edits: a typed value that took the place of
  // bytes that were not UTF-8.
  const std::vector<std::string>& notes() const { return notes_; }

  // Every widget of the control's surface, in surface order (children after parents).
  std::vector<std::shared_ptr<ui::Widget>> widgets() const;

 private:
  bool has(const char* member) const;
  // Calls a member of the control; an error is logged and shown, and gives Empty.
  dispatch::Variant invoke(const std::string& member, dispatch::Args args, bool* failed = nullptr);
  void refresh_tools();
  void select_node(const std::string& key);
  template <class T>
  std::shared_ptr<T> first_visible() const;
  // The grid the person sees (and, unless col is 0, that it has column col); null with a reason.
  std::shared_ptr<ui::Grid> shown_grid(std::string& error, int col = 0) const;
  // The grid `at` names, moved to its cell; null with the reason when that cell is not shown.
  std::shared_ptr<ui::Grid> aim(const CellAddress& at, std::string& error);
  // The shown tab: its 1-based position and caption; 0 when the control shows no tabs.
  std::pair<int, std::string> shown_tab() const;
  bool type_into(ui::Grid& grid, const std::string& text, std::string& error);
  bool commit_row(ui::Grid& grid);
  bool escape_edit(ui::Grid& grid);
  bool press_button(ui::Grid& grid, int col, std::string& error);

  std::shared_ptr<Console> host_;
  std::string prog_id_;
  ConsolePresenter& presenter_;
  dispatch::ObjectRef control_;
  std::vector<StartStep> start_steps_;
  std::vector<std::string> errors_;
  std::vector<std::string> notes_;
  std::string title_;
  bool need_outline_ = true;
  bool need_detail_ = true;
  std::shared_ptr<ui::ImageList> outline_images_;
  bool started_ = false;
  bool cleaned_up_ = false;
  std::string last_call_;
  nlohmann::json last_result_;
};

}  // namespace console
