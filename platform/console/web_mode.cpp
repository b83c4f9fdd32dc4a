// The web front-end (placeholder until the page is served).
#include <ostream>

#include "platform/console/modes.h"

namespace console {

int run_web_mode(const std::string&, const HostSettings&, const std::string&, std::ostream&,
                 std::ostream& err) {
  err << "vg-console: the web front-end is not built yet\n";
  return 2;
}

}  // namespace console
