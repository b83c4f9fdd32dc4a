// vg-console: hosts one control by ProgID in script mode, on a web page, or for the /ufn start.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console/modes.h"
#include "platform/console/options.h"
#include "platform/sysroot.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  console::ConsoleOptions options;
  std::string error;
  if (!console::parse_options(args, options, error)) {
    std::cerr << "vg-console: " << error << "\n";
    return 2;
  }
  if (options.ufn) return console::run_ufn(options.ufn_product, argv[0], std::cerr);
  if (!options.sysroot.empty()) platform::set_system_root(options.sysroot);
  console::HostConfig settings;
  if (!console::resolve_settings(options, argv[0], settings, error)) {
    std::cerr << "vg-console: " << error << "\n";
    return 2;
  }
  if (!options.web.empty())
    return console::run_web_mode(options.prog_id, settings, options.web, std::cout, std::cerr);
  if (options.script == "-")
    return console::run_script_mode(options.prog_id, settings, std::cin, std::cout, std::cerr);
  std::ifstream file(options.script);
  if (!file) {
    std::cerr << "vg-console: cannot read the script " << options.script << "\n";
    return 2;
  }
  return console::run_script_mode(options.prog_id, settings, file, std::cout, std::cerr);
}
