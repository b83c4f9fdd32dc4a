// A HostContext for tests: keeps the log lines, outline nodes and status
// captions it is given, answers message boxes through a ScriptedPresenter.
//
//   common::testing::FakeHost host;
//   host.quietMode = true;
//   ... EXPECT_TRUE(host.logged("GCN:exit:ok"));
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "common/host_context.h"
#include "platform/ui/scripted_presenter.h"

namespace common::testing {

class FakeHost : public HostContext {
 public:
  void log(std::string_view text) override { lines.emplace_back(text); }
  bool quiet() const override { return quietMode; }
  std::string locale_id() const override { return localeId; }
  std::string app_title() const override { return appTitle; }
  ui::ModalPresenter& presenter() override { return scripted; }
  void pump() override { ++pumps; }
  void add_outline_node(const dispatch::ObjectRef& node) override { outline.push_back(node); }
  void set_status(std::string_view text) override { statuses.emplace_back(text); }

  // True when a line equals `text`.
  bool logged(std::string_view text) const {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // True when a line starts with `prefix`.
  bool logged_prefix(std::string_view prefix) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }

  bool quietMode = false;
  std::string localeId = "409";
  std::string appTitle = "Veyrguard";
  ui::ScriptedPresenter scripted;
  std::vector<std::string> lines;
  std::vector<dispatch::ObjectRef> outline;
  std::vector<std::string> statuses;
  int pumps = 0;
};

}  // namespace common::testing
