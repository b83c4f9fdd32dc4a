// Script mode: start the control, run the steps in order, stop at the first failing step.
#include <iostream>
#include <iterator>

#include "platform/console/modes.h"
#include "platform/console/session.h"
#include "platform/console/step_runner.h"

namespace console {

int run_script_mode(const std::string& prog_id, const HostConfig& settings, std::istream& in,
                    std::ostream& out, std::ostream& err) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ScriptParse script = parse_script(text);
  if (!script.ok()) {
    err << "vg-console: script line " << script.error_line << ": " << script.error << "\n";
    return 2;
  }
  ScriptPresenter presenter;
  ConsoleSession session(settings, prog_id, presenter);
  std::string error;
  if (!session.create(error)) {
    err << "vg-console: " << error << "\n";
    return 1;
  }
  // A start-up that failed fails the run, whatever the steps do after it.
  int status = 0;
  if (!session.start()) {
    err << "vg-console: start-up: " << session.start_steps().back().member << " failed\n";
    status = 1;
  }
  if (auto failure = presenter.take_failure()) err << "vg-console: start-up: " << *failure << "\n";
  for (const auto& step : script.steps) {
    std::string output;
    if (!run_step(session, presenter, step, error, &output)) {
      err << "vg-console: script line " << step.line << " (" << step.verb << "): " << error << "\n";
      status = 1;
      break;
    }
    out << output;
  }
  session.cleanup();
  presenter.take_failure();
  // A run whose changes did not reach the files fails, quiet or not.
  for (const std::string& failure : session.unsaved_failures()) {
    err << "vg-console: not saved: " << failure << "\n";
    status = 1;
  }
  return status;
}

}  // namespace console
