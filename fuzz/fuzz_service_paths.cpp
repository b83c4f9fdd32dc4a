// Fuzzes the two path texts of the service side: a service's ImagePath (from
// the registry) and a directory path (built from computer and site names).
// Neither may crash; a split path never yields an empty program, and every
// parsed directory segment is a usable key name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/metabase/adsi/adsi.h"
#include "platform/scm/service_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::string text(reinterpret_cast<const char*>(input), size);
  auto words = platform::scm::split_image_path(text);
  if (words && (words->empty() || words->front().empty())) std::abort();
  adsi::AdsPath parsed;
  if (adsi::parse_path(text, parsed) == 0) {
    if (parsed.computer.empty()) std::abort();
    for (const std::string& segment : parsed.segments) {
      if (segment.empty() || segment == "." || segment == ".." ||
          segment.find_first_of("/\\") != std::string::npos)
        std::abort();
    }
  }
  return 0;
}
