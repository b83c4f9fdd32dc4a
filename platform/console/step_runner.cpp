// One step of a script or of the web front-end, run against the session.
#include "platform/console/step_runner.h"

#include <strings.h>

#include <cstdlib>

#include "platform/atomic_file.h"
#include "platform/console/page_text.h"

namespace console {

// Turns one parsed step into a call on the session or the presenter, chosen by the step's verb,
// and reports the outcome as a bool with a message in `error`. run_step is the way in: run_action
// does the dispatch, then the presenter is asked for a failure met along the way, and the step
// passes only if neither reports one. Words become typed values only for `call`; the other verbs
// take them as text or as a plain number.
dispatch::Args call_arguments(const ScriptStep& step) {
  dispatch::Args args;
  for (size_t i = 1; i < step.args.size(); ++i) {
    const ScriptArg& a = step.args[i];
    const std::string& t = a.text;
    // Nine characters at most keep the value inside int32_t: `-12` and `999999999` become
    // integers, `1234567890` stays text, and so does a quoted "12".
    bool integer = !a.quoted && !t.empty() && t.size() <= 9 &&
                   t.find_first_not_of("0123456789", t[0] == '-' ? 1 : 0) == std::string::npos && t != "-";
    if (integer)
      args.emplace_back(static_cast<int32_t>(std::atol(t.c_str())));
    else if (!a.quoted && (strcasecmp(t.c_str(), "True") == 0 || strcasecmp(t.c_str(), "False") == 0))
      args.emplace_back(strcasecmp(t.c_str(), "True") == 0);
    else
      args.emplace_back(t);
  }
  return args;
}

namespace {

bool run_action(ConsoleSession& s, ConsolePresenter& presenter, const ScriptStep& step, std::string& error,
                std::string* output) {
  const std::string& v = step.verb;
  auto number = [&](size_t i) { return std::atoi(step.arg(i).c_str()); };
  // Comes before the verb list, so `type` or `commit` with a cell reaches cell_step and not
  // grid_type or grid_commit. A null pointer tells "no text given" from an empty text.
  if (step.cell) {
    const bool typed = (v == "type" || v == "commit") && !step.args.empty();
    return s.cell_step(*step.cell, v, typed ? &step.args[0].text : nullptr, error);
  }
  if (v == "select") return s.select(step.arg(0), error);
  if (v == "expand") return s.expand(step.arg(0), error);
  if (v == "collapse") return s.collapse(step.arg(0), error);
  if (v == "rightclick") return s.right_click(step.arg(0), step.args.size() > 1 ? number(1) : 0, error);
  if (v == "tool") return s.tool(step.arg(0), error);
  if (v == "tab") return s.tab(step.arg(0), error);
  if (v == "row") return s.grid_row(number(0), error);
  if (v == "col") return s.grid_col(number(0), error);
  if (v == "type") return s.grid_type(step.arg(0), error);
  if (v == "toggle") return s.grid_toggle(number(0), error);
  if (v == "commit") return s.grid_commit(error);
  if (v == "escape") return s.grid_escape(error);
  if (v == "cellbutton") return s.grid_button(number(0), error);
  if (v == "answer") return presenter.answer_step(ui::Reply{step.arg(0), step.arg(1)}, error);
  if (v == "menu") return presenter.answer_step(ui::Reply{"menu", step.arg(0)}, error);
  if (v == "call") return s.call(step.arg(0), call_arguments(step), error);
  if (v == "wait") {
    s.wait(std::atol(step.arg(0).c_str()));
    return true;
  }
  if (v == "chart") return s.chart(number(0), step.arg(1), step.arg(2), error);
  if (v == "resize") return s.resize(number(0), number(1), error);
  if (v == "dump") {
    std::string text = page_json(s.state(), 2) + "\n";
    // With neither a file nor `output`, the text is dropped and the step still succeeds.
    if (step.args.empty()) {
      if (output) *output += text;
      return true;
    }
    if (!platform::write_file_atomically(step.arg(0), text))
      return error = "cannot write " + step.arg(0), false;
    return true;
  }
  error = "unknown step \"" + v + "\"";
  return false;
}

}  // namespace

bool run_step(ConsoleSession& session, ConsolePresenter& presenter, const ScriptStep& step,
              std::string& error, std::string* output) {
  bool ok = run_action(session, presenter, step, error, output);
  // A failure held by the presenter fails the step even when the action returned true. If both
  // failed, the action's own message stays in `error`.
  if (auto failure = presenter.take_failure()) {
    if (ok) error = *failure;
    return false;
  }
  return ok;
}

}  // namespace console
