// vg-console's command line and the console's settings file.
//
//   vg-console --sysroot R --control <ProgID> [--root DIR] [--docpath NAME] [--locale 409]
//              [--quiet] [--update-request] (--script FILE|- | --web 127.0.0.1:PORT)
//   vg-console /ufn <product>          (the system root from VEYRGUARD_SYSROOT)
//
// Root and docpath come from <sysroot>/console/console.ini [FolderNames]; the options
// override the file. Without a Root the console cannot start (usage error).
#pragma once

#include <string>
#include <vector>

#include "platform/console/host_object.h"

namespace console {

struct ConsoleOptions {
  std::string sysroot;
  std::string prog_id;
  std::string root;
  bool root_given = false;
  std::string docpath;
  bool docpath_given = false;
  std::string locale = "409";
  bool quiet = false;
  bool update_request = false;
  std::string script;  // a file, or "-" for standard input
  std::string web;     // 127.0.0.1:PORT
  std::string ufn_product;
  bool ufn = false;
};

// Reads the arguments (without the program name); false with a reason for a usage error.
bool parse_options(const std::vector<std::string>& args, ConsoleOptions& options, std::string& error);

// The host's settings from the options, console.ini and the program's own path; false
// with a reason when there is no Root.
bool resolve_settings(const ConsoleOptions& options, const std::string& program, HostConfig& settings,
                      std::string& error);

// "409", "0c0a": one to four hex digits.
bool valid_local_id(const std::string& id);

}  // namespace console
