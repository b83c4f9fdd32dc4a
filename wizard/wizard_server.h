// vg-wizard: start-up from the command line and the window served on loopback.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace wizard {

struct RunOptions {
  std::filesystem::path program_folder;  // the page folders live below it
  std::string command_line;              // the words after the options, joined by blanks
  bool open = false;                     // hand the URL to xdg-open
  int port = 0;                          // on 127.0.0.1; 0: any free port
};

// Starts the wizard: the messages before the window go to `err` with exit code 1; a wizard
// that is not to show itself says why on `err` and ends with 0; otherwise the window's URL goes to `out` and
// the run lasts until Finish, Cancel or the tab closing, which end with 0.
int run_wizard(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace wizard
