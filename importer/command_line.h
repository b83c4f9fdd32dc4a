// The importer's command line: "/src=<path>" and "/dest=<path>", each value
// running on over later arguments that start no switch (a path with blanks
// that the shell split), trimmed, one trailing "/" dropped.
//
//   std::string source = importer::GetArgValue(args, "/src");   // "" when none
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace importer {

// The value of `name` among `args` (the arguments after the program name);
// "" when the switch is absent or not directly followed by "=".
std::string GetArgValue(const std::vector<std::string>& args, std::string_view name);

}  // namespace importer
