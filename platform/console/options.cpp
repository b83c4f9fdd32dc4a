// vg-console's command line and console.ini.
#include "platform/console/options.h"

#include <cctype>
#include <filesystem>

namespace console {

// Turns the command line into ConsoleOptions and then, together with console.ini, into the
// HostConfig the console runs with. parse_options checks the form of the arguments, using
// valid_local_id for the locale, and resolve_settings lets given options override the file.
// resolve_settings does not look at the sysroot option, so the system root must be in effect
// before it is called.
bool valid_local_id(const std::string& id) {
  if (id.empty() || id.size() > 4) return false;
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool parse_options(const std::vector<std::string>& args, ConsoleOptions& o, std::string& error) {
  // The hand-off form counts only as the first argument and takes exactly one product; elsewhere
  // "/ufn" is an unknown option.
  if (!args.empty() && args[0] == "/ufn") {
    if (args.size() != 2) return error = "usage: vg-console /ufn <product>", false;
    o.ufn = true;
    o.ufn_product = args[1];
    return true;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      // Advancing i here keeps the loop from reading the value as an option. The value is taken as
      // it stands, so "--root --quiet" sets the root to "--quiet".
      out = args[++i];
      return true;
    };
    if (a == "--sysroot") {
      if (!value(o.sysroot)) return false;
    } else if (a == "--control") {
      if (!value(o.prog_id)) return false;
    } else if (a == "--root") {
      if (!value(o.root)) return false;
      o.root_given = true;
    } else if (a == "--docpath") {
      if (!value(o.docpath)) return false;
      o.docpath_given = true;
    } else if (a == "--locale") {
      if (!value(o.locale)) return false;
      if (!valid_local_id(o.locale)) return error = "--locale takes one to four hex digits", false;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--update-request") {
      o.update_request = true;
    } else if (a == "--script") {
      if (!value(o.script)) return false;
    } else if (a == "--web") {
      if (!value(o.web)) return false;
    } else {
      return error = "unknown option " + a, false;
    }
  }
  if (o.prog_id.empty()) return error = "--control <ProgID> is needed", false;
  // The two are equal when both are missing or both are given, and either case is an error.
  if (o.script.empty() == o.web.empty())
    return error = "give either --script FILE|- or --web 127.0.0.1:PORT", false;
  return true;
}

bool resolve_settings(const ConsoleOptions& o, const std::string& program, HostConfig& s,
                      std::string& error) {
  // This replaces the whole of s, so anything the caller set in it before is lost.
  s = read_host_config();  // console.ini [FolderNames]
  // The flag, not the text, decides: an explicit empty --root overrides the file and then fails
  // the check below.
  if (o.root_given) s.root = o.root;
  if (o.docpath_given) s.docpath = o.docpath;
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  if (s.root.empty())
    return error = "no Root folder: give --root DIR or set Root in console.ini [FolderNames]", false;
  s.localId = o.locale;
  s.quiet = o.quiet;
  s.updateRequest = o.update_request;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the path is made from the program name and the current folder.
  s.consoleFileName = ec ? std::filesystem::absolute(program, ec).string() : self.string();
  return true;
}

}  // namespace console
