// ADsPath parsing: "IIS://" then the computer, then key names joined by '/'.
#include <strings.h>

#include "platform/metabase/adsi/adsi.h"

namespace adsi {

// Matches the scheme in any letter case, then cuts the rest at each '/' into a computer and key
// names, refusing the path at the first bad piece.
int32_t parse_path(std::string_view path, AdsPath& parsed) {
  constexpr std::string_view SCHEME = "IIS://";
  if (path.size() < SCHEME.size() || strncasecmp(path.data(), SCHEME.data(), SCHEME.size()) != 0)
    return E_BAD_PATHNAME;
  path.remove_prefix(SCHEME.size());
  parsed = AdsPath{};
  size_t slash = path.find('/');
  parsed.computer = std::string(path.substr(0, slash));
  if (parsed.computer.empty() || parsed.computer.find('\\') != std::string::npos) return E_BAD_PATHNAME;
  while (slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
    slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos)
      return E_BAD_PATHNAME;
    parsed.segments.emplace_back(segment);
  }
  return 0;
}

}  // namespace adsi
