// Fuzzes the string-table parser: any bytes give a table or a refusal that
// names a line, and a refused table leaves nothing behind.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/resources/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::map<int32_t, std::string> texts;
  std::string_view text(reinterpret_cast<const char*>(input), size);
  resources::TableLoad load = resources::parse_string_table(text, "fuzz.strings", texts);
  if (!load.ok && (!texts.empty() || load.error.rfind("fuzz.strings:", 0) != 0)) std::abort();
  return 0;
}
