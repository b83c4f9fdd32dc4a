// Fuzzes the scanner's reading of one statistics value (the outside writer's text): the
// count is a whole number or 0, never a fault, and the id is the first field or "0".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanner/stat_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::string text(reinterpret_cast<const char*>(input), size);
  int64_t count = 1;
  scanner::StatCount result = scanner::ParseStatCount(text, count);
  if (result != scanner::StatCount::Ok && count != 0) std::abort();
  std::string id = scanner::GetStatPointId(text);
  if (id != "0" && text.compare(0, id.size(), id) != 0) std::abort();
  return 0;
}
