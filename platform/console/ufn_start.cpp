// The start the central-policy monitor spawns: `vg-console /ufn <product>`. It hosts the
// site policy manager, quiet and with UpdateRequest, through its start-up and Cleanup, and
// opens no front-end.
#include <strings.h>

#include <cstdlib>
#include <ostream>

#include "platform/console/modes.h"
#include "platform/console/session.h"

namespace console {

int run_ufn(const std::string& product, const std::string& program, std::ostream& err) {
  if (strcasecmp(product.c_str(), "Veyrguard") != 0) {
    err << "vg-console: /ufn: unknown product \"" << product << "\"\n";
    return 2;
  }
  const char* sysroot = std::getenv("VEYRGUARD_SYSROOT");
  if (!sysroot || !*sysroot) {
    err << "vg-console: /ufn needs VEYRGUARD_SYSROOT\n";
    return 2;
  }
  ConsoleOptions options;
  options.prog_id = "VGRD_Sites.ManageSites";
  options.quiet = true;
  options.update_request = true;
  HostConfig settings;
  std::string error;
  if (!resolve_settings(options, program, settings, error)) {
    err << "vg-console: " << error << "\n";
    return 2;
  }
  // No one answers here: a dialog that needs an answer fails the run.
  ScriptPresenter presenter;
  ConsoleSession session(settings, options.prog_id, presenter);
  if (!session.create(error)) {
    err << "vg-console: " << error << "\n";
    return 1;
  }
  bool ok = session.start();
  if (auto failure = presenter.take_failure()) {
    err << "vg-console: /ufn: " << *failure << "\n";
    ok = false;
  }
  session.cleanup();
  if (auto failure = presenter.take_failure()) {
    err << "vg-console: /ufn: " << *failure << "\n";
    ok = false;
  }
  // The received policy kept for the next run, or edits not written: the bus and the
  // operator learn it from the status.
  for (const std::string& failure : session.unsaved_failures()) {
    err << "vg-console: /ufn: not saved: " << failure << "\n";
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace console
