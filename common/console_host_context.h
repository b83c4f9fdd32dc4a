// HostContext over a console object reached by dispatch (the ConsoleHost a
// control receives in init1): log is WriteDebugInfo, quiet() QuietMode,
// locale_id() LocalID, add_outline_node Outline.AddNode(0, node), set_status
// the status label's Caption, presenter() the process's presenter
// (ui::current_presenter), app_title() Globals.gAppTitle.
//
//   common::ConsoleHostContext context(g);
//   context.attach(consoleObject);     // init1
//   g.gHost = &context;
#pragma once
#include "common/globals.h"
#include "common/host_context.h"
#include "platform/regular_file.h"

namespace common {

class ConsoleHostContext : public HostContext {
 public:
  explicit ConsoleHostContext(Globals& g) : g_(g) {}

  void attach(dispatch::ObjectRef console) { console_ = std::move(console); }
  void set_status_label(dispatch::ObjectRef label) { statusLabel_ = std::move(label); }
  const dispatch::ObjectRef& console() const { return console_; }

  // A console that cannot take the entry leaves nowhere else to report it.
  void log(std::string_view text) override;
  // False when the console cannot say (boxes are then shown).
  bool quiet() const override;
  // "" when the console cannot say.
  std::string locale_id() const override;
  std::string app_title() const override { return g_.gAppTitle; }
  ui::ModalPresenter& presenter() override;
  // Raises the console's error (e.g. a refused key) to the caller.
  void add_outline_node(const dispatch::ObjectRef& node) override;
  void set_status(std::string_view text) override;

 private:
  Globals& g_;
  dispatch::ObjectRef console_;
  dispatch::ObjectRef statusLabel_;
  // A policy or hand-off file that is no file is named in the debug log.
  platform::ScopedRefusalReporter refusals_{[this](const std::string& path, const std::string& kind) {
    log("ReadFile:err:" + platform::refusal_text(path, kind));
  }};
};

}  // namespace common
