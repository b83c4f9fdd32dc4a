// Fuzzes the check of a step posted to a page server: any body is a step or
// a 400/413 refusal with a short message, and UTF-8 is judged consistently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/step_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  console::ScriptStep step;
  std::string error;
  int status = console::read_step_body(body, step, error);
  if (status != 200 && status != 400 && status != 413) __builtin_trap();
  if (status != 200 && (error.empty() || error.size() > 300)) __builtin_trap();
  if (status == 200 && !console::is_valid_utf8(body)) __builtin_trap();
  // A valid text stays valid with an ASCII byte on either side.
  if (console::is_valid_utf8(body) && !console::is_valid_utf8("a" + std::string(body) + "a"))
    __builtin_trap();
  return 0;
}
