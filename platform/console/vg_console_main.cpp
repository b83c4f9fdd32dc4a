// vg-console: hosts one control by ProgID in script mode, on a web page, or for the /ufn start.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console/modes.h"
#include "platform/console/options.h"
#include "platform/sysroot.h"

namespace {

constexpr const char* USAGE =
    "usage: vg-console --sysroot R --control PROGID [--root DIR] [--docpath NAME] [--locale 409]\n"
    "                  [--quiet] [--update-request] (--script FILE|- | --web 127.0.0.1:PORT)\n"
    "       vg-console /ufn PRODUCT   (the system root from VEYRGUARD_SYSROOT)\n"
    "Hosts one management control by ProgID (VGRD_Sites.ManageSites, Norvane_QMV.PathsCtrl,\n"
    "Ostrel.Activity_Scanner): --web serves its page on loopback and prints the address with its\n"
    "token (port 0: any free port); --script runs the steps of FILE (- for stdin). Root and docpath\n"
    "default to R/console/console.ini [FolderNames]. /ufn Veyrguard runs the site policy manager's\n"
    "hand-off of a received policy, quietly, as the event bus starts it. A run whose control\n"
    "ends with changes or a received policy it could not save exits 1, saying why on stderr.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help counts only as the sole argument and goes to stdout with status 0; next to other
  // arguments it is left to parse_options.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  console::ConsoleOptions options;
  std::string error;
  if (!console::parse_options(args, options, error)) {
    std::cerr << "vg-console: " << error << "\n" << USAGE;
    return 2;
  }
  // Taken before the settings are resolved here, because run_ufn checks the product, requires
  // VEYRGUARD_SYSROOT and resolves its own settings.
  if (options.ufn) return console::run_ufn(options.ufn_product, argv[0], std::cerr);
  // Set before resolve_settings, since root and docpath can default to console.ini under the
  // system root.
  if (!options.sysroot.empty()) platform::set_system_root(options.sysroot);
  console::HostConfig settings;
  if (!console::resolve_settings(options, argv[0], settings, error)) {
    std::cerr << "vg-console: " << error << "\n";
    return 2;
  }
  // The web address is tested first, so it would win over a script if both were set.
  if (!options.web.empty())
    return console::run_web_mode(options.prog_id, settings, options.web, std::cout, std::cerr);
  // Only the exact name "-" means stdin; a file of that name can be given as "./-".
  if (options.script == "-")
    return console::run_script_mode(options.prog_id, settings, std::cin, std::cout, std::cerr);
  // Opened before the mode starts, so an unreadable script ends with 2 and no control is hosted.
  // The stream lives until run_script_mode returns, whose status becomes the exit code.
  std::ifstream file(options.script);
  if (!file) {
    std::cerr << "vg-console: cannot read the script " << options.script << "\n";
    return 2;
  }
  return console::run_script_mode(options.prog_id, settings, file, std::cout, std::cerr);
}
