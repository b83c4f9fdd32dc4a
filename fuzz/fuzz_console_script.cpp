// Fuzzes the console script parser: any text parses or names its bad line, never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = console::parse_script(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok() && parsed.error.empty()) __builtin_trap();
  for (const auto& step : parsed.steps)
    if (step.verb.empty() || step.line < 1) __builtin_trap();
  return 0;
}
