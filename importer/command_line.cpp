// Switch values of the importer's command line.
#include "importer/command_line.h"

namespace importer {
namespace {

bool starts_switch(const std::string& arg) { return arg.starts_with("/src") || arg.starts_with("/dest"); }

}  // namespace

std::string GetArgValue(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with(name)) continue;
    // "/src /old /dest=/new" gives /src no value rather than /dest's.
    if (args[i].size() <= name.size() || args[i][name.size()] != '=') return "";
    std::string value = args[i].substr(name.size() + 1);
    for (size_t j = i + 1; j < args.size() && !starts_switch(args[j]); ++j) value += " " + args[j];
    size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    value = value.substr(first, value.find_last_not_of(' ') - first + 1);
    if (value.ends_with('/')) value.pop_back();
    return value;
  }
  return "";
}

}  // namespace importer
